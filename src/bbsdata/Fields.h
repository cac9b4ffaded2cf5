// Field types of the BBS's records: little-endian integers whatever the host,
// and string fields that are read and written only within their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace bbsdata {

// An integer of N bytes stored least significant byte first. Alignment 1, so
// a record struct has exactly the layout of its bytes.
template <typename Int, std::size_t N>
struct LittleEndian {
    unsigned char Bytes[N];

    constexpr Int Get() const {
        using U = std::make_unsigned_t<Int>;
        U value = 0;
        for (std::size_t i = 0; i < N; ++i) value |= static_cast<U>(static_cast<U>(Bytes[i]) << (8 * i));
        return static_cast<Int>(value);
    }
    constexpr void Set(Int v) {
        using U = std::make_unsigned_t<Int>;
        U value = static_cast<U>(v);
        for (std::size_t i = 0; i < N; ++i) Bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    constexpr operator Int() const { return Get(); }
    constexpr LittleEndian& operator=(Int v) {
        Set(v);
        return *this;
    }
};

using LeInt16 = LittleEndian<std::int16_t, 2>;
using LeUInt16 = LittleEndian<std::uint16_t, 2>;
using LeInt32 = LittleEndian<std::int32_t, 4>;
using LeUInt32 = LittleEndian<std::uint32_t, 4>;
static_assert(sizeof(LeInt16) == 2 && sizeof(LeUInt32) == 4);

// The string a field holds: up to its first NUL, or the whole field when it
// holds none (never read past the field).
template <std::size_t N>
std::string GetString(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Stores text in the field, cut to N - 1 characters so that a NUL always
// follows. Bytes after the NUL keep what they held.
template <std::size_t N>
void SetString(char (&field)[N], const std::string& text) {
    const std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

}  // namespace bbsdata
