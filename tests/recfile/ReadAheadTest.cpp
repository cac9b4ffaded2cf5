// Records read ahead in runs: one lock and one read a run; a run that a node
// holds a lock in read record by record with the usual wait on the held one,
// never asked for as a run again; a run that ends short ends the file.
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "recfile/DataFileSupport.h"
#include "support/TestShare.h"

namespace recfiletest {
namespace {

using recfile::Status;
using Range = std::pair<std::int64_t, std::int64_t>;

LockHolder* gNode = nullptr;
void NodeLetsGo(int) {
    if (gNode != nullptr) gNode->Release();
}

// The records got, as letters ('-' for an Absent one).
std::string Got(recfile::ReadAhead<TESTDATA>& ahead, std::int32_t from, std::int32_t to) {
    std::string letters;
    for (std::int32_t n = from; n <= to; ++n) {
        TESTDATA record;
        const Status read = ahead.Get(n, &record);
        letters += read.IsOk() ? record.Bytes[0] : read.IsAbsent() ? '-' : '!';
    }
    return letters;
}

TEST_F(DataFileTest, ABusyRunIsReadRecordByRecordAndTheNextRunWhole) {
    WriteBytes(hostPath, Records("abcdefghij"));
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    TestFile file;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    recfile::ReadAhead<TESTDATA> ahead(file, 4, 10);

    LockHolder node(LockHolder::Kind::SameProcess, hostPath, 2 * 16, 16);  // record 3
    ASSERT_TRUE(node.Held());
    gNode = &node;
    OnSleep(NodeLetsGo);
    Count().LockRanges.clear();
    EXPECT_EQ(Got(ahead, 1, 4), "abcd");
    OnSleep(nullptr);
    gNode = nullptr;
    EXPECT_EQ(Count().Sleeps, 1) << "one wait, for the held record";
    ASSERT_FALSE(Count().LockRanges.empty());
    EXPECT_EQ(Count().LockRanges.front(), Range(0, 64)) << "the run asked for first";
    for (std::size_t i = 1; i < Count().LockRanges.size(); ++i)
        EXPECT_EQ(Count().LockRanges[i].second, 16) << "then only single records of the busy run";

    Count().LockRanges.clear();
    EXPECT_EQ(Got(ahead, 5, 10), "efghij");
    EXPECT_EQ(Count().LockRanges, (std::vector<Range>{{64, 64}, {128, 32}})) << "a run of four, then the last two";
    EXPECT_TRUE(RangeIsFree(hostPath, 0, 160));
}

TEST_F(DataFileTest, ARunThatEndsShortEndsTheFileForTheRestOfTheRun) {
    WriteBytes(hostPath, Records("abcde"));
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    TestFile file;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    recfile::ReadAhead<TESTDATA> ahead(file, 4, 9);
    EXPECT_EQ(Got(ahead, 1, 5), "abcde");
    const std::size_t reads = Count().ReadSizes.size();
    const int locks = Count().Locks;
    EXPECT_EQ(Got(ahead, 6, 8), "---");
    EXPECT_EQ(Count().ReadSizes.size(), reads) << "nothing read again inside the short run";
    EXPECT_EQ(Count().Locks, locks);
    // Past the run, and back to the start (a probe that wraps): read again.
    EXPECT_EQ(Got(ahead, 9, 9), "-");
    EXPECT_EQ(Got(ahead, 1, 2), "ab");
    EXPECT_GT(Count().ReadSizes.size(), reads);
}

TEST_F(DataFileTest, ARunThatCannotBeReadFailsWithTheFileNamed) {
    WriteBytes(hostPath, Records("abcd"));
    ASSERT_TRUE(LocksWorkIn(dir.Path()));
    TestFile file;
    ASSERT_TRUE(file.Open(testsupport::TestShare(), dosPath).IsOk());
    recfile::ReadAhead<TESTDATA> ahead(file, 4, 4);
    testsupport::FailPReadOf("recs.dat", EIO);
    TESTDATA record;
    const Status read = ahead.Get(1, &record);
    ASSERT_TRUE(read.IsFailed());
    EXPECT_EQ(read.Error(), EIO);
    EXPECT_EQ(read.Message(), "Unable to read: " + upperPath);
    EXPECT_TRUE(RangeIsFree(hostPath, 0, 64));
}

}  // namespace
}  // namespace recfiletest
