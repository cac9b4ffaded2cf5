/*
 * Runs the program under test as a child process on copies of a generated BBS tree, reads a tree
 * back as a map from path to bytes, and judges it against a reference taken from one undisturbed
 * run. MakeReference supplies the states before and after; the Check functions hold a stopped,
 * finished, resumed or undone tree against them and return mismatches as text, an empty list
 * meaning agreement. A second child, the node simulator, can write to the same data meanwhile, and
 * its counts are then added to the reference. Start must be followed by Finish, which drains the
 * output and reaps the child.
 */
#include "Harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "bbsdata/UserFiles.h"
#include "reliability/nodesim/NodeSimFormat.h"
#include "support/Records.h"

// POSIX leaves it to the program to declare this; Start copies its entries for the child.
extern char** environ;

namespace reliability {

namespace fs = std::filesystem;
using testsupport::Le16At;
using testsupport::Le32At;
using testsupport::TextAt;

namespace {

// The fields a run raises, by file: the bytes of the counter in a record.
constexpr std::size_t PostedAt = 448;       // USERS.DAT MessagesPosted, 4 bytes
constexpr std::size_t WaitingAt = 8;        // USERS.SPM MessagesWaiting, 2 bytes
// An odd offset, so the counter is not aligned: it is read and written byte-wise through the Le16
// helpers, not through a pointer to a number.
constexpr std::size_t TotalAt = 1431;       // SYSDAT1.DAT TotalMessages, 2 bytes
// Conference 1's record comes first in MCONF.DAT, so this offset in a record is also the offset in
// the whole file, and the checks use it both ways.
constexpr std::size_t NumberAt = 47;        // MCONF.DAT HighMessageNumber, 4 bytes
// SYSDAT1.DAT is treated as one record of this size: CheckStopped accepts no other length, and
// Difference reports its offsets within it.
constexpr std::size_t SystemSize = 4096;

// The files a run may change, and those it may add.
const std::set<std::string> Changing = {UsersDat, UsersSpm, Sysdat1, MconfDat, HeaderFile, TextFile};
// Excuses a file for being new, not for being different: one of these that was there before the
// run and is not in Changing must still hold its old bytes.
const std::set<std::string> Added = {HeaderFile,          TextFile, Marker, std::string(Marker) + ".new",
                                     Report,              BulletinHere, BulletinMoved};

// Makes one shell word of any text. Within single quotes the shell takes everything literally
// except the quote itself, so each quote closes the string, adds an escaped quote and opens it
// again: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The whole file in one read: the trees hold two 4 MB indexes, read after
// every try, and a read by characters is slow in the sanitizer build.
std::string ReadWhole(const std::string& path) {
    // A file that cannot be opened gives the same empty string as an empty file; a caller that
    // must tell the two apart asks State::Has.
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return bytes;
    struct stat status;
    if (::fstat(fd, &status) == 0) {
        bytes.resize(static_cast<std::size_t>(status.st_size));
        // One pread may return fewer bytes than asked for, so the loop goes on from `done` until
        // the size seen by fstat is reached or a read gives nothing more.
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // If the file became shorter after the fstat, the tail was never filled; cutting to `done`
        // keeps the zeros that resize put there out of the comparison.
        bytes.resize(done);
    }
    ::close(fd);
    return bytes;
}

// The index counts from 0. A record not wholly inside the file gives an empty string: with size
// 1024 and a file of 2500 bytes, index 1 ends at 2048 and is returned, while index 2 would end at
// 3072 and is not.
std::string Record(const std::string& file, std::size_t size, std::size_t index) {
    return index * size + size <= file.size() ? file.substr(index * size, size) : std::string();
}

// Zeroes a range in a copy, so that two records masked alike compare equal whatever they held
// there. The range may reach past the end of the record: a short or empty one is left at its
// length.
std::string Masked(std::string record, std::size_t at, std::size_t length) {
    for (std::size_t i = at; i < at + length && i < record.size(); ++i) record[i] = '\0';
    return record;
}

std::string Field(const std::string& record, std::size_t at, std::size_t length) {
    return TextAt(record, at, length);
}

// One counter field in a record that holds it as its only change besides a
// write rule: the record is as before (delta 0) or, once written, the
// reference's in every other byte with the counter between the two values.
bool CounterRecord(const std::string& now, const std::string& before, const std::string& after, std::size_t at,
                   std::size_t width, long* delta) {
    // Both values are widened to long before they are subtracted, so where long has 64 bits a
    // counter that went down gives a negative delta instead of a huge one. The delta is set even
    // when the answer is false, and CheckStopped puts it in its messages.
    auto value = [&](const std::string& r) -> long {
        return width == 2 ? static_cast<long>(Le16At(r, at)) : static_cast<long>(Le32At(r, at));
    };
    *delta = value(now) - value(before);
    // An untouched record must be let through first, since its delta of 0 would fail the next
    // test.
    if (now == before) return true;
    // With 10 before and 17 after, a value of 12 passes with a delta of 2, while 9 and 18 are
    // refused. A record whose other bytes changed but whose counter did not is refused here too.
    if (*delta < 1 || value(now) > value(after)) return false;
    // The other bytes are held against the reference's record after the run, not the one before,
    // because writing the record may change more than the counter.
    return Masked(now, at, width) == Masked(after, at, width);
}

std::string Number(std::size_t n) { return std::to_string(n); }

// The greeting as the run builds it from NATLIX.TXT: each line without its
// line end, a blank line as one blank, every line ended by a carriage return;
// then the NUL.
std::string GreetingOf(const std::string& dosText) {
    // Follows the program's own rule, so that the result can be compared byte for byte: "Hi", an
    // empty line and "Bye" become "Hi\r \rBye\r" and a NUL.
    std::string text;
    std::istringstream lines(dosText);
    std::string line;
    while (std::getline(lines, line)) {
        // getline takes off the line feed but leaves the carriage return of a DOS line. It has to
        // go before the test for an empty line, or a blank line would still seem to hold a
        // character.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        text += (line.empty() ? " " : line) + "\r";
    }
    // The NUL is appended as a character and so counts in size(); the Length of a greeting's
    // header is compared with that size.
    return text + '\0';
}

// The parts of a message header that the checks read one by one. Bytes outside these fields are
// covered where whole records are compared.
struct Header {
    std::string From, To, Subject;
    std::uint32_t Offset = 0, Length = 0;
    std::int32_t Number = 0;
    std::int32_t FromHash = 0, ToHash = 0;
};

// Decodes header `index`, counted from 0. Callers keep the index below the number of whole headers
// in the file; past it, Record gives an empty string and there is nothing to decode.
Header HeaderAt(const std::string& file, std::size_t index) {
    const std::string r = Record(file, HeaderSize, index);
    Header h;
    h.From = Field(r, 0, 61);
    h.To = Field(r, 61, 61);
    h.Subject = Field(r, 122, 142);
    h.Offset = Le32At(r, 295);
    h.Length = Le32At(r, 299);
    h.Number = static_cast<std::int32_t>(Le32At(r, 303));
    h.FromHash = static_cast<std::int32_t>(Le32At(r, 311));
    h.ToHash = static_cast<std::int32_t>(Le32At(r, 315));
    return h;
}

// Names of users by number - 1.
std::vector<std::string> NamesOf(const std::string& users) {
    // Covers whole records alone: a torn record at the end of the file adds no name.
    std::vector<std::string> names;
    for (std::size_t i = 0; (i + 1) * UserSize <= users.size(); ++i) names.push_back(Field(users, i * UserSize, 60));
    return names;
}

// Every file of the tree not named in `except` is as it was before; no file
// is gone and none is new but those a run adds.
void CheckOtherFiles(const State& before, const State& state, const std::set<std::string>& except,
                     std::vector<std::string>* m) {
    // A file in `except` is not even checked for being there, so callers have to compare those
    // files themselves.
    for (const auto& [path, bytes] : before.Files) {
        if (except.count(path)) continue;
        if (!state.Has(path)) {
            m->push_back(path + " is gone");
        } else if (state.Get(path) != bytes) {
            m->push_back(path + " changed");
        }
    }
    // Looks the other way, from the state back to the tree before, since the first loop cannot see
    // a file that was added.
    for (const auto& [path, bytes] : state.Files) {
        if (!before.Has(path) && !Added.count(path)) m->push_back(path + " is new");
    }
}

// Holds the user numbers listed in a report against those due, in the same order, and demands one
// header. With a total wanted, there must be one total line and it must give the number of rows:
// for users 4, 9 and 15 it has to say 3.
void CheckReportRows(const std::string& what, const std::string& bytes, const std::vector<int>& rows,
                     bool withTotal, std::vector<std::string>* m) {
    const ReportShape shape = ShapeOf(bytes);
    if (shape.Headers != 1) m->push_back(what + ": " + std::to_string(shape.Headers) + " headers");
    if (shape.Rows != rows) {
        // Both lists are written out in full, so that the message shows which user is missing,
        // extra or out of place.
        std::string listed;
        for (int n : shape.Rows) listed += " " + std::to_string(n);
        std::string due;
        for (int n : rows) due += " " + std::to_string(n);
        m->push_back(what + ": rows" + listed + " where" + due + " were due");
    }
    if (withTotal && (shape.Totals != 1 || shape.Total != static_cast<int>(rows.size())))
        m->push_back(what + ": " + std::to_string(shape.Totals) + " totals, the last " + std::to_string(shape.Total));
}

}  // namespace

// Unset, empty and "0" mean off; any other value means on.
bool Soak() {
    const char* value = std::getenv("NATALIX_SOAK");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// Builds the tree that later copies are taken from. The month given here is December, the month
// whose birthdays MakeReference counts as due. The generator's own output is thrown away, so a
// failure shows the command line to run by hand.
TreeTemplate::TreeTemplate(int users, int conferences, int seed) {
    const std::string command = Quote(NATALIX_MKBBS) + " " + Quote(Root()) + " --users " + std::to_string(users) +
                                " --conferences " + std::to_string(conferences) + " --month 12 --seed " +
                                std::to_string(seed) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// Links are copied as links, so one in the template points to the same target from the copy. The
// ASSERT ends this function alone: the caller goes on after a failed copy, with the failure
// already recorded.
void TreeTemplate::CopyTo(const std::string& root) const {
    std::error_code error;
    fs::copy(Root(), root, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    ASSERT_FALSE(error) << "copy to " << root << ": " << error.message();
}

// Posts messages into the template itself, through one simulated node without pauses. Call it
// before MakeReference and before any copy is taken, or the copies would hold messages that the
// reference does not know.
void TreeTemplate::Prefill(int posts) const {
    // The simulator must write its count files somewhere, but these posts become part of the tree
    // before the run, so the counts go with this directory.
    testsupport::TempDir out("reliability-prefill");
    const std::string command = Quote(NATALIX_NODESIM) + " --data " + Quote(Root() + "/TRIBBS") + " --out " +
                                Quote(out.Path()) + " --nodes 1 --posts-only --pause-us 0 --ops " +
                                std::to_string(posts) + " </dev/null >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// Starts the program without waiting for it, so that a test can kill it, hold it at a gate or run
// others beside it. Everything the child needs is prepared before the fork, because allocating
// memory afterwards is not allowed in it. If the pipe or the fork fails, a test failure is
// recorded and the result is returned unfilled.
Running Start(const RunSetup& setup) {
    Running running;
    std::vector<std::string> environment;
    // The environment is copied without the variables that steer the program, so that a value left
    // in the tester's shell cannot change a run. They are dropped rather than overridden: with two
    // entries of one name, getenv commonly finds the first, which would be the inherited one. TERM
    // is not set again unless the setup gives it.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "TERM" || name == "NATALIX_DRIVE_C" || name == "NATALIX_NOW" || name == "NATALIX_FAULT_SIGNAL" ||
            name == "NATALIX_POWER_CUT" || name == "NATALIX_CALL_TALLY" || name == "NATALIX_BOOT_ID")
            continue;
        environment.push_back(entry);
    }
    environment.push_back("NATALIX_DRIVE_C=" + setup.Root);
    environment.push_back(std::string("NATALIX_NOW=") + Now);
    // The setup's entries come after the drive and the time set above. Nothing here removes a name
    // given twice, so a setup should not repeat those two.
    for (const std::string& entry : setup.Environment) environment.push_back(entry);
    // envp points into the strings of `environment`, which must not grow or change from here on;
    // argv below depends on `binary` and `words` in the same way.
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // A fault is armed only by the test build of the program.
    bool armed = false;
    // Looks at the setup's entries alone, which is enough because inherited ones of these names
    // were dropped above.
    for (const std::string& entry : setup.Environment)
        armed = armed || entry.starts_with("NATALIX_FAULT_SIGNAL=") || entry.starts_with("NATALIX_POWER_CUT=") ||
                entry.starts_with("NATALIX_CALL_TALLY=") || entry.starts_with("NATALIX_BOOT_ID=");
    // An entry starting with NATALIX_POWER_CUT= selects NATALIX_TESTBIN, for instance; a setup
    // with none of the four runs NATALIX_BINARY.
    std::string binary = armed ? NATALIX_TESTBIN : NATALIX_BINARY;
    std::vector<std::string> words = setup.Arguments;
    std::vector<char*> argv = {binary.data()};
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Joined here because the child must not allocate; it needs the path for its chdir.
    const std::string own = setup.Root + "/NATALIX";

    int output[2];
    if (::pipe(output) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return running;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        ::close(output[0]);
        ::close(output[1]);
        return running;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here: the test program may hold
        // locks of its allocator.
        ::dup2(output[1], 1);
        ::dup2(output[1], 2);
        // A program that reads its standard input gets end of file at once instead of waiting at
        // the tester's terminal. If this descriptor is 3 or higher, the loop below closes the
        // spare copy.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        // Nothing else inherited: another run's start gate must reach its end
        // when the test closes it, and no test descriptor may hold a lock.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != setup.StartGate) ::close(fd);
        // 126 here and 127 after a failed execve follow the shell's habit, so a child that never
        // became the program can be told apart by its exit code.
        if (::chdir(own.c_str()) != 0) ::_exit(126);
        // A negative value means no limit, while 0 is a real limit that forbids any growth. The
        // soft and the hard limit are set alike, so an unprivileged program cannot raise it again.
        // A write past it brings SIGXFSZ, or the error EFBIG where that signal is ignored.
        if (setup.FileSizeLimit >= 0) {
            struct rlimit limit = {static_cast<rlim_t>(setup.FileSizeLimit), static_cast<rlim_t>(setup.FileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Waits until the last write end of the gate is closed; bytes sent through it are read and
        // ignored. Runs sharing one gate are therefore released together. The loop above has
        // closed this child's own copy of the write end, without which it would wait for itself.
        if (setup.StartGate >= 0) {
            char byte;
            while (::read(setup.StartGate, &byte, 1) > 0) {
            }
            ::close(setup.StartGate);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(output[1]);
    // The parent's write end is closed by now. Were it open, Finish would never see the end of the
    // output.
    running.Pid = pid;
    running.Output = output[0];
    return running;
}

// Collects the output up to its end, then the exit status, and marks the run as finished. One of
// ExitCode and Signal is set from the status, and the other keeps its default.
Outcome Finish(Running& running) {
    Outcome outcome;
    // Nothing was started, or the run was finished before: the outcome stays at its defaults.
    if (running.Pid < 0) return outcome;
    char buffer[4096];
    // The output is drained before waitpid. A child that fills the pipe blocks in its write and
    // would never exit if the parent waited first.
    for (;;) {
        const ssize_t n = ::read(running.Output, buffer, sizeof buffer);
        if (n > 0) {
            // A signal may interrupt the read without any data being lost, so EINTR means trying
            // again; end of file and other errors end the loop.
            outcome.Output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(running.Output);
    int status = 0;
    while (::waitpid(running.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) outcome.ExitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.Signal = WTERMSIG(status);
    // The process number may be given to another process once it is reaped, so it must not be
    // kept.
    running.Pid = -1;
    // In the sanitizer build a report ends the run with exit code 1, which
    // a stopped run gives as well: the report itself is the failure.
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_EQ(outcome.Output.find(report), std::string::npos) << outcome.Output;
    return outcome;
}

Outcome RunNatalix(const RunSetup& setup) {
    Running running = Start(setup);
    return Finish(running);
}

// A missing file reads as empty, so checks can compare without asking first; where absence matters
// they call Has. The empty string is static because a reference to it is returned.
const std::string& State::Get(const std::string& path) const {
    static const std::string none;
    const auto found = Files.find(path);
    return found == Files.end() ? none : found->second;
}

// Reads the regular files under a root, keyed by their path relative to it, so that snapshots of
// different copies can be compared directly. Take it when the processes writing to the tree have
// ended, or it may mix moments.
State Snapshot(const std::string& root) {
    State state;
    std::error_code error;
    // Stepping with increment(error) instead of ++ keeps a listing error from throwing; it ends
    // the loop and is reported below.
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The lock and the journal are left out because they may remain or differ after a stop,
        // and CheckFinished demands equality of all that is listed. The rfind from position 0
        // tests for a prefix, so names that go on after NATLIX.JNL are left out as well.
        if (!it->is_regular_file() || name == "NATLIX.LCK" || name.rfind("NATLIX.JNL", 0) == 0) continue;
        state.Files[fs::relative(it->path(), root).string()] = ReadWhole(it->path().string());
    }
    EXPECT_FALSE(error) << "listing " << root << ": " << error.message();
    return state;
}

// Rows count from 1; a row past the end of the output gives an empty string.
std::string Row(const std::string& output, int r) {
    std::istringstream lines(output);
    std::string line;
    for (int i = 1; std::getline(lines, line); ++i)
        if (i == r) return line;
    return "";
}

// Reduces a report to what the checks compare: how many headers and totals it has, the last total,
// and the number at the end of each row in order.
ReportShape ShapeOf(const std::string& bytes) {
    // A row ends in a date, blanks and a number: "12/05/70   23" gives 23. The search may begin
    // anywhere, so text before the date does not matter. Both patterns are static because building
    // a regex is slow and reports are read after many tries.
    static const std::regex row(R"(\d\d/\d\d/\d\d +(\d+) *$)");
    // A total may carry a colour code before its number. The optional group passes over it, so "T
    // O T A L ---> @X0F7" gives 7 and the code's own digits are not taken for the count.
    static const std::regex total(R"(T O T A L.*---> *(?:@X[0-9A-Fa-f]{2})? *(\d+))");
    ReportShape shape;
    std::istringstream lines(bytes);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::smatch match;
        if (line.find("Natalix! (R)") != std::string::npos) ++shape.Headers;
        // The total is tried before the row, so one line cannot count as both.
        if (std::regex_search(line, match, total)) {
            ++shape.Totals;
            // A later total replaces an earlier one; Totals shows that there was more than one.
            shape.Total = std::stoi(match[1]);
        } else if (line.find("Created On") == std::string::npos && std::regex_search(line, match, row)) {
            // The line with "Created On" is shut out by the condition because it can carry a date
            // as well and could pass for a row.
            shape.Rows.push_back(std::stoi(match[1]));
        }
    }
    return shape;
}

// Runs the program once, undisturbed, on a fresh copy and keeps the tree before and after as the
// yardstick for the other checks. Who is due is worked out here from the data before the run, not
// read from the result, so a run that picked the wrong users fails here and not in every later
// test.
Reference MakeReference(const TreeTemplate& tree) {
    Reference ref;
    testsupport::TempDir dir("reliability-reference");
    const std::string root = dir.Path() + "/c";
    tree.CopyTo(root);
    // Taken before the run and from the same copy; the program changes these files in place.
    ref.Before = Snapshot(root);
    const Outcome outcome = RunNatalix(RunSetup{root});
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Output;
    ref.After = Snapshot(root);

    const std::string& users = ref.Before.Get(UsersDat);
    ref.Names = NamesOf(users);
    for (std::size_t i = 0; i < ref.Names.size(); ++i) {
        const std::string r = Record(users, UserSize, i);
        const std::string birthday = Field(r, 355, 9);
        // The level is a signed 16-bit number: bytes FF FF mean -1 and count as below 50, where an
        // unsigned reading would give 65535.
        const int level = static_cast<std::int16_t>(Le16At(r, 408));
        // Candidates are gathered in record order. The checks for stopped runs depend on that
        // order, since they expect the users handled so far to be the first ones of this list.
        if (birthday.rfind("12/", 0) == 0 && level < 50) ref.Candidates.push_back(static_cast<int>(i + 1));
        if (ref.Names[i] == "John Sysop") ref.Author = static_cast<int>(i + 1);
    }
    ref.Greeting = GreetingOf(ref.Before.Get("NATALIX/NATLIX.TXT"));
    // One record per conference. USERS.SPM holds this many records for each user, so the count
    // turns a record's index there into a user; it must not be 0.
    ref.ConferenceCount = static_cast<std::int32_t>(ref.Before.Get(MconfDat).size() / ConferenceSize);
    ref.BaseHeaders = ref.Before.Get(HeaderFile).size() / HeaderSize;
    ref.BaseText = ref.Before.Get(TextFile).size();

    // The yardstick checked on its own terms.
    std::vector<std::string> m;
    // One greeting is due per candidate, so this is also the amount by which the author's count,
    // the total and the highest message number must rise.
    const std::size_t g = ref.Candidates.size();
    EXPECT_GT(g, 2u) << "the tree has users due";
    EXPECT_GT(ref.Author, 0);
    const std::string& after = ref.After.Get(UsersDat);
    for (std::size_t i = 0; i < ref.Names.size(); ++i) {
        const int n = static_cast<int>(i + 1);
        const std::string b = Record(users, UserSize, i), a = Record(after, UserSize, i);
        const bool due = std::count(ref.Candidates.begin(), ref.Candidates.end(), n) != 0;
        if (due) {
            if (static_cast<std::int16_t>(Le16At(a, 408)) != 50 || Field(a, 382, 9) != "01/01/27")
                m.push_back("user " + std::to_string(n) + " not upgraded");
            // Apart from the level and the date, an upgraded record may differ from byte 458 to
            // its end, 458 + 566 = 1024; all else must be as before.
            if (Masked(Masked(Masked(a, 408, 2), 382, 9), 458, 566) != Masked(Masked(Masked(b, 408, 2), 382, 9), 458, 566))
                m.push_back("user " + std::to_string(n) + ": more than the upgrade changed");
        } else if (n == ref.Author) {
            // Each greeting is posted in the author's name, so his count rises by the number of
            // greetings.
            if (Le32At(a, PostedAt) != Le32At(b, PostedAt) + g) m.push_back("the author's MessagesPosted");
        } else if (a != b) {
            m.push_back("user " + std::to_string(n) + " changed, not due");
        }
    }
    const std::string& headers = ref.After.Get(HeaderFile);
    // New headers may only be appended, so the old ones must stand unchanged at the front of the
    // file.
    if (headers.compare(0, ref.BaseHeaders * HeaderSize, ref.Before.Get(HeaderFile)) != 0)
        m.push_back("the headers before the run changed");
    if (headers.size() != (ref.BaseHeaders + g) * HeaderSize) m.push_back(Number(headers.size() / HeaderSize) + " headers");
    std::string texts = ref.Before.Get(TextFile);
    const std::uint32_t firstNumber = Le32At(ref.Before.Get(MconfDat), NumberAt) + 1;
    // The greetings must follow the candidates' order, with consecutive numbers and with texts
    // laid end to end. `texts` grows as the loop goes, so its size is the offset due next: from
    // 5000 bytes with greetings of 200, the offsets are 5000, 5200, 5400.
    for (std::size_t i = 0; i < g && (ref.BaseHeaders + i + 1) * HeaderSize <= headers.size(); ++i) {
        const Header h = HeaderAt(headers, ref.BaseHeaders + i);
        if (h.To != ref.Names[static_cast<std::size_t>(ref.Candidates[i] - 1)] || h.From != "John Sysop" ||
            h.Subject != "Birthday Greetings From:---> The Demo Board" ||
            h.Number != static_cast<std::int32_t>(firstNumber + i) || h.Offset != texts.size() ||
            h.Length != ref.Greeting.size())
            m.push_back("header " + Number(i + 1) + " is not the greeting of user " + std::to_string(ref.Candidates[i]));
        texts += ref.Greeting;
    }
    if (ref.After.Get(TextFile) != texts) m.push_back("M0001.TXT is not the texts before and the greetings'");
    if (Le32At(ref.After.Get(MconfDat), NumberAt) != Le32At(ref.Before.Get(MconfDat), NumberAt) + g)
        m.push_back("HighMessageNumber");
    if (Le16At(ref.After.Get(Sysdat1), TotalAt) != Le16At(ref.Before.Get(Sysdat1), TotalAt) + g)
        m.push_back("TotalMessages");
    const std::string &spmBefore = ref.Before.Get(UsersSpm), &spmAfter = ref.After.Get(UsersSpm);
    // The records lie user by user, one for each conference, and a greeting raises the first of
    // them. With 3 conferences, r = 6 is user 6 / 3 + 1 = 3, and as 6 % 3 is 0 it must be one
    // higher if user 3 was due; r = 7 must stay as it was.
    for (std::size_t r = 0; r * SpmSize < spmBefore.size(); ++r) {
        const int user = static_cast<int>(r / static_cast<std::size_t>(ref.ConferenceCount)) + 1;
        const bool greeted = r % static_cast<std::size_t>(ref.ConferenceCount) == 0 &&
                             std::count(ref.Candidates.begin(), ref.Candidates.end(), user) != 0;
        if (Le16At(spmAfter, r * SpmSize + WaitingAt) != Le16At(spmBefore, r * SpmSize + WaitingAt) + (greeted ? 1 : 0))
            m.push_back("USERS.SPM record " + Number(r + 1));
    }
    if (ref.After.Get(Marker) != MarkerText) m.push_back("the marker");
    CheckReportRows("the report", ref.After.Get(Report), ref.Candidates, true, &m);
    CheckReportRows("the bulletin", ref.After.Get(BulletinMoved), ref.Candidates, true, &m);
    // The reference has to meet the general rules for a message base as well, since every later
    // state is measured by them.
    const std::vector<std::string> base = CheckMessageBase(ref.After);
    m.insert(m.end(), base.begin(), base.end());
    CheckOtherFiles(ref.Before, ref.After, Changing, &m);
    EXPECT_TRUE(m.empty()) << "the unhindered run: " << Describe(m);
    return ref;
}

// Checks the message base without any reference, so it fits a state reached in whatever way: whole
// headers, rising numbers no higher than the conference's highest, and for each header a text
// inside the text file that ends at its only NUL and shares no byte with another. Bytes that
// belong to no header are allowed here, since a stop can leave texts without headers.
std::vector<std::string> CheckMessageBase(const State& state) {
    std::vector<std::string> m;
    const std::string& headers = state.Get(HeaderFile);
    const std::string& text = state.Get(TextFile);
    if (headers.size() % HeaderSize != 0) m.push_back("M0001.HDR ends in a torn header");
    const std::uint32_t high = Le32At(state.Get(MconfDat), NumberAt);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> regions;
    // Starts at 0, so the first header needs a number of at least 1. Later numbers must rise but
    // may leave gaps.
    std::int64_t previous = 0;
    for (std::size_t i = 0; (i + 1) * HeaderSize <= headers.size(); ++i) {
        const Header h = HeaderAt(headers, i);
        const std::string at = "header " + Number(i + 1) + ": ";
        if (h.Number <= previous) m.push_back(at + "message number " + std::to_string(h.Number) + " after " +
                                              std::to_string(previous));
        if (h.Number < 1 || static_cast<std::uint32_t>(h.Number) > high)
            m.push_back(at + "message number " + std::to_string(h.Number) + " past HighMessageNumber " +
                        std::to_string(high));
        previous = h.Number;
        // The sum is made in 64 bits: an offset of 4294967290 and a length of 10 would wrap to 4
        // in 32 bits and seem to lie inside the file.
        if (h.Length < 1 || static_cast<std::uint64_t>(h.Offset) + h.Length > text.size()) {
            m.push_back(at + "text outside M0001.TXT");
            // The tests below index into the text, so a header pointing outside it must not reach
            // them.
            continue;
        }
        if (text[h.Offset + h.Length - 1] != '\0' ||
            text.find('\0', h.Offset) != static_cast<std::size_t>(h.Offset + h.Length - 1))
            m.push_back(at + "text does not end with its NUL at its last byte");
        regions.emplace_back(h.Offset, h.Length);
        if (h.FromHash != bbsdata::NameHash(h.From) || h.ToHash != bbsdata::NameHash(h.To))
            m.push_back(at + "name hash");
    }
    // Sorted by offset, so comparing neighbours is enough to find an overlap: (0, 100) followed by
    // (90, 50) is one, as 100 is past 90; followed by (120, 50) it is a gap and passes.
    std::sort(regions.begin(), regions.end());
    for (std::size_t i = 1; i < regions.size(); ++i)
        if (regions[i - 1].first + regions[i - 1].second > regions[i].first)
            m.push_back("two headers' texts overlap at " + std::to_string(regions[i].first));
    return m;
}

// Checks a tree left by a run that was stopped, without nodes beside it. Each file must stand at
// some point between before and after, and the counts taken from the files must together fit one
// moment in the order of writes. `progress` may be null; otherwise it receives the counts even
// when there are mismatches.
std::vector<std::string> CheckStopped(const Reference& ref, const State& state, Reports reports,
                                      Progress* progress) {
    std::vector<std::string> m;
    Progress p;
    const std::size_t g = ref.Candidates.size();

    // Users: each record as before or as the reference left it.
    const std::string &ub = ref.Before.Get(UsersDat), &ua = ref.After.Get(UsersDat), &un = state.Get(UsersDat);
    if (un.size() != ub.size()) m.push_back("USERS.DAT changed size");
    std::vector<int> upgraded;
    // Bounded by the shorter file, so a file that lost records is reported for its size and
    // compared as far as it goes.
    for (std::size_t i = 0; (i + 1) * UserSize <= std::min(un.size(), ub.size()); ++i) {
        const std::string b = Record(ub, UserSize, i), a = Record(ua, UserSize, i), n = Record(un, UserSize, i);
        const int user = static_cast<int>(i + 1);
        // The author's record is written again with each batch, so it may hold a value between
        // before and after, which a plain comparison with the two would call torn.
        if (user == ref.Author) {
            long delta = 0;
            if (!CounterRecord(n, b, a, PostedAt, 4, &delta)) m.push_back("the author's record is torn");
            p.Posted = static_cast<int>(delta);
        } else if (n != b) {
            // For a user who was not due, the reference's record equals the one before, so any
            // change at all ends up here.
            if (n != a) {
                m.push_back("user " + std::to_string(user) + " is torn");
            } else {
                upgraded.push_back(user);
            }
        }
    }
    p.Upgraded = static_cast<int>(upgraded.size());
    // The size is tested first because std::equal would otherwise read past the end of Candidates.
    // With users 3, 8 and 12 due, upgrades of 3 and 8 pass, while 3 and 12 mean that 8 was left
    // out.
    if (upgraded.size() > g || !std::equal(upgraded.begin(), upgraded.end(), ref.Candidates.begin()))
        m.push_back("the upgraded users are not the first of those due");

    // Waiting counters: before or after; those raised belong to the first
    // greetings' recipients.
    const std::string &sb = ref.Before.Get(UsersSpm), &sa = ref.After.Get(UsersSpm), &sn = state.Get(UsersSpm);
    if (sn.size() != sb.size()) m.push_back("USERS.SPM changed size");
    std::vector<int> waiting;
    for (std::size_t r = 0; (r + 1) * SpmSize <= std::min(sn.size(), sb.size()); ++r) {
        const std::string b = Record(sb, SpmSize, r), a = Record(sa, SpmSize, r), n = Record(sn, SpmSize, r);
        if (n == b) continue;
        if (n != a) {
            m.push_back("USERS.SPM record " + Number(r + 1) + " is torn");
        } else {
            // Gives the user whose record this is. A record equal to the reference's but not to
            // the one before can only be a greeted user's first, as MakeReference has checked the
            // others to be unraised.
            waiting.push_back(static_cast<int>(r / static_cast<std::size_t>(ref.ConferenceCount)) + 1);
        }
    }
    p.Waiting = static_cast<int>(waiting.size());
    if (waiting.size() > g || !std::equal(waiting.begin(), waiting.end(), ref.Candidates.begin()))
        m.push_back("the waiting counters raised are not the first recipients'");

    long delta = 0;
    // The size is tested first, so a file of another length is not searched for its counter; the
    // delta then stays 0.
    if (state.Get(Sysdat1).size() != SystemSize ||
        !CounterRecord(state.Get(Sysdat1), ref.Before.Get(Sysdat1), ref.After.Get(Sysdat1), TotalAt, 2, &delta))
        m.push_back("SYSDAT1.DAT is torn");
    p.Totalled = static_cast<int>(delta);

    const std::string &cb = ref.Before.Get(MconfDat), &ca = ref.After.Get(MconfDat), &cn = state.Get(MconfDat);
    if (cn.size() != cb.size()) m.push_back("MCONF.DAT changed size");
    // The messages go to conference 1, whose record is the first, so this one alone is treated as
    // a counter.
    if (!CounterRecord(Record(cn, ConferenceSize, 0), Record(cb, ConferenceSize, 0), Record(ca, ConferenceSize, 0),
                       NumberAt, 4, &delta))
        m.push_back("conference 1's record is torn");
    p.Numbered = static_cast<int>(delta);
    // Compares all records after the first. The min keeps substr within the string, which throws
    // when the start lies past the end.
    if (cn.substr(std::min(cn.size(), ConferenceSize)) != cb.substr(std::min(cb.size(), ConferenceSize)))
        m.push_back("another conference's record changed");

    // Headers and texts: a beginning of the reference's.
    const std::string &ha = ref.After.Get(HeaderFile), &hn = state.Get(HeaderFile);
    if (hn.size() % HeaderSize != 0) m.push_back("M0001.HDR ends in a torn header");
    // Signed, since a header file that lost old records gives a negative count here instead of a
    // huge one.
    p.Headers = static_cast<int>(hn.size() / HeaderSize) - static_cast<int>(ref.BaseHeaders);
    if (hn.size() > ha.size() || ha.compare(0, hn.size(), hn) != 0)
        m.push_back("the headers are not the reference's first");
    const std::string &ta = ref.After.Get(TextFile), &tn = state.Get(TextFile);
    if (tn.size() > ta.size() || ta.compare(0, tn.size(), tn) != 0) m.push_back("M0001.TXT is not the reference's beginning");
    // Where the text file would end if it held the texts of the headers present and no more. With
    // 5000 bytes before the run, 2 new headers and greetings of 200 bytes that is 5400; a file of
    // 5800 then has a tail of 400, two texts still without headers.
    const std::int64_t textEnd = static_cast<std::int64_t>(ref.BaseText) +
                                 static_cast<std::int64_t>(p.Headers) * static_cast<std::int64_t>(ref.Greeting.size());
    p.TextTail = static_cast<std::int64_t>(tn.size()) - textEnd;
    const auto greeting = static_cast<std::int64_t>(ref.Greeting.size());
    // Texts are written a batch at a time ahead of their headers, so the tail can be 64 greetings
    // at most. Less than 0 means that a header points to text that was not written.
    if (p.TextTail < 0 || p.TextTail > 64 * greeting)
        m.push_back("M0001.TXT holds " + std::to_string(p.TextTail) + " bytes past the headers' texts");

    // The order of one batch's writes: the user records (the upgrades, one
    // record at a time, with the author's count), the texts, the conference's
    // number, the headers, the recipients' counts (one record at a time), the
    // total. A stop cuts at most the last batch: each count is the whole
    // batches' or that plus the cut batch's, and a write is made only after
    // every write before it. The write a kill interrupts may stand in part:
    // the kernel ends a write to a file at a page boundary once a fatal
    // signal is pending, so the texts or the headers in progress can be cut
    // short, with nothing after them written.
    const int h = p.Headers;
    // Counts whole texts: 2 headers and a tail of 400 with greetings of 200 make 4. A text cut in
    // the middle does not count.
    const int texts = h + static_cast<int>(p.TextTail / greeting);
    const std::string counts = " (upgraded " + std::to_string(p.Upgraded) + ", posted " + std::to_string(p.Posted) +
                               ", texts " + std::to_string(texts) + ", number " + std::to_string(p.Numbered) +
                               ", headers " + std::to_string(h) + ", waiting " + std::to_string(p.Waiting) +
                               ", total " + std::to_string(p.Totalled) + ")";
    // The total is written last, so it tells how many greetings belong to batches that were
    // completed.
    const int done = p.Totalled;
    // The furthest any of the counts has come, which is where the batch in progress was heading.
    const int top = std::max({p.Upgraded, p.Posted, texts, p.Numbered, h, p.Waiting, p.Totalled});
    // For values written once per batch: either the cut batch is in them or it is not.
    auto whole = [&](int count) { return count == done || count == top; };
    // For values written one record at a time, which can stop anywhere inside the batch.
    auto within = [&](int count) { return count >= done && count <= top; };
    const bool nothingAfterHeaders = p.Waiting == done && p.Totalled == done;
    // The one moment at which the text file may end between the two marks: users and author are
    // written, and the conference, the headers and all after them are not.
    const bool textsCut = within(texts) && p.Upgraded == top && p.Posted == top && p.Numbered == done &&
                          h == done && nothingAfterHeaders;
    // The same for the headers: everything before them is complete and nothing after them has
    // begun.
    const bool headersCut = h > done && h < top && texts == top && p.Numbered == top && nothingAfterHeaders;
    // Each later line says that a write has begun only if the one before it is finished. With two
    // batches done and a third stopped among the waiting counts, done is 128 and top 192: 192
    // upgrades, posts, texts, numbers and headers, 150 waiting and a total of 128 pass. With 128
    // headers the 150 waiting would fail, as they come after the headers.
    const bool inStep = top - done <= 64 && within(p.Upgraded) && whole(p.Posted) &&
                        (p.TextTail % greeting == 0 || textsCut) && (whole(texts) || textsCut) &&
                        whole(p.Numbered) && (whole(h) || headersCut) && within(p.Waiting) &&
                        (texts == done || (p.Upgraded == top && p.Posted == top)) &&
                        (p.Numbered == done || texts == top) && (h == done || p.Numbered == top) &&
                        (p.Waiting == done || h == top) && (p.Totalled == done || p.Waiting == top);
    if (!inStep) m.push_back("the greetings' writes are out of step: more than the last batch is cut" + counts);

    p.Marked = state.Has(Marker);
    if (p.Marked && state.Get(Marker) != MarkerText) m.push_back("NATLIX.DAT holds '" + state.Get(Marker) + "'");
    for (const char* path : {UsersDat, UsersSpm, Sysdat1, MconfDat, HeaderFile, TextFile})
        if (state.Get(path) != ref.Before.Get(path)) p.Changed = true;
    // The marker has to be on disk before the first change to the BBS, or the next run could not
    // know that the month was begun and would start it anew.
    if (p.Changed && !p.Marked) m.push_back("the BBS changed with the month unmarked" + counts);

    CheckOtherFiles(ref.Before, state, Changing, &m);

    {
        // Each row reaches the disk once its batch is written: at most one
        // batch's users (64) are upgraded and not listed yet; a failed write
        // leaves a clean beginning.
        for (const auto& [here, there] : {std::pair<const char*, const char*>{Report, Report},
                                          std::pair<const char*, const char*>{BulletinHere, BulletinMoved},
                                          std::pair<const char*, const char*>{BulletinMoved, BulletinMoved}}) {
            if (!state.Has(here)) continue;
            const std::string &now = state.Get(here), &whole = ref.After.Get(there);
            if (now.size() > whole.size() || whole.compare(0, now.size(), now) != 0)
                m.push_back(std::string(here) + " is not a beginning of the reference's");
            const std::size_t rows = ShapeOf(now).Rows.size();
            // With 130 users upgraded, a report may list from 66 to 130 of them. The 64 is added
            // to the rows and not taken from the upgraded, since these sizes are unsigned and
            // would wrap below 64.
            if (reports == Reports::Listing &&
                (rows > upgraded.size() || rows + 64 < upgraded.size()))
                m.push_back(std::string(here) + " lists " + std::to_string(rows) + " users" + counts);
        }
        if (reports == Reports::Listing && !upgraded.empty() && !state.Has(Report))
            m.push_back("users upgraded without a report");
    }
    if (progress != nullptr) *progress = p;
    return m;
}

// Where two versions of a file part: sizes, and the first byte that differs
// as a record and an offset in it.
std::string Difference(const std::string& path, const std::string& expected, const std::string& found) {
    // The record size used to express the position; 0 stands for files without fixed records,
    // which get the byte alone.
    const std::size_t size = path == UsersSpm ? SpmSize : path == Sysdat1 ? SystemSize
                             : path == UsersDat || path == HeaderFile || path == MconfDat ? 1024 : 0;
    // If one file is the beginning of the other, this stops at the length of the shorter.
    std::size_t at = 0;
    while (at < expected.size() && at < found.size() && expected[at] == found[at]) ++at;
    std::string text = path + " differs from the unhindered run's (" + std::to_string(found.size()) + " bytes for " +
                       std::to_string(expected.size()) + ", first at byte " + std::to_string(at);
    // Records count from 1 and offsets from 0: byte 2500 with records of 1024 is record 3, offset
    // 452.
    if (size != 0) text += ": record " + std::to_string(at / size + 1) + ", offset " + std::to_string(at % size);
    return text + ")";
}

// The strictest check: the same files as after the unhindered run, with the same bytes, and no
// others. It suits runs without nodes beside them, as a single node's post would already make
// files differ.
std::vector<std::string> CheckFinished(const Reference& ref, const State& state) {
    std::vector<std::string> m;
    for (const auto& [path, bytes] : ref.After.Files) {
        if (!state.Has(path)) {
            m.push_back(path + " is missing");
        } else if (state.Get(path) != bytes) {
            m.push_back(Difference(path, bytes, state.Get(path)));
        }
    }
    for (const auto& [path, bytes] : state.Files)
        if (!ref.After.Has(path)) m.push_back(path + " is new");
    // The bytes were compared above; this adds the user numbers to the message when the rows are
    // what differs.
    CheckReportRows("the report", state.Get(Report), ref.Candidates, true, &m);
    CheckReportRows("the bulletin", state.Get(BulletinMoved), ref.Candidates, true, &m);
    return m;
}

// Starts the program again on a stopped tree and expects it to reach the reference's result.
// `setup` is used as it is, so a fault named in its Environment would be armed again; pass one
// without. `marked` says whether the stopped run had left its marker.
std::vector<std::string> CheckRecovery(const Reference& ref, const RunSetup& setup, bool marked) {
    std::vector<std::string> m;
    if (!marked) {
        // Without the marker nothing of the month was changed, so this is an ordinary first run
        // and must succeed.
        const Outcome again = RunNatalix(setup);
        if (again.ExitCode != 0) m.push_back("the month was unmarked, but the next run ends with " +
                                             std::to_string(again.ExitCode) + ":\n" + again.Output);
    } else {
        // A plain run (cron's, the timer's catch-up) finishes the stopped
        // month, or finds it done where the stop came after the run's end.
        const Outcome again = RunNatalix(setup);
        // The exit code alone does not tell which way the program took, so its message is looked
        // for as well; a silent run that did nothing would otherwise pass as a finish.
        const bool finished =
            again.ExitCode == 0 && again.Output.find("Finishing the run stopped after user record") != std::string::npos;
        const bool done = again.ExitCode == 1 && again.Output.find("Already processed") != std::string::npos;
        if (!finished && !done)
            m.push_back("a plain run after the stop neither finished the month nor found it done (" +
                        std::to_string(again.ExitCode) + "):\n" + again.Output);
        // Asked for by name afterwards, a resume has nothing left to do.
        RunSetup resume = setup;
        resume.Arguments.push_back("--resume");
        const Outcome resumed = RunNatalix(resume);
        // Having nothing to do must count as success here, unlike the plain run that finds the
        // month done and ends with 1.
        if (resumed.ExitCode != 0)
            m.push_back("--resume ends with " + std::to_string(resumed.ExitCode) + ":\n" + resumed.Output);
    }
    // The tree is read after the last run, so a resume that did some of the work twice shows up as
    // a difference.
    for (const std::string& found : CheckFinished(ref, Snapshot(setup.Root)))
        m.push_back(std::string(marked ? "after the run that finished the month: " : "after the next run: ") + found);
    return m;
}

// Adds up the count files that the simulated nodes leave in `out`, one per node, numbered from 1.
// Read them after the simulator has stopped. A missing file or an unknown word becomes a mismatch,
// and the other nodes are still read.
NodeCounts ReadNodeCounts(const std::string& out, int nodes, std::vector<std::string>* mismatches) {
    NodeCounts counts;
    counts.Nodes = nodes;
    for (int i = 1; i <= nodes; ++i) {
        const std::string path = out + "/node-" + std::to_string(i) + ".txt";
        std::ifstream in(path);
        if (!in) {
            mismatches->push_back(path + " is missing");
            continue;
        }
        std::string word;
        long a = 0, b = 0, c = 0;
        while (in >> word) {
            // Each word decides how many numbers follow. If one cannot be read, the condition
            // fails, no other word matches and the last branch reports it. In node-2.txt, "post 7
            // 3 12" records node 2's message 7, from user 3 to user 12.
            if (word == "ops" && in >> a) counts.Ops += a;
            else if (word == "during" && in >> a) counts.During += a;
            else if (word == "conflicts" && in >> a) counts.Conflicts += a;
            else if (word == "posts" && in >> a) counts.Posts += a;
            else if (word == "spm" && in >> a >> b) counts.Spm[a] += b;
            else if (word == "posted" && in >> a >> b) counts.Posted[a] += b;
            else if (word == "city" && in >> a >> b) counts.City[a] += b;
            else if (word == "post" && in >> a >> b >> c) counts.PostsOf[i][a] = {b, c};
            else {
                mismatches->push_back(path + ": cannot read '" + word + "'");
                break;
            }
        }
    }
    return counts;
}

// Starts the simulator with its input and output on pipes and returns at once; Ready waits until
// it is at work. It is told where the program's lock file lies in the same tree.
NodeSimulator::NodeSimulator(const std::string& root, const std::string& out, int nodes, long ops, unsigned seed,
                             const std::vector<std::string>& extra) {
    int input[2], output[2];
    if (::pipe(input) != 0 || ::pipe(output) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    std::vector<std::string> words = {NATALIX_NODESIM,
                                      "--data", root + "/TRIBBS",
                                      "--out", out,
                                      "--run-lock", root + "/NATALIX/NATLIX.LCK",
                                      "--nodes", std::to_string(nodes),
                                      "--ops", std::to_string(ops),
                                      "--seed", std::to_string(seed),
                                      "--pause-us", "1500"};
    // A later --pause-us in extra is the one taken.
    words.insert(words.end(), extra.begin(), extra.end());
    // Built after the extra words are inserted, because a growing vector moves its strings and
    // would leave these pointers behind.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        // Closes the child's copy of the input's write end among others. While that stayed open,
        // the input could not end when the test closes its own.
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    // The test keeps the write end of the simulator's input, whose closing ends that input, and
    // the read end of its output for Ready.
    input_ = input[1];
    output_ = output[0];
}

// Takes effect when a test leaves before calling Stop: the simulator is killed so that it does not
// go on writing into a tree about to be removed.
NodeSimulator::~NodeSimulator() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // Still needed after the kill, to close the pipes and to reap the process.
        Stop();
    }
}

// Blocks until the simulator has written a line or closed its output. Reading single bytes takes
// nothing beyond the line end. A simulator that died first gives an empty line and so false.
bool NodeSimulator::Ready() {
    std::string line;
    char byte;
    while (::read(output_, &byte, 1) == 1 && byte != '\n') line += byte;
    return line == "ready";
}

// Ends the simulator's input and waits, without a time limit, for it to exit. Call it once: a
// second call would close descriptor numbers that may by then belong to something else. A death by
// signal comes back as 128 plus its number, as in a shell, so SIGKILL gives 137.
int NodeSimulator::Stop() {
    ::close(input_);
    ::close(output_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Tells the destructor that there is nothing left to kill.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

// Whether the bytes [at, at + width) of a file (a path of the tree) were
// named by a resume, which could not tell whether the run's change reached
// them.
using NamedBytes = std::function<bool(const std::string& path, std::size_t at, std::size_t width)>;

// The records and counters beside the nodes: every record the reference's
// with the nodes' City edits and MessagesPosted raises on top, every counter
// the reference's plus the nodes' increments; the bytes named are not
// compared.
void CheckCountsWithNodes(const Reference& ref, const NodeCounts& nodes, const State& state, const NamedBytes& named,
                          std::vector<std::string>* m) {
    // Compares whole records, leaving out the counter at `at` when the resume named it. `base` is
    // where the record begins in the file, because names are given as file offsets while `at`
    // counts from the start of the record. Both strings are copies, so masking them leaves the
    // caller's values for the message.
    auto compare = [&](const std::string& path, std::size_t base, std::string now, std::string expected,
                       std::size_t at, std::size_t width) {
        if (named(path, base + at, width)) {
            now = Masked(now, at, width);
            expected = Masked(expected, at, width);
        }
        return now == expected;
    };

    const std::string &ua = ref.After.Get(UsersDat), &un = state.Get(UsersDat);
    if (un.size() != ua.size()) m->push_back("USERS.DAT changed size");
    for (std::size_t i = 0; (i + 1) * UserSize <= std::min(ua.size(), un.size()); ++i) {
        const long user = static_cast<long>(i + 1);
        // Starts from the record after the unhindered run and puts the nodes' changes on top, so a
        // lost upgrade and a lost node edit both show as differences.
        std::string expected = Record(ua, UserSize, i);
        if (const auto city = nodes.City.find(user); city != nodes.City.end()) {
            // Zeroed to the full width of the field, so the replace also clears what followed a
            // longer city name. An edit number of 7 gives "Edited 00007".
            char text[31] = {};
            std::snprintf(text, sizeof text, "Edited %05ld", city->second);
            expected.replace(220, sizeof text, text, sizeof text);
        }
        if (const auto posted = nodes.Posted.find(user); posted != nodes.Posted.end())
            testsupport::PutLe32(expected, PostedAt,
                                 Le32At(expected, PostedAt) + static_cast<std::uint32_t>(posted->second));
        const std::string now = Record(un, UserSize, i);
        if (compare(UsersDat, i * UserSize, now, expected, PostedAt, 4)) continue;
        // The record is known to differ; what follows looks for the fields that explain it. If
        // none does, the difference lies in other bytes and the record is called torn.
        std::string what;
        if (now.substr(408, 2) != expected.substr(408, 2) || now.substr(382, 9) != expected.substr(382, 9))
            what += " upgrade";
        if (now.substr(220, 31) != expected.substr(220, 31))
            what += " City '" + Field(now, 220, 31) + "' for '" + Field(expected, 220, 31) + "'";
        if (Le32At(now, PostedAt) != Le32At(expected, PostedAt))
            what += " MessagesPosted " + std::to_string(Le32At(now, PostedAt)) + " for " +
                    std::to_string(Le32At(expected, PostedAt));
        if (named(UsersDat, i * UserSize, UserSize)) what += " (named by the resume)";
        m->push_back("user " + std::to_string(user) + (what.empty() ? " torn" : what));
    }

    const std::string &sa = ref.After.Get(UsersSpm), &sn = state.Get(UsersSpm);
    if (sn.size() != sa.size()) m->push_back("USERS.SPM changed size");
    for (std::size_t r = 0; (r + 1) * SpmSize <= std::min(sa.size(), sn.size()); ++r) {
        std::string expected = Record(sa, SpmSize, r);
        // Spm is keyed by record number from 1. The sum is cut to 16 bits, the width of the
        // counter in the file.
        if (const auto raised = nodes.Spm.find(static_cast<long>(r + 1)); raised != nodes.Spm.end())
            testsupport::PutLe16(expected, WaitingAt,
                                 static_cast<std::uint16_t>(Le16At(expected, WaitingAt) + raised->second));
        if (!compare(UsersSpm, r * SpmSize, Record(sn, SpmSize, r), expected, WaitingAt, 2))
            m->push_back("USERS.SPM record " + Number(r + 1) + ": MessagesWaiting " +
                         std::to_string(Le16At(sn, r * SpmSize + WaitingAt)) + " for " +
                         std::to_string(Le16At(expected, WaitingAt)));
    }

    // Every post of a node raises this total by one. The whole file is compared, not just the
    // counter, so a stray write elsewhere in it is found as well.
    std::string system = ref.After.Get(Sysdat1);
    testsupport::PutLe16(system, TotalAt, static_cast<std::uint16_t>(Le16At(system, TotalAt) + nodes.Posts));
    if (!compare(Sysdat1, 0, state.Get(Sysdat1), system, TotalAt, 2))
        m->push_back("TotalMessages " + std::to_string(Le16At(state.Get(Sysdat1), TotalAt)) + " for " +
                     std::to_string(Le16At(system, TotalAt)));
    // Conference 1's number is raised in a copy of the whole file, so the other conferences'
    // records are checked to be untouched in the same step.
    std::string conferences = ref.After.Get(MconfDat);
    testsupport::PutLe32(conferences, NumberAt,
                         Le32At(conferences, NumberAt) + static_cast<std::uint32_t>(nodes.Posts));
    if (!compare(MconfDat, 0, state.Get(MconfDat), conferences, NumberAt, 4))
        m->push_back("HighMessageNumber " + std::to_string(Le32At(state.Get(MconfDat), NumberAt)) + " for " +
                     std::to_string(Le32At(conferences, NumberAt)));
}

}  // namespace

// For a run that was not stopped while nodes posted beside it: nothing is excused, and each
// message must be accounted for. It needs a tree whose message base was empty before the run,
// because the numbers are expected to start at 1 and the texts at byte 0.
std::vector<std::string> CheckWithNodes(const Reference& ref, const NodeCounts& nodes, const State& state) {
    std::vector<std::string> m = CheckMessageBase(state);
    const std::size_t g = ref.Candidates.size();
    // No bytes are named here, so every counter has to be exact.
    CheckCountsWithNodes(ref, nodes, state, [](const std::string&, std::size_t, std::size_t) { return false; }, &m);

    // Every header is the run's greeting (in the reference's order) or a
    // node's message rebuilt from its subject; numbers 1, 2, 3, ...; the
    // texts tile the text file.
    const std::string &headers = state.Get(HeaderFile), &text = state.Get(TextFile), &refHeaders = ref.After.Get(HeaderFile);
    const std::size_t count = headers.size() / HeaderSize;
    if (count != g + static_cast<std::size_t>(nodes.Posts))
        m.push_back(Number(count) + " headers for " + Number(g) + " greetings and " + std::to_string(nodes.Posts) + " posts");
    std::size_t greetings = 0;
    // The messages found for each node; it shows doubles in the loop and missing ones after it.
    std::map<int, std::set<long>> seen;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> regions;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string now = Record(headers, HeaderSize, i);
        const Header h = HeaderAt(headers, i);
        const std::string at = "header " + Number(i + 1) + ": ";
        if (h.Number != static_cast<std::int32_t>(i + 1)) m.push_back(at + "number " + std::to_string(h.Number));
        regions.emplace_back(h.Offset, h.Length);
        // A text reaching outside the file becomes an empty string, which then fails the
        // comparison below, where substr could throw.
        const std::string body = static_cast<std::uint64_t>(h.Offset) + h.Length <= text.size()
                                     ? text.substr(h.Offset, h.Length)
                                     : std::string();
        int node = 0;
        long sequence = 0, author = 0, recipient = 0;
        // The subject decides whose message this is: a node's subject can be taken apart into its
        // numbers, and anything else has to be a greeting.
        if (nodesim::ParseSubject(h.Subject, &node, &sequence, &author, &recipient)) {
            const auto of = nodes.PostsOf.find(node);
            if (of == nodes.PostsOf.end() || !of->second.count(sequence) ||
                of->second.at(sequence) != std::make_pair(author, recipient)) {
                // The subject could be well formed and still be wrong, so it must match the node's
                // own list, author and recipient included. Only then are the numbers used to look
                // up names.
                m.push_back(at + "a post no node made: " + h.Subject);
                continue;
            }
            if (!seen[node].insert(sequence).second) m.push_back(at + "a post twice: " + h.Subject);
            const std::string posted = nodesim::PostText(node, sequence);
            // The whole header is built again from the subject, and bytes not set below are
            // expected to be zero. Comparing all of it finds a header mixed from two writers even
            // where its main fields look right.
            std::string expected(HeaderSize, '\0');
            const std::string& from = ref.Names.at(static_cast<std::size_t>(author - 1));
            const std::string& to = ref.Names.at(static_cast<std::size_t>(recipient - 1));
            expected.replace(0, from.size(), from);
            expected.replace(61, to.size(), to);
            expected.replace(122, h.Subject.size(), h.Subject);
            expected.replace(264, 14, "12/22/26 10:30");
            testsupport::PutLe32(expected, 295, h.Offset);
            testsupport::PutLe32(expected, 299, static_cast<std::uint32_t>(posted.size()));
            testsupport::PutLe32(expected, 303, static_cast<std::uint32_t>(i + 1));
            testsupport::PutLe32(expected, 311, static_cast<std::uint32_t>(bbsdata::NameHash(from)));
            testsupport::PutLe32(expected, 315, static_cast<std::uint32_t>(bbsdata::NameHash(to)));
            // Fills from byte 329 to the end, 329 + 695 = 1024, with a pattern that depends on
            // node and sequence, so the rest of the record also shows whose it is.
            nodesim::FillReserved(node, sequence, reinterpret_cast<unsigned char*>(expected.data()) + 329, 695);
            if (now != expected) m.push_back(at + "torn node header " + h.Subject);
            if (body != posted) m.push_back(at + "not its own text: " + h.Subject);
        } else {
            if (greetings >= g) {
                m.push_back(at + "a greeting too many");
                continue;
            }
            // The nth greeting met must be the nth of the reference, so the nodes' messages may
            // stand between greetings but not change their order.
            const std::string expected = Record(refHeaders, HeaderSize, greetings++);
            // Offset and number depend on how many node messages came before, so they alone are
            // left out; the loop has checked the number, and the tiling below checks the offset.
            if (Masked(Masked(now, 295, 4), 303, 4) != Masked(Masked(expected, 295, 4), 303, 4))
                m.push_back(at + "not the greeting of user " + std::to_string(ref.Candidates[greetings - 1]));
            if (body != ref.Greeting) m.push_back(at + "not the greeting's text");
        }
    }
    if (greetings != g) m.push_back(Number(greetings) + " greetings for " + Number(g) + " users");
    for (const auto& [node, posts] : nodes.PostsOf)
        if (seen[node].size() != posts.size())
            m.push_back("node " + std::to_string(node) + ": " + Number(seen[node].size()) + " of its " + Number(posts.size()) +
                        " posts have a header");
    // Sorted by offset, each text must begin where the last one ended. Of (0, 100), (100, 50) and
    // (160, 40) the third is reported, because 150 was due.
    std::sort(regions.begin(), regions.end());
    std::uint64_t end = 0;
    for (const auto& [offset, length] : regions) {
        if (offset != end) m.push_back("M0001.TXT: a gap or overlap at " + std::to_string(end));
        end = static_cast<std::uint64_t>(offset) + length;
    }
    if (end != text.size()) m.push_back("M0001.TXT holds " + std::to_string(text.size() - end) + " bytes of no header");

    if (state.Get(Marker) != MarkerText) m.push_back("the marker");
    CheckReportRows("the report", state.Get(Report), ref.Candidates, true, &m);
    CheckReportRows("the bulletin", state.Get(BulletinMoved), ref.Candidates, true, &m);
    CheckOtherFiles(ref.Before, state, Changing, &m);
    return m;
}

// Reads from the resume's output what it says it could not settle: counters and spans of bytes
// with the batch they belong to, batches it numbered anew and greetings it could not make. The
// patterns depend on the program's wording, so a changed message there has to be changed here as
// well.
ResumeSays WhatResumeSays(const std::string& output) {
    static const std::map<std::string, std::string> paths = {
        {"USERS.DAT", UsersDat}, {"USERS.SPM", UsersSpm}, {"MCONF.DAT", MconfDat},
        {"SYSDAT1.DAT", Sysdat1}, {"M0001.HDR", HeaderFile}, {"M0001.TXT", TextFile}};
    static const std::regex counter(R"(batch (\d+): (\S+) counter at (\d+) is )");
    // Greetings numbered after a node's messages leave the numbers the run
    // had raised the conference by unused: its highest number is then the
    // last header's, not the run's raise and the nodes' on top.
    static const std::regex conference(R"(batch (\d+): the batch's greetings are numbered from )");
    static const std::regex span(R"(batch (\d+): (\S+) at (\d+) was changed by another program)");
    ResumeSays says;
    std::istringstream lines(output);
    std::string line;
    auto path = [&](const std::string& token) {
        const auto found = paths.find(token);
        // A name not in the table is kept as printed. It then matches no path of the tree and
        // excuses nothing.
        return found == paths.end() ? token : found->second;
    };
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_search(line, match, counter)) {
            // "batch 3: MCONF.DAT counter at 47 is" is kept as that file's path, offset 47 and
            // batch 3.
            says.Counters.push_back({path(match[2]), std::stol(match[3]), std::stol(match[1])});
        } else if (std::regex_search(line, match, conference)) {
            // The line names no counter, yet it makes the conference's highest number uncertain,
            // so that counter is entered as if it had been named.
            says.Counters.push_back({MconfDat, static_cast<long>(NumberAt), std::stol(match[1])});
            ++says.Renumbered;
        } else if (std::regex_search(line, match, span)) {
            says.Spans.push_back({path(match[2]), std::stol(match[3]), std::stol(match[1])});
        } else if (line.find("cannot be made") != std::string::npos) {
            ++says.Unmade;
        }
    }
    return says;
}

// For a run that was stopped and resumed while nodes posted. Unlike CheckWithNodes it accepts
// messages from before the run, greetings in any order, and counters the resume named as unsure.
// `missing`, if not null, receives the number of users without a greeting.
std::vector<std::string> CheckResumedWithNodes(const Reference& ref, const NodeCounts& nodes, const State& state,
                                               const ResumeSays& says, int* missing) {
    std::vector<std::string> m = CheckMessageBase(state);
    auto named = [&](const std::string& path, std::size_t at, std::size_t width) {
        // A named counter excuses the value that starts at exactly this offset and no neighbour.
        for (const Named& n : says.Counters)
            if (n.Path == path && static_cast<std::size_t>(n.Offset) == at) return true;
        // A span stands for 1024 bytes and excuses any value it touches: one at 2048 reaches to
        // 3071 and so covers the 4 bytes at 2496.
        for (const Named& n : says.Spans)
            if (n.Path == path && static_cast<std::size_t>(n.Offset) < at + width &&
                static_cast<std::size_t>(n.Offset) + 1024 > at)
                return true;
        return false;
    };
    CheckCountsWithNodes(ref, nodes, state, named, &m);

    // Whatever the resume said, the conference's highest number is the one
    // its last header carries: a node posting next gets a number of its own.
    if (const std::string& all = state.Get(HeaderFile); all.size() >= HeaderSize &&
        HeaderAt(all, all.size() / HeaderSize - 1).Number != static_cast<std::int32_t>(Le32At(state.Get(MconfDat), NumberAt)))
        m.push_back("HighMessageNumber " + std::to_string(Le32At(state.Get(MconfDat), NumberAt)) +
                    " is not the last header's number " + std::to_string(HeaderAt(all, all.size() / HeaderSize - 1).Number));

    // The headers: those before the run as they were, then greetings (one
    // for each user at most, each the reference's but for its number and
    // offset) and node posts, each once.
    const std::string &headers = state.Get(HeaderFile), &text = state.Get(TextFile),
                      &refHeaders = ref.After.Get(HeaderFile);
    if (headers.compare(0, ref.BaseHeaders * HeaderSize, ref.Before.Get(HeaderFile)) != 0)
        m.push_back("the headers before the run changed");
    // Found by the recipient's name because the order may differ after a resume. Two due users of
    // the same name would share one entry, so the tree's names have to be distinct.
    std::map<std::string, std::size_t> greetingOf;  // recipient -> the reference's greeting
    for (std::size_t i = 0; i < ref.Candidates.size(); ++i)
        greetingOf[ref.Names[static_cast<std::size_t>(ref.Candidates[i] - 1)]] = ref.BaseHeaders + i;
    std::set<std::string> greeted;
    std::map<int, std::set<long>> seen;
    // The headers before the run were compared as a block and may hold older posts that these
    // nodes' counts do not list.
    for (std::size_t i = ref.BaseHeaders; (i + 1) * HeaderSize <= headers.size(); ++i) {
        const std::string now = Record(headers, HeaderSize, i);
        const Header h = HeaderAt(headers, i);
        const std::string at = "header " + Number(i + 1) + ": ";
        const std::string body = static_cast<std::uint64_t>(h.Offset) + h.Length <= text.size()
                                     ? text.substr(h.Offset, h.Length)
                                     : std::string();
        int node = 0;
        long sequence = 0, author = 0, recipient = 0;
        if (nodesim::ParseSubject(h.Subject, &node, &sequence, &author, &recipient)) {
            const auto of = nodes.PostsOf.find(node);
            if (of == nodes.PostsOf.end() || !of->second.count(sequence) ||
                of->second.at(sequence) != std::make_pair(author, recipient)) {
                m.push_back(at + "a post no node made: " + h.Subject);
            } else if (!seen[node].insert(sequence).second) {
                // The sequence is entered into `seen` by the test itself, and only for a post its
                // node did make, so an invented one does not fill the place of a missing one.
                m.push_back(at + "a post twice: " + h.Subject);
            } else if (body != nodesim::PostText(node, sequence)) {
                m.push_back(at + "not its own text: " + h.Subject);
            }
            continue;
        }
        const auto of = greetingOf.find(h.To);
        if (of == greetingOf.end()) {
            m.push_back(at + "neither a node's post nor a greeting: to '" + h.To + "'");
            continue;
        }
        if (!greeted.insert(h.To).second) m.push_back(at + h.To + " greeted twice");
        const std::string expected = Record(refHeaders, HeaderSize, of->second);
        if (Masked(Masked(now, 295, 4), 303, 4) != Masked(Masked(expected, 295, 4), 303, 4))
            m.push_back(at + "not the reference's greeting of " + h.To);
        if (body != ref.Greeting) m.push_back(at + "not the greeting's text");
    }
    for (const auto& [node, posts] : nodes.PostsOf)
        if (seen[node].size() != posts.size())
            m.push_back("node " + std::to_string(node) + ": " + Number(seen[node].size()) + " of its " +
                        Number(posts.size()) + " posts have a header");
    // Each user in `greeted` was due, since others were turned away above, so the difference
    // cannot fall below 0.
    const int absent = static_cast<int>(ref.Candidates.size() - greeted.size());
    if (missing != nullptr) *missing = absent;
    // A missing greeting is accepted here if the resume owned up to it; CheckProvenWithNodes is
    // stricter.
    if (absent > 0 && says.Unmade == 0)
        m.push_back(std::to_string(absent) + " greetings missing, and the resume did not say so");

    if (state.Get(Marker) != MarkerText) m.push_back("the marker");
    CheckReportRows("the report", state.Get(Report), ref.Candidates, true, &m);
    CheckReportRows("the bulletin", state.Get(BulletinMoved), ref.Candidates, true, &m);
    CheckOtherFiles(ref.Before, state, Changing, &m);
    return m;
}

// The stricter form of CheckResumedWithNodes. The resume's own words excuse only what the way of
// stopping can make uncertain, each missing greeting is a mismatch, and the number of headers must
// be exact.
std::vector<std::string> CheckProvenWithNodes(const Reference& ref, const NodeCounts& nodes, const State& state,
                                              const std::string& output, Stop stop) {
    const ResumeSays says = WhatResumeSays(output);
    // What may be inexact: after a kill at most the one counter the resume
    // names (the write a kill can cut from its WROTE line, with a node's
    // post to that very counter since; a batch numbered after a node's
    // messages leaves its own numbers unused, checked below); after a power
    // cut the counters named with the value found.
    ResumeSays excused;
    // Carried over so that the inner check does not say that the resume kept silent; the missing
    // greetings are reported further down all the same.
    excused.Unmade = says.Unmade;
    // Narrower than the pattern in WhatResumeSays: a counter is excused only if the line also
    // gives the value found and the two values it could have had.
    static const std::regex counter(R"(batch \d+: (\S+) counter at (\d+) is (\d+) \(before the run (\d+), after (\d+)\))");
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_search(line, match, counter)) {
            for (const Named& n : says.Counters)
                if (std::to_string(n.Offset) == match[2].str()) excused.Counters.push_back(n);
        }
    }
    // A kill interrupts one write, so no more than one counter can be in doubt. If more are named,
    // none is excused and each has to be exact.
    if (stop == Stop::Kill && excused.Counters.size() > 1) excused.Counters.clear();
    // Added after the clearing above, so that a renumbered batch stays excused even when the named
    // counters are not. The range of this number is checked at the end instead.
    if (says.Renumbered > 0) excused.Counters.push_back({MconfDat, static_cast<long>(NumberAt), 0});
    // After a kill the spans are dropped, so bytes named by them must match exactly.
    if (stop == Stop::PowerCut) excused.Spans = says.Spans;
    int missing = 0;
    std::vector<std::string> m = CheckResumedWithNodes(ref, nodes, state, excused, &missing);
    if (missing > 0 && says.Unmade > 0)
        m.push_back(std::to_string(missing) + " greetings missing (the resume said it could not make them)");

    const std::string& headers = state.Get(HeaderFile);
    // Signed on both sides, so that a file that lost headers gives a negative number in the
    // message.
    const long added = static_cast<long>(headers.size() / HeaderSize) - static_cast<long>(ref.BaseHeaders);
    const long due = static_cast<long>(ref.Candidates.size()) + nodes.Posts;
    if (added != due)
        m.push_back(std::to_string(added) + " headers added for " + std::to_string(ref.Candidates.size()) +
                    " greetings and " + std::to_string(nodes.Posts) + " node posts");
    const long high = static_cast<long>(Le32At(state.Get(MconfDat), NumberAt));
    // The highest number if every greeting and post took one number. From 100 with 10 greetings
    // and 5 posts that is 115; one renumbered batch allows up to 179.
    const long given = static_cast<long>(Le32At(ref.Before.Get(MconfDat), NumberAt)) + due;
    // A batch numbered after other messages leaves at most its own numbers
    // (64) unused; nothing else may.
    if (high < given || high > given + 64L * says.Renumbered)
        m.push_back("HighMessageNumber " + std::to_string(high) + " for " + std::to_string(given) + " (" +
                    std::to_string(says.Renumbered) + " batches renumbered)");
    return m;
}

// For a run that was undone while nodes posted. How much of the run's own raises was taken back is
// left open, but what the nodes added must still be there, so each counter is held to a range and
// not to one value.
std::vector<std::string> CheckUndoneWithNodes(const Reference& ref, const NodeCounts& nodes, const State& state) {
    std::vector<std::string> m = CheckMessageBase(state);
    if (state.Get(HeaderFile).size() % HeaderSize != 0) m.push_back("after the undo: M0001.HDR ends in a torn header");
    auto between = [&](const std::string& what, long now, long low, long high) {
        if (now < low || now > high)
            m.push_back("after the undo: " + what + " " + std::to_string(now) + ", not within " + std::to_string(low) +
                        " to " + std::to_string(high));
    };
    const std::string &sb = ref.Before.Get(UsersSpm), &sa = ref.After.Get(UsersSpm), &sn = state.Get(UsersSpm);
    for (std::size_t r = 0; (r + 1) * SpmSize <= std::min({sb.size(), sa.size(), sn.size()}); ++r) {
        const auto raised = nodes.Spm.find(static_cast<long>(r + 1));
        const long node = raised == nodes.Spm.end() ? 0 : raised->second;
        const long before = Le16At(sb, r * SpmSize + WaitingAt), after = Le16At(sa, r * SpmSize + WaitingAt);
        // With 2 before, 3 after the unhindered run and 4 raised by nodes, 6 and 7 pass; 5 would
        // mean that a node's raise was taken back along with the run's.
        between("USERS.SPM record " + Number(r + 1) + " MessagesWaiting", Le16At(sn, r * SpmSize + WaitingAt),
                before + node, after + node);
    }
    const std::string &ub = ref.Before.Get(UsersDat), &ua = ref.After.Get(UsersDat), &un = state.Get(UsersDat);
    for (std::size_t i = 0; (i + 1) * UserSize <= std::min({ub.size(), ua.size(), un.size()}); ++i) {
        const auto posted = nodes.Posted.find(static_cast<long>(i + 1));
        const long node = posted == nodes.Posted.end() ? 0 : posted->second;
        // The lower end applies to everyone. For users other than the author the run raises
        // nothing, so both ends are normally equal and the count has to be exact.
        between("user " + Number(i + 1) + " MessagesPosted", static_cast<long>(Le32At(un, i * UserSize + PostedAt)),
                static_cast<long>(Le32At(ub, i * UserSize + PostedAt)) + node,
                static_cast<long>(Le32At(ua, i * UserSize + PostedAt)) + node);
    }
    between("TotalMessages", Le16At(state.Get(Sysdat1), TotalAt), Le16At(ref.Before.Get(Sysdat1), TotalAt) + nodes.Posts,
            Le16At(ref.After.Get(Sysdat1), TotalAt) + nodes.Posts);
    // The highest number never below the one the last header carries.
    if (const std::string& all = state.Get(HeaderFile); all.size() >= HeaderSize) {
        const long last = HeaderAt(all, all.size() / HeaderSize - 1).Number;
        const long high = static_cast<long>(Le32At(state.Get(MconfDat), NumberAt));
        if (high < last)
            m.push_back("after the undo: HighMessageNumber " + std::to_string(high) + " below the last header's " +
                        std::to_string(last));
    }
    return m;
}

std::string KnownFault(const std::vector<std::string>&) {
    // None known today: the greeting given twice after a torn header append,
    // the counter guessed after a kill and the undo that lowered a counter
    // below a node's raise are mended, and each fails its proof again.
    return "";
}

// Set to anything but empty or "0", it makes ReportKnownFaults fail the test for mismatches it
// would otherwise just print.
bool ProofStrict() {
    const char* value = std::getenv("NATALIX_PROOF_STRICT");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// Decides for a try as a whole: its mismatches go together to `failures` or to `known`. A known
// one is written as "label [fault]: mismatch", the form that ReportKnownFaults takes apart again.
void Sort(const std::string& label, const std::vector<std::string>& mismatches, std::vector<std::string>* failures,
          std::vector<std::string>* known) {
    const std::string fault = KnownFault(mismatches);
    for (const std::string& m : mismatches) (fault.empty() ? failures : known)->push_back(
        fault.empty() ? label + ": " + m : label + " [" + fault + "]: " + m);
}

// Prints the known faults grouped by try. Entries of one try must stand next to each other, as
// Sort appends them, because each is compared with the last group alone.
void ReportKnownFaults(const std::string& test, const std::vector<std::string>& known) {
    if (known.empty()) return;
    // By try, in the order met: the try, its fault, its mismatches.
    std::vector<std::pair<std::string, std::vector<std::string>>> tries;
    std::map<std::string, int> byFault;
    for (const std::string& k : known) {
        // The first "]: " ends the head, so a label must not contain it. An entry without one
        // becomes a head of its own.
        const std::size_t close = k.find("]: ");
        const std::string head = close == std::string::npos ? k : k.substr(0, close + 1);
        if (tries.empty() || tries.back().first != head) {
            tries.push_back({head, {}});
            const std::size_t open = head.rfind(" [");
            // Searched from the end, so brackets in the label do no harm. The 3 are the blank and
            // the two brackets: "try 4 [torn]" has 12 characters with the blank at 5, which leaves
            // 12 - 5 - 3 = 4 for "torn". Counted here, where a try begins, a fault counts once per
            // try and not once per mismatch.
            if (open != std::string::npos) ++byFault[head.substr(open + 2, head.size() - open - 3)];
        }
        tries.back().second.push_back(close == std::string::npos ? k : k.substr(close + 3));
    }
    std::string counts;
    for (const auto& [fault, n] : byFault)
        counts += (counts.empty() ? "" : "; ") + fault + ": " + std::to_string(n) + " tries";
    std::printf("[ KNOWN FAULT ] %s: %zu tries (%s)\n", test.c_str(), tries.size(), counts.c_str());
    for (const auto& [head, found] : tries) {
        std::string first;
        // Three mismatches are enough to recognise the fault; the line gives their full number.
        for (std::size_t i = 0; i < found.size() && i < 3; ++i) first += (i == 0 ? "" : "; ") + found[i];
        std::printf("[ KNOWN FAULT ]   %s %zu mismatches: %s%s\n", head.c_str(), found.size(), first.c_str(),
                    found.size() > 3 ? "; ..." : "");
    }
    // Flushed so that the lines are not lost in the buffer if the test program dies later.
    std::fflush(stdout);
    ::testing::Test::RecordProperty("known_faults", counts);
    if (ProofStrict()) ADD_FAILURE() << test << " (NATALIX_PROOF_STRICT): " << counts << Describe(known);
}

// Shows a measurement in the output and stores it in the test's result file. A second call within
// one test prints another line but replaces the stored value, since the key is the same.
void Figures(const std::string& line) {
    std::printf("[  FIGURES ] %s\n", line.c_str());
    std::fflush(stdout);
    ::testing::Test::RecordProperty("figures", line);
}

// Begins each entry on a new line, so the text can follow a label directly. Of 15 mismatches, 12
// are listed and a last line says "15 in all"; an empty list gives an empty text.
std::string Describe(const std::vector<std::string>& mismatches) {
    std::string text;
    for (std::size_t i = 0; i < mismatches.size() && i < 12; ++i) text += "\n  " + mismatches[i];
    if (mismatches.size() > 12) text += "\n  ... " + std::to_string(mismatches.size()) + " in all";
    return text;
}

}  // namespace reliability
