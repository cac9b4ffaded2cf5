/*
 * Checks that opening the global users file leaves MWORK/USERS.DAT on disk.
 */
#include "BbsFixture.h"

namespace bbsdatatest {
namespace {
TEST_F(BbsFixture, Smoke) {
    bbsdata::UsersFile.Open();
    EXPECT_TRUE(std::filesystem::exists(Path("MWORK/USERS.DAT")));
}
}  // namespace
}  // namespace bbsdatatest
