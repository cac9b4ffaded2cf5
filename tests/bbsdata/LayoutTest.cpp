// The record layouts: fields at the offsets of the BBS's files, uninterpreted
// bytes carried through a file unchanged, string fields read within bounds,
// and the write rules of each record.
#include <memory>
#include <random>

#include "BbsFixture.h"
#include "bbsdata/MessageFiles.h"
#include "bbsdata/OnlineFiles.h"
#include "bbsdata/SystemFiles.h"
#include "bbsdata/UserFiles.h"
#include "support/TestShare.h"

namespace bbsdatatest {
namespace {

using namespace bbsdata;

// A record image of size zero bytes with the given pieces at their offsets.
std::string Image(std::size_t size, std::initializer_list<std::pair<std::size_t, std::string>> pieces) {
    std::string bytes(size, '\0');
    // A piece that ran past the end would lengthen the string, and the comparison with the record
    // would then fail by size. A piece that contains a NUL has to come as a std::string of known
    // length, since a plain literal ends at its first NUL.
    for (const auto& [offset, piece] : pieces) bytes.replace(offset, piece.size(), piece);
    return bytes;
}

std::string Z(const char* text) { return std::string(text) + '\0'; }

TEST(Layout, UserRecordFieldsAtTheirOffsets) {
    USERSDATA user;
    // The comparison covers the whole record, so the bytes no field is set in must be zero too. A
    // field at a wrong offset then shows twice, as a missing value and as a stray one.
    std::memset(&user, 0, sizeof user);
    SetString(user.Name, "JOHN DOE");
    SetString(user.City, "Springfield");
    SetString(user.State, "IL");
    SetString(user.Birthday, "12/24/61");
    SetString(user.ExpirationDate, "01/01/27");
    // Negative and many-byte values show width and byte order together: -2 in 16 bits is FE FF,
    // and 0x01020304 is stored as 04 03 02 01, lowest byte first.
    user.SecurityLevel = -2;
    user.MessagesPosted = 0x01020304u;
    user.Flags[0] = 0x81;
    user.Flags[9] = 0x40;
    // The last byte of the record: the reserved bytes begin at 468, and 468 + 555 is 1023. Setting
    // the end of the tail proves its start and its length at once.
    user.Reserved[555] = 0x7F;
    EXPECT_EQ(BytesOf(user), Image(1024, {{0, Z("JOHN DOE")},
                                          {220, Z("Springfield")},
                                          {251, Z("IL")},
                                          {355, Z("12/24/61")},
                                          {382, Z("01/01/27")},
                                          {408, "\xFE\xFF"},
                                          {448, "\x04\x03\x02\x01"},
                                          {458, "\x81"},
                                          {467, "\x40"},
                                          {1023, "\x7F"}}));
}

TEST(Layout, IndexAndCounterRecords) {
    USERSINDEX slot;
    std::memset(&slot, 0, sizeof slot);
    SetString(slot.Name, "ABC");
    slot.UserNumber = 0xFFFE;
    slot.Reserved = 0x0102;
    EXPECT_EQ(BytesOf(slot), Image(65, {{0, Z("ABC")}, {61, "\xFE\xFF"}, {63, "\x02\x01"}}));

    USERSSUPMESSAGES counter;
    std::memset(&counter, 0, sizeof counter);
    // The lowest 16-bit value is stored as 00 80. Its first byte is NUL, which is why the expected
    // piece below is given with its length of 2.
    counter.MessagesWaiting = -32768;
    counter.Flags = 0xA5;
    EXPECT_EQ(BytesOf(counter), Image(13, {{8, std::string("\x00\x80", 2)}, {12, "\xA5"}}));
}

TEST(Layout, ConferenceAndHeaderRecords) {
    MCONFDATA conference;
    std::memset(&conference, 0, sizeof conference);
    conference.HighMessageNumber = 0xAABBCCDDu;
    conference.Flags[0] = 0x01;
    conference.Reserved[0] = 0x11;
    EXPECT_EQ(BytesOf(conference), Image(1024, {{47, "\xDD\xCC\xBB\xAA"}, {53, "\x01"}, {63, "\x11"}}));

    MHDRDATA header;
    std::memset(&header, 0, sizeof header);
    SetString(header.From, "Sysop");
    SetString(header.To, "Jane");
    SetString(header.Subject, "Hi");
    SetString(header.DateTime, "12/22/26 10:30");
    header.TextOffset = 0x11223344u;
    header.TextLength = 11;
    // Message numbers are signed and four bytes wide here, so -2 fills 303 to 306 with FE FF FF
    // FF.
    header.MessageNumber = -2;
    header.FromHash = 0x01020304;
    // Does not fit a signed 16-bit field; as 32 bits it is F0 FF 00 00, so the two upper bytes at
    // 317 and 318 have to be zero.
    header.ToHash = 65520;
    header.Flags[0] = 0x05;
    header.Reserved[694] = 0x22;
    EXPECT_EQ(BytesOf(header), Image(1024, {{0, Z("Sysop")},
                                            {61, Z("Jane")},
                                            {122, Z("Hi")},
                                            {264, Z("12/22/26 10:30")},
                                            {295, "\x44\x33\x22\x11"},
                                            {299, Le32(11)},
                                            {303, "\xFE\xFF\xFF\xFF"},
                                            {311, "\x04\x03\x02\x01"},
                                            {315, Le32(65520)},
                                            {319, "\x05"},
                                            {1023, "\x22"}}));
}

TEST(Layout, SystemRecords) {
    SYSDAT2DATA sysdat2;
    std::memset(&sysdat2, 0, sizeof sysdat2);
    SetString(sysdat2.DataPath, "C:\\BBS\\");
    sysdat2.Reserved[0] = 0x33;
    EXPECT_EQ(BytesOf(sysdat2), Image(256, {{0, Z("C:\\BBS\\")}, {81, "\x33"}}));

    SYSDAT1DATA system;
    std::memset(&system, 0, sizeof system);
    SetString(system.BbsName, "Board");
    SetString(system.SysopName, "Joe");
    SetString(system.ArchiveExtension, "ARJ");
    SetString(system.VirusScanCommand, "SCAN %F");
    SetString(system.ArchiverCommands[0].AddCommand, "A1");
    // An entry is a pair of 81-byte commands, 162 bytes in all. Entry 6 starts at 284 + 6 * 162 =
    // 1256, and its second command 81 bytes later, at 1337.
    SetString(system.ArchiverCommands[6].ExtractCommand, "E7");
    system.NodeCount = 3;
    system.TotalMessages = 65535;
    // The elements are two bytes wide, so index 2 lies 4 bytes after 1433. In the same way index 5
    // of the node record's Unknown0161 lies at 161 + 10 = 171.
    system.Unknown1433[2] = 60;  // byte 1437
    system.Unknown1457 = 0x01020304;
    system.Flags[0] = 0x19;
    system.Reserved[2624] = 0x44;
    EXPECT_EQ(BytesOf(system), Image(4096, {{81, Z("Board")},
                                            {122, Z("Joe")},
                                            {183, Z("ARJ")},
                                            {203, Z("SCAN %F")},
                                            {284, Z("A1")},
                                            {284 + 6 * 162 + 81, Z("E7")},
                                            {1427, Le16(3)},
                                            {1431, "\xFF\xFF"},
                                            {1437, Le16(60)},
                                            {1457, "\x04\x03\x02\x01"},
                                            {1461, "\x19"},
                                            {4095, "\x44"}}));

    NODEDATA node;
    std::memset(&node, 0, sizeof node);
    SetString(node.ModemInitString, "ATZ");
    SetString(node.ErrorCorrectionString, "ARQ");
    SetString(node.ModemResetString, "R");
    SetString(node.ModemAnswerString, "A");
    SetString(node.ModemHangUpString, "H");
    SetString(node.ModemOffHookString, "O");
    node.NodeNumber = 7;
    node.Unknown0161[5] = 9;  // byte 171
    // Four bytes wide: 2400 is 0x0960, stored as 60 09 00 00 from 175 on, right up to the flags at
    // 179.
    node.BaudRate = 2400;
    node.Flags[0] = 0x20;
    node.Reserved[0] = 0x55;
    EXPECT_EQ(BytesOf(node), Image(4096, {{0, Z("ATZ")},
                                          {81, Z("ARQ")},
                                          {86, Z("R")},
                                          {102, Z("A")},
                                          {118, Z("H")},
                                          {134, Z("O")},
                                          {159, Le16(7)},
                                          {171, Le16(9)},
                                          {175, Le32(2400)},
                                          {179, "\x20"},
                                          {189, "\x55"}}));
}

TEST(Layout, WhosonRecord) {
    WHOSONDATA whoson;
    std::memset(&whoson, 0, sizeof whoson);
    whoson.RingBuffer[0] = 'A';
    // The buffer starts at 61, so its last byte is at 61 + 1023 = 1084. The head follows at 1089
    // and not at 1085; the four bytes between are left zero in this test.
    whoson.RingBuffer[1023] = 200;
    whoson.RingHead = 1023;
    whoson.RingTail = 0x0102;
    // The reserved bytes start at 1093, after the two-byte tail position at 1091, and 1093 + 3002
    // is 4095, the end of the record.
    whoson.Reserved[3002] = 0x66;
    EXPECT_EQ(BytesOf(whoson),
              Image(4096, {{61, "A"}, {1084, "\xC8"}, {1089, Le16(1023)}, {1091, "\x02\x01"}, {4095, "\x66"}}));
}

// Unterminated fields: each record sits at the very end of its allocation and
// holds no NUL at all, so a read past any field's end is caught by the
// address sanitizer or shows in the length.
TEST(Layout, UnterminatedStringsAreReadWithinTheirFields) {
    auto user = std::make_unique<USERSDATA>();
    std::memset(user.get(), 'A', sizeof *user);
    // The expected lengths are the full field sizes: Name runs from 0 to where City begins at 220,
    // and City the 31 bytes to State at 251. A longer result would mean that the next field was
    // read as well.
    EXPECT_EQ(GetString(user->Name).size(), 220u);
    EXPECT_EQ(GetString(user->City).size(), 31u);
    EXPECT_EQ(GetString(user->Birthday), "AAAAAAAAA");

    auto header = std::make_unique<MHDRDATA>();
    std::memset(header.get(), 'B', sizeof *header);
    // The hash gives no length to look at, so it is compared with the hash of exactly 61 letters,
    // the size of the field.
    EXPECT_EQ(NameHash(header->To), NameHash(std::string(61, 'B')));
    EXPECT_EQ(GetString(header->DateTime).size(), 15u);

    auto slot = std::make_unique<USERSINDEX>();
    std::memset(slot.get(), 'C', sizeof *slot);
    EXPECT_EQ(NameHash(slot->Name), NameHash(std::string(61, 'C')));

    auto system = std::make_unique<SYSDAT2DATA>();
    std::memset(system.get(), 'D', sizeof *system);
    EXPECT_EQ(GetString(system->DataPath).size(), 81u);
}

TEST(Layout, WriteRulesClearTheUnknownFlagBitsAndTheReservedTail) {
    USERSDATA user;
    // Starting from all ones, whatever a write rule clears shows as zero and whatever it must
    // leave alone stays FF.
    std::memset(&user, 0xFF, sizeof user);
    PrepareUserWrite(user);
    EXPECT_EQ(user.Flags[0], 0xFF);
    EXPECT_EQ(user.Flags[1], 0x03);  // bits 8 and 9 kept, 10-15 cleared
    for (int i = 2; i < 10; ++i) EXPECT_EQ(user.Flags[i], 0) << i;
    // The three parts of the user record are checked apart: 458 bytes before the flags stay
    // untouched, the 10 flag bytes keep their known bits, and the 556 after them become zero;
    // together they make 1024.
    EXPECT_EQ(BytesOf(user).substr(468), std::string(556, '\0'));
    EXPECT_EQ(BytesOf(user).substr(0, 458), std::string(458, '\xFF'));

    SYSDAT1DATA system;
    std::memset(&system, 0xFF, sizeof system);
    PrepareSysdat1Write(system);
    // 19 flag bits are kept here, 0 to 18: two whole bytes and the low three bits of the third,
    // which are 07. The other seven flag bytes are cleared.
    EXPECT_EQ(BytesOf(system).substr(1461, 10), std::string("\xFF\xFF\x07") + std::string(7, '\0'));
    EXPECT_EQ(BytesOf(system).substr(1471), std::string(2625, '\0'));
    EXPECT_EQ(BytesOf(system).substr(0, 1461), std::string(1461, '\xFF'));

    MCONFDATA conference;
    std::memset(&conference, 0xFF, sizeof conference);
    PrepareConferenceWrite(conference);
    // Only the first 8 flag bits survive in a conference record, and the same holds for the
    // message header below.
    EXPECT_EQ(BytesOf(conference).substr(53, 10), std::string("\xFF") + std::string(9, '\0'));
    EXPECT_EQ(BytesOf(conference).substr(63), std::string(961, '\0'));
    EXPECT_EQ(BytesOf(conference).substr(0, 53), std::string(53, '\xFF'));

    MHDRDATA header;
    std::memset(&header, 0xFF, sizeof header);
    PrepareHeaderWrite(header);
    EXPECT_EQ(BytesOf(header).substr(319, 10), std::string("\xFF") + std::string(9, '\0'));
    EXPECT_EQ(BytesOf(header).substr(329), std::string(695, '\0'));
    EXPECT_EQ(BytesOf(header).substr(0, 319), std::string(319, '\xFF'));
}

// Every record read from a file and written back as another record carries
// all its bytes, the uninterpreted ones included.
class RoundTrip : public BbsFixture {
protected:
    template <typename File, typename... Args>
    void Check(const std::string& relative, Args... args) {
        using Record = typename File::RecordType;
        const std::size_t size = sizeof(Record);
        // Seeded with the record size, so each run of the test uses the same bytes and a failure
        // can be repeated.
        std::mt19937 random(static_cast<unsigned>(size));
        std::string bytes(2 * size, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        WriteBytes(Path(relative), bytes);
        File file;
        ASSERT_TRUE(file.Open(testsupport::TestShare(), args...).IsOk()) << relative;
        std::int32_t count = 0;
        ASSERT_TRUE(file.Count(&count).IsOk());
        ASSERT_EQ(count, 2) << relative;
        // Record 2 is read and written as record 3, behind the old end, so the copy must really
        // pass through the record type. For USERS.SPM the file grows from 26 to 39 bytes.
        Record record;
        ASSERT_TRUE(file.Read(2, &record).IsOk()) << relative;
        ASSERT_TRUE(file.Write(3, record).IsOk()) << relative;
        EXPECT_TRUE(file.Close().IsOk());
        const std::string after = ReadBytes(Path(relative));
        EXPECT_EQ(after.size(), 3 * size);
        // The copy equals its source byte for byte, random flag and reserved bytes included, so
        // Write applies none of the clearing rules by itself; those belong to the Prepare
        // functions a caller runs first.
        EXPECT_TRUE(after.substr(2 * size) == bytes.substr(size, size)) << relative;
        EXPECT_TRUE(after.substr(0, 2 * size) == bytes) << relative;
    }
};

// A failed ASSERT inside Check leaves only that call, so the classes after it are still tested.
// Each call has a file of its own and counts on finding just the two records it wrote there.
TEST_F(RoundTrip, EveryRecordTypeKeepsEveryByte) {
    Check<SYSDAT1_DAT>("SYSDAT1.DAT", Data);
    Check<SYSDAT2_DAT>("SYSDAT2.DAT", Data);
    Check<NODE_DAT>("NODE.DAT", Data);
    Check<USERS_DAT>("MWORK/USERS.DAT", Data);
    Check<USERS_IDX>("MWORK/USERS.IDX", Data, IndexKind::Users);
    Check<USERS_SPM>("MWORK/USERS.SPM", Data);
    Check<USERS_SPF>("MWORK/USERS.SPF", Data);
    Check<MCONF_DAT>("MWORK/MCONF.DAT", Data);
    Check<NETWORK_DAT>("MWORK/NETWORK.DAT", Data);
    Check<MNNNN_HDR>("MWORK/M0003.HDR", Data, std::int16_t{3});
    Check<FAREA_DAT>("MWORK/FAREA.DAT", Data);
    Check<DOORS_TMP>("NWORK/DOORS.TMP", Data);
    Check<WHOSON_DAT>("MWORK/WHOSON.DAT", Data);
    Check<EVENTS_DAT>("NWORK/EVENTS.DAT", Data, std::string("EVENTS.DAT"));
}

}  // namespace
}  // namespace bbsdatatest
