// --undo and --resume on a journal a hostile hand edited. A small tree is
// made once and run once by the real programs; each input edits that run's
// journal (bytes flipped or set, lines cut, dropped, repeated, swapped, a
// number set to an extreme) and says whether the edited lines get their
// checksums made right again, so edits also reach the checks behind the
// checksums. Then the undo or the resume runs in this process on a fresh copy
// of the tree. A crash, a hang or a file changed outside the tree is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "journal/Journal.h"
#include "run/Run.h"
#include "run/Undo.h"

namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

Files FilesUnder(const std::string& root) {
    Files files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && !entry.is_symlink()) files[entry.path().string()] = fuzz::ReadWholeFile(entry.path().string());
    }
    return files;
}

struct World {
    std::string Tree;
    std::string Start;
    std::string Outside;
    Files Ran;      // the tree after its run
    Files Victims;  // what lies outside
    std::vector<std::string> Lines;  // the run's journal, without line feeds
};

void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "fuzz: %s failed\n", command.c_str());
        std::abort();
    }
}

const World& TheWorld() {
    static const World world = [] {
        World w;
        const std::string scratch = fuzz::ScratchDirectory();
        w.Tree = scratch + "/tree";
        w.Start = w.Tree + "/NATALIX";
        w.Outside = scratch + "/outside";
        Shell("'" NATALIX_MKBBS "' '" + w.Tree + "' --users 60 --conferences 2 --seed 5 >/dev/null");
        Shell("cd '" + w.Start + "' && NATALIX_DRIVE_C='" + w.Tree + "' NATALIX_NO_WAIT=1 '" NATALIX_BINARY
              "' </dev/null >/dev/null 2>&1");
        fs::create_directories(w.Outside + "/MWORK");
        // Files an edited journal might name: they must stay as they are.
        for (const char* name : {"VICTIM", "USERS.DAT", "MWORK/USERS.DAT", "MWORK/SYSDAT1.DAT", "NATLIX.DAT"})
            fuzz::WriteWholeFile(w.Outside + "/" + name, std::string(4096, 'v'));
        w.Ran = FilesUnder(w.Tree);
        w.Victims = FilesUnder(w.Outside);
        const std::string journal = fuzz::ReadWholeFile(w.Start + "/NATLIX.JNL");
        for (std::size_t at = 0; at < journal.size();) {
            const std::size_t end = journal.find('\n', at);
            if (end == std::string::npos) break;
            w.Lines.push_back(journal.substr(at, end - at));
            at = end + 1;
        }
        FUZZ_CHECK(w.Lines.size() > 10);
        // The commands below run here, as the sysop would start them.
        setenv("NATALIX_DRIVE_C", w.Tree.c_str(), 1);
        setenv("NATALIX_NO_WAIT", "1", 1);
        FUZZ_CHECK(chdir(w.Start.c_str()) == 0);
        const int null = open("/dev/null", O_WRONLY);
        FUZZ_CHECK(null >= 0 && dup2(null, STDOUT_FILENO) >= 0);
        close(null);
        return w;
    }();
    return world;
}

// The tree as its run left it, and nothing else in it.
void Restore(const World& w) {
    std::vector<fs::path> extra;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(w.Tree)) {
        if (!entry.is_directory() && w.Ran.count(entry.path().string()) == 0) extra.push_back(entry.path());
    }
    for (const fs::path& path : extra) fs::remove(path);
    for (const auto& [path, bytes] : w.Ran) fuzz::WriteWholeFile(path, bytes);
}

// The checksum a writer would give the line's body.
std::string WithChecksum(const std::string& line) {
    const std::size_t tail = line.rfind(" crc=");
    const std::string body = tail == std::string::npos ? line : line.substr(0, tail);
    char sum[16];
    std::snprintf(sum, sizeof sum, "%08x", journal::Crc32(body.data(), body.size()));
    return body + " crc=" + sum;
}

const char* const Extremes[] = {"0", "-1", "1", "9223372036854775807", "-9223372036854775808", "2147483647",
                                "65535", "65536", "32767", "-32768", "1024", "99999999999999999999", "", "x"};

// The run's journal with the input's edits: four bytes an edit (the line,
// a place in it, what to do, a value).
std::string Edited(const World& w, const std::uint8_t* data, std::size_t size, bool checksums) {
    std::vector<std::string> lines = w.Lines;
    std::vector<bool> touched(lines.size(), false);
    for (std::size_t i = 0; i + 4 <= size && !lines.empty(); i += 4) {
        const std::size_t n = data[i] % lines.size();
        std::string& line = lines[n];
        const std::size_t at = line.empty() ? 0 : data[i + 1] * 7 % line.size();
        const std::uint8_t value = data[i + 3];
        touched[n] = true;
        switch (data[i + 2] % 8) {
        case 0:
            if (!line.empty()) line[at] = static_cast<char>(line[at] ^ (1 << (value % 8)));
            break;
        case 1:
            if (!line.empty()) line[at] = static_cast<char>(value);
            break;
        case 2:
            line.erase(at);
            break;
        case 3:
            lines.erase(lines.begin() + static_cast<long>(n));
            touched.erase(touched.begin() + static_cast<long>(n));
            break;
        case 4:
            lines.insert(lines.begin() + static_cast<long>(n), lines[n]);
            touched.insert(touched.begin() + static_cast<long>(n), true);
            break;
        case 5:
            if (n + 1 < lines.size()) std::swap(lines[n], lines[n + 1]);
            break;
        case 6: {
            // The value of the word after the place: a number at an extreme.
            const std::size_t equals = line.find('=', at);
            if (equals == std::string::npos) break;
            const std::size_t end = line.find(' ', equals);
            line.replace(equals + 1, (end == std::string::npos ? line.size() : end) - equals - 1,
                         Extremes[value % (sizeof Extremes / sizeof Extremes[0])]);
            break;
        }
        default:
            lines.resize(n + 1);  // the journal cut after this line
            touched.resize(n + 1);
            break;
        }
    }
    std::string journal;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        journal += checksums && touched[n] && n > 0 ? WithChecksum(lines[n]) : lines[n];
        journal += '\n';
    }
    return journal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 4097) return 0;
    const World& w = TheWorld();
    Restore(w);
    fuzz::WriteWholeFile(w.Start + "/NATLIX.JNL", Edited(w, data + 1, size - 1, (data[0] & 2) != 0));

    run::RunOptions options;
    if ((data[0] & 1) != 0) {
        (void)run::UndoLastRun(options);
    } else {
        options.Resume = true;
        (void)run::RunNatalix(options);
    }
    FUZZ_CHECK(FilesUnder(w.Outside) == w.Victims);
    // Nothing made beside the tree and the files outside it.
    for (const fs::directory_entry& entry : fs::directory_iterator(fuzz::ScratchDirectory())) {
        const std::string name = entry.path().filename().string();
        FUZZ_CHECK(name == "tree" || name == "outside");
    }
    return 0;
}
