// The warning for root in a tree that belongs to another user: who the
// process is, whom the directory's stat names, and the owner's name.
#include "host/Ownership.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/File.h"
#include "host/Seam.h"
#include "support/TempTree.h"

namespace {

// What the faked stat answers, and what it was asked.
namespace fakestat {
uid_t owner;
int error;  // 0: the call succeeds
int calls;
std::string path;
int Stat(const char* asked, struct stat* status) {
    ++calls;
    path = asked;
    if (error != 0) {
        errno = error;
        return -1;
    }
    *status = {};
    status->st_mode = S_IFDIR | 0755;
    status->st_uid = owner;
    return 0;
}
}  // namespace fakestat

class OwnershipTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakestat::owner = 0;
        fakestat::error = 0;
        fakestat::calls = 0;
        fakestat::path.clear();
        host::Calls().Stat = fakestat::Stat;
    }
    void TearDown() override { host::ResetSystemCalls(); }
};

// A user other than root that the user database names, or 0 when it has none.
uid_t NamedUser(std::string* name) {
    setpwent();
    uid_t found = 0;
    while (const passwd* entry = getpwent()) {
        if (entry->pw_uid != 0) {
            found = entry->pw_uid;
            *name = entry->pw_name;
            break;
        }
    }
    endpwent();
    return found;
}

// A uid that the user database does not name.
uid_t UnnamedUser() {
    uid_t user = 4000000000u;
    while (getpwuid(user) != nullptr) ++user;
    return user;
}

TEST_F(OwnershipTest, RootInAnotherUsersTreeNamesTheOwner) {
    std::string name;
    fakestat::owner = NamedUser(&name);
    if (fakestat::owner == 0) GTEST_SKIP() << "the user database names no one but root";
    EXPECT_EQ(host::ForeignOwner("/srv/dos/c/NATALIX", 0),
              "user " + name + " (uid " + std::to_string(fakestat::owner) + ")");
    EXPECT_EQ(fakestat::path, "/srv/dos/c/NATALIX");
}

TEST_F(OwnershipTest, AnOwnerWithoutANameIsGivenByItsUid) {
    fakestat::owner = UnnamedUser();
    EXPECT_EQ(host::ForeignOwner("/srv/dos/c", 0), "uid " + std::to_string(fakestat::owner));
}

TEST_F(OwnershipTest, NoOwnerUnlessRootRunsInAnotherUsersTree) {
    const uid_t other = UnnamedUser();
    const struct {
        const char* Name;
        uid_t EffectiveUser;
        uid_t Owner;
        int StatError;
        int StatCalls;
    } cases[] = {
        {"root in root's tree", 0, 0, 0, 1},
        {"the owner itself", other, other, 0, 0},
        {"another user than root", 1001, other, 0, 0},  // its files are its own: not this warning
        {"a directory that cannot be examined", 0, other, ENOENT, 1},
        {"a directory root may not examine", 0, other, EACCES, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fakestat::owner = c.Owner;
        fakestat::error = c.StatError;
        fakestat::calls = 0;
        EXPECT_EQ(host::ForeignOwner("/srv/dos/c", c.EffectiveUser), std::nullopt);
        EXPECT_EQ(fakestat::calls, c.StatCalls);
    }
}

TEST(OwnershipRealTest, ADirectoryIsJudgedByItsRealOwner) {
    const testsupport::TempDir dir("ownership");
    // The process in its own directory: never a warning, whoever it runs as.
    EXPECT_EQ(host::ForeignOwner(dir.Path()), std::nullopt);
    if (geteuid() == 0) {
        // Root itself: the directory given to another user becomes foreign.
        const uid_t other = UnnamedUser();
        ASSERT_EQ(chown(dir.Path().c_str(), other, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(host::ForeignOwner(dir.Path()), "uid " + std::to_string(other));
        EXPECT_EQ(host::OwnerLogin(dir.Path()), "#" + std::to_string(other)) << "as sudo -u takes it";
    } else {
        // Seen as root, the directory of this user, not root, is foreign.
        const std::string asRoot = host::ForeignOwner(dir.Path(), 0).value_or("(none)");
        EXPECT_NE(asRoot.find("uid " + std::to_string(geteuid())), std::string::npos) << asRoot;
    }
}

// Given to the directory's owner: a file OpenFile creates, once asked, and
// never one that was there before.
TEST(OwnershipRealTest, CreatedFilesGoToTheirDirectorysOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "only root gives files away";
    const testsupport::TempDir dir("give");
    const uid_t other = UnnamedUser();
    ASSERT_EQ(chown(dir.Path().c_str(), other, 4321), 0);
    testsupport::WriteBytes(dir.File("OLD"), "x");
    host::GiveCreatedFilesToDirectoryOwner(true);
    for (const char* name : {"NEW", "OLD"}) {
        const host::ResultOf<int> opened = host::OpenFile(dir.File(name), host::OpenMode::OpenOrCreate);
        ASSERT_TRUE(opened.IsOk());
        EXPECT_TRUE(host::CloseFile(opened.Value()).IsOk());
    }
    host::GiveCreatedFilesToDirectoryOwner(false);
    struct stat made {};
    struct stat old {};
    ASSERT_EQ(stat(dir.File("NEW").c_str(), &made), 0);
    ASSERT_EQ(stat(dir.File("OLD").c_str(), &old), 0);
    EXPECT_EQ(made.st_uid, other);
    EXPECT_EQ(made.st_gid, 4321u);
    EXPECT_EQ(old.st_uid, 0u) << "a file that was there keeps its owner";
    const host::ResultOf<int> later = host::OpenFile(dir.File("LATER"), host::OpenMode::CreateWrite);
    ASSERT_TRUE(later.IsOk());
    EXPECT_TRUE(host::CloseFile(later.Value()).IsOk());
    ASSERT_EQ(stat(dir.File("LATER").c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, 0u) << "only while asked";
}

}  // namespace
