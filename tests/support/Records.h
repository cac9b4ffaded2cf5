// Bytes of the BBS's records built and read by hand, independently of the
// record layouts of src/bbsdata: little-endian values, text fields, and a
// user record of the BBS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

// Little-endian values as bytes, and inside a byte string.
std::string Le16(int value);
std::string Le32(std::int64_t value);
std::uint16_t Le16At(const std::string& bytes, std::size_t at);
std::uint32_t Le32At(const std::string& bytes, std::size_t at);
void PutLe16(std::string& bytes, std::size_t at, std::uint16_t value);
void PutLe32(std::string& bytes, std::size_t at, std::uint32_t value);

// The NUL-terminated text at `at`, at most max bytes.
std::string TextAt(const std::string& bytes, std::size_t at, std::size_t max);

// The bytes of a record struct, as the file holds them.
template <typename T>
std::string BytesOf(const T& record) {
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

constexpr std::size_t UserRecordSize = 1024;

// The fields of a hand-built user record.
struct UserFields {
    std::string Name;
    std::string City = "Springfield";
    std::string State = "IL";
    std::string Birthday;  // MM/DD/YY
    std::int16_t Level = 10;
    // 0: every other byte zero. Otherwise every byte a pattern of this seed
    // first, so that bytes the program must carry through are not all zero.
    unsigned char Fill = 0;
};

// A user record of 1024 bytes: the name at 0, city at 220, state at 251,
// birthday at 355, security level at 408, each text ended by a NUL.
std::string UserRecord(const UserFields& fields);

}  // namespace testsupport
