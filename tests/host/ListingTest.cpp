// The one directory lister: names but "." and "..", a visit that stops,
// and a readdir that fails told apart from the end of the listing, for the
// lister and for the walk of /proc built on it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/File.h"
#include "host/Processes.h"
#include "host/Seam.h"
#include "support/TempTree.h"

namespace {

using testsupport::WriteBytes;

// readdir through the seam that fails with EIO once it has handed out
// `after` entries ("." and ".." among them) of a stream whose path ends
// in the watched suffix; every other stream lists as the system does.
namespace brokenlisting {
std::string suffix;
int after = 0;
DIR* watched = nullptr;
int handed = 0;
int calls = 0;

DIR* OpenDir(const char* path) {
    DIR* stream = ::opendir(path);
    const std::string name = path;
    if (stream != nullptr && name.size() >= suffix.size() && name.ends_with(suffix)) {
        watched = stream;
        handed = 0;
    }
    return stream;
}

struct dirent* ReadDir(DIR* stream) {
    ++calls;
    if (stream == watched && handed++ >= after) {
        errno = EIO;
        return nullptr;
    }
    return ::readdir(stream);
}

void Install(const std::string& pathSuffix, int entries) {
    suffix = pathSuffix;
    after = entries;
    watched = nullptr;
    calls = 0;
    host::Calls().OpenDir = OpenDir;
    host::Calls().ReadDir = ReadDir;
}
}  // namespace brokenlisting

class ListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"A", "B", "C", "D"}) WriteBytes(dir_.File(name), "x");
    }
    void TearDown() override { host::ResetSystemCalls(); }

    testsupport::TempDir dir_{"listing"};
};

TEST_F(ListingTest, ListsEveryNameButTheDotsAndStopsWhenAsked) {
    std::vector<std::string> names;
    ASSERT_TRUE(host::ListDirectory(dir_.Path(), &names).IsOk());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C", "D"}));

    // A visit that says stop gets no further name; a stop asked for is no
    // failure.
    brokenlisting::Install("/never", 0);
    int visited = 0;
    EXPECT_TRUE(host::ListDirectory(dir_.Path(), [&](const std::string&) { return ++visited < 2; }).IsOk());
    EXPECT_EQ(visited, 2);
    EXPECT_LE(brokenlisting::calls, 4) << "at most the two dots besides the two names";
}

TEST_F(ListingTest, AReaddirThatFailsIsAFailureNotTheEnd) {
    struct Case {
        const char* Name;
        int After;  // entries handed out before readdir fails
    };
    // At once, part-way, and after every entry but one (in whatever order
    // the system lists the four names and the two dots).
    for (const Case& c : {Case{"at once", 0}, Case{"part-way", 3}, Case{"before the last entry", 5}}) {
        host::ResetSystemCalls();
        brokenlisting::Install(dir_.Path(), c.After);
        std::vector<std::string> names;
        const host::Result listed = host::ListDirectory(dir_.Path(), &names);
        // The error is readdir's, whatever the closedir that follows it does.
        EXPECT_EQ(listed.Error(), EIO) << c.Name;
        EXPECT_EQ(listed.Call(), std::string("readdir")) << c.Name;
        EXPECT_TRUE(host::ListDirectory(dir_.Path(), [](const std::string&) { return true; }).IsFailed())
            << c.Name;
    }
    // Every entry handed out: a failure where the end was to be told is a
    // failure still; the end itself, after a stale errno, is none.
    host::ResetSystemCalls();
    brokenlisting::Install(dir_.Path(), 6);
    std::vector<std::string> names;
    EXPECT_TRUE(host::ListDirectory(dir_.Path(), &names).IsFailed());
    EXPECT_EQ(names.size(), 4u);
    host::ResetSystemCalls();
    brokenlisting::Install(dir_.Path(), 7);
    names.clear();
    errno = EIO;
    EXPECT_TRUE(host::ListDirectory(dir_.Path(), &names).IsOk());
    EXPECT_EQ(names.size(), 4u);

    host::ResetSystemCalls();
    const host::Result missing = host::ListDirectory(dir_.File("MISSING"), [](const std::string&) { return true; });
    EXPECT_EQ(missing.Error(), ENOENT);
    EXPECT_EQ(missing.Call(), std::string("opendir"));
}

// A process whose open files cannot be listed to their end holds files
// unknown: it is counted as unreadable, never taken for one that holds
// nothing asked about.
TEST_F(ListingTest, AProcessWhoseOpenFilesFailPartWayIsUnreadable) {
    testsupport::TempDir proc("proc");
    const std::string users = dir_.File("A");
    const std::string p = proc.Path();
    ASSERT_EQ(::mkdir((p + "/100").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((p + "/100/fd").c_str(), 0755), 0);
    for (const char* fd : {"0", "1", "2", "3", "4", "5"})
        ASSERT_EQ(::symlink(users.c_str(), (p + "/100/fd/" + fd).c_str()), 0);

    const host::ResultOf<host::HolderScan> whole = host::FindFileHolders({users}, p);
    ASSERT_TRUE(whole.IsOk());
    ASSERT_EQ(whole.Value().Holders.size(), 1u) << "listed whole, it holds the file";

    brokenlisting::Install("/100/fd", 0);
    const host::ResultOf<host::HolderScan> partWay = host::FindFileHolders({users}, p);
    ASSERT_TRUE(partWay.IsOk());
    EXPECT_TRUE(partWay.Value().Holders.empty());
    EXPECT_EQ(partWay.Value().Unreadable, 1);

    // /proc itself listed part-way is no listing of the processes.
    brokenlisting::Install(proc.Path(), 2);
    EXPECT_TRUE(host::FindFileHolders({users}, p).IsFailed());
}

}  // namespace
