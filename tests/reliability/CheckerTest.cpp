// The checks of the other tests find each kind of damage they are there to
// find: a tree as an unhindered run leaves it passes, and the same tree with
// one fault put in by hand does not. So a clean result after kills and full
// disks means a clean tree, not a blind check.
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Harness.h"
#include "support/Records.h"

namespace reliability {
namespace {

using testsupport::Le16At;
using testsupport::Le32At;

// One fault: Apply changes the given state in place and takes old bytes or record numbers from the
// reference. A null Apply stands for the undamaged tree.
struct Damage {
    const char* Name;
    std::function<void(const Reference&, State&)> Apply;
};

std::string& File(State& s, const char* path) { return s.Files[path]; }

const Damage Damages[] = {
    {"None", nullptr},
    {"UserRecordHalfWritten",
     [](const Reference& ref, State& s) {
         // The first due user's record: its first 400 bytes new (the
         // expiration), the rest as before (the level).
         const std::size_t at = static_cast<std::size_t>(ref.Candidates[0] - 1) * UserSize;
         // User numbers start at 1, so record n begins at (n - 1) * UserSize. Everything from byte
         // 400 on goes back to its old content, leaving a record that is neither before nor after.
         File(s, UsersDat).replace(at + 400, UserSize - 400, ref.Before.Get(UsersDat).substr(at + 400, UserSize - 400));
     }},
    {"UserUpgradedOutOfOrder",
     [](const Reference& ref, State& s) {
         const std::size_t at = static_cast<std::size_t>(ref.Candidates[0] - 1) * UserSize;
         // The record is whole in itself, just old. The fault is that later candidates are already
         // upgraded while the first is not.
         File(s, UsersDat).replace(at, UserSize, ref.Before.Get(UsersDat).substr(at, UserSize));
     }},
    {"HeaderTornAtTheEnd", [](const Reference&, State& s) { File(s, HeaderFile).resize(File(s, HeaderFile).size() - 512); }},
    {"MessageNumberGivenTwice",
     [](const Reference&, State& s) { testsupport::PutLe32(File(s, HeaderFile), HeaderSize + 303, 1); }},
    {"TextWithoutItsNul", [](const Reference&, State& s) { File(s, TextFile).back() = 'x'; }},
    {"TextCutShort", [](const Reference&, State& s) { File(s, TextFile).resize(File(s, TextFile).size() - 10); }},
    {"HighMessageNumberBehind",
     [](const Reference&, State& s) {
         std::string& c = File(s, MconfDat);
         testsupport::PutLe32(c, 47, Le32At(c, 47) - 1);
     }},
    {"HighMessageNumberTwoAhead",
     [](const Reference&, State& s) {
         std::string& c = File(s, MconfDat);
         // A greeting cut between its writes may leave a counter one off, so the fault is made
         // larger than that.
         testsupport::PutLe32(c, 47, Le32At(c, 47) + 2);
     }},
    {"TotalMessagesRaisedTwice",
     [](const Reference&, State& s) {
         std::string& c = File(s, Sysdat1);
         testsupport::PutLe16(c, 1431, static_cast<std::uint16_t>(Le16At(c, 1431) + 1));
     }},
    {"WaitingCounterLost",
     [](const Reference& ref, State& s) {
         // The file holds ConferenceCount records for each user in turn: with 3 conferences, user
         // 5 begins at record 12. The first of that user's records is put back.
         const std::size_t at = static_cast<std::size_t>(ref.Candidates[1] - 1) * static_cast<std::size_t>(ref.ConferenceCount) * SpmSize;
         File(s, UsersSpm).replace(at, SpmSize, ref.Before.Get(UsersSpm).substr(at, SpmSize));
     }},
    {"AuthorCountShortByTwo",
     [](const Reference& ref, State& s) {
         std::string& u = File(s, UsersDat);
         const std::size_t at = static_cast<std::size_t>(ref.Author - 1) * UserSize + 448;
         // Two, because a single cut greeting may account for one.
         testsupport::PutLe32(u, at, Le32At(u, at) - 2);
     }},
    {"MonthUnmarked", [](const Reference&, State& s) { s.Files.erase(Marker); }},
    {"MarkerTorn", [](const Reference&, State& s) { File(s, Marker) = "12 20"; }},
    {"ReportMissingARow",
     [](const Reference&, State& s) {
         std::string& r = File(s, Report);
         const std::size_t row = r.find("Nancy White");
         // Erases from the name through the line feed, hence the + 1, so that the rows after it
         // stay intact.
         r.erase(row, r.find('\n', row) + 1 - row);
     }},
    {"AnIndexChanged", [](const Reference&, State& s) { File(s, "TRIBBS/MWORK/USERS.IDX")[100] ^= 1; }},
};

void PrintTo(const Damage& d, std::ostream* out) { *out << d.Name; }

class Checks : public ::testing::TestWithParam<Damage> {
protected:
    static void SetUpTestSuite() {
        // Built once and shared by all cases. The reference is made from the tree, so the tree
        // comes first here and goes last in the teardown.
        tree_ = std::make_unique<TreeTemplate>(60, 3, 1);
        ref_ = std::make_unique<Reference>(MakeReference(*tree_));
    }
    static void TearDownTestSuite() {
        ref_.reset();
        tree_.reset();
    }
    static std::unique_ptr<TreeTemplate> tree_;
    static std::unique_ptr<Reference> ref_;
};

std::unique_ptr<TreeTemplate> Checks::tree_;
std::unique_ptr<Reference> Checks::ref_;

TEST_P(Checks, FindTheDamage) {
    const Reference& ref = *ref_;
    // A copy, because the reference is shared: damage done to it directly would carry over into
    // the cases that follow.
    State damaged = ref.After;
    // The control case. Without it, checks that complain about everything would pass all the
    // others.
    if (GetParam().Apply == nullptr) {
        EXPECT_TRUE(CheckStopped(ref, damaged, Reports::Listing).empty()) << "the unhindered run passes";
        EXPECT_TRUE(CheckFinished(ref, damaged).empty());
        EXPECT_TRUE(CheckStopped(ref, ref.Before, Reports::Listing).empty()) << "as does a run killed before it began";
        return;
    }
    GetParam().Apply(ref, damaged);
    // Both checks must object. This one also accepts a run stopped early, even the untouched tree,
    // so each fault has to be something that no stop could leave.
    EXPECT_FALSE(CheckStopped(ref, damaged, Reports::Listing).empty());
    EXPECT_FALSE(CheckFinished(ref, damaged).empty());
}

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Damages, Checks, ::testing::ValuesIn(Damages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace reliability
