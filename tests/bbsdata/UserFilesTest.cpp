// The name hash, the name indexes (find, insert, rename), the user-number
// lookup and the per-conference message counters.
#include <map>
#include <random>
#include <set>

#include "BbsFixture.h"

namespace bbsdatatest {
namespace {

using namespace bbsdata;

constexpr std::int64_t SlotSize = 65;
constexpr std::int64_t IndexBytes = 65521 * SlotSize;

// Names of four characters (no lower-case letters, so no two of them are the
// same name) whose hash is hash.
std::vector<std::string> NamesWithHash(std::int32_t hash, std::size_t count) {
    static const std::string first = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<std::string> names;
    for (char a : first)
        for (char b : first)
            for (char c : first) {
                const std::string prefix{a, b, c};
                const std::int32_t h3 = NameHash(prefix);
                const std::int32_t last = ((hash - h3 * 256) % 65521 + 65521) % 65521;
                if (last < 32 || last > 126 || (last >= 'a' && last <= 'z')) continue;
                names.push_back(prefix + static_cast<char>(last));
                if (names.size() == count) return names;
            }
    return names;
}

std::string SlotImage(const std::string& name, int number) {
    std::string bytes(SlotSize, '\0');
    bytes.replace(0, name.size(), name);
    bytes.replace(61, 2, Le16(number));
    return bytes;
}

class UserFiles : public BbsFixture {
protected:
    std::string Index(const char* file = "USERS.IDX") const { return Path(std::string("MWORK/") + file); }

    // An index of 65521 free slots (zero bytes), made at once.
    void MakeIndex(const char* file = "USERS.IDX") {
        WriteBytes(Index(file), "");
        std::filesystem::resize_file(Index(file), IndexBytes);
    }

    void PutSlot(std::int32_t s, const std::string& name, int number, const char* file = "USERS.IDX") {
        PatchBytes(Index(file), (s - 1) * SlotSize, SlotImage(name, number));
    }

    std::string Slot(std::int32_t s, const char* file = "USERS.IDX") const {
        return ReadAt(Index(file), (s - 1) * SlotSize, SlotSize);
    }
};

TEST(NameHashTest, Values) {
    struct Case {
        std::string Name;
        std::int32_t Hash;
    };
    const Case cases[] = {
        {"", 0},
        {"A", 65},
        {"a", 65},
        {"abc", 17938},
        {"ABC", 17938},
        {"aBc", 17938},
        {"\x80", 128},
        {"\xFE", 254},
        {"\x81", 129},              // not case-folded: 0x81 stays 129
        {"\xFF", -1},               // 0xFF while h is 0: negative from here on
        {"\xFF" "A", -256 + 65},
        {"\xFF\xFF", -257},
        {"a\xFF", 65 * 256 - 1},
        {"{", 123},                 // just past 'z': not folded
        {"`", 96},                  // just before 'a'
        {"JOHN DOE", NameHash("john doe")},
        {std::string("AB\0CD", 5), NameHash("AB")},  // up to the NUL
    };
    for (const Case& c : cases) EXPECT_EQ(NameHash(c.Name), c.Hash) << "'" << c.Name << "'";
    // Longer names stay within the modulus.
    EXPECT_EQ(NameHash("ABCD"), (17938 * 256 + 68) % 65521);
}

TEST(NameHashTest, HomeSlotsStayInsideTheIndex) {
    EXPECT_EQ(HomeSlot(0), 1);
    EXPECT_EQ(HomeSlot(17938), 17939);
    EXPECT_EQ(HomeSlot(65520), 65521);
    EXPECT_EQ(HomeSlot(-1), 65521);
    EXPECT_EQ(HomeSlot(-257), 65265);
    EXPECT_EQ(HomeSlot(-65520), 2);
}

TEST_F(UserFiles, FindFoldsLettersAndMatchesOtherBytesExactly) {
    MakeIndex();
    const std::int32_t home = HomeSlot(NameHash("JOHN DOE"));
    PutSlot(home, "JOHN DOE", 12);
    UsersIdxFile.Open(0);
    EXPECT_EQ(UsersIdxFile.Find("john doe"), home);
    EXPECT_EQ(UsersIdxFile.Record().UserNumber, 12);
    EXPECT_EQ(UsersIdxFile.Find("John Doe"), home);

    // Bytes from 0x80 on are not folded: an entry whose name differs only
    // there is passed over even at the looked-for name's home slot.
    const std::int32_t umlaut = HomeSlot(NameHash("M\x9ALLER"));
    PutSlot(umlaut, "M\x81LLER", 5);
    EXPECT_EQ(UsersIdxFile.Find("M\x9ALLER"), 0);
    EXPECT_EQ(UsersIdxFile.Find("m\x9aller"), 0);
    const std::int32_t exact = UsersIdxFile.Insert("M\x9ALLER", 6);
    EXPECT_EQ(exact, umlaut + 1);
    EXPECT_EQ(UsersIdxFile.Find("m\x9aller"), exact);
}

TEST_F(UserFiles, CollisionsAreProbedForwardAndAFreeSlotEndsTheSearch) {
    MakeIndex();
    const std::vector<std::string> names = NamesWithHash(1000, 3);
    ASSERT_EQ(names.size(), 3u);
    UsersIdxFile.Open(0);
    EXPECT_EQ(UsersIdxFile.Insert(names[0], 1), 1001);
    EXPECT_EQ(UsersIdxFile.Insert(names[1], 2), 1002);
    EXPECT_EQ(UsersIdxFile.Insert(names[2], 3), 1003);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(UsersIdxFile.Find(names[i]), 1001 + i) << names[i];
        EXPECT_EQ(UsersIdxFile.Record().UserNumber, i + 1);
    }
    // The name is still stored at 1003, but a free slot at 1002 ends the
    // search before it.
    PatchBytes(Index(), (1002 - 1) * SlotSize, std::string(SlotSize, '\0'));
    EXPECT_EQ(UsersIdxFile.Find(names[2]), 0);
    EXPECT_EQ(UsersIdxFile.Record().Name[0], '\0');  // the free slot that ended it
}

TEST_F(UserFiles, TheProbeWrapsFromTheLastSlotToTheFirst) {
    MakeIndex();
    const std::vector<std::string> names = NamesWithHash(65520, 3);
    ASSERT_EQ(names.size(), 3u);
    UsersIdxFile.Open(0);
    EXPECT_EQ(UsersIdxFile.Insert(names[0], 1), 65521);
    EXPECT_EQ(UsersIdxFile.Insert(names[1], 2), 1);
    EXPECT_EQ(UsersIdxFile.Insert(names[2], 3), 2);
    EXPECT_EQ(UsersIdxFile.Find(names[1]), 1);
    EXPECT_EQ(UsersIdxFile.Find(names[2]), 2);
    EXPECT_EQ(std::filesystem::file_size(Index()), static_cast<std::uintmax_t>(IndexBytes));
}

TEST_F(UserFiles, InsertWritesTheNameAndKeepsTheRestOfTheFreeSlot) {
    MakeIndex();
    const std::int32_t home = HomeSlot(NameHash("AB"));
    // A free slot (first byte 0) with old bytes behind.
    std::string old = std::string(1, '\0') + std::string(64, 'x');
    PatchBytes(Index(), (home - 1) * SlotSize, old);
    UsersIdxFile.Open(0);
    EXPECT_EQ(UsersIdxFile.Insert("AB", 0x1234), home);
    EXPECT_EQ(Slot(home), std::string("AB") + '\0' + std::string(58, 'x') + "\x34\x12" + Le16(0));
}

TEST_F(UserFiles, ASecondInsertOfTheSameNameIsNeverFoundWhileTheFirstIsThere) {
    MakeIndex();
    UsersIdxFile.Open(0);
    const std::int32_t first = UsersIdxFile.Insert("ABC", 1);
    const std::int32_t second = UsersIdxFile.Insert("abc", 2);
    EXPECT_EQ(first, 17939);
    EXPECT_EQ(second, 17940);
    EXPECT_EQ(UsersIdxFile.Find("ABC"), first);
    EXPECT_EQ(UsersIdxFile.Record().UserNumber, 1);
}

TEST_F(UserFiles, NamesLongerThanTheFieldAreCutToSixtyCharacters) {
    MakeIndex();
    const std::string longName = std::string(59, 'N') + "XYZ";  // 62 characters
    const std::string cut = longName.substr(0, 60);
    UsersIdxFile.Open(0);
    const std::int32_t slot = UsersIdxFile.Insert(longName, 9);
    EXPECT_EQ(slot, HomeSlot(NameHash(cut)));
    EXPECT_EQ(Slot(slot), SlotImage(cut, 9));
    EXPECT_EQ(UsersIdxFile.Find(longName), slot);
    EXPECT_EQ(UsersIdxFile.Find(cut), slot);

    const std::string other = std::string(70, 'R');
    const std::int32_t renamed = UsersIdxFile.Rename(longName, other);
    EXPECT_EQ(Slot(renamed), SlotImage(std::string(60, 'R'), 9));
    EXPECT_EQ(UsersIdxFile.Find(other), renamed);
}

TEST_F(UserFiles, AnUnterminatedStoredNameMatchesNothing) {
    MakeIndex();
    const std::string sixty(60, 'A');
    const std::int32_t home = HomeSlot(NameHash(sixty));
    PatchBytes(Index(), (home - 1) * SlotSize, std::string(SlotSize, 'A'));
    UsersIdxFile.Open(0);
    EXPECT_EQ(UsersIdxFile.Find(sixty), 0);
    EXPECT_EQ(UsersIdxFile.Find(std::string(61, 'A')), 0);
}

TEST_F(UserFiles, NegativeHashesProbeInsideTheIndex) {
    MakeIndex();
    UsersIdxFile.Open(0);
    EXPECT_EQ(UsersIdxFile.Insert("\xFF", 4), 65521);
    EXPECT_EQ(UsersIdxFile.Insert("\xFF\xFF", 5), 65265);
    EXPECT_EQ(UsersIdxFile.Find("\xFF"), 65521);
    EXPECT_EQ(UsersIdxFile.Find("\xFF\xFF"), 65265);
    EXPECT_EQ(UsersIdxFile.Rename("\xFF", "\xFF" "A"), HomeSlot(-191));
    EXPECT_EQ(UsersIdxFile.Find("\xFF"), 0);
    EXPECT_EQ(std::filesystem::file_size(Index()), static_cast<std::uintmax_t>(IndexBytes));
}

TEST_F(UserFiles, AFullIndexFindsNoAbsentNameAndRefusesAnInsert) {
    std::string full(static_cast<std::size_t>(IndexBytes), '\0');
    for (std::int64_t s = 0; s < 65521; ++s) full[static_cast<std::size_t>(s * SlotSize)] = '#';
    WriteBytes(Index(), full);
    UsersIdxFile.Open(0);
    EXPECT_EQ(UsersIdxFile.Find("ABSENT"), 0);
    EXPECT_EQ(UsersIdxFile.Insert("ABSENT", 1), 0);
    EXPECT_EQ(UsersIdxFile.Find("#"), 36);
    EXPECT_TRUE(ReadBytes(Index()) == full);

    // A rename frees a slot first, so it goes in.
    const std::int32_t slot = UsersIdxFile.Rename("#", "ABSENT");
    EXPECT_NE(slot, 0);
    EXPECT_EQ(UsersIdxFile.Find("ABSENT"), slot);
}

TEST_F(UserFiles, AShortIndexFileReadsAsFreeSlotsPastItsEnd) {
    WriteBytes(Index(), "");
    UsersIdxFile.Open(0);
    EXPECT_EQ(UsersIdxFile.Find("A"), 0);
    EXPECT_EQ(std::filesystem::file_size(Index()), 0u);
    // The insert writes out the free slots before its own, leaving no hole.
    EXPECT_EQ(UsersIdxFile.Insert("A", 3), 66);
    EXPECT_EQ(std::filesystem::file_size(Index()), static_cast<std::uintmax_t>(66 * SlotSize));
    EXPECT_EQ(ReadBytes(Index()).substr(0, 65 * SlotSize), std::string(65 * SlotSize, '\0'));
    EXPECT_EQ(UsersIdxFile.Find("a"), 66);
    EXPECT_EQ(UsersIdxFile.Find("B"), 0);
}

TEST_F(UserFiles, RenameOfAnAbsentNameWritesNothing) {
    MakeIndex();
    UsersIdxFile.Open(0);
    UsersIdxFile.Insert("JANE", 2);
    const std::string before = ReadBytes(Index());
    EXPECT_EQ(UsersIdxFile.Rename("JOHN", "JACK"), 0);
    EXPECT_TRUE(ReadBytes(Index()) == before);
}

TEST_F(UserFiles, RenameMovesBackTheEntriesTheHoleWouldCutOff) {
    MakeIndex();
    const std::vector<std::string> at1000 = NamesWithHash(999, 3);  // home 1000
    const std::vector<std::string> at1001 = NamesWithHash(1000, 1);  // home 1001
    const std::vector<std::string> at1004 = NamesWithHash(1003, 1);  // home 1004
    UsersIdxFile.Open(0);
    EXPECT_EQ(UsersIdxFile.Insert(at1000[0], 1), 1000);
    EXPECT_EQ(UsersIdxFile.Insert(at1000[1], 2), 1001);
    EXPECT_EQ(UsersIdxFile.Insert(at1001[0], 3), 1002);
    EXPECT_EQ(UsersIdxFile.Insert(at1000[2], 4), 1003);
    EXPECT_EQ(UsersIdxFile.Insert(at1004[0], 5), 1004);

    const std::int32_t slot = UsersIdxFile.Rename(at1000[0], "ELSEWHERE");
    EXPECT_EQ(slot, HomeSlot(NameHash("ELSEWHERE")));
    EXPECT_EQ(Slot(1000), SlotImage(at1000[1], 2));
    EXPECT_EQ(Slot(1001), SlotImage(at1001[0], 3));
    EXPECT_EQ(Slot(1002), SlotImage(at1000[2], 4));
    EXPECT_EQ(Slot(1003), std::string(SlotSize, '\0'));
    EXPECT_EQ(Slot(1004), SlotImage(at1004[0], 5));  // its home lies after the hole: it stays
    EXPECT_EQ(UsersIdxFile.Find("ELSEWHERE"), slot);
    EXPECT_EQ(UsersIdxFile.Record().UserNumber, 1);
}

// Random inserts and renames on one index whose names crowd around the wrap
// from slot 65521 to slot 1: after every step each present name is found
// with its number, each absent one is not, and the free slots are zero.
TEST_F(UserFiles, RandomInsertsAndRenamesKeepEveryNameReachable) {
    MakeIndex();
    std::vector<std::string> pool;
    for (std::int32_t hash : {65516, 65517, 65518, 65519, 65520, 0, 1, 2}) {
        for (const std::string& name : NamesWithHash(hash, 6)) pool.push_back(name);
    }
    ASSERT_EQ(pool.size(), 48u);
    std::mt19937 random(20260101);
    std::map<std::string, int> present;
    std::set<std::string> absent(pool.begin(), pool.end());
    auto pickFrom = [&random](const auto& set) {
        auto it = set.begin();
        std::advance(it, random() % set.size());
        return *it;
    };
    UsersIdxFile.Open(0);
    int nextNumber = 1;
    for (int step = 0; step < 400; ++step) {
        const bool insert = present.empty() || (present.size() < 40 && random() % 2 == 0);
        if (insert) {
            const std::string name = pickFrom(absent);
            ASSERT_NE(UsersIdxFile.Insert(name, static_cast<std::uint16_t>(nextNumber)), 0);
            present[name] = nextNumber++;
            absent.erase(name);
        } else {
            const std::string from = pickFrom(present).first;
            const std::string to = pickFrom(absent);
            ASSERT_NE(UsersIdxFile.Rename(from, to), 0) << from << " -> " << to;
            present[to] = present[from];
            present.erase(from);
            absent.erase(to);
            absent.insert(from);
        }
        for (const auto& [name, number] : present) {
            ASSERT_NE(UsersIdxFile.Find(name), 0) << "step " << step << ": " << name;
            ASSERT_EQ(UsersIdxFile.Record().UserNumber, number) << name;
        }
        for (const std::string& name : absent) ASSERT_EQ(UsersIdxFile.Find(name), 0) << name;
    }
    // Every entry lies in the crowded region, once; every other slot there is
    // 65 zero bytes.
    std::size_t occupied = 0;
    for (std::int32_t i = 0; i < 120; ++i) {
        const std::int32_t s = (65460 + i - 1) % 65521 + 1;
        const std::string slot = Slot(s);
        if (slot[0] != '\0') {
            ++occupied;
        } else {
            EXPECT_EQ(slot, std::string(SlotSize, '\0')) << s;
        }
    }
    EXPECT_EQ(occupied, present.size());
}

TEST_F(UserFiles, FindUserNumberAsksTheUserIndexFirstThenTheAliasIndex) {
    MakeIndex("USERS.IDX");
    MakeIndex("ALIAS.IDX");
    PutSlot(HomeSlot(NameHash("BOTH")), "BOTH", 7, "USERS.IDX");
    PutSlot(HomeSlot(NameHash("BOTH")), "BOTH", 8, "ALIAS.IDX");
    PutSlot(HomeSlot(NameHash("HANDLE")), "HANDLE", 9, "ALIAS.IDX");
    UsersIdxFile.Open(0);
    AliasIdxFile.Open(1);
    EXPECT_EQ(FindUserNumber("both"), 7);
    EXPECT_EQ(FindUserNumber("Handle"), 9);
    EXPECT_EQ(FindUserNumber("NOBODY"), 0xFFFF);
    char field[61];
    std::memset(field, 'Z', sizeof field);  // no NUL: read within the field
    EXPECT_EQ(FindUserNumber(field), 0xFFFF);
}

TEST_F(UserFiles, SpmRecordNumbers) {
    run::State.ConferenceCount = 10;
    EXPECT_EQ(SpmRecordNumber(2, 1), 11);
    EXPECT_EQ(SpmRecordNumber(1, 10), 10);
    EXPECT_EQ(SpmRecordNumber(65535, 10), 655350);
    // None of these names a counter of its own.
    EXPECT_EQ(SpmRecordNumber(0, 1), 0);
    EXPECT_EQ(SpmRecordNumber(1, 0), 0);
    EXPECT_EQ(SpmRecordNumber(1, 11), 0);  // would be user 2's conference 1
    run::State.ConferenceCount = 40000;
    EXPECT_EQ(SpmRecordNumber(65535, 1), 0);  // past 32 bits
}

class MessageCounters : public UserFiles {
protected:
    void SetUp() override {
        UserFiles::SetUp();
        run::State.ConferenceCount = 2;
        MakeIndex();
        MakeIndex("ALIAS.IDX");
        PutSlot(HomeSlot(NameHash("JANE")), "JANE", 2);
        PutSlot(HomeSlot(NameHash("GHOST")), "GHOST", 5);  // no counters of user 5
        // Users 1 and 2, conferences 1 and 2: records 1 to 4.
        std::string spm;
        for (int r = 1; r <= 4; ++r) spm += Counter(r, 3, 0xFF);
        WriteBytes(Spm(), spm);
        UsersIdxFile.Open(0);
        AliasIdxFile.Open(1);
        UsersSpmFile.Open();
    }

    std::string Spm() const { return Path("MWORK/USERS.SPM"); }

    // A counter record whose uninterpreted bytes name it.
    static std::string Counter(int record, int waiting, int flags) {
        std::string bytes = "spm" + std::to_string(record);
        bytes.resize(8, '-');
        bytes += Le16(waiting) + "xy" + std::string(1, static_cast<char>(flags));
        return bytes;
    }
};

TEST_F(MessageCounters, AddsWithinSixteenBitsAndNeverBelowZero) {
    struct Case {
        int Before;
        int Delta;
        int After;
    };
    const Case cases[] = {{3, -5, 0}, {3, 2, 5}, {32767, 1, -32768}, {0, -1, 0}, {-32768, 1, 0}};
    for (const Case& c : cases) {
        PatchBytes(Spm(), 3 * 13, Counter(4, c.Before, 0xFF));
        EXPECT_TRUE(AddMessagesWaiting("jane", 2, static_cast<std::int16_t>(c.Delta)));
        // Bits 2-7 of Flags cleared, every other byte as it was.
        EXPECT_EQ(ReadAt(Spm(), 3 * 13, 13), Counter(4, c.After, 0x03)) << c.Before << " + " << c.Delta;
    }
    EXPECT_EQ(ReadAt(Spm(), 0, 39), Counter(1, 3, 0xFF) + Counter(2, 3, 0xFF) + Counter(3, 3, 0xFF));
}

TEST_F(MessageCounters, SkipsWhatHasNoCounter) {
    const std::string before = ReadBytes(Spm());
    EXPECT_FALSE(AddMessagesWaiting("NOBODY", 1, 1));  // in no index
    EXPECT_FALSE(AddMessagesWaiting("GHOST", 1, 1));   // USERS.SPM too short
    EXPECT_FALSE(AddMessagesWaiting("JANE", 3, 1));    // no such conference
    EXPECT_FALSE(AddMessagesWaiting("JANE", 0, 1));
    EXPECT_TRUE(ReadBytes(Spm()) == before);
    EXPECT_EQ(recfile::KeepLock, 0);
}

TEST_F(MessageCounters, HoldsTheCounterLockedFromReadToWrite) {
    recfile::ShareInstalled = 1;
    static int locks = 0;
    static int unlocks = 0;
    locks = unlocks = 0;
    host::Calls().FcntlLock = [](int fd, int command, struct flock* lock) {
        if (lock->l_len == 13) ++(lock->l_type == F_UNLCK ? unlocks : locks);
        return ::fcntl(fd, command, lock);
    };
    EXPECT_TRUE(AddMessagesWaiting("JANE", 1, 1));
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(unlocks, 1);
    EXPECT_EQ(ReadAt(Spm(), 2 * 13, 13), Counter(3, 4, 0x03));
    EXPECT_TRUE(RangeIsFree(Spm(), 0, 4 * 13));
    EXPECT_EQ(recfile::KeepLock, 0);
    EXPECT_EQ(Waits(), 0);
}

TEST_F(MessageCounters, AllUsersOfUsersDatWithoutTheIndexes) {
    // Three user records; user 3 has no counters.
    WriteBytes(Path("MWORK/USERS.DAT"), std::string(3 * 1024, 'u'));
    UsersFile.Open();
    EXPECT_EQ(AddMessagesWaitingAll(2, 2), 2);
    EXPECT_EQ(ReadBytes(Spm()),
              Counter(1, 3, 0xFF) + Counter(2, 5, 0x03) + Counter(3, 3, 0xFF) + Counter(4, 5, 0x03));
    EXPECT_EQ(AddMessagesWaitingAll(3, 2), 0);
}

}  // namespace
}  // namespace bbsdatatest
