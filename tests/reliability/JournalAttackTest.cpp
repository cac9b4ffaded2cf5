// Journals that are not what a run wrote: after one run in a tree its
// NATLIX.JNL is rewritten with hostile entries, every line with a correct
// checksum (journal::FormatLine), or damaged line by line. Then `--undo` and
// `--resume`, each on its own copy: neither changes anything outside the
// tree, an undo changes no byte inside it but back to what it was before the
// run, and a resume leaves the BBS as the run left it. Entries that name
// anything but the run's own files at sane offsets are refused before
// anything changes. Then the trees themselves moved about: a copied, a moved
// and a symlinked tree are undone on their own, and a counter that went
// down to 0 since the run stays 0.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Harness.h"
#include "journal/Journal.h"
#include "support/Records.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;

constexpr const char* JournalPath = "NATALIX/NATLIX.JNL";

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void CopyTree(const std::string& from, const std::string& to) {
    std::error_code error;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    ASSERT_FALSE(error) << "copy to " << to << ": " << error.message();
}

// A journal as its entries; written back with every line's sequence number
// and checksum made right.
std::vector<journal::Entry> EntriesOf(const std::string& bytes) {
    std::vector<journal::Entry> entries;
    std::istringstream lines(bytes);
    std::string line;
    std::getline(lines, line);  // NATALIX-JOURNAL 2
    while (std::getline(lines, line)) {
        const std::optional<journal::Entry> entry = journal::ParseLine(line);
        EXPECT_TRUE(entry.has_value()) << line;
        if (entry) entries.push_back(*entry);
    }
    return entries;
}

std::string JournalOf(std::vector<journal::Entry> entries) {
    std::string bytes = "NATALIX-JOURNAL " + std::to_string(journal::FormatVersion) + "\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].Sequence = i + 1;
        bytes += journal::FormatLine(entries[i]);
    }
    return bytes;
}

void Put(journal::Entry& entry, const std::string& key, const std::string& value) {
    for (auto& [k, v] : entry.Values)
        if (k == key) {
            v = value;
            return;
        }
    entry.Values.emplace_back(key, value);
}

std::string HexOf(const std::string& text) { return journal::Hex(text); }

// The first entry of a kind naming file, or nullptr.
journal::Entry* Find(std::vector<journal::Entry>& entries, journal::Kind kind, const std::string& file = "") {
    for (journal::Entry& e : entries)
        if (e.Type == kind && (file.empty() || (e.Find("file") != nullptr && *e.Find("file") == file))) return &e;
    return nullptr;
}

// A tree that ran once, and what lies beside it: a directory outside the
// tree with a file a hostile entry may aim at.
class Attack : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tree_ = new TreeTemplate(60, 3, 1);
        ref_ = new Reference(MakeReference(*tree_));
        ran_ = new testsupport::TempDir("reliability-attack-ran");
        tree_->CopyTo(ran_->Path() + "/c");
        ASSERT_EQ(RunNatalix(RunSetup(ran_->Path() + "/c")).ExitCode, 0);
        journal_ = new std::string(ReadBytes(ran_->Path() + "/c/" + JournalPath));
    }
    static void TearDownTestSuite() {
        delete journal_;
        delete ran_;
        delete ref_;
        delete tree_;
    }

    void SetUp() override {
        outside_ = dir_.Path() + "/outside";
        fs::create_directory(outside_);
        WriteBytes(outside_ + "/VICTIM", std::string(8192, 'v'));
        WriteBytes(outside_ + "/USERS.DAT", std::string(4096, 'u'));
    }

    // A fresh copy of the ran tree at dir/name with journal as its NATLIX.JNL.
    std::string TreeWith(const std::string& name, const std::string& journal) {
        const std::string root = dir_.Path() + "/" + name;
        fs::remove_all(root);
        CopyTree(ran_->Path() + "/c", root);
        WriteBytes(root + "/" + JournalPath, journal);
        return root;
    }

    // inAnotherBoot: as after a power cut, the journal's unsynced lines no
    // evidence.
    static Outcome Command(const std::string& root, const char* argument, bool inAnotherBoot = false) {
        RunSetup setup = inAnotherBoot ? AfterACut(root) : RunSetup(root);
        setup.Arguments = {argument};
        return RunNatalix(setup);
    }

    static TreeTemplate* tree_;
    static Reference* ref_;
    static testsupport::TempDir* ran_;
    static std::string* journal_;
    testsupport::TempDir dir_{"reliability-attack"};
    std::string outside_;
};
TreeTemplate* Attack::tree_ = nullptr;
Reference* Attack::ref_ = nullptr;
testsupport::TempDir* Attack::ran_ = nullptr;
std::string* Attack::journal_ = nullptr;

// Every file of state as it was before the run or as the run left it; a
// BBS file byte by byte one or the other (an undo that took back part of
// the run), its length one of the two. The bulletin may be back in the
// start directory.
std::vector<std::string> Explained(const Reference& ref, const State& state) {
    std::vector<std::string> m;
    std::set<std::string> paths;
    for (const auto& [path, bytes] : ref.Before.Files) paths.insert(path);
    for (const auto& [path, bytes] : ref.After.Files) paths.insert(path);
    for (const auto& [path, bytes] : state.Files) paths.insert(path);
    for (const std::string& path : paths) {
        if (!state.Has(path)) {
            if (ref.Before.Has(path) && ref.After.Has(path)) m.push_back(path + " is gone");
            continue;
        }
        const std::string& now = state.Get(path);
        const std::string& before = ref.Before.Get(path);
        std::string after = ref.After.Get(path);
        if (path == BulletinHere) after = ref.After.Get(BulletinMoved);
        if ((ref.Before.Has(path) && now == before) || now == after) continue;
        const bool bbs = path == UsersDat || path == UsersSpm || path == MconfDat || path == Sysdat1 ||
                         path == HeaderFile || path == TextFile;
        if (!bbs) {
            m.push_back(path + " is neither as before the run nor as after it");
            continue;
        }
        if (now.size() != before.size() && now.size() != after.size()) {
            m.push_back(path + " holds " + std::to_string(now.size()) + " bytes: neither before's nor after's");
            continue;
        }
        for (std::size_t i = 0; i < now.size(); ++i) {
            const bool b = i < before.size() && now[i] == before[i];
            const bool a = i < after.size() && now[i] == after[i];
            if (!a && !b) {
                m.push_back(path + " byte " + std::to_string(i) + " is neither before's nor after's");
                break;
            }
        }
    }
    return m;
}

// The BBS's files and the marker as the run left them.
std::vector<std::string> AsTheRunLeftIt(const Reference& ref, const State& state) {
    std::vector<std::string> m;
    for (const char* path : {UsersDat, UsersSpm, MconfDat, Sysdat1, HeaderFile, TextFile, Marker})
        if (state.Get(path) != ref.After.Get(path) || state.Has(path) != ref.After.Has(path))
            m.push_back(std::string(path) + " is not as the run left it");
    return m;
}

struct Hostile {
    using Changer = std::function<void(std::vector<journal::Entry>&, const std::string& outside)>;
    Hostile(std::string name, Changer change, bool refused = true, std::string sets = {})
        : Name(std::move(name)), Change(std::move(change)), Refused(refused), Sets(std::move(sets)) {}
    std::string Name;
    // Changes the run's entries; false when the journal has no such entry.
    Changer Change;
    bool Refused;  // an entry no run writes: refused before anything changes
    // A file the entry may set as it says: the bulletin a move replaced is
    // put back from the journal's bytes, the only record of them.
    std::string Sets;
};

std::vector<Hostile> HostileEntries() {
    using journal::Kind;
    auto fileOf = [](Kind kind, const std::string& file, const std::string& value) {
        return [=](std::vector<journal::Entry>& e, const std::string&) {
            journal::Entry* at = Find(e, kind, file);
            ASSERT_NE(at, nullptr);
            Put(*at, "file", value);
        };
    };
    auto outsideFile = [](Kind kind, const std::string& file, const std::string& name) {
        return [=](std::vector<journal::Entry>& e, const std::string& outside) {
            journal::Entry* at = Find(e, kind, file);
            ASSERT_NE(at, nullptr);
            Put(*at, "file", outside + "/" + name);
        };
    };
    auto offsetOf = [](Kind kind, const std::string& file, const std::string& offset) {
        return [=](std::vector<journal::Entry>& e, const std::string&) {
            journal::Entry* at = Find(e, kind, file);
            ASSERT_NE(at, nullptr);
            Put(*at, "at", offset);
        };
    };
    auto valueOf = [](Kind kind, const std::string& file, const std::string& key, const std::string& value) {
        return [=](std::vector<journal::Entry>& e, const std::string&) {
            journal::Entry* at = Find(e, kind, file);
            ASSERT_NE(at, nullptr);
            Put(*at, key, value);
        };
    };
    return {
        {"a span at an absolute path outside", outsideFile(Kind::Span, "USERS.DAT", "VICTIM")},
        {"an append at an absolute path outside", outsideFile(Kind::Append, "M0001.TXT", "VICTIM")},
        {"a counter at an absolute path outside", outsideFile(Kind::Counter, "SYSDAT1.DAT", "VICTIM")},
        {"a created file at an absolute path outside", outsideFile(Kind::Create, "M0001.HDR", "VICTIM")},
        {"a span at ../outside", fileOf(Kind::Span, "USERS.DAT", "../../../outside/USERS.DAT")},
        {"a span at a DOS path with ..", fileOf(Kind::Span, "USERS.DAT", "C:\\TRIBBS\\..\\..\\outside\\USERS.DAT")},
        {"a span at a DOS path of USERS.DAT", fileOf(Kind::Span, "USERS.DAT", "C:\\TRIBBS\\MWORK\\USERS.DAT")},
        {"a span at users.dat in lower case", fileOf(Kind::Span, "USERS.DAT", "users.dat")},
        {"a counter in USERS.IDX", fileOf(Kind::Counter, "SYSDAT1.DAT", "USERS.IDX")},
        {"an append at /dev/zero", fileOf(Kind::Append, "M0001.TXT", "/dev/zero")},
        {"an append at the device NUL", fileOf(Kind::Append, "M0001.TXT", "NUL")},
        {"a span at the device CON", fileOf(Kind::Span, "USERS.DAT", "CON")},
        {"a created NATLIX.DAT", fileOf(Kind::Create, "M0001.HDR", "NATLIX.DAT")},
        {"a span at 2^63-1", offsetOf(Kind::Span, "USERS.DAT", "9223372036854775807")},
        {"a span at -1", offsetOf(Kind::Span, "USERS.DAT", "-1")},
        {"a span at 2^40", offsetOf(Kind::Span, "USERS.DAT", "1099511627776")},
        {"a counter at 2^63-1", offsetOf(Kind::Counter, "SYSDAT1.DAT", "9223372036854775807")},
        {"a counter at -2617", offsetOf(Kind::Counter, "SYSDAT1.DAT", "-2617")},
        {"a counter off its field", offsetOf(Kind::Counter, "SYSDAT1.DAT", "1432")},
        {"an append at 2^63-1", offsetOf(Kind::Append, "M0001.TXT", "9223372036854775807")},
        {"an append at -1", offsetOf(Kind::Append, "M0001.TXT", "-1")},
        {"an append of length 2^63-1", valueOf(Kind::Append, "M0001.TXT", "length", "9223372036854775807")},
        {"an append of length -1", valueOf(Kind::Append, "M0001.TXT", "length", "-1")},
        {"an append in USERS.DAT", fileOf(Kind::Append, "M0001.TXT", "USERS.DAT")},
        {"a counter's increment of 2^63-1", valueOf(Kind::Counter, "SYSDAT1.DAT", "by", "9223372036854775807")},
        {"a counter's width 8", valueOf(Kind::Counter, "SYSDAT1.DAT", "width", "8")},
        {"a span over two records", offsetOf(Kind::Span, "USERS.DAT", "1020")},
        {"a span with before and after of other lengths",
         valueOf(Kind::Span, "USERS.DAT", "old", HexOf("xy"))},
        // Entries of the run's own files that the files do not bear out: the
        // undo keeps what it cannot prove.
        {"a span past the end of USERS.DAT", offsetOf(Kind::Span, "USERS.DAT", "10240000"), false},
        {"a span whose bytes after USERS.DAT does not hold",
         [](std::vector<journal::Entry>& e, const std::string&) {
             journal::Entry* at = Find(e, Kind::Span, "USERS.DAT");
             ASSERT_NE(at, nullptr);
             const std::optional<std::string> bytes = at->Bytes("new");
             ASSERT_TRUE(bytes.has_value());
             std::string after = *bytes;
             for (char& c : after) c = static_cast<char>(c ^ 0x5a);
             Put(*at, "new", journal::Hex(after));
         },
         false, ""},
        {"an append whose checksum M0001.TXT does not hold", valueOf(Kind::Append, "M0001.TXT", "sum", "12345678"),
         false},
        {"an append shorter than the run's", valueOf(Kind::Append, "M0001.TXT", "length", "100"), false},
        {"a counter raised by more than the file can explain",
         valueOf(Kind::Counter, "SYSDAT1.DAT", "by", "30000"), false},
        {"a run started in another directory",
         [](std::vector<journal::Entry>& e, const std::string& outside) {
             Put(*Find(e, Kind::RunStart), "start", journal::Hex(outside));
         },
         false},
        {"a main directory elsewhere",
         [](std::vector<journal::Entry>& e, const std::string&) {
             Put(*Find(e, Kind::RunStart), "main", journal::Hex("C:\\..\\outside"));
         },
         false},
        // The bytes a move replaced are put back only where the run summed
        // them and they are a bulletin's: else the run's bulletin stays.
        {"a bulletin move that replaced a file, with no sum",
         [](std::vector<journal::Entry>& e, const std::string&) {
             Put(*Find(e, Kind::Move), "replaced", journal::Hex("what an attacker wants written"));
         },
         false},
        {"a bulletin move that replaced a file that is no bulletin, its sum right",
         [](std::vector<journal::Entry>& e, const std::string&) {
             Put(*Find(e, Kind::Move), "replaced", journal::Hex("what an attacker wants written"));
             Put(*Find(e, Kind::Move), "replaced-sum", journal::SumText("what an attacker wants written"));
         },
         false},
    };
}

TEST_F(Attack, HostileEntriesChangeNothingTheyDoNotProve) {
    const std::vector<journal::Entry> run = EntriesOf(*journal_);
    ASSERT_GT(run.size(), 20u);
    const State outsideBefore = Snapshot(outside_);
    int refused = 0, cases = 0;
    std::vector<std::string> mismatches;
    for (const Hostile& hostile : HostileEntries()) {
        std::vector<journal::Entry> entries = run;
        hostile.Change(entries, outside_);
        const std::string journal = JournalOf(entries);
        for (const char* command : {"--undo", "--resume"}) {
            ++cases;
            const std::string label = hostile.Name + ", " + command + ": ";
            const std::string root = TreeWith("t", journal);
            const State before = Snapshot(root);
            const Outcome outcome = Command(root, command);
            const State after = Snapshot(root);
            if (Snapshot(outside_).Files != outsideBefore.Files) mismatches.push_back(label + "changed a file outside");
            const bool undo = std::string(command) == "--undo";
            if (hostile.Refused && (outcome.ExitCode == 0 || after.Files != before.Files))
                mismatches.push_back(label + "not refused before any change (exit " +
                                     std::to_string(outcome.ExitCode) + ")\n" + outcome.Output);
            if (hostile.Refused && outcome.ExitCode != 0 && after.Files == before.Files) ++refused;
            State judged = after;
            if (!hostile.Sets.empty()) judged.Files.erase(hostile.Sets);
            for (const std::string& m : undo ? Explained(*ref_, judged) : AsTheRunLeftIt(*ref_, judged))
                mismatches.push_back(label + m);
        }
    }
    Figures("hostile journal entries: " + std::to_string(cases) + " undos and resumes, " + std::to_string(refused) +
            " refused before any change, mismatches " + std::to_string(mismatches.size()));
    EXPECT_TRUE(mismatches.empty()) << Describe(mismatches);
}

// A FIFO or a device in place of a file: refused without an open that could
// block (the test would hang), nothing changed. The run these journals hold
// ended, so a resume opens no BBS file and may say there is nothing to do;
// the undo opens them all. (A BBS file linked to a regular file elsewhere,
// another disk, is followed as the run follows it.)
TEST_F(Attack, SpecialFilesAreRefusedAtOnce) {
    std::vector<std::string> mismatches;
    const std::vector<std::pair<std::string, std::string>> places = {
        {JournalPath, "fifo"}, {HeaderFile, "fifo"}, {TextFile, "fifo"}, {UsersSpm, "fifo"},
        {TextFile, "/dev/zero"}, {HeaderFile, "/dev/null"}, {JournalPath, "/dev/zero"}};
    for (const auto& [path, what] : places) {
        for (const char* command : {"--undo", "--resume"}) {
            const std::string label = std::string(path) + " as " + what + ", " + command + ": ";
            const std::string root = TreeWith("t", *journal_);
            const std::string at = root + "/" + path;
            fs::remove(at);
            if (what == "fifo") {
                ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
            } else {
                fs::create_symlink(what, at);
            }
            const State outsideBefore = Snapshot(outside_);
            const State before = Snapshot(root);
            const Outcome outcome = Command(root, command);
            const bool mustRefuse = std::string(command) == "--undo" || path == std::string(JournalPath);
            if (mustRefuse && outcome.ExitCode == 0) mismatches.push_back(label + "exit 0\n" + outcome.Output);
            if (Snapshot(root).Files != before.Files) mismatches.push_back(label + "the tree changed");
            if (Snapshot(outside_).Files != outsideBefore.Files) mismatches.push_back(label + "changed a file outside");
        }
    }
    Figures("special files in the tree: " + std::to_string(places.size() * 2) + " undos and resumes, mismatches " +
            std::to_string(mismatches.size()));
    EXPECT_TRUE(mismatches.empty()) << Describe(mismatches);
}

// A bit flipped in every line, the journal cut at the start and in the
// middle of every line: a damaged journal is refused, a cut that reads as a
// torn last record or a run stopped after a whole record is acted on; the
// undo takes back at most what the journal before it vouches for, the
// resume leaves the run's result. In another boot: in the boot that wrote
// them, a journal that ends inside the WROTE lines of a batch reads as a
// kill after the last of them, and its counters after it as not written;
// only a crash that may lose unsynced lines (another boot) leaves such a
// journal beside files that hold more.
TEST_F(Attack, DamagedJournalsLineByLine) {
    std::vector<std::size_t> starts = {0};
    for (std::size_t i = 0; i < journal_->size(); ++i)
        if ((*journal_)[i] == '\n' && i + 1 < journal_->size()) starts.push_back(i + 1);
    std::vector<std::pair<std::string, std::string>> damaged;
    for (std::size_t l = 0; l < starts.size(); ++l) {
        const std::size_t end = l + 1 < starts.size() ? starts[l + 1] - 1 : journal_->size() - 1;
        const std::size_t middle = (starts[l] + end) / 2;
        std::string flipped = *journal_;
        flipped[middle] = static_cast<char>(flipped[middle] ^ (1 << (l % 7)));
        damaged.emplace_back("line " + std::to_string(l + 1) + " with a bit flipped", flipped);
        damaged.emplace_back("cut at line " + std::to_string(l + 1), journal_->substr(0, starts[l]));
        damaged.emplace_back("cut in line " + std::to_string(l + 1), journal_->substr(0, middle));
    }
    const State outsideBefore = Snapshot(outside_);
    int undone = 0, refused = 0;
    std::vector<std::string> mismatches;
    for (const auto& [name, journal] : damaged) {
        for (const char* command : {"--undo", "--resume"}) {
            const std::string label = name + ", " + command + ": ";
            const std::string root = TreeWith("t", journal);
            const Outcome outcome = Command(root, command, true);
            const State after = Snapshot(root);
            const bool undo = std::string(command) == "--undo";
            if (outcome.ExitCode != 0) ++refused;
            if (undo && after.Get(UsersDat) == ref_->Before.Get(UsersDat)) ++undone;
            for (const std::string& m : undo ? Explained(*ref_, after) : AsTheRunLeftIt(*ref_, after))
                mismatches.push_back(label + m);
            if (Snapshot(outside_).Files != outsideBefore.Files) mismatches.push_back(label + "changed a file outside");
        }
    }
    Figures("damaged journals: " + std::to_string(damaged.size()) + " (a bit flipped in each of " +
            std::to_string(starts.size()) + " lines, cut at and in each), each undone and resumed: " +
            std::to_string(undone) + " undos took the users back, " + std::to_string(refused) +
            " commands ended non-zero, mismatches " + std::to_string(mismatches.size()));
    EXPECT_TRUE(mismatches.empty()) << Describe(mismatches);
}

// The journal's lines (the header first), each with its line feed.
std::vector<std::string> LinesOf(const std::string& journal) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < journal.size()) {
        const std::size_t end = journal.find('\n', at);
        const std::size_t next = end == std::string::npos ? journal.size() : end + 1;
        lines.push_back(journal.substr(at, next - at));
        at = next;
    }
    return lines;
}

std::string Joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to && i < lines.size(); ++i) text += lines[i];
    return text;
}

// A journal that is not what the run wrote: a cut after any line that lies
// inside a batch's record, one bit flipped in any line, a line missing, a
// line given twice. Neither --undo nor a plain run acts on it: every file of
// the tree, the journal included, stays byte for byte, the command ends with
// 1 and names the line. A cut after a whole record is a journal of a run
// that stopped there, which nothing in it can tell apart: not in this table.
TEST_F(Attack, ADamagedJournalIsNeverActedOn) {
    const std::vector<std::string> lines = LinesOf(*journal_);
    struct Damaged {
        std::string Name;
        std::string Journal;
        std::size_t Line;  // the line the command names, from 1 after the header
    };
    std::vector<Damaged> cases;
    bool inBatch = false;
    std::size_t batchLine = 0;
    std::size_t outsideRecords = 0;
    for (std::size_t l = 1; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        if (line.starts_with("BATCH ")) {
            inBatch = true;
            batchLine = l;
        }
        const bool commit = line.starts_with("COMMIT ");
        // Cut inside a line where no power cut ends (inside a sector), the
        // journal names that line. At a sector's end it looks torn, as if
        // the run stopped while writing the record; but the files hold the
        // batch's writes (its first user upgraded), which only a whole
        // record lets through.
        if ((inBatch || commit) && l > batchLine + 1) {
            const std::string cut = Joined(lines, 0, l) + line.substr(0, line.size() / 2);
            cases.push_back({"cut inside line " + std::to_string(l), cut,
                             cut.size() % journal::TearBoundary == 0 ? batchLine : l});
            const std::size_t start = Joined(lines, 0, l).size();
            const std::size_t sector = (start / journal::TearBoundary + 1) * journal::TearBoundary;
            if (sector < start + line.size() - 1)
                cases.push_back({"cut at a sector's end inside line " + std::to_string(l),
                                 Joined(lines, 0, l) + line.substr(0, sector - start), batchLine});
        }
        if (commit) inBatch = false;
        if (inBatch) {
            cases.push_back({"cut after line " + std::to_string(l), Joined(lines, 0, l + 1), l + 1});
        } else {
            ++outsideRecords;
        }
        // A bit of the middle byte, a different one in each line.
        std::string flipped = *journal_;
        const std::size_t start = Joined(lines, 0, l).size();
        const std::size_t middle = start + (line.size() - 1) / 2;
        flipped[middle] = static_cast<char>(flipped[middle] ^ (1 << (l % 7)));
        cases.push_back({"line " + std::to_string(l) + " with a bit flipped", flipped, l});
    }
    const std::size_t m = lines.size() / 2;
    cases.push_back({"line " + std::to_string(m) + " missing", Joined(lines, 0, m) + Joined(lines, m + 1, lines.size()), m});
    cases.push_back({"line " + std::to_string(m) + " twice",
                     Joined(lines, 0, m + 1) + lines[m] + Joined(lines, m + 1, lines.size()), m + 1});
    ASSERT_LT(outsideRecords, lines.size() - 1) << "no line lies inside a batch's record";

    std::vector<std::string> mismatches;
    for (const Damaged& c : cases) {
        for (const char* command : {"--undo", ""}) {
            const std::string label = c.Name + ", " + (*command ? command : "a plain run") + ": ";
            const std::string root = TreeWith("t", c.Journal);
            const State before = Snapshot(root);
            RunSetup setup(root);
            if (*command) setup.Arguments = {command};
            const Outcome outcome = RunNatalix(setup);
            if (outcome.ExitCode != 1) mismatches.push_back(label + "exit " + std::to_string(outcome.ExitCode));
            const std::string named = "NATLIX.JNL is damaged at line " + std::to_string(c.Line) + " (";
            if (outcome.Output.find(named) == std::string::npos ||
                outcome.Output.find("natalix --check") == std::string::npos)
                mismatches.push_back(label + "does not say \"" + named + "...\" and what to do:\n" + outcome.Output);
            if (Snapshot(root).Files != before.Files) mismatches.push_back(label + "the tree changed");
            if (ReadBytes(root + "/" + JournalPath) != c.Journal) mismatches.push_back(label + "the journal changed");
        }
    }
    Figures("damaged journals never acted on: " + std::to_string(cases.size()) + " (" +
            std::to_string(lines.size() - 1) + " lines, " + std::to_string(outsideRecords) +
            " of them outside a batch's record), each undone and run; mismatches " +
            std::to_string(mismatches.size()));
    EXPECT_TRUE(mismatches.empty()) << Describe(mismatches);
}

// The one damage a journal may have: the run stopped while it wrote its
// first batch's record, which lacks its COMMIT and ends in a torn line. The
// files are as before the batch. That record is cut off: a plain run
// finishes the month as one uninterrupted run, and an undo takes back the
// marker.
TEST_F(Attack, ATornUncommittedLastRecordIsCutAndTheRunGoesOn) {
    const std::vector<std::string> lines = LinesOf(*journal_);
    std::size_t batch = 0;
    std::size_t commit = 0;
    for (std::size_t l = 1; l < lines.size() && commit == 0; ++l) {
        if (batch == 0 && lines[l].starts_with("BATCH ")) batch = l;
        if (batch != 0 && lines[l].starts_with("COMMIT ")) commit = l;
    }
    ASSERT_GT(commit, batch + 1);
    // The record cut where a power cut cuts it: at the last sector's
    // boundary of the file inside one of its lines.
    const std::string record = Joined(lines, 0, commit + 1);
    const std::size_t from = Joined(lines, 0, batch).size();
    std::size_t cut = 0;
    for (std::size_t at = record.size() - 1; at > from && cut == 0; --at)
        if (at % journal::TearBoundary == 0 && record[at - 1] != '\n') cut = at;
    ASSERT_NE(cut, 0u) << "the record spans a sector's boundary";
    const std::string torn = record.substr(0, cut);
    for (const char* command : {"", "--undo"}) {
        SCOPED_TRACE(*command ? command : "a plain run");
        const std::string root = dir_.Path() + "/torn";
        fs::remove_all(root);
        tree_->CopyTo(root);
        // The stopped run marked the month before its first batch.
        WriteBytes(root + "/" + Marker, ref_->After.Get(Marker));
        WriteBytes(root + "/" + JournalPath, torn);
        RunSetup setup(root);
        if (*command) setup.Arguments = {command};
        const Outcome outcome = RunNatalix(setup);
        EXPECT_EQ(outcome.ExitCode, 0) << outcome.Output;
        EXPECT_NE(outcome.Output.find("line " + std::to_string(batch) + " and what follows were being written"),
                  std::string::npos)
            << outcome.Output;
        const State after = Snapshot(root);
        if (*command) {
            EXPECT_EQ(after.Files, ref_->Before.Files) << Describe(Explained(*ref_, after));
        } else {
            EXPECT_TRUE(AsTheRunLeftIt(*ref_, after).empty()) << Describe(AsTheRunLeftIt(*ref_, after));
            EXPECT_EQ(after.Get(Report), ref_->After.Get(Report));
        }
        // The torn record is gone from the journal, the lines before it stay.
        EXPECT_TRUE(ReadBytes(root + "/" + JournalPath).starts_with(Joined(lines, 0, batch)));
        EXPECT_EQ(ReadBytes(root + "/" + JournalPath).find(lines[batch]), std::string::npos);
    }
}

// A resume whose repairs fail (its last batch's append names a message file
// the tree does not have) ends with 1 and leaves the reports as the stopped
// run left them: they are made again only once the repairs stand.
TEST_F(Attack, AResumeThatFailsLeavesTheReports) {
    std::vector<journal::Entry> entries = EntriesOf(*journal_);
    std::size_t commit = 0;
    while (commit < entries.size() && entries[commit].Type != journal::Kind::Commit) ++commit;
    ASSERT_LT(commit, entries.size());
    entries.resize(commit + 1);  // stopped after its first batch
    journal::Entry* append = Find(entries, journal::Kind::Append, "M0001.TXT");
    ASSERT_NE(append, nullptr);
    Put(*append, "file", "M0002.TXT");
    const std::string root = TreeWith("t", JournalOf(entries));
    ASSERT_FALSE(fs::exists(root + "/TRIBBS/MWORK/M0002.TXT"));
    const State before = Snapshot(root);
    const Outcome outcome = Command(root, "--resume");
    EXPECT_EQ(outcome.ExitCode, 1) << outcome.Output;
    const State after = Snapshot(root);
    EXPECT_EQ(after.Get(Report), before.Get(Report)) << outcome.Output;
    EXPECT_EQ(after.Get(BulletinMoved), before.Get(BulletinMoved));
    EXPECT_TRUE(after.Has(Report));
}

// cp -a of a tree that ran: the undo in the copy acts on the copy only.
TEST_F(Attack, ACopiedTreeIsUndoneOnItsOwn) {
    const std::string original = TreeWith("original", *journal_);
    const std::string copy = dir_.Path() + "/copy";
    CopyTree(original, copy);
    const State untouched = Snapshot(original);
    const Outcome undone = Command(copy, "--undo");
    EXPECT_EQ(undone.ExitCode, 0) << undone.Output;
    EXPECT_NE(undone.Output.find("copied or moved"), std::string::npos) << undone.Output;
    EXPECT_EQ(Snapshot(original).Files, untouched.Files) << "the original tree";
    const std::vector<std::string> m = Explained(*ref_, Snapshot(copy));
    EXPECT_TRUE(m.empty()) << Describe(m);
    EXPECT_EQ(Snapshot(copy).Get(UsersDat), ref_->Before.Get(UsersDat));
    EXPECT_EQ(Snapshot(copy).Get(Sysdat1), ref_->Before.Get(Sysdat1));
    EXPECT_FALSE(Snapshot(copy).Has(Marker));
}

// A tree moved away and a fresh one put where it stood: the undo in the
// moved tree leaves the fresh one byte for byte.
TEST_F(Attack, AMovedTreeLeavesTheTreeAtItsOldPath) {
    const std::string old = TreeWith("here", *journal_);
    const std::string moved = dir_.Path() + "/there";
    fs::rename(old, moved);
    tree_->CopyTo(old);
    const State fresh = Snapshot(old);
    for (const char* command : {"--undo", "--resume"}) {
        const Outcome outcome = Command(moved, command);
        EXPECT_EQ(Snapshot(old).Files, fresh.Files) << command << ": the tree at the old path\n" << outcome.Output;
    }
    EXPECT_EQ(Snapshot(moved).Get(UsersDat), ref_->Before.Get(UsersDat)) << "the moved tree is undone";
    EXPECT_EQ(Snapshot(moved).Get(Sysdat1), ref_->Before.Get(Sysdat1));
}

// The tree reached through a symbolic link to a copy: the copy is undone,
// the tree the run stood in is left byte for byte.
TEST_F(Attack, ASymlinkedTreeIsUndoneOnItsOwn) {
    const std::string original = TreeWith("original", *journal_);
    const std::string copy = dir_.Path() + "/copy";
    CopyTree(original, copy);
    const std::string link = dir_.Path() + "/link";
    fs::create_directory_symlink(copy, link);
    const State untouched = Snapshot(original);
    const Outcome undone = Command(link, "--undo");
    EXPECT_EQ(undone.ExitCode, 0) << undone.Output;
    EXPECT_EQ(Snapshot(original).Files, untouched.Files) << "the tree the run stood in";
    EXPECT_EQ(Snapshot(copy).Get(UsersDat), ref_->Before.Get(UsersDat)) << "the linked tree is undone";
    EXPECT_EQ(Snapshot(copy).Get(UsersSpm), ref_->Before.Get(UsersSpm));
    EXPECT_FALSE(Snapshot(copy).Has(Marker));
}

// Mail read since the run: a greeted user's MessagesWaiting and the
// system's TotalMessages down to 0. The undo leaves both at 0 and says so.
TEST_F(Attack, ACounterAtZeroSinceTheRunStaysZero) {
    const std::string root = TreeWith("t", *journal_);
    const std::size_t waiting =
        static_cast<std::size_t>(ref_->Candidates[0] - 1) * static_cast<std::size_t>(ref_->ConferenceCount) * SpmSize + 8;
    std::string spm = ReadBytes(root + "/" + UsersSpm);
    ASSERT_GT(testsupport::Le16At(spm, waiting), 0u);
    testsupport::PutLe16(spm, waiting, 0);
    WriteBytes(root + "/" + UsersSpm, spm);
    std::string system = ReadBytes(root + "/" + Sysdat1);
    testsupport::PutLe16(system, 1431, 0);
    WriteBytes(root + "/" + Sysdat1, system);

    const Outcome undone = Command(root, "--undo");
    EXPECT_EQ(undone.ExitCode, 1) << "counters had to stay\n" << undone.Output;
    EXPECT_NE(undone.Output.find("kept"), std::string::npos) << undone.Output;
    const State after = Snapshot(root);
    EXPECT_EQ(testsupport::Le16At(after.Get(UsersSpm), waiting), 0u) << "MessagesWaiting";
    EXPECT_EQ(testsupport::Le16At(after.Get(Sysdat1), 1431), 0u) << "TotalMessages";
    EXPECT_EQ(after.Get(UsersDat), ref_->Before.Get(UsersDat)) << "the rest is undone";
}

// The run's journal as a stop after its first batch leaves it: that batch
// after the last checkpoint, which a resume makes whole and an undo takes
// back (the tree holds the whole run's writes).
std::vector<journal::Entry> StoppedAfterTheFirstBatch(std::vector<journal::Entry> entries) {
    std::size_t commit = 0;
    while (commit < entries.size() && entries[commit].Type != journal::Kind::Commit) ++commit;
    EXPECT_LT(commit, entries.size());
    entries.resize(commit + 1);
    return entries;
}

// The last header's place below 2^40, the highest offset a journal holds.
std::string NearlyATebibyte() { return std::to_string((std::int64_t{1} << 40) - 1024); }

// Entries with right sums that ask for more than the run could have
// written: an append far past the end of its file (it would make a sparse
// file of a tebibyte), one longer than a batch writes, a file of another
// conference. An undo and a plain run refuse them before anything changes,
// naming the entry.
TEST_F(Attack, EntriesPastWhatTheRunWroteAreRefusedBeforeAnyChange) {
    using journal::Kind;
    const std::int64_t textEnd = static_cast<std::int64_t>(ref_->After.Get(TextFile).size());
    struct Forged {
        std::string Name;
        std::function<void(std::vector<journal::Entry>&)> Change;
        std::string Said;
    };
    const std::vector<Forged> forged = {
        {"a text append just below 2^40",
         [](std::vector<journal::Entry>& e) { Put(*Find(e, Kind::Append, "M0001.TXT"), "at", NearlyATebibyte()); },
         "more than the run could have written"},
        {"a header append just below 2^40",
         [](std::vector<journal::Entry>& e) { Put(*Find(e, Kind::Append, "M0001.HDR"), "at", NearlyATebibyte()); },
         "more than the run could have written"},
        {"a text append a mebibyte past the file's end",
         [textEnd](std::vector<journal::Entry>& e) {
             Put(*Find(e, Kind::Append, "M0001.TXT"), "at", std::to_string(textEnd + (1 << 20)));
         },
         "more than the run could have written"},
        // At its true offset, but longer than any batch writes: the length
        // alone is forged.
        {"a text append a gibibyte long",
         [](std::vector<journal::Entry>& e) { Put(*Find(e, Kind::Append, "M0001.TXT"), "length", "1073741824"); },
         "more text than one batch writes"},
        {"a header append of 65 headers",
         [](std::vector<journal::Entry>& e) { Put(*Find(e, Kind::Append, "M0001.HDR"), "length", "66560"); },
         "more headers than one batch writes (64)"},
        {"a CREATE of another conference's text file",
         [](std::vector<journal::Entry>& e) {
             e.insert(e.begin() + 1, journal::CreateEntry({bbsdata::FileKind::MessageText, 2}));
         },
         "another conference"},
        {"an append to another conference's header file",
         [](std::vector<journal::Entry>& e) { Put(*Find(e, Kind::Append, "M0001.HDR"), "file", "M0002.HDR"); },
         "another conference"},
    };
    std::vector<std::string> mismatches;
    for (const Forged& f : forged) {
        std::vector<journal::Entry> entries = StoppedAfterTheFirstBatch(EntriesOf(*journal_));
        f.Change(entries);
        for (const char* command : {"--undo", ""}) {
            const std::string label = f.Name + ", " + (*command ? command : "a plain run") + ": ";
            const std::string root = TreeWith("t", JournalOf(entries));
            const State before = Snapshot(root);
            RunSetup setup(root);
            if (*command) setup.Arguments = {command};
            const Outcome outcome = RunNatalix(setup);
            // Read no sparse tebibyte back into memory.
            const auto large = [&root](const char* file) {
                std::error_code error;
                const std::uintmax_t size = fs::file_size(root + "/" + file, error);
                return !error && size > (1u << 24);
            };
            if (large(TextFile) || large(HeaderFile)) {
                mismatches.push_back(label + "a message file grew past 16 MiB");
                continue;
            }
            if (outcome.ExitCode != 1) mismatches.push_back(label + "exit " + std::to_string(outcome.ExitCode));
            if (Snapshot(root).Files != before.Files) mismatches.push_back(label + "changed the tree");
            if (outcome.Output.find(f.Said) == std::string::npos ||
                outcome.Output.find("nothing was changed") == std::string::npos)
                mismatches.push_back(label + "said\n" + outcome.Output);
        }
    }
    EXPECT_TRUE(mismatches.empty()) << Describe(mismatches);
}

// What an undo writes back whole from the journal's bytes alone (NATLIX.DAT
// before the run, the bulletin a move replaced) it writes only where the
// run's sum of those bytes holds; else the file stays, and the undo says so.
TEST_F(Attack, BytesAnUndoWritesBackWholeNeedTheRunsSum) {
    using journal::Kind;
    const std::string marker = "11 2026";
    struct Forged {
        std::string Name;
        std::function<void(std::vector<journal::Entry>&)> Change;
        bool Written;       // NATLIX.DAT holds marker after the undo
        std::string Said;   // what a kept one says
    };
    const std::vector<Forged> forged = {
        {"NATLIX.DAT's bytes with their sum",
         [&](std::vector<journal::Entry>& e) {
             Put(*Find(e, Kind::RunStart), "before", journal::Hex(marker));
             Put(*Find(e, Kind::RunStart), "before-sum", journal::SumText(marker));
         },
         true, ""},
        {"NATLIX.DAT's bytes without a sum",
         [&](std::vector<journal::Entry>& e) { Put(*Find(e, Kind::RunStart), "before", journal::Hex(marker)); },
         false, "not vouched for by their sum"},
        {"NATLIX.DAT's bytes with another sum",
         [&](std::vector<journal::Entry>& e) {
             Put(*Find(e, Kind::RunStart), "before", journal::Hex(marker));
             Put(*Find(e, Kind::RunStart), "before-sum", journal::SumText("12 2026"));
         },
         false, "not vouched for by their sum"},
    };
    for (const Forged& f : forged) {
        std::vector<journal::Entry> entries = EntriesOf(*journal_);
        f.Change(entries);
        const std::string root = TreeWith("t", JournalOf(entries));
        const Outcome outcome = Command(root, "--undo");
        const State after = Snapshot(root);
        EXPECT_EQ(after.Get(UsersDat), ref_->Before.Get(UsersDat)) << f.Name << "\n" << outcome.Output;
        if (f.Written) {
            EXPECT_EQ(outcome.ExitCode, 0) << f.Name << "\n" << outcome.Output;
            EXPECT_EQ(after.Get(Marker), marker) << f.Name;
        } else {
            EXPECT_EQ(outcome.ExitCode, 1) << f.Name << "\n" << outcome.Output;
            EXPECT_EQ(after.Get(Marker), MarkerText) << f.Name << ": NATLIX.DAT as the run left it";
            EXPECT_NE(outcome.Output.find(f.Said), std::string::npos) << f.Name << "\n" << outcome.Output;
        }
    }
    // A move's replaced bytes that are no bulletin's: the run's bulletin
    // stays in DISPLAY, nothing else is put there.
    std::vector<journal::Entry> entries = EntriesOf(*journal_);
    Put(*Find(entries, Kind::Move), "replaced", journal::Hex("echo owned"));
    Put(*Find(entries, Kind::Move), "replaced-sum", journal::SumText("echo owned"));
    const std::string root = TreeWith("t", JournalOf(entries));
    const Outcome outcome = Command(root, "--undo");
    EXPECT_EQ(outcome.ExitCode, 1) << outcome.Output;
    EXPECT_EQ(Snapshot(root).Get(BulletinMoved), ref_->After.Get(BulletinMoved)) << outcome.Output;
    EXPECT_NE(outcome.Output.find("no bulletin"), std::string::npos) << outcome.Output;
}

// A tree that ran on its own (its journal written against it), as the
// callers below need: a fresh copy of the template at root, run once.
void RanHere(const TreeTemplate& tree, const std::string& root) {
    tree.CopyTo(root);
    const Outcome ran = RunNatalix(RunSetup(root));
    ASSERT_EQ(ran.ExitCode, 0) << ran.Output;
}

std::vector<journal::Entry> WithoutKeys(std::vector<journal::Entry> entries, const std::set<std::string>& keys) {
    std::vector<journal::Entry> kept;
    for (journal::Entry& entry : entries) {
        // The second CREATE of a file, with its identity, goes whole.
        if (entry.Type == journal::Kind::Create && entry.Find("inode") != nullptr && keys.count("inode")) continue;
        std::vector<std::pair<std::string, std::string>> values;
        for (auto& value : entry.Values)
            if (!keys.count(value.first)) values.push_back(value);
        entry.Values = values;
        kept.push_back(entry);
    }
    return kept;
}

// An undo removes a message file the run made only where it is that very
// file (its device and inode, kept in the journal when it was made): not an
// empty file of the same name made since, and not one a journal of an
// older Natalix names, which kept no identity.
TEST_F(Attack, ACreatedFileIsRemovedOnlyWhereItIsTheRunsOwn) {
    // The journal as the run wrote it: the run's empty files go.
    const std::string own = dir_.Path() + "/own";
    RanHere(*tree_, own);
    ASSERT_NE(ReadBytes(own + "/" + JournalPath).find("inode="), std::string::npos);
    Outcome undone = Command(own, "--undo");
    EXPECT_EQ(undone.ExitCode, 0) << undone.Output;
    EXPECT_FALSE(fs::exists(own + "/" + TextFile)) << undone.Output;
    EXPECT_FALSE(fs::exists(own + "/" + HeaderFile));

    // The same names, the same bytes, made again since (new files): they
    // are emptied as the run's appends are cut, and stay.
    const std::string again = dir_.Path() + "/again";
    RanHere(*tree_, again);
    for (const char* file : {TextFile, HeaderFile}) {
        // Made beside the old one first: a freed inode may be given again.
        const std::string path = again + "/" + file;
        WriteBytes(path + ".new", ReadBytes(path));
        fs::rename(path + ".new", path);
    }
    undone = Command(again, "--undo");
    EXPECT_EQ(undone.ExitCode, 1) << undone.Output;
    EXPECT_TRUE(fs::exists(again + "/" + TextFile)) << undone.Output;
    EXPECT_TRUE(fs::exists(again + "/" + HeaderFile));
    EXPECT_NE(undone.Output.find("not the file the run made"), std::string::npos) << undone.Output;
    EXPECT_EQ(Snapshot(again).Get(UsersDat), ref_->Before.Get(UsersDat));
}

// A tree moved with mv while the drive variable still names its old place,
// where another tree stands now (here: a copy of it, a backup put back).
// The undo and the resume in the moved tree refuse, naming both trees and
// how to go on, and change neither; the check tells that refusal as a
// problem rather than send the sysop to an undo that would refuse. With the
// drive variable set to the tree's new place the undo takes the run back
// there alone.
TEST_F(Attack, AMovedTreeWhoseDriveNamesItsOldPlaceIsRefused) {
    const std::string old = dir_.Path() + "/here";
    RanHere(*tree_, old);
    const std::string moved = dir_.Path() + "/there";
    fs::rename(old, moved);
    CopyTree(moved, old);
    const State other = Snapshot(old);
    const State own = Snapshot(moved);
    for (const std::string command : {"--undo", "--resume", "--check"}) {
        RunSetup setup(old);  // NATALIX_DRIVE_C names the old place
        setup.Arguments = {"-C", moved + "/NATALIX", command};
        const Outcome outcome = RunNatalix(setup);
        EXPECT_EQ(outcome.ExitCode, 1) << command << "\n" << outcome.Output;
        EXPECT_EQ(Snapshot(old).Files, other.Files) << command << ": the tree at the old place\n" << outcome.Output;
        EXPECT_EQ(Snapshot(moved).Files, own.Files) << command << ": the moved tree";
        for (const std::string& said : std::vector<std::string>{old + "/TRIBBS", "--accept-tree", "nothing was changed"})
            EXPECT_NE(outcome.Output.find(said), std::string::npos) << command << ": " << said << "\n" << outcome.Output;
        if (command != "--check") continue;
        EXPECT_NE(outcome.Output.find("problem: natalix --undo would refuse to take the month's run back: "),
                  std::string::npos)
            << outcome.Output;
        EXPECT_EQ(outcome.Output.find("natalix --undo takes"), std::string::npos) << outcome.Output;
    }
    const Outcome undone = Command(moved, "--undo");
    EXPECT_EQ(undone.ExitCode, 0) << undone.Output;
    EXPECT_EQ(Snapshot(old).Files, other.Files) << "the tree at the old place";
    EXPECT_EQ(Snapshot(moved).Get(UsersDat), ref_->Before.Get(UsersDat)) << undone.Output;
    EXPECT_FALSE(fs::exists(moved + "/" + TextFile)) << "the run's own empty message file";
}

// A journal of an older Natalix (no identities, no sums) in a copied tree:
// which tree it was written against cannot be told, so the undo refuses
// until the sysop says the copy is meant (--accept-tree); then it takes
// back what the files prove and keeps what only the missing values could
// vouch for (the message files the run made).
TEST_F(Attack, AnOlderJournalInACopiedTreeGoesOnOnlyWhenAccepted) {
    const std::vector<journal::Entry> older =
        WithoutKeys(EntriesOf(*journal_), {"start-id", "main-id", "users-id", "main-host", "users-host",
                                            "before-sum", "replaced-sum", "device", "inode"});
    const std::string root = TreeWith("t", JournalOf(older));
    const State before = Snapshot(root);
    const Outcome refused = Command(root, "--undo");
    EXPECT_EQ(refused.ExitCode, 1) << refused.Output;
    EXPECT_EQ(Snapshot(root).Files, before.Files);
    EXPECT_NE(refused.Output.find("older Natalix"), std::string::npos) << refused.Output;
    EXPECT_NE(refused.Output.find("--accept-tree"), std::string::npos) << refused.Output;

    RunSetup setup(root);
    setup.Arguments = {"--undo", "--accept-tree"};
    const Outcome undone = RunNatalix(setup);
    EXPECT_EQ(undone.ExitCode, 1) << undone.Output;
    const State after = Snapshot(root);
    EXPECT_EQ(after.Get(UsersDat), ref_->Before.Get(UsersDat)) << undone.Output;
    EXPECT_TRUE(after.Has(TextFile)) << "kept: no identity says the run made it";
    EXPECT_NE(undone.Output.find("keeps no identity"), std::string::npos) << undone.Output;
}

// Shows a fault: a span with right checksums, at the SecurityLevel of a user
// the run never upgraded (no USER of any batch names his record, and he is
// not the author), its bytes after those the record holds now and its bytes
// before 32767: `--undo` writes them, raising the user to the highest level,
// and ends with 0 without a word. What the run could have written to
// USERS.DAT lies in the records of its batches' users and its author; a span
// elsewhere is no change of the run's and is refused before anything is
// changed.
TEST_F(Attack, ASpanInARecordNoBatchNamesIsRefused) {
    std::vector<journal::Entry> entries = EntriesOf(*journal_);
    std::set<std::size_t> touched;
    for (journal::Entry& e : entries) {
        if (e.Type == journal::Kind::User && e.Find("record") != nullptr) touched.insert(std::stoul(*e.Find("record")));
        if (e.Type == journal::Kind::Counter && e.Find("file") != nullptr && *e.Find("file") == "USERS.DAT")
            touched.insert(std::stoul(*e.Find("at")) / UserSize + 1);
    }
    std::size_t victim = 1;
    while (touched.count(victim) != 0) ++victim;
    const std::string users = ReadBytes(ran_->Path() + "/c/" + UsersDat);
    const std::size_t at = (victim - 1) * UserSize + 408;
    ASSERT_LT(at + 2, users.size());
    journal::Entry* span = Find(entries, journal::Kind::Span, "USERS.DAT");
    ASSERT_NE(span, nullptr);
    Put(*span, "at", std::to_string(at));
    Put(*span, "old", HexOf(std::string("\xff\x7f", 2)));
    Put(*span, "new", HexOf(users.substr(at, 2)));
    const std::string root = TreeWith("forged", JournalOf(entries));
    const State before = Snapshot(root);
    const Outcome outcome = Command(root, "--undo");
    const std::string now = ReadBytes(root + "/" + UsersDat);
    EXPECT_EQ(now.substr(at, 2), users.substr(at, 2)) << "user " << victim << "'s level\n" << outcome.Output;
    EXPECT_NE(outcome.ExitCode, 0) << outcome.Output;
    EXPECT_TRUE(Snapshot(root).Files == before.Files) << "refused before any change";
}

// Shows a fault: a stopped run's journal (its first batch committed, none of
// its writes made) whose first USERS.SPM counter is pointed, with right
// checksums, at another user's MessagesWaiting with its value now as before
// and an increment of 30000: the next plain run raises that user's count by
// 30000 and says nothing. No batch raises a counter by more than it has
// greetings (journal::MostBatchGreetings); such an entry is no change of the
// run's and is refused before anything is changed.
TEST_F(Attack, ACounterRaisedByMoreThanABatchGreetsIsRefused) {
    const std::string stopped = dir_.Path() + "/stopped";
    const std::string usersBefore = ReadBytes(tree_->Root() + "/" + UsersDat);
    std::string journal;
    for (int n = 1; n < 200 && journal.empty(); ++n) {
        fs::remove_all(stopped);
        tree_->CopyTo(stopped);
        const Outcome killed =
            RunNatalix(RunSetup(stopped, {"NATALIX_FAULT_SIGNAL=9@w" + std::to_string(n)}));
        ASSERT_NE(killed.ExitCode, 0) << "no kill fell between the first batch's commit and its writes";
        const std::string now = ReadBytes(stopped + "/" + JournalPath);
        if (now.find("\nCOMMIT ") != std::string::npos && ReadBytes(stopped + "/" + UsersDat) == usersBefore)
            journal = now;
    }
    ASSERT_FALSE(journal.empty());
    std::vector<journal::Entry> entries = EntriesOf(journal);
    journal::Entry* counter = Find(entries, journal::Kind::Counter, "USERS.SPM");
    ASSERT_NE(counter, nullptr);
    const std::string spm = ReadBytes(stopped + "/" + UsersSpm);
    const std::size_t at = 3 * SpmSize + 8;  // user 2 in conference 1 of three
    const int value = static_cast<unsigned char>(spm[at]) | static_cast<unsigned char>(spm[at + 1]) << 8;
    Put(*counter, "at", std::to_string(at));
    Put(*counter, "old", std::to_string(value));
    Put(*counter, "by", "30000");
    WriteBytes(stopped + "/" + JournalPath, JournalOf(entries));
    const State before = Snapshot(stopped);
    const Outcome outcome = RunNatalix(RunSetup(stopped));
    EXPECT_EQ(ReadBytes(stopped + "/" + UsersSpm).substr(at, 2), spm.substr(at, 2))
        << "user 2's messages waiting\n" << outcome.Output;
    EXPECT_NE(outcome.ExitCode, 0) << outcome.Output;
    EXPECT_TRUE(Snapshot(stopped).Files == before.Files) << "refused before any change";
}

}  // namespace
}  // namespace reliability
