/*
 * Packs and unpacks little-endian integers byte by byte with shifts, so the results do not depend
 * on the host's byte order, and builds a user record from fixed offsets. The numeric readers and
 * writers index with at(), which throws when a value would run past the end of the string.
 */
#include "support/Records.h"

namespace testsupport {

std::string Le16(int value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

std::string Le32(std::int64_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

std::uint16_t Le16At(const std::string& bytes, std::size_t at) {
    // Through unsigned char, so a byte of 0x80 or more is not sign-extended over the other: FE FF
    // reads as 0xFFFE.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                      static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}

std::uint32_t Le32At(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

void PutLe16(std::string& bytes, std::size_t at, std::uint16_t value) {
    bytes.at(at) = static_cast<char>(value);
    bytes.at(at + 1) = static_cast<char>(value >> 8);
}

void PutLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>(value >> (8 * i));
}

std::string TextAt(const std::string& bytes, std::size_t at, std::size_t max) {
    const std::string field = bytes.substr(at, max);
    // Without a NUL, find gives npos and the whole field is returned.
    return field.substr(0, field.find('\0'));
}

std::string UserRecord(const UserFields& fields) {
    std::string record(UserRecordSize, '\0');
    if (fields.Fill != 0) {
        for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>((i * 7 + fields.Fill) & 0xFF);
    }
    // Writes over existing bytes, so the record keeps its size and the filler after the NUL
    // survives. A text must fit before the next field: City has 30 characters and its NUL, from
    // 220 to 250.
    auto put = [&](std::size_t at, const std::string& text) {
        record.replace(at, text.size(), text);
        record[at + text.size()] = '\0';
    };
    put(0, fields.Name);
    put(220, fields.City);
    put(251, fields.State);
    put(355, fields.Birthday);
    PutLe16(record, 408, static_cast<std::uint16_t>(fields.Level));
    return record;
}

}  // namespace testsupport
