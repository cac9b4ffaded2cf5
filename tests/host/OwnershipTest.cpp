// The warning for root in a tree that belongs to another user: who the
// process is, whom the directory's stat names, and the owner's name.
#include "host/Ownership.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

const char* const Consequence =
    ": the files Natalix creates will belong to root and the BBS may not be able to write them; "
    "run it as the BBS's user";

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

TEST_F(OwnershipTest, RootInAnotherUsersTreeIsWarnedWithTheOwnersName) {
    std::string name;
    fakestat::owner = NamedUser(&name);
    if (fakestat::owner == 0) GTEST_SKIP() << "the user database names no one but root";
    EXPECT_EQ(host::RootInForeignTree("/srv/dos/c/NATALIX", 0),
              "running as root in a tree owned by user " + name + " (uid " + std::to_string(fakestat::owner) + ")" +
                  Consequence);
    EXPECT_EQ(fakestat::path, "/srv/dos/c/NATALIX");
}

TEST_F(OwnershipTest, AnOwnerWithoutANameIsGivenByItsUid) {
    fakestat::owner = UnnamedUser();
    EXPECT_EQ(host::RootInForeignTree("/srv/dos/c", 0),
              "running as root in a tree owned by uid " + std::to_string(fakestat::owner) + Consequence);
}

TEST_F(OwnershipTest, NoWarningUnlessRootRunsInAnotherUsersTree) {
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
        EXPECT_EQ(host::RootInForeignTree("/srv/dos/c", c.EffectiveUser), "");
        EXPECT_EQ(fakestat::calls, c.StatCalls);
    }
}

TEST(OwnershipRealTest, ADirectoryIsJudgedByItsRealOwner) {
    const testsupport::TempDir dir("ownership");
    // The process in its own directory: never a warning, whoever it runs as.
    EXPECT_EQ(host::RootInForeignTree(dir.Path()), "");
    if (geteuid() == 0) {
        // Root itself: the directory given to another user becomes foreign.
        const uid_t other = UnnamedUser();
        ASSERT_EQ(chown(dir.Path().c_str(), other, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(host::RootInForeignTree(dir.Path()),
                  "running as root in a tree owned by uid " + std::to_string(other) + Consequence);
    } else {
        // Seen as root, the directory of this user, not root, is foreign.
        const std::string asRoot = host::RootInForeignTree(dir.Path(), 0);
        EXPECT_NE(asRoot.find("uid " + std::to_string(geteuid())), std::string::npos) << asRoot;
    }
}

}  // namespace
