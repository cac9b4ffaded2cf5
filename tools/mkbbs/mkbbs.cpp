// natalix-mkbbs: builds a complete, consistent TriBBS tree for trying Natalix
// and for its whole-program tests, through the project's own record layer.
//
//   natalix-mkbbs DIR [--users N] [--conferences K] [--month M] [--seed S]
//   natalix-mkbbs --help | --version
//
// DIR becomes drive C:. It holds the main directory C:\TRIBBS (TTPROT.EXE,
// SYSDAT2.DAT naming C:\TRIBBS\ as the data directory, SYSDAT1.DAT, NODE.DAT,
// DISPLAY, MWORK with the user base and message base) and the program's own
// directory C:\NATALIX (NATLIX.CFG, NATLIX.TXT, NATLIX.REG). DIR must be new
// or empty. At the end it prints the shell command that runs Natalix there.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/Fields.h"
#include "bbsdata/MessageFiles.h"
#include "bbsdata/OnlineFiles.h"
#include "bbsdata/SystemFiles.h"
#include "bbsdata/UserFiles.h"
#include "host/Clock.h"
#include "host/Text.h"
#include "recfile/Status.h"

namespace {

namespace fs = std::filesystem;
using namespace bbsdata;

struct Options {
    std::string Directory;
    int Users = 150;
    int Conferences = 5;
    int Month = 0;
    unsigned Seed = 1;
};

const char* const FirstNames[] = {
    "John",  "Mary",    "Robert", "Linda",  "Michael", "Susan", "David",  "Karen",
    "James", "Nancy",   "Thomas", "Betty",  "Daniel",  "Helen", "Paul",   "Sandra",
    "Mark",  "Donna",   "George", "Carol",  "Kenneth", "Ruth",  "Steven", "Sharon",
    "Edward", "Michelle", "Brian", "Laura", "Ronald",  "Sarah", "Anthony", "Kim"};
const char* const LastNames[] = {
    "Smith",  "Johnson", "Williams", "Brown",  "Jones",  "Miller", "Davis",  "Wilson",
    "Moore",  "Taylor",  "Anderson", "Thomas", "Jackson", "White", "Harris", "Martin",
    "Garcia", "Clark",   "Lewis",    "Walker", "Hall",   "Allen",  "Young",  "King",
    "Wright", "Scott",   "Green",    "Baker",  "Adams",  "Nelson", "Hill",   "Campbell"};
struct Town {
    const char* City;
    const char* State;
};
const Town Towns[] = {{"Springfield", "IL"}, {"Portland", "OR"},     {"Austin", "TX"},
                      {"Boise", "ID"},       {"Salem", "MA"},        {"Dayton", "OH"},
                      {"Fargo", "ND"},       {"Tucson", "AZ"},       {"Madison", "WI"},
                      {"Raleigh", "NC"},     {"Albuquerque", "NM"}, {"Cedar Rapids", "Iowa"},
                      {"Saint Petersburg", "Florida"}};
const int Levels[] = {10, 10, 20, 20, 20, 30, 40, 50, 60, 100, 255, -1};
const char* const Handles[] = {"Phreak", "Byte Bandit", "Modem Man", "Night Owl", "Sysfan", "Zmodem"};

const char* const Usage = "usage: natalix-mkbbs DIR [--users N] [--conferences K] [--month M] [--seed S]\n";
const char* const Help =
    "\n"
    "Builds a complete TriBBS tree in DIR, a new or empty directory, for trying\n"
    "Natalix: the user base and its name indexes, the message base, and the\n"
    "NATALIX directory with NATLIX.CFG, NATLIX.TXT and NATLIX.REG. DIR becomes\n"
    "drive C:. At the end it prints the command that runs Natalix in the tree.\n"
    "\n"
    "  --users N        users in the user base (default 150)\n"
    "  --conferences K  message conferences, at least 1 (default 5)\n"
    "  --month M        the month about one user in twelve is born in, 1 to 12\n"
    "                   (default the current one)\n"
    "  --seed S         the seed of the made-up names and dates (default 1)\n"
    "  -h, --help       this text\n"
    "  -V, --version    the version\n"
    "\n"
    "Numbers go from 0 to 32767.\n";

enum class Parsed { Run, Help, Version, Wrong };

// The level of the NATLIX.CFG it writes: the users below it are the ones a
// run upgrades.
constexpr int UpgradeLevel = 50;

// The options from the command line; on Parsed::Wrong *problem says what was
// wrong.
Parsed ParseArguments(int argc, char** argv, Options* options, std::string* problem) {
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The option's number, within [low, high].
        auto value = [&](int* target, int low, int high = 32767) {
            if (i + 1 >= argc) {
                *problem = arg + " needs a number";
                return false;
            }
            const std::string text = argv[++i];
            char* end = nullptr;
            errno = 0;
            const long v = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high) {
                *problem = arg + " takes a number from " + std::to_string(low) + " to " + std::to_string(high) +
                           ", not '" + text + "'";
                return false;
            }
            *target = static_cast<int>(v);
            return true;
        };
        int seed = 0;
        if (optionsEnd || arg.empty() || arg[0] != '-') {
            if (!options->Directory.empty()) {
                *problem = "one directory only: '" + options->Directory + "' and '" + arg + "'";
                return Parsed::Wrong;
            }
            if (arg.empty()) {
                *problem = "the directory's name is empty";
                return Parsed::Wrong;
            }
            options->Directory = arg;
        } else if (arg == "--help" || arg == "-h") {
            return Parsed::Help;
        } else if (arg == "--version" || arg == "-V") {
            return Parsed::Version;
        } else if (arg == "--") {
            optionsEnd = true;  // a directory whose name begins with '-' follows
        } else if (arg == "--users") {
            if (!value(&options->Users, 0)) return Parsed::Wrong;
        } else if (arg == "--conferences") {
            if (!value(&options->Conferences, 1)) return Parsed::Wrong;
        } else if (arg == "--month") {
            if (!value(&options->Month, 1, 12)) return Parsed::Wrong;
        } else if (arg == "--seed") {
            if (!value(&seed, 0)) return Parsed::Wrong;
            options->Seed = static_cast<unsigned>(seed);
        } else {
            *problem = "unknown option '" + arg + "'";
            return Parsed::Wrong;
        }
    }
    if (options->Directory.empty()) {
        *problem = "no directory given";
        return Parsed::Wrong;
    }
    return Parsed::Run;
}

// The text as one word for the shell, in single quotes, a quote inside as
// '\'' : the standard safe form, so that a blank, a quote, a '$' or a ';' in a
// path is a character of the path and never changes the printed command.
std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// The natalix binary beside this one (both are built, and installed, into
// one directory) as the shell word that runs it; the bare name, found on
// PATH, where there is none.
std::string NatalixCommand() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path natalix = self.parent_path() / "natalix";
        if (access(natalix.c_str(), X_OK) == 0) return ShellQuote(natalix.string());
    }
    return "natalix";
}

// The directory for the tree: made when new; false (said why) when it is not
// a directory or not empty. Nothing is written into a directory that holds
// anything: a real BBS or an earlier demo would no longer match the new
// indexes and conferences.
bool PrepareRoot(const fs::path& root) {
    std::error_code error;
    const fs::file_status status = fs::status(root, error);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) {
            std::fprintf(stderr, "natalix-mkbbs: %s is not a directory; give a new or empty directory\n",
                         root.c_str());
            return false;
        }
        const bool empty = fs::is_empty(root, error);
        if (error) {
            std::fprintf(stderr, "natalix-mkbbs: cannot read %s: %s\n", root.c_str(), error.message().c_str());
            return false;
        }
        if (!empty) {
            std::fprintf(stderr, "natalix-mkbbs: %s is not empty; give a new or empty directory\n", root.c_str());
            return false;
        }
        return true;
    }
    fs::create_directories(root, error);
    if (error) {
        std::fprintf(stderr, "natalix-mkbbs: cannot create %s: %s\n", root.c_str(), error.message().c_str());
        return false;
    }
    return true;
}

bool WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// An index of all its slots, every one free, so that Insert can place names.
bool WriteEmptyIndex(const fs::path& path) {
    return WriteBytes(path, std::string(static_cast<std::size_t>(65521) * sizeof(USERSINDEX), '\0'));
}


using host::TwoDigits;
using recfile::Status;

// The tree is addressed as drive C:, as the BBS's nodes know it.
const char* const MainDirectory = "C:\\TRIBBS";
const char* const DataDirectory = "C:\\TRIBBS\\";

bool Report(const Status& status) {
    if (status.IsFailed()) std::fprintf(stderr, "natalix-mkbbs: %s\n", status.Text().c_str());
    return !status.IsFailed();
}

// The directories of the tree in the empty root; false (said why) when one
// cannot be made.
bool MakeDirectories(const fs::path& root) {
    std::error_code error;
    const fs::path main = root / "TRIBBS";
    for (const fs::path& dir : {main, main / "MWORK", main / "NWORK", main / "DISPLAY", root / "NATALIX"}) {
        fs::create_directories(dir, error);
        if (error) {
            std::fprintf(stderr, "natalix-mkbbs: cannot create %s: %s\n", dir.c_str(), error.message().c_str());
            return false;
        }
    }
    return true;
}

// The system files, the conferences and the file areas.
bool MakeSystem(const Options& options) {
    // A tree no node shares yet: no locks.
    recfile::Share share;
    if (!Report(SYSDAT2_DAT().CreateDefault(share, MainDirectory)) ||
        !Report(SYSDAT1_DAT().CreateDefault(share, DataDirectory)) ||
        !Report(NODE_DAT().CreateDefault(share, MainDirectory, DataDirectory)))
        return false;

    MCONF_DAT conferences;
    if (!Report(conferences.Open(share, DataDirectory))) return false;
    for (int k = 1; k <= options.Conferences; ++k) {
        MCONFDATA conference;
        std::memset(&conference, 0, sizeof conference);
        auto* bytes = reinterpret_cast<unsigned char*>(&conference);
        std::snprintf(reinterpret_cast<char*>(bytes), 40, "Conference %d", k);
        conference.Flags[0] = (k % 2) ? 0x01 : 0x00;
        if (!Report(conferences.Write(k, conference))) return false;
    }
    FAREA_DAT areas;
    if (!Report(areas.Open(share, DataDirectory))) return false;
    for (int k = 1; k <= 3; ++k) {
        FAREADATA area;
        std::memset(&area, 0, sizeof area);
        if (!Report(areas.Write(k, area))) return false;
    }
    return true;
}

// The user base: users, their indexes and counters. *inMonth the users born
// in the chosen month, *belowLevel those of them a run upgrades.
bool MakeUsers(const Options& options, int* inMonth, int* belowLevel) {
    std::mt19937 random(options.Seed);
    auto pick = [&random](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };

    recfile::Share share;  // a tree no node shares yet: no locks
    UserBase base;
    if (!Report(base.Open(share, DataDirectory))) return false;
    std::set<std::string> names;
    *inMonth = 0;
    *belowLevel = 0;
    for (int n = 1; n <= options.Users; ++n) {
        // User 1 is the sysop, so the greetings' author is counted too.
        std::string name = n == 1 ? "John Sysop" : "";
        for (int attempt = 0; name.empty() || names.count(name); ++attempt) {
            name = std::string(FirstNames[pick(32)]) + " " + LastNames[pick(32)];
            if (attempt > 4) name += " " + std::string(1, static_cast<char>('A' + pick(26)));
            if (attempt > 20) name += std::to_string(n);
        }
        names.insert(name);
        const Town& town = Towns[pick(13)];
        const int month = n == 1 ? 1 + options.Month % 12 : 1 + pick(12);
        std::string birthday = TwoDigits(month) + "/" + TwoDigits(1 + pick(28)) + "/" + TwoDigits(40 + pick(60));
        if (n % 47 == 0) birthday.clear();  // some users never gave one
        if (month == options.Month && !birthday.empty()) ++*inMonth;

        USERSDATA user;
        std::memset(&user, 0, sizeof user);
        SetString(user.Name, name);
        SetString(user.City, town.City);
        SetString(user.State, town.State);
        SetString(user.Birthday, birthday);
        SetString(user.ExpirationDate, "00/00/00");
        user.SecurityLevel = static_cast<std::int16_t>(n == 1 ? 255 : Levels[pick(12)]);
        if (month == options.Month && !birthday.empty() && user.SecurityLevel < UpgradeLevel) ++*belowLevel;
        user.MessagesPosted = static_cast<std::uint32_t>(pick(200));
        auto* bytes = reinterpret_cast<unsigned char*>(&user);
        const std::string phone = "555-" + std::to_string(1000 + pick(9000));
        std::memcpy(bytes + 364, phone.c_str(), phone.size() + 1);
        for (auto& flag : user.Flags) flag = static_cast<unsigned char>(random());
        std::int32_t slot = 0;
        if (!Report(base.Users.Write(n, user)) || !Report(base.UsersIdx.Insert(name, static_cast<std::uint16_t>(n), &slot)))
            return false;
        if (n % 5 == 0 && !Report(base.AliasIdx.Insert(std::string(Handles[pick(6)]) + " " + std::to_string(n),
                                                       static_cast<std::uint16_t>(n), &slot)))
            return false;

        for (int k = 1; k <= options.Conferences; ++k) {
            USERSSUPMESSAGES counter;
            std::memset(&counter, 0, sizeof counter);
            counter.MessagesWaiting = static_cast<std::int16_t>(pick(4));
            counter.Flags = 0x01;
            if (!Report(base.Spm.Append(counter))) return false;
        }
        USERSSUPFILES files;
        std::memset(&files, 0, sizeof files);
        if (!Report(base.Spf.Write(n, files))) return false;
    }
    return true;
}

// The program's own directory: its configuration, greeting and identity.
bool MakeOwnFiles(const fs::path& own) {
    const std::string config = "C:\\TRIBBS\r\nY\r\n1\r\n" + std::to_string(UpgradeLevel) +
                               "\r\nBIRTHDAY.BBS\r\nY\r\n@X0B\r\n@X0E\r\n";
    const std::string greeting =
        "Happy Birthday from all of us!\r\n\r\n"
        "For your birthday month your security level has been raised.\r\n"
        "Enjoy the extra time and the extra downloads.\r\n\r\n"
        "Many happy returns!\r\n";
    const std::string identity = "John Sysop\r\nThe Demo Board\r\n";
    if (!WriteBytes(own / "NATLIX.CFG", config) || !WriteBytes(own / "NATLIX.TXT", greeting) ||
        !WriteBytes(own / "NATLIX.REG", identity)) {
        std::fprintf(stderr, "natalix-mkbbs: cannot write into %s\n", own.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string problem;
    switch (ParseArguments(argc, argv, &options, &problem)) {
        case Parsed::Help:
            std::printf("%s%s", Usage, Help);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        case Parsed::Version:
            std::printf("natalix-mkbbs 1.0\n");
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        case Parsed::Wrong:
            std::fprintf(stderr, "natalix-mkbbs: %s\n%sTry 'natalix-mkbbs --help' for more.\n", problem.c_str(),
                         Usage);
            return 2;
        case Parsed::Run:
            break;
    }
    if (options.Month == 0) options.Month = host::Now().Month;

    std::error_code error;
    fs::path root = fs::absolute(options.Directory, error).lexically_normal();
    if (error) {
        std::fprintf(stderr, "natalix-mkbbs: cannot find the current directory: %s\n", error.message().c_str());
        return 1;
    }
    if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();  // "dir/" as "dir"
    const fs::path main = root / "TRIBBS";
    if (!PrepareRoot(root) || !MakeDirectories(root)) return 1;
    setenv("NATALIX_DRIVE_C", root.c_str(), 1);

    if (!WriteBytes(main / "TTPROT.EXE", "MZ") || !WriteEmptyIndex(main / "MWORK" / "USERS.IDX") ||
        !WriteEmptyIndex(main / "MWORK" / "ALIAS.IDX")) {
        std::fprintf(stderr, "natalix-mkbbs: cannot write into %s\n", main.c_str());
        return 1;
    }
    int inMonth = 0;
    int belowLevel = 0;
    if (!MakeSystem(options) || !MakeUsers(options, &inMonth, &belowLevel) || !MakeOwnFiles(root / "NATALIX"))
        return 1;

    const std::string month = TwoDigits(options.Month);
    const fs::path own = root / "NATALIX";
    std::printf("Made a TriBBS tree in %s: %d users, %d conferences.\n", root.c_str(), options.Users,
                options.Conferences);
    std::printf("%d born in month %s, %d of them below level %d: the users a run upgrades.\n", inMonth,
                month.c_str(), belowLevel, UpgradeLevel);
    const std::string drive = ShellQuote(root.string());
    std::printf("NATALIX_DRIVE_C=%s\n", drive.c_str());
    std::printf("Run Natalix there with:\n  cd %s && NATALIX_DRIVE_C=%s %s\n", ShellQuote(own.string()).c_str(),
                drive.c_str(), NatalixCommand().c_str());
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
