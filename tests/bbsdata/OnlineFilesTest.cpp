// The who-is-online ring: its operations under one kept lock, a full ring,
// a ring emptied by another node, and the bytes a ring write keeps.
#include <random>

#include "BbsFixture.h"
#include "bbsdata/OnlineFiles.h"
#include "support/LockHolder.h"
#include "support/TestShare.h"

namespace bbsdatatest {
namespace {

using namespace bbsdata;

constexpr std::size_t WhosonSize = 4096;

// The offsets used here give the record's layout: the ring's 1024 characters at bytes 61 to 1084,
// the head index at 1089 and the tail index at 1091, two bytes each. The head is the slot written
// next, the tail the slot taken next, and equal indexes mean an empty ring.
class Ring : public BbsFixture {
protected:
    WHOSON_DAT whoson;

    std::string File() const { return Path("MWORK/WHOSON.DAT"); }

    // Two records of noise (their Reserved tails included) with the given
    // ring indexes in record 1; record 2 an empty ring.
    std::string MakeWhoson(int head, int tail) {
        // A fixed seed gives the same noise on each run, so a failure can be repeated. Noise
        // instead of zeros lets the tests tell bytes that were kept from bytes that were cleared.
        std::mt19937 random(7);
        std::string bytes(2 * WhosonSize, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        bytes.replace(1089, 2, Le16(head));
        bytes.replace(1091, 2, Le16(tail));
        bytes.replace(WhosonSize + 1089, 4, Le16(9) + Le16(9));
        WriteBytes(File(), bytes);
        // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and do
        // not compile in a function that returns a string.
        EXPECT_TRUE(whoson.Open(testsupport::TestShare(), Data).IsOk());
        // The image goes back to the test, which can then compare the file with it byte for byte.
        return bytes;
    }

    std::string Record(int r = 1) const { return ReadAt(File(), (r - 1) * WhosonSize, WhosonSize); }
    int Head(int r = 1) const { return Le16At(Record(r), 1089); }
    int Tail(int r = 1) const { return Le16At(Record(r), 1091); }

    // A ring write keeps bytes 0-60 and 1085-1088 and zeroes 1093-4095.
    void ExpectRingWrite(const std::string& before, int r = 1) const {
        const std::string after = Record(r);
        // before holds both records; this cuts out record r, so r = 2 starts at byte 4096.
        const std::string old = before.substr((r - 1) * WhosonSize, WhosonSize);
        EXPECT_EQ(after.substr(0, 61), old.substr(0, 61));
        EXPECT_EQ(after.substr(1085, 4), old.substr(1085, 4));
        // 3003 is 4096 - 1093, the rest of the record behind the two indexes. MakeWhoson filled it
        // with noise, so the zeros must come from the write.
        EXPECT_EQ(after.substr(1093), std::string(3003, '\0'));
    }

    bool HasData(std::int16_t r) {
        // Starts as true, so an expected false has to be set by the call.
        bool has = true;
        EXPECT_TRUE(whoson.HasData(r, &has).IsOk());
        return has;
    }
    // The character taken, -1 when none was (Absent).
    int Take(std::int16_t r) {
        int c = 0;
        const Status got = whoson.GetChar(r, &c);
        EXPECT_FALSE(got.IsFailed()) << got.Text();
        if (!got.IsOk()) {
            // GetChar itself must write -1 when nothing is taken; c went in as 0.
            EXPECT_EQ(c, -1);
            return -1;
        }
        return c;
    }
    // The characters stored.
    std::int32_t Put(std::int16_t r, const std::string& text) {
        std::int32_t stored = -1;
        const Status put = whoson.PutString(r, text, &stored);
        EXPECT_FALSE(put.IsFailed()) << put.Text();
        return stored;
    }
};

TEST_F(Ring, PutStringThenGetCharTakesTheCharactersInOrder) {
    const std::string before = MakeWhoson(0, 0);
    EXPECT_FALSE(HasData(1));
    EXPECT_EQ(Put(1, "AB"), 2);
    // Two characters move the head from slot 0 to slot 2. The takes below bring the tail up to 2
    // as well, and the ring is empty again.
    EXPECT_EQ(Head(), 2);
    EXPECT_EQ(Record().substr(61, 2), "AB");
    ExpectRingWrite(before);
    EXPECT_TRUE(HasData(1));
    EXPECT_EQ(Take(1), 65);
    EXPECT_EQ(Take(1), 66);
    EXPECT_EQ(Take(1), -1);
    EXPECT_EQ(Tail(), 2);
    // Record 2 is a ring of its own.
    EXPECT_EQ(Record(2), before.substr(WhosonSize));
}

TEST_F(Ring, AnEmptyRingGivesNothingAndWritesNothing) {
    const std::string before = MakeWhoson(5, 5);
    EXPECT_EQ(Take(1), -1);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two binary strings of 8192 bytes.
    EXPECT_TRUE(ReadBytes(File()) == before);
}

TEST_F(Ring, TheIndexesWrapFrom1023ToZero) {
    // 1023 is the last slot, at byte 61 + 1023 = 1084. Storing or taking there sends the index on
    // to 0, and byte 1085 behind the ring must stay as it was.
    const std::string before = MakeWhoson(1023, 1023);
    EXPECT_TRUE(whoson.PutChar(1, 'Z').IsOk());
    EXPECT_EQ(Record()[1084], 'Z');
    EXPECT_EQ(Head(), 0);
    ExpectRingWrite(before);
    EXPECT_EQ(Take(1), 'Z');
    EXPECT_EQ(Tail(), 0);
}

TEST_F(Ring, ACharacterAbove127ComesBackPositive) {
    MakeWhoson(10, 10);
    EXPECT_TRUE(whoson.PutChar(1, 200).IsOk());
    EXPECT_EQ(Put(1, "\xC8\xFF"), 2);
    EXPECT_EQ(Take(1), 200);
    EXPECT_EQ(Take(1), 200);
    // As a signed char, 200 would come back as -56 and 255 as -1, which is also the sign for
    // nothing taken; hence the unsigned result.
    EXPECT_EQ(Take(1), 255);
}

TEST_F(Ring, AFullRingRefusesMoreAndKeepsWhatItHolds) {
    struct Case {
        int Head;
        int Tail;
    };
    // Full means that the slot after the head is the tail, counted round the ring: 1023 is
    // followed by 0, 4 by 5. One slot therefore stays unused and a ring holds at most 1023
    // characters; filling it too would make the indexes equal, which reads as empty.
    for (const Case& c : {Case{1023, 0}, Case{4, 5}, Case{1022, 1023}}) {
        const std::string before = MakeWhoson(c.Head, c.Tail);
        EXPECT_TRUE(whoson.PutChar(1, 'X').IsAbsent()) << c.Head;
        EXPECT_EQ(Put(1, "XYZ"), 0);
        EXPECT_TRUE(ReadBytes(File()) == before) << c.Head;
        // Closed before the next round writes a new image and opens the file again.
        EXPECT_TRUE(whoson.Close().IsOk());
    }
}

TEST_F(Ring, PutStringStoresWhatFitsUnderOneWrite) {
    ASSERT_TRUE(LocksWork());
    const std::string before = MakeWhoson(1021, 0);  // room for two more
    // Slots 1021 and 1022 are free, while 1023 has to stay unused in front of tail 0. X and Y go
    // in, Z is dropped, and the count of 2 tells the caller where to go on.
    EXPECT_EQ(Put(1, "XYZ"), 2);
    EXPECT_EQ(Head(), 1023);
    EXPECT_EQ(Record().substr(61 + 1021, 2), "XY");
    ExpectRingWrite(before);
    // The explicit length keeps the zero byte and the R in the string, which a plain literal would
    // cut off at Q.
    EXPECT_EQ(Put(1, std::string("Q\0R", 3)), 0);  // still full
    EXPECT_EQ(Put(1, ""), 0);
}

TEST_F(Ring, UnderLocksEveryOperationReleasesItsRecord) {
    ASSERT_TRUE(LocksWork());
    MakeWhoson(1023, 0);  // full
    // Run after each operation, since the early ways out, a full ring or an empty text, have to
    // give the lock back just as a completed write does.
    auto free = [this] { return RangeIsFree(File(), 0, WhosonSize); };
    EXPECT_TRUE(whoson.PutChar(1, 'X').IsAbsent());
    EXPECT_TRUE(free());
    EXPECT_EQ(Put(1, "X"), 0);
    EXPECT_TRUE(free());
    // Taking one character moves the tail to 1 and frees a slot; without it the PutChar that
    // follows would be refused.
    EXPECT_NE(Take(1), -1);
    EXPECT_TRUE(free());
    EXPECT_TRUE(whoson.PutChar(1, 'X').IsOk());
    EXPECT_TRUE(free());
    EXPECT_EQ(Put(1, ""), 0);
    EXPECT_TRUE(free());
    EXPECT_TRUE(whoson.Close().IsOk());
    const std::string empty = MakeWhoson(3, 3);
    EXPECT_EQ(Take(1), -1);
    EXPECT_TRUE(free());
    EXPECT_TRUE(ReadBytes(File()) == empty);
    EXPECT_EQ(Waits(), 0);
}

// Another node takes the last character between GetChar's check and its
// locked read: nothing is taken, the file stays as the node left it, and the
// lock is released.
class RingEmptiedMeanwhile : public Ring {
protected:
    // These are static because the read hook is a plain function pointer and has no fixture object
    // to work on.
    static inline std::string file_;
    static inline int recordReads_ = 0;
    static inline ssize_t (*realRead_)(int, void*, size_t, off_t) = nullptr;

    static ssize_t EmptyingRead(int fd, void* buffer, size_t size, off_t offset) {
        // The size is tested first, so reads of other lengths are not counted. The first
        // whole-record read still sees tail 5 and head 6, one character waiting. Before the
        // second, the tail is set to 6, so that read finds the ring empty.
        if (size == WhosonSize && ++recordReads_ == 2) PatchBytes(file_, 1091, Le16(6));  // tail = head
        return realRead_(fd, buffer, size, offset);
    }
};

TEST_F(RingEmptiedMeanwhile, GetChar) {
    for (bool locks : {false, true}) {
        if (locks) {
            ASSERT_TRUE(LocksWork());
        }
        MakeWhoson(6, 5);
        file_ = File();
        recordReads_ = 0;
        // The real call is saved before it is replaced, because EmptyingRead passes each read on
        // to it.
        realRead_ = host::Calls().PRead;
        host::Calls().PRead = EmptyingRead;
        EXPECT_EQ(Take(1), -1) << locks;
        // Put back straight after the take, so the count of two covers GetChar alone: its check
        // and its locked read.
        host::Calls().PRead = realRead_;
        EXPECT_EQ(recordReads_, 2);
        EXPECT_EQ(Tail(), 6);
        EXPECT_EQ(Head(), 6);
        EXPECT_TRUE(RangeIsFree(File(), 0, WhosonSize));
        EXPECT_TRUE(whoson.Close().IsOk());
    }
}

TEST_F(Ring, ARecordPastTheEndIsNoRing) {
    ASSERT_TRUE(LocksWork());
    const std::string before = MakeWhoson(0, 0);
    // The file holds two records, so record 3 would begin exactly at its end. HasData answers no
    // with an Ok status, the other calls report Absent, and none of them may lengthen the file.
    EXPECT_FALSE(HasData(3));
    EXPECT_EQ(Take(3), -1);
    EXPECT_TRUE(whoson.PutChar(3, 'A').IsAbsent());
    std::int32_t stored = -1;
    EXPECT_TRUE(whoson.PutString(3, "AB", &stored).IsAbsent());
    EXPECT_EQ(stored, 0);
    EXPECT_TRUE(ReadBytes(File()) == before);
    // The range takes in the place of record 3, since a lock may lie beyond the end of a file.
    EXPECT_TRUE(RangeIsFree(File(), 0, 3 * WhosonSize));
}

TEST_F(Ring, DamagedIndexesStayInsideTheRing) {
    // 1029 leaves 5 when divided by 1024. The tail at 0 then yields the noise byte of slot 0, the
    // new character goes into slot 5, and the head is written back as a proper 6.
    const std::string before = MakeWhoson(1024 + 5, 0);  // head read as 5
    EXPECT_TRUE(HasData(1));
    EXPECT_EQ(Take(1), static_cast<unsigned char>(before[61]));
    EXPECT_TRUE(whoson.PutChar(1, 'Q').IsOk());
    EXPECT_EQ(Record()[61 + 5], 'Q');
    EXPECT_EQ(Head(), 6);
    EXPECT_TRUE(whoson.Close().IsOk());
    // 0xFFFF leaves 1023, for both indexes, so the ring counts as empty. The character goes into
    // the last slot and the head wraps to 0.
    MakeWhoson(0xFFFF, 0xFFFF);
    EXPECT_FALSE(HasData(1));
    EXPECT_TRUE(whoson.PutChar(1, 'W').IsOk());
    EXPECT_EQ(Record()[61 + 1023], 'W');
    EXPECT_EQ(Head(), 0);
}

TEST_F(Ring, ARingAnotherNodeNeverLetsGoFailsWithTheFileNamed) {
    ASSERT_TRUE(LocksWork());
    const std::string before = MakeWhoson(0, 0);
    testsupport::LockHolder node(testsupport::LockHolder::Kind::OtherProcess, File(), 0, WhosonSize);
    ASSERT_TRUE(node.Held());
    const Status put = whoson.PutChar(1, 'A');
    ASSERT_TRUE(put.IsFailed());
    // The message speaks of reading although a character was to be stored: PutChar needs the
    // record before it can change it, and fails there.
    EXPECT_EQ(put.Message(), "Unable to read: C:\\BBS\\MWORK\\WHOSON.DAT: another program held the lock");
    // The wait count is exactly passes times attempts, so PutChar uses up its tries and then gives
    // up instead of hanging.
    EXPECT_EQ(Waits(), recfile::MaxTransferPasses * recfile::LockAttempts) << "bounded";
    EXPECT_TRUE(ReadBytes(File()) == before);
}

}  // namespace
}  // namespace bbsdatatest
