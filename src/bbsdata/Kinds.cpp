/*
 * Ties each file kind to the name, record size and message counter that belong to it. Names go
 * both ways: RelativeName builds the path, Token cuts it down to the last component, and FromToken
 * accepts a token only if Token would write it again exactly. Counters go through CounterOf, which
 * says where the field lies in a record, and then CounterValue and SetCounterValue, which work on
 * the field's own bytes. Wrap and RaiseBetween do the modular arithmetic, in 64 bits so that a
 * 4-byte counter cannot overflow on the way.
 */
#include "bbsdata/Kinds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bbsdata/Fields.h"
#include "bbsdata/MessageFiles.h"
#include "bbsdata/SystemFiles.h"
#include "bbsdata/UserFiles.h"
#include "host/Text.h"

namespace bbsdata {

std::string RelativeName(const FileName& file) {
    switch (file.Kind) {
    case FileKind::UsersDat:
        return UsersDatName;
    case FileKind::UsersSpm:
        return UsersSpmName;
    case FileKind::MconfDat:
        return MconfName;
    case FileKind::Sysdat1Dat:
        return Sysdat1Name;
    case FileKind::MessageText:
        return MessageFileName(file.Conference, "TXT");
    case FileKind::MessageHeaders:
        return MessageFileName(file.Conference, "HDR");
    }
    return std::string();
}

// RelativeName stays the only source of spelling: MWORK\M0001.TXT gives M0001.TXT, and a name
// without a backslash is returned whole.
std::string Token(const FileName& file) {
    const std::string name = RelativeName(file);
    const std::size_t slash = name.rfind('\\');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::optional<FileName> FromToken(const std::string& token) {
    for (FileKind kind : {FileKind::UsersDat, FileKind::UsersSpm, FileKind::MconfDat, FileKind::Sysdat1Dat}) {
        if (token == Token(FileName{kind, 0})) return FileName{kind, 0};
    }
    // M0001.TXT and up (four digits at least, five at most) and the same
    // .HDR: nothing else.
    const std::size_t dot = token.find('.');
    // The shortest form, M0001.TXT, has nine characters with its dot at 5; M12345.HDR has ten with
    // its dot at 6. The last test leaves exactly three characters for the extension.
    if (token.size() < 9 || token[0] != 'M' || dot == std::string::npos || dot < 5 || dot > 6 ||
        token.size() != dot + 4)
        return std::nullopt;
    // Five digits at most reach this loop, so the sum stays within 99999 and cannot overflow an
    // int.
    int conference = 0;
    for (std::size_t i = 1; i < dot; ++i) {
        if (!host::IsDigit(token[i])) return std::nullopt;
        conference = conference * 10 + (token[i] - '0');
    }
    // Checked before the cast below, which would otherwise turn 40000 into a negative conference.
    if (conference < 1 || conference > 32767) return std::nullopt;
    const auto number = static_cast<std::int16_t>(conference);
    const std::string extension = token.substr(dot + 1);
    // Stays empty for an extension other than these two. M00001.TXT gets this far as conference 1,
    // but Token spells that M0001.TXT, so the comparison refuses it.
    std::optional<FileName> file;
    if (extension == "TXT") file = FileName{FileKind::MessageText, number};
    if (extension == "HDR") file = FileName{FileKind::MessageHeaders, number};
    // One spelling only: the BBS's own, with its leading zeros.
    if (file && Token(*file) == token) return file;
    return std::nullopt;
}

std::size_t RecordSizeOf(FileKind kind) {
    switch (kind) {
    case FileKind::UsersDat:
        return sizeof(USERSDATA);
    case FileKind::UsersSpm:
        return sizeof(USERSSUPMESSAGES);
    case FileKind::MconfDat:
        return sizeof(MCONFDATA);
    case FileKind::Sysdat1Dat:
        return sizeof(SYSDAT1DATA);
    case FileKind::MessageHeaders:
        return sizeof(MHDRDATA);
    case FileKind::MessageText:
        return 0;
    }
    return 0;
}

// Offset, width and sign must agree with the record's declared field: HighMessageNumber is a
// LeUInt32, hence 4 and false. Only the USERS.SPM counter is signed.
std::optional<CounterField> CounterOf(FileKind kind) {
    switch (kind) {
    case FileKind::UsersDat:
        return CounterField{offsetof(USERSDATA, MessagesPosted), 4, false};
    case FileKind::UsersSpm:
        return CounterField{offsetof(USERSSUPMESSAGES, MessagesWaiting), 2, true};
    case FileKind::MconfDat:
        return CounterField{offsetof(MCONFDATA, HighMessageNumber), 4, false};
    case FileKind::Sysdat1Dat:
        return CounterField{offsetof(SYSDAT1DATA, TotalMessages), 2, false};
    case FileKind::MessageText:
    case FileKind::MessageHeaders:
        break;
    }
    return std::nullopt;
}

namespace {

// The field's bytes as the record layouts' own little-endian integer.
template <typename Le>
std::int64_t Load(const unsigned char* bytes) {
    Le value;
    std::memcpy(value.Bytes, bytes, sizeof value.Bytes);
    return value.Get();
}

// One unsigned store serves signed fields too: -1 in two bytes becomes FF FF, which Load reads
// back through LeInt16 as -1.
template <typename Le, typename Int>
void Store(std::int64_t value, unsigned char* bytes) {
    Le field;
    field.Set(static_cast<Int>(static_cast<std::uint64_t>(value)));  // modulo the field, as it counts
    std::memcpy(bytes, field.Bytes, sizeof field.Bytes);
}

}  // namespace

// Every counter is 2 or 4 bytes wide (CounterOf).
std::int64_t CounterField::Wrap(std::int64_t value) const {
    const std::int64_t modulus = Modulus();
    // In C++ the remainder of a negative value is negative, so the modulus is added and the
    // remainder taken again. In a signed 2-byte field 32768 exceeds Highest() and becomes -32768;
    // in an unsigned one -1 becomes 65535.
    value = (value % modulus + modulus) % modulus;
    return value > Highest() ? value - modulus : value;
}

std::int64_t CounterField::RaiseBetween(std::int64_t before, std::int64_t after) const {
    const std::int64_t modulus = Modulus();
    // A wrapped counter still gives the true raise: from 65535 to 2 in two bytes is -65533, which
    // comes out as 3.
    return ((after - before) % modulus + modulus) % modulus;
}

std::int64_t CounterValue(const CounterField& field, const unsigned char* bytes) {
    if (field.Width == 2) return field.Signed ? Load<LeInt16>(bytes) : Load<LeUInt16>(bytes);
    if (field.Width == 4) return field.Signed ? Load<LeInt32>(bytes) : Load<LeUInt32>(bytes);
    return 0;
}

void SetCounterValue(const CounterField& field, std::int64_t value, unsigned char* bytes) {
    // A width other than 2 or 4 writes nothing, just as CounterValue reads it as 0.
    if (field.Width == 2) Store<LeUInt16, std::uint16_t>(value, bytes);
    if (field.Width == 4) Store<LeUInt32, std::uint32_t>(value, bytes);
}

}  // namespace bbsdata
