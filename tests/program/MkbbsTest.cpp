// The tree that natalix-mkbbs builds, which every whole-program test stands
// on: each user found through the name index, the counters of every user and
// conference, the data directory on drive C:; and no tree built over another.
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ProgramHarness.h"
#include "bbsdata/UserFiles.h"

namespace programtest {
namespace {

TEST(Mkbbs, BuildsAConsistentTreeAndNeverBuildsOverOne) {
    constexpr int users = 60;
    constexpr int conferences = 3;
    Tree tree(users, conferences, 12, 3);
    const std::string mwork = tree.Mwork() + "/";

    const std::string sysdat2 = ReadFile(tree.Main() + "/SYSDAT2.DAT");
    ASSERT_EQ(sysdat2.size(), 256u);
    EXPECT_EQ(sysdat2.substr(0, 11), std::string("C:\\TRIBBS\\") + '\0');
    EXPECT_EQ(ReadFile(mwork + "MCONF.DAT").size(), static_cast<std::size_t>(conferences) * 1024);
    EXPECT_EQ(ReadFile(mwork + "USERS.SPM").size(), static_cast<std::size_t>(users) * conferences * 13);

    // Every user of USERS.DAT is reached through USERS.IDX by its name.
    bbsdata::UserBase base;
    ASSERT_TRUE(base.Open(tree.Main()).IsOk());
    std::int32_t count = 0;
    ASSERT_TRUE(base.Users.Count(&count).IsOk());
    ASSERT_EQ(count, users);
    for (int n = 1; n <= users; ++n) {
        bbsdata::USERSDATA user;
        ASSERT_TRUE(base.Users.Read(n, &user).IsOk());
        const std::string name = bbsdata::GetString(user.Name);
        std::int32_t slot = 0;
        bbsdata::USERSINDEX entry;
        EXPECT_TRUE(base.UsersIdx.Find(name, &slot, &entry).IsOk()) << name;
        std::uint16_t number = 0;
        EXPECT_TRUE(bbsdata::FindUserNumber(base, name, &number).IsOk()) << name;
        EXPECT_EQ(number, n) << name;
    }
    base.Close();

    // A second tree over the first would leave users that no index names and
    // counters out of step with the conferences.
    const char* const files[] = {"USERS.DAT", "USERS.IDX", "USERS.SPM", "MCONF.DAT"};
    std::string before;
    for (const char* file : files) before += ReadFile(mwork + file);
    const std::string again = std::string("'") + NATALIX_MKBBS + "' '" + tree.Root() +
                              "' --users 10 --conferences 2 >/dev/null 2>&1";
    const int status = std::system(again.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::string after;
    for (const char* file : files) after += ReadFile(mwork + file);
    EXPECT_TRUE(after == before);
}

}  // namespace
}  // namespace programtest
