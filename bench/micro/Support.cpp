/*
 * Builds a throwaway directory tree on first use and counts the system calls that go through the
 * host seam. Root() creates the tree, which also sets the drive mapping and detects locks on the
 * one share, so Root() or WriteFile has to run before a file is opened through Share(). CountCalls
 * swaps counting wrappers into the seam, and a benchmark takes CountedCalls() before its loop and
 * hands it to ReportCalls after.
 */
#include "Support.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host/Seam.h"
#include "recfile/SharedIo.h"

namespace benchsupport {

recfile::Share& Share() {
    static recfile::Share share;
    return share;
}

namespace {

struct Tree {
    std::string Path;
    Tree() {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/natalix-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::perror("natalix-bench-micro: mkdtemp");
            std::exit(1);
        }
        Path = pattern;
        std::filesystem::create_directories(Path + "/TRIBBS/MWORK");
        setenv("NATALIX_DRIVE_C", Path.c_str(), 1);
        // Takes Path, not Root(): calling Root() here would re-enter the initialization of its own
        // static.
        if (!recfile::DetectShare(Share(), Path).IsOk() || !Share().Locks)
            std::fprintf(stderr, "natalix-bench-micro: no byte-range locks in /tmp\n");
    }
    ~Tree() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
};

std::int64_t Count = 0;
host::SystemCalls Real;

}  // namespace

const std::string& Root() {
    static Tree tree;
    return tree.Path;
}

void WriteFile(const std::string& relative, const std::string& bytes) {
    std::ofstream out(Root() + "/" + relative, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "natalix-bench-micro: cannot write %s\n", relative.c_str());
        std::exit(1);
    }
}

void CountCalls() {
    static bool installed = false;
    // A second pass would copy the wrappers into Real, and each would then call itself without
    // end.
    if (installed) return;
    installed = true;
    Real = host::Calls();
    host::SystemCalls& calls = host::Calls();
    // The count goes up before the call is forwarded, so failed calls count too.
    calls.Open = [](const char* p, int f, mode_t m) { return ++Count, Real.Open(p, f, m); };
    calls.Close = [](int fd) { return ++Count, Real.Close(fd); };
    calls.PRead = [](int fd, void* b, size_t n, off_t o) { return ++Count, Real.PRead(fd, b, n, o); };
    calls.PWrite = [](int fd, const void* b, size_t n, off_t o) { return ++Count, Real.PWrite(fd, b, n, o); };
    calls.FcntlLock = [](int fd, int c, struct flock* l) { return ++Count, Real.FcntlLock(fd, c, l); };
    calls.FStat = [](int fd, struct stat* s) { return ++Count, Real.FStat(fd, s); };
    calls.Stat = [](const char* p, struct stat* s) { return ++Count, Real.Stat(p, s); };
    calls.LStat = [](const char* p, struct stat* s) { return ++Count, Real.LStat(p, s); };
    calls.OpenDir = [](const char* p) { return ++Count, Real.OpenDir(p); };
    calls.GetCwd = [](char* b, size_t n) { return ++Count, Real.GetCwd(b, n); };
}

std::int64_t CountedCalls() { return Count; }

void ReportCalls(benchmark::State& state, std::int64_t before) {
    // Divided by the iterations: 3000 calls over 1000 iterations show as 3.
    state.counters["calls"] =
        benchmark::Counter(static_cast<double>(Count - before), benchmark::Counter::kAvgIterations);
}

}  // namespace benchsupport
