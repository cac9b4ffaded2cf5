// The BBS files that the program changes, by kind, and the message counters
// in their records: what a journal may name, and how it names it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace bbsdata {

enum class FileKind { UsersDat, UsersSpm, MconfDat, Sysdat1Dat, MessageText, MessageHeaders };

// One file of the BBS: its kind and, for the message files, the conference.
struct FileName {
    FileKind Kind = FileKind::UsersDat;
    std::int16_t Conference = 0;
    bool operator==(const FileName&) const = default;
    bool operator<(const FileName& other) const {
        return Kind != other.Kind ? Kind < other.Kind : Conference < other.Conference;
    }
};

// The name as the BBS has it under its data directory ("MWORK\USERS.DAT",
// "M0001.TXT").
std::string RelativeName(const FileName& file);
// The short form a journal writes ("USERS.DAT", "M0001.TXT"), and back: only
// these six forms are names, so no path of any other file can be spelled.
std::string Token(const FileName& file);
std::optional<FileName> FromToken(const std::string& token);
// The size of one record of a record file; 0 for the text file.
std::size_t RecordSizeOf(FileKind kind);

// A message counter: where it lies in its record, its width, its sign.
struct CounterField {
    std::size_t Offset = 0;
    std::size_t Width = 0;
    bool Signed = false;

    // The field counts modulo 2^(8 x Width), as a raise past its top wraps
    // in the BBS: every sum of a counter and a raise is taken that way.
    std::int64_t Modulus() const { return std::int64_t{1} << (8 * Width); }
    std::int64_t Lowest() const { return Signed ? -Modulus() / 2 : 0; }
    std::int64_t Highest() const { return Lowest() + Modulus() - 1; }
    // value as the field holds it (Lowest() .. Highest()).
    std::int64_t Wrap(std::int64_t value) const;
    // The raise that takes the field from before to after: 0 .. Modulus() - 1.
    std::int64_t RaiseBetween(std::int64_t before, std::int64_t after) const;
};
// The counter a record of kind holds (the headers and the text hold none).
std::optional<CounterField> CounterOf(FileKind kind);

// A counter's value read from its little-endian bytes, and written back.
std::int64_t CounterValue(const CounterField& field, const unsigned char* bytes);
void SetCounterValue(const CounterField& field, std::int64_t value, unsigned char* bytes);

}  // namespace bbsdata
