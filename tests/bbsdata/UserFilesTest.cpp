// The name hash, the name indexes (find, insert, rename), the user-number
// lookup and the per-conference message counters.
#include <map>
#include <random>
#include <set>

#include "BbsFixture.h"
#include "bbsdata/UserFiles.h"
#include "support/LockHolder.h"
#include "support/TestShare.h"

namespace bbsdatatest {
namespace {

using namespace bbsdata;

// A slot is 65 bytes: a 61-byte name field at offset 0 (60 characters and a NUL), the user number
// as two little-endian bytes at 61, and two more bytes at 63.
constexpr std::int64_t SlotSize = 65;
constexpr std::int64_t IndexBytes = 65521 * SlotSize;

// Names of four characters (no lower-case letters, so no two of them are the
// same name) whose hash is hash.
std::vector<std::string> NamesWithHash(std::int32_t hash, std::size_t count) {
    // With 36 characters in three places there are 36 * 36 * 36 = 46656 prefixes to try. Each one
    // leaves at most one last character that gives the wanted hash.
    static const std::string first = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<std::string> names;
    for (char a : first)
        for (char b : first)
            for (char c : first) {
                const std::string prefix{a, b, c};
                const std::int32_t h3 = NameHash(prefix);
                // Solves hash = (h3 * 256 + last) mod 65521 for the last character. C++ keeps the
                // sign of the dividend in %, so 65521 is added and the remainder taken again to
                // land in 0 to 65520. For the prefix ABC, h3 is 17938; with hash 5726 the first
                // remainder is -65453, and adding 65521 gives 68, the letter D.
                const std::int32_t last = ((hash - h3 * 256) % 65521 + 65521) % 65521;
                // A lower-case last character must go: NameHash folds it, so a computed 97 would
                // be hashed as 65 and the name would miss the wanted hash.
                if (last < 32 || last > 126 || (last >= 'a' && last <= 'z')) continue;
                names.push_back(prefix + static_cast<char>(last));
                if (names.size() == count) return names;
            }
    // The list is shorter than count when the prefixes run out, so callers that index into it
    // check its size first or ask for few names.
    return names;
}

// Builds a whole slot with every byte after the name zero. The replaced range is as long as the
// name, so the result keeps its 65 bytes; a name of up to 60 characters also keeps its terminating
// NUL.
std::string SlotImage(const std::string& name, int number) {
    std::string bytes(SlotSize, '\0');
    bytes.replace(0, name.size(), name);
    bytes.replace(61, 2, Le16(number));
    return bytes;
}

// Tests reach the same index file in two ways: raw, through MakeIndex, PutSlot and Slot, and
// through the index object once OpenIndex has run. Comparing the two shows both what a call
// returned and what it left on disk. The wrappers Find, Insert and Rename fail the test on a
// failed Status and turn Absent into slot 0.
class UserFiles : public BbsFixture {
protected:
    USERS_IDX index;
    USERSINDEX entry{};  // the entry of the last Find

    std::string Index(const char* file = "USERS.IDX") const { return Path(std::string("MWORK/") + file); }

    // An index of 65521 free slots (zero bytes), made at once.
    void MakeIndex(const char* file = "USERS.IDX") {
        // resize_file needs an existing file, so an empty one is written first. The growth reads
        // as zeros, and a first byte of zero marks a slot as free.
        WriteBytes(Index(file), "");
        std::filesystem::resize_file(Index(file), IndexBytes);
    }

    // Puts an entry into slot s without any probing, so a test can place a name where an insert
    // would not. Slots count from 1, hence the s - 1 in the offset: slot 2 starts at byte 65.
    void PutSlot(std::int32_t s, const std::string& name, int number, const char* file = "USERS.IDX") {
        PatchBytes(Index(file), (s - 1) * SlotSize, SlotImage(name, number));
    }

    std::string Slot(std::int32_t s, const char* file = "USERS.IDX") const {
        return ReadAt(Index(file), (s - 1) * SlotSize, SlotSize);
    }

    void OpenIndex() { ASSERT_TRUE(index.Open(testsupport::TestShare(), Data, IndexKind::Users).IsOk()); }

    // The slot of name, 0 when it is not found (Absent).
    std::int32_t Find(const std::string& name) {
        // Starting from -1 makes a forgotten output visible: if Find came back Absent without
        // setting the slot, -1 would count as nonzero and the comparison with IsOk below would
        // fail.
        std::int32_t slot = -1;
        const Status found = index.Find(name, &slot, &entry);
        EXPECT_FALSE(found.IsFailed()) << found.Text();
        EXPECT_EQ(found.IsOk(), slot != 0) << name;
        return slot;
    }
    // The slot written, 0 when the insert was refused (Absent).
    std::int32_t Insert(const std::string& name, std::uint16_t number) {
        std::int32_t slot = -1;
        const Status inserted = index.Insert(name, number, &slot);
        EXPECT_FALSE(inserted.IsFailed()) << inserted.Text();
        EXPECT_EQ(inserted.IsOk(), slot != 0) << name;
        return slot;
    }
    // Returns the slot that now holds the new name, or 0 when from is not in the index.
    std::int32_t Rename(const std::string& from, const std::string& to) {
        std::int32_t slot = -1;
        const Status renamed = index.Rename(from, to, &slot);
        EXPECT_FALSE(renamed.IsFailed()) << renamed.Text();
        EXPECT_EQ(renamed.IsOk(), slot != 0) << from << " -> " << to;
        return slot;
    }
};

TEST(NameHashTest, Values) {
    struct Case {
        std::string Name;
        std::int32_t Hash;
    };
    // The literal for 0xFF followed by A is written in two pieces because a hex escape would
    // otherwise swallow the A as another digit. Its value follows from counting 0xFF as -1: -1 *
    // 256 + 65 = -191. The length 5 given for the last string keeps its embedded NUL from ending
    // it early.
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
    // A slot is the hash plus 1, and a negative hash first gets 65521 added: -257 becomes 65264
    // and so slot 65265, while -65520 becomes 1 and so slot 2.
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
    OpenIndex();
    EXPECT_EQ(Find("john doe"), home);
    EXPECT_EQ(entry.UserNumber, 12);
    EXPECT_EQ(Find("John Doe"), home);

    // Bytes from 0x80 on are not folded: an entry whose name differs only
    // there is passed over even at the looked-for name's home slot.
    const std::int32_t umlaut = HomeSlot(NameHash("M\x9ALLER"));
    // The two names differ in one byte and so in their hashes. The entry is planted at the home
    // slot of the name looked for, not its own, so only the comparison of names can reject it.
    PutSlot(umlaut, "M\x81LLER", 5);
    EXPECT_EQ(Find("M\x9ALLER"), 0);
    EXPECT_EQ(Find("m\x9aller"), 0);
    const std::int32_t exact = Insert("M\x9ALLER", 6);
    // The planted entry occupies the home slot, so the insert takes the next one.
    EXPECT_EQ(exact, umlaut + 1);
    EXPECT_EQ(Find("m\x9aller"), exact);
}

TEST_F(UserFiles, CollisionsAreProbedForwardAndAFreeSlotEndsTheSearch) {
    MakeIndex();
    const std::vector<std::string> names = NamesWithHash(1000, 3);
    ASSERT_EQ(names.size(), 3u);
    OpenIndex();
    // Hash 1000 gives home slot 1001 to all three names, so each insert goes one slot further than
    // the last.
    EXPECT_EQ(Insert(names[0], 1), 1001);
    EXPECT_EQ(Insert(names[1], 2), 1002);
    EXPECT_EQ(Insert(names[2], 3), 1003);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Find(names[i]), 1001 + i) << names[i];
        EXPECT_EQ(entry.UserNumber, i + 1);
    }
    // The name is still stored at 1003, but a free slot at 1002 ends the
    // search before it.
    PatchBytes(Index(), (1002 - 1) * SlotSize, std::string(SlotSize, '\0'));
    EXPECT_EQ(Find(names[2]), 0);
    EXPECT_EQ(entry.Name[0], '\0');  // the free slot that ended it
}

TEST_F(UserFiles, TheProbeWrapsFromTheLastSlotToTheFirst) {
    MakeIndex();
    const std::vector<std::string> names = NamesWithHash(65520, 3);
    ASSERT_EQ(names.size(), 3u);
    OpenIndex();
    // Hash 65520 has the last slot, 65521, as its home. The next two names go on to slots 1 and 2,
    // and the unchanged file size at the end shows that nothing was written past the last slot.
    EXPECT_EQ(Insert(names[0], 1), 65521);
    EXPECT_EQ(Insert(names[1], 2), 1);
    EXPECT_EQ(Insert(names[2], 3), 2);
    EXPECT_EQ(Find(names[1]), 1);
    EXPECT_EQ(Find(names[2]), 2);
    EXPECT_EQ(std::filesystem::file_size(Index()), static_cast<std::uintmax_t>(IndexBytes));
}

TEST_F(UserFiles, InsertWritesTheNameAndKeepsTheRestOfTheFreeSlot) {
    MakeIndex();
    const std::int32_t home = HomeSlot(NameHash("AB"));
    // A free slot (first byte 0) with old bytes behind.
    std::string old = std::string(1, '\0') + std::string(64, 'x');
    PatchBytes(Index(), (home - 1) * SlotSize, old);
    OpenIndex();
    EXPECT_EQ(Insert("AB", 0x1234), home);
    // Two letters, the NUL the insert adds, 58 old bytes, the number low byte first and two zero
    // bytes make up the 65. Old bytes survive only between the NUL and offset 61.
    EXPECT_EQ(Slot(home), std::string("AB") + '\0' + std::string(58, 'x') + "\x34\x12" + Le16(0));
}

TEST_F(UserFiles, ASecondInsertOfTheSameNameIsNeverFoundWhileTheFirstIsThere) {
    MakeIndex();
    OpenIndex();
    const std::int32_t first = Insert("ABC", 1);
    // Insert does not look for an existing entry. Both spellings hash to 17938, so the second goes
    // to the slot after 17939, and Find stops at the first match. A caller that wants unique names
    // has to call Find before it inserts.
    const std::int32_t second = Insert("abc", 2);
    EXPECT_EQ(first, 17939);
    EXPECT_EQ(second, 17940);
    EXPECT_EQ(Find("ABC"), first);
    EXPECT_EQ(entry.UserNumber, 1);
}

TEST_F(UserFiles, NamesLongerThanTheFieldAreCutToSixtyCharacters) {
    MakeIndex();
    const std::string longName = std::string(59, 'N') + "XYZ";  // 62 characters
    const std::string cut = longName.substr(0, 60);
    OpenIndex();
    const std::int32_t slot = Insert(longName, 9);
    // The hash is taken from the name after the cut, 59 times N and one X. Hashing all 62
    // characters would put the entry where a search for the stored name does not begin.
    EXPECT_EQ(slot, HomeSlot(NameHash(cut)));
    EXPECT_EQ(Slot(slot), SlotImage(cut, 9));
    EXPECT_EQ(Find(longName), slot);
    EXPECT_EQ(Find(cut), slot);

    const std::string other = std::string(70, 'R');
    const std::int32_t renamed = Rename(longName, other);
    // Rename cuts the new name by the same rule and carries the user number 9 over to the new
    // slot.
    EXPECT_EQ(Slot(renamed), SlotImage(std::string(60, 'R'), 9));
    EXPECT_EQ(Find(other), renamed);
}

TEST_F(UserFiles, AnUnterminatedStoredNameMatchesNothing) {
    MakeIndex();
    const std::string sixty(60, 'A');
    const std::int32_t home = HomeSlot(NameHash(sixty));
    // All 65 bytes are the letter A, so the name field holds no NUL. The first 60 characters agree
    // with the name looked for, and only the missing terminator keeps them from matching.
    PatchBytes(Index(), (home - 1) * SlotSize, std::string(SlotSize, 'A'));
    OpenIndex();
    EXPECT_EQ(Find(sixty), 0);
    EXPECT_EQ(Find(std::string(61, 'A')), 0);
}

TEST_F(UserFiles, NegativeHashesProbeInsideTheIndex) {
    MakeIndex();
    OpenIndex();
    EXPECT_EQ(Insert("\xFF", 4), 65521);
    EXPECT_EQ(Insert("\xFF\xFF", 5), 65265);
    EXPECT_EQ(Find("\xFF"), 65521);
    EXPECT_EQ(Find("\xFF\xFF"), 65265);
    // The new name hashes to -191, which gives slot 65331.
    EXPECT_EQ(Rename("\xFF", "\xFF" "A"), HomeSlot(-191));
    EXPECT_EQ(Find("\xFF"), 0);
    EXPECT_EQ(std::filesystem::file_size(Index()), static_cast<std::uintmax_t>(IndexBytes));
}

TEST_F(UserFiles, AFullIndexFindsNoAbsentNameAndRefusesAnInsert) {
    std::string full(static_cast<std::size_t>(IndexBytes), '\0');
    // Each slot gets the one-character name #, so no free slot is left to end a search. Find and
    // Insert for an absent name must stop by themselves after one round of the index.
    for (std::int64_t s = 0; s < 65521; ++s) full[static_cast<std::size_t>(s * SlotSize)] = '#';
    WriteBytes(Index(), full);
    OpenIndex();
    EXPECT_EQ(Find("ABSENT"), 0);
    EXPECT_EQ(Insert("ABSENT", 1), 0);
    // The character # has code 35, so its home is slot 36 and the search succeeds at the first
    // slot it reads.
    EXPECT_EQ(Find("#"), 36);
    // Compared inside EXPECT_TRUE, a mismatch reports only false instead of printing two strings
    // of over four million bytes.
    EXPECT_TRUE(ReadBytes(Index()) == full);

    // A rename frees a slot first, so it goes in.
    const std::int32_t slot = Rename("#", "ABSENT");
    EXPECT_NE(slot, 0);
    EXPECT_EQ(Find("ABSENT"), slot);
}

TEST_F(UserFiles, AShortIndexFileReadsAsFreeSlotsPastItsEnd) {
    WriteBytes(Index(), "");
    OpenIndex();
    EXPECT_EQ(Find("A"), 0);
    EXPECT_EQ(std::filesystem::file_size(Index()), 0u);
    // The insert writes out the free slots before its own, leaving no hole.
    EXPECT_EQ(Insert("A", 3), 66);
    EXPECT_EQ(std::filesystem::file_size(Index()), static_cast<std::uintmax_t>(66 * SlotSize));
    EXPECT_EQ(ReadBytes(Index()).substr(0, 65 * SlotSize), std::string(65 * SlotSize, '\0'));
    EXPECT_EQ(Find("a"), 66);
    // B belongs in slot 67, just past the new end of the file, and reads as free.
    EXPECT_EQ(Find("B"), 0);
}

TEST_F(UserFiles, RenameOfAnAbsentNameWritesNothing) {
    MakeIndex();
    OpenIndex();
    Insert("JANE", 2);
    const std::string before = ReadBytes(Index());
    EXPECT_EQ(Rename("JOHN", "JACK"), 0);
    EXPECT_TRUE(ReadBytes(Index()) == before);
}

TEST_F(UserFiles, RenameMovesBackTheEntriesTheHoleWouldCutOff) {
    MakeIndex();
    const std::vector<std::string> at1000 = NamesWithHash(999, 3);  // home 1000
    const std::vector<std::string> at1001 = NamesWithHash(1000, 1);  // home 1001
    const std::vector<std::string> at1004 = NamesWithHash(1003, 1);  // home 1004
    OpenIndex();
    EXPECT_EQ(Insert(at1000[0], 1), 1000);
    EXPECT_EQ(Insert(at1000[1], 2), 1001);
    EXPECT_EQ(Insert(at1001[0], 3), 1002);
    EXPECT_EQ(Insert(at1000[2], 4), 1003);
    EXPECT_EQ(Insert(at1004[0], 5), 1004);

    // Removing the first name leaves a hole at 1000, where a search for the others with that home
    // would end. The entries at 1001, 1002 and 1003 each have a home at or before the hole as it
    // stands by then, so each moves back one slot and the hole ends up at 1003. The entry at 1004
    // is at its own home and would be lost to searches if it moved back.
    const std::int32_t slot = Rename(at1000[0], "ELSEWHERE");
    EXPECT_EQ(slot, HomeSlot(NameHash("ELSEWHERE")));
    EXPECT_EQ(Slot(1000), SlotImage(at1000[1], 2));
    EXPECT_EQ(Slot(1001), SlotImage(at1001[0], 3));
    EXPECT_EQ(Slot(1002), SlotImage(at1000[2], 4));
    EXPECT_EQ(Slot(1003), std::string(SlotSize, '\0'));
    EXPECT_EQ(Slot(1004), SlotImage(at1004[0], 5));  // its home lies after the hole: it stays
    EXPECT_EQ(Find("ELSEWHERE"), slot);
    // The user number travels with the renamed entry.
    EXPECT_EQ(entry.UserNumber, 1);
}

// Random inserts and renames on one index whose names crowd around the wrap
// from slot 65521 to slot 1: after every step each present name is found
// with its number, each absent one is not, and the free slots are zero.
TEST_F(UserFiles, RandomInsertsAndRenamesKeepEveryNameReachable) {
    MakeIndex();
    std::vector<std::string> pool;
    // These hashes have the home slots 65517 to 65521 and 1 to 3. Six names for each of eight
    // neighbouring homes force long probe runs across the wrap.
    for (std::int32_t hash : {65516, 65517, 65518, 65519, 65520, 0, 1, 2}) {
        for (const std::string& name : NamesWithHash(hash, 6)) pool.push_back(name);
    }
    ASSERT_EQ(pool.size(), 48u);
    // A fixed seed repeats the same sequence of steps in each run, so a failing step number can be
    // reproduced.
    std::mt19937 random(20260101);
    std::map<std::string, int> present;
    std::set<std::string> absent(pool.begin(), pool.end());
    // Returns a copy, so the picked name outlives its removal from the container. The container
    // must not be empty, since its size is the divisor: present is checked for that before a
    // rename, and absent keeps at least 8 of the 48 names because inserts stop at 40.
    auto pickFrom = [&random](const auto& set) {
        auto it = set.begin();
        std::advance(it, random() % set.size());
        return *it;
    };
    OpenIndex();
    int nextNumber = 1;
    for (int step = 0; step < 400; ++step) {
        // The first step has to insert, as there is nothing to rename yet. Renames leave the count
        // alone, so it only grows, and from 40 names on each step is a rename.
        const bool insert = present.empty() || (present.size() < 40 && random() % 2 == 0);
        if (insert) {
            const std::string name = pickFrom(absent);
            ASSERT_NE(Insert(name, static_cast<std::uint16_t>(nextNumber)), 0);
            present[name] = nextNumber++;
            absent.erase(name);
        } else {
            const std::string from = pickFrom(present).first;
            const std::string to = pickFrom(absent);
            ASSERT_NE(Rename(from, to), 0) << from << " -> " << to;
            present[to] = present[from];
            present.erase(from);
            absent.erase(to);
            // The old name goes back among the absent ones, so it is checked as not found from
            // here on and can be picked again later.
            absent.insert(from);
        }
        for (const auto& [name, number] : present) {
            ASSERT_NE(Find(name), 0) << "step " << step << ": " << name;
            ASSERT_EQ(entry.UserNumber, number) << name;
        }
        for (const std::string& name : absent) ASSERT_EQ(Find(name), 0) << name;
    }
    // Every entry lies in the crowded region, once; every other slot there is
    // 65 zero bytes.
    std::size_t occupied = 0;
    for (std::int32_t i = 0; i < 120; ++i) {
        // Walks slots 65460 to 65521 and then 1 to 58: i = 61 gives 65521 and i = 62 gives 1. That
        // is wide enough, as 40 entries in one run from slot 3 would end at slot 42.
        const std::int32_t s = (65460 + i - 1) % 65521 + 1;
        const std::string slot = Slot(s);
        if (slot[0] != '\0') {
            ++occupied;
        } else {
            EXPECT_EQ(slot, std::string(SlotSize, '\0')) << s;
        }
    }
    // A larger count would mean that a rename left a second copy behind, which Find alone cannot
    // show because it stops at the first match.
    EXPECT_EQ(occupied, present.size());
}

TEST_F(UserFiles, AnIndexThatCannotBeReadFailsWithTheFileNamed) {
    MakeIndex();
    OpenIndex();
    // Set after OpenIndex, so the open has succeeded and the failure strikes the first read of a
    // slot.
    testsupport::FailPReadOf("USERS.IDX", EIO);
    std::int32_t slot = -1;
    const Status found = index.Find("JANE", &slot, &entry);
    ASSERT_TRUE(found.IsFailed());
    EXPECT_EQ(found.Message(), "Unable to read: C:\\BBS\\MWORK\\USERS.IDX");
    EXPECT_EQ(found.Error(), EIO);
    // A failure also sets the slot to 0, so the -1 from before the call does not remain.
    EXPECT_EQ(slot, 0);
    EXPECT_TRUE(index.Insert("JANE", 1, &slot).IsFailed());
    EXPECT_EQ(slot, 0);
    EXPECT_TRUE(index.Rename("JANE", "JOAN", &slot).IsFailed());
}

TEST_F(UserFiles, AClosedIndexFindsNothingAndTakesNothing) {
    MakeIndex();
    std::int32_t slot = -1;
    // Without an Open the calls report Absent, not a failure, and the file stays as it was.
    EXPECT_TRUE(index.Find("JANE", &slot, &entry).IsAbsent());
    EXPECT_TRUE(index.Insert("JANE", 1, &slot).IsAbsent());
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(ReadBytes(Index()), std::string(static_cast<std::size_t>(IndexBytes), '\0'));
}

class UserBaseFiles : public UserFiles {
protected:
    UserBase base;
    void OpenBase() { ASSERT_TRUE(base.Open(testsupport::TestShare(), Data).IsOk()); }
    // Gives 0xFFFF for a name in neither index, so a test must not use that number for a user it
    // expects to find.
    std::uint16_t UserOf(const std::string& name) {
        std::uint16_t user = 0;
        const Status found = FindUserNumber(base, name, &user);
        EXPECT_FALSE(found.IsFailed()) << found.Text();
        return found.IsOk() ? user : 0xFFFF;
    }
};

TEST_F(UserBaseFiles, FindUserNumberAsksTheUserIndexFirstThenTheAliasIndex) {
    MakeIndex("USERS.IDX");
    MakeIndex("ALIAS.IDX");
    // The same name gets different numbers in the two files, so the answer 7 shows which index was
    // asked first.
    PutSlot(HomeSlot(NameHash("BOTH")), "BOTH", 7, "USERS.IDX");
    PutSlot(HomeSlot(NameHash("BOTH")), "BOTH", 8, "ALIAS.IDX");
    PutSlot(HomeSlot(NameHash("HANDLE")), "HANDLE", 9, "ALIAS.IDX");
    OpenBase();
    EXPECT_EQ(UserOf("both"), 7);
    EXPECT_EQ(UserOf("Handle"), 9);
    EXPECT_EQ(UserOf("NOBODY"), 0xFFFF);
    EXPECT_EQ(UserOf(std::string(61, 'Z')), 0xFFFF);
}

TEST_F(UserBaseFiles, FindUserNumberStopsAtAnIndexThatCannotBeRead) {
    MakeIndex("USERS.IDX");
    MakeIndex("ALIAS.IDX");
    // The name is in the alias index, so treating the read failure as not found would go on to it
    // and return user 9 with success.
    PutSlot(HomeSlot(NameHash("HANDLE")), "HANDLE", 9, "ALIAS.IDX");
    OpenBase();
    testsupport::FailPReadOf("USERS.IDX", EIO);
    std::uint16_t user = 0;
    const Status found = FindUserNumber(base, "HANDLE", &user);
    EXPECT_TRUE(found.IsFailed()) << "a failure is not taken for a name that is not there";
    EXPECT_EQ(found.Message(), "Unable to read: C:\\BBS\\MWORK\\USERS.IDX");
}

TEST(SpmRecordNumberTest, NamesEachUsersOwnCounters) {
    struct Case {
        std::int32_t User;
        std::int32_t Conference;
        std::int32_t Conferences;
        std::int32_t Record;  // 0: none
    };
    // The record is (user - 1) * conferences + conference: user 2, conference 1 of 10 gives 1 * 10
    // + 1 = 11. At 40000 conferences, user 53687 reaches 2147480000, still below the 32-bit limit
    // of 2147483647; user 53688 would need 2147520000 and gets 0.
    const Case cases[] = {
        {2, 1, 10, 11},
        {1, 10, 10, 10},
        {1, 1, 10, 1},
        {65535, 10, 10, 655350},
        // None of these names a counter of its own.
        {0, 1, 10, 0},
        {-1, 1, 10, 0},
        {1, 0, 10, 0},
        {1, 11, 10, 0},  // would be user 2's conference 1
        {1, 1, 0, 0},    // no conferences at all
        {65535, 1, 40000, 0},               // past 32 bits
        {53687, 40000, 40000, 2147480000},  // the last within them
        {53688, 40000, 40000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpmRecordNumber(c.User, c.Conference, c.Conferences), c.Record)
            << c.User << ", " << c.Conference << " of " << c.Conferences;
}

class MessageCounters : public UserBaseFiles {
protected:
    // With two conferences user 2 owns records 3 and 4, the ones the tests below change.
    static constexpr std::int32_t Conferences = 2;

    void SetUp() override {
        UserBaseFiles::SetUp();
        MakeIndex();
        MakeIndex("ALIAS.IDX");
        PutSlot(HomeSlot(NameHash("JANE")), "JANE", 2);
        PutSlot(HomeSlot(NameHash("GHOST")), "GHOST", 5);  // no counters of user 5
        // Users 1 and 2, conferences 1 and 2: records 1 to 4.
        std::string spm;
        // GHOST, user 5, would need record 9 for conference 1, well past the four records written
        // here.
        for (int r = 1; r <= 4; ++r) spm += Counter(r, 3, 0xFF);
        WriteBytes(Spm(), spm);
        OpenBase();
    }

    std::string Spm() const { return Path("MWORK/USERS.SPM"); }

    // A counter record whose uninterpreted bytes name it.
    static std::string Counter(int record, int waiting, int flags) {
        // Lays out 13 bytes: eight that name the record, the count at offset 8, two filler bytes
        // at 10 and the flags at 12. The offsets 13 * n and + 8 in the tests rest on this.
        std::string bytes = "spm" + std::to_string(record);
        bytes.resize(8, '-');
        bytes += Le16(waiting) + "xy" + std::string(1, static_cast<char>(flags));
        return bytes;
    }

    Status Add(const std::string& name, std::int16_t conference, std::int16_t delta) {
        return AddMessagesWaiting(base, Conferences, name, conference, delta);
    }
};

TEST_F(MessageCounters, AddsWithinSixteenBitsAndNeverBelowZero) {
    struct Case {
        int Before;
        int Delta;
        int After;
    };
    // The floor at zero applies to the full sum, before it is cut to 16 bits: 32767 + 1 is
    // positive and is stored as -32768, while -32768 + 1 is below zero and becomes 0. A negative
    // start alone is no reason for 0, as -2 + 5 gives 3.
    const Case cases[] = {{3, -5, 0}, {3, 2, 5}, {32767, 1, -32768}, {0, -1, 0}, {-32768, 1, 0}, {-2, 5, 3}};
    for (const Case& c : cases) {
        // User 2, conference 2 is record 4, which starts at byte 3 * 13 = 39.
        PatchBytes(Spm(), 3 * 13, Counter(4, c.Before, 0xFF));
        EXPECT_TRUE(Add("jane", 2, static_cast<std::int16_t>(c.Delta)).IsOk());
        // Bits 2-7 of Flags cleared, every other byte as it was.
        EXPECT_EQ(ReadAt(Spm(), 3 * 13, 13), Counter(4, c.After, 0x03)) << c.Before << " + " << c.Delta;
    }
    EXPECT_EQ(ReadAt(Spm(), 0, 39), Counter(1, 3, 0xFF) + Counter(2, 3, 0xFF) + Counter(3, 3, 0xFF));
}

TEST_F(MessageCounters, SkipsWhatHasNoCounter) {
    ASSERT_TRUE(LocksWork());
    OpenBase();  // anew: a stream keeps the locking it was opened with
    const std::string before = ReadBytes(Spm());
    EXPECT_TRUE(Add("NOBODY", 1, 1).IsAbsent());  // in no index
    EXPECT_TRUE(Add("GHOST", 1, 1).IsAbsent());   // USERS.SPM too short
    EXPECT_TRUE(Add("JANE", 3, 1).IsAbsent());    // no such conference
    // Taken through the record formula, conference 0 of user 2 would give record 2, which belongs
    // to user 1.
    EXPECT_TRUE(Add("JANE", 0, 1).IsAbsent());
    EXPECT_TRUE(ReadBytes(Spm()) == before);
    // No lock may stay behind on the calls that end early.
    EXPECT_TRUE(RangeIsFree(Spm(), 0, 100));
}

TEST_F(MessageCounters, HoldsTheCounterLockedFromReadToWrite) {
    ASSERT_TRUE(LocksWork());
    OpenBase();  // anew: a stream keeps the locking it was opened with
    static int locks = 0;
    static int unlocks = 0;
    // Statics keep their values when the test is repeated in one process, so they are cleared
    // here. They are statics because the hook below captures nothing.
    locks = unlocks = 0;
    host::Calls().FcntlLock = [](int fd, int command, struct flock* lock) {
        // Only requests for exactly one 13-byte record count, and F_OFD_GETLK is left out because
        // it asks about a lock without taking one.
        if (lock->l_len == 13 && command != F_OFD_GETLK) ++(lock->l_type == F_UNLCK ? unlocks : locks);
        return ::fcntl(fd, command, lock);
    };
    EXPECT_TRUE(Add("JANE", 1, 1).IsOk());
    // One lock and one unlock mean that the record was held once over both the read and the write;
    // separate locks for each would count two.
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(unlocks, 1);
    EXPECT_EQ(ReadAt(Spm(), 2 * 13, 13), Counter(3, 4, 0x03));
    EXPECT_TRUE(RangeIsFree(Spm(), 0, 4 * 13));
    EXPECT_EQ(Waits(), 0);
}

// A node raises the same counter at the same moment: it holds the record,
// writes its sum and lets go while this program waits; the sum here is
// taken from the node's, so neither raise is lost.
testsupport::LockHolder* gNode = nullptr;
void NodeRaisesTheCounterAndLetsGo(unsigned) {
    // Acts on the first sleep only; once gNode is cleared, later sleeps do nothing.
    if (gNode == nullptr) return;
    // The write has to come before the release. The other way round, the waiting program could
    // read the old count before the 10 arrives. Byte 2 * 13 + 8 = 34 is the count in record 3.
    ASSERT_EQ(::pwrite(gNode->Handle(), Le16(10).data(), 2, 2 * 13 + 8), 2);
    gNode->Release();
    gNode = nullptr;
}

TEST_F(MessageCounters, ARaiseByAnotherNodeMeanwhileIsNotLost) {
    ASSERT_TRUE(LocksWork());
    OpenBase();  // anew: a stream keeps the locking it was opened with
    testsupport::LockHolder node(testsupport::LockHolder::Kind::SameProcess, Spm(), 2 * 13, 13);
    ASSERT_TRUE(node.Held());
    gNode = &node;
    host::Calls().SleepMs = NodeRaisesTheCounterAndLetsGo;
    EXPECT_TRUE(Add("JANE", 1, 1).IsOk());
    EXPECT_EQ(gNode, nullptr) << "the node's hold was waited for";
    // 10 from the node plus 1. Had the count been read before the wait, the result would be 3 + 1
    // = 4 and the node's raise would be lost.
    EXPECT_EQ(Le16At(ReadBytes(Spm()), 2 * 13 + 8), 11);
}

TEST_F(MessageCounters, AllUsersOfUsersDatWithoutTheIndexes) {
    // Three user records; user 3 has no counters.
    WriteBytes(Path("MWORK/USERS.DAT"), std::string(3 * 1024, 'u'));
    std::int32_t changed = -1;
    ASSERT_TRUE(AddMessagesWaitingAll(base, Conferences, 2, 2, &changed).IsOk());
    // Users 1 and 2 are raised in conference 2, records 2 and 4. User 3 would need record 6, which
    // the file lacks; that user is passed over and not counted, and the call still succeeds.
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(ReadBytes(Spm()),
              Counter(1, 3, 0xFF) + Counter(2, 5, 0x03) + Counter(3, 3, 0xFF) + Counter(4, 5, 0x03));
    ASSERT_TRUE(AddMessagesWaitingAll(base, Conferences, 3, 2, &changed).IsOk());
    EXPECT_EQ(changed, 0) << "no conference 3";
}

TEST_F(MessageCounters, AllUsersStopsAtACounterThatCannotBeWritten) {
    WriteBytes(Path("MWORK/USERS.DAT"), std::string(2 * 1024, 'u'));
    const std::string before = ReadBytes(Spm());
    testsupport::FailPWriteOf("USERS.SPM", ENOSPC);
    std::int32_t changed = -1;
    const Status added = AddMessagesWaitingAll(base, Conferences, 1, 1, &changed);
    ASSERT_TRUE(added.IsFailed());
    EXPECT_EQ(added.Message(), "Unable to write: C:\\BBS\\MWORK\\USERS.SPM");
    EXPECT_EQ(added.Error(), ENOSPC);
    // The count covers only counters really written, and the failure at user 1 is the first write
    // tried.
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(ReadBytes(Spm()) == before);
}

}  // namespace
}  // namespace bbsdatatest
