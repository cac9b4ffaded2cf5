// The journal's line: its checksum, its words, and what a reader refuses.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "journal/Journal.h"

namespace {

using journal::Entry;
using journal::Kind;

// Gives eight lower-case digits with leading zeros, so 0x1a becomes "0000001a". The buffer is
// those eight and the closing NUL, and a 32-bit value never needs more. The tests below have
// ParseLine refuse seven digits, nine digits and capitals, so the width and the case both matter.
std::string Hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// A body with its own, correct checksum: what is refused then is refused for
// its words, not for a checksum that does not match.
std::string Sealed(const std::string& body) {
    // The sum covers the body alone, not the blank before crc=. An empty body therefore seals to "
    // crc=00000000".
    return body + " crc=" + Hex8(journal::Crc32(body.data(), body.size()));
}

TEST(Crc32Test, StandardCheckValueAndChaining) {
    // The well-known check value of CRC-32 for these nine digits. Another polynomial, start value
    // or final inversion would give a different number, and lines already written would no longer
    // match their sums.
    EXPECT_EQ(journal::Crc32("123456789", 9), 0xcbf43926u);
    EXPECT_EQ(journal::Crc32("", 0), 0u);
    // A sum carried on over a second part is the sum of the whole.
    const std::string whole = "NATALIX-JOURNAL 2\nSPAN seq=1";
    // The cut after ten bytes falls inside the word JOURNAL. The value returned for the first part
    // goes back in unchanged as the third argument.
    const std::uint32_t first = journal::Crc32(whole.data(), 10);
    EXPECT_EQ(journal::Crc32(whole.data() + 10, whole.size() - 10, first), journal::Crc32(whole.data(), whole.size()));
}

TEST(HexTest, EveryByteRoundTripsAndBadTextIsRefused) {
    std::string all;
    // Where char is signed, the bytes from 128 on are negative here, so Hex must not let the sign
    // spread into the digits.
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    const std::string hex = journal::Hex(all);
    EXPECT_EQ(hex.size(), 512u);
    EXPECT_EQ(hex.substr(0, 8), "00010203");
    // Two digits a byte make 512, so the last eight, from 504 on, are the bytes 252 to 255.
    EXPECT_EQ(hex.substr(504), "fcfdfeff");
    EXPECT_EQ(journal::FromHex(hex), all);
    EXPECT_EQ(journal::FromHex(""), "");
    // Odd lengths and strange characters fail, and so do a blank, a sign and a 0x prefix, which
    // the C library's number parsers would partly let through.
    for (const char* bad : {"a", "abc", "0g", "g0", "zz", "0 ", "-1", "0x"}) {
        EXPECT_EQ(journal::FromHex(bad), std::nullopt) << bad;
    }
}

TEST(LineTest, EntriesRoundTrip) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    std::vector<Entry> entries;
    entries.push_back(Entry(Kind::RunStart).Set("month", 12).Set("year", 2026).SetHex("main", "C:\\TRIBBS").Set("before", "none"));
    // The old bytes include a line feed, a blank and NUL. As hex they become 512 plain digits, so
    // none of them can end the line or split a word.
    entries.push_back(Entry(Kind::Span).Set("file", "USERS.DAT").Set("at", 382).SetHex("old", all).SetHex("new", std::string(256, '\0')));
    entries.push_back(Entry(Kind::Counter)
                          .Set("file", "SYSDAT1.DAT")
                          .Set("at", 1431)
                          .Set("width", 2)
                          .Set("old", std::numeric_limits<std::int64_t>::min() + 1)
                          .Set("by", std::numeric_limits<std::int64_t>::max()));
    entries.push_back(Entry(Kind::Note).Set("text", ""));  // an empty value is a value
    entries.push_back(Entry(Kind::RunEnd));                  // no values at all
    entries.push_back(Entry(Kind::UndoEnd).Set("a", "!~#%&()*+,-./:;<>?@[]^_`{|}"));
    std::uint64_t sequence = 1;
    for (Entry& entry : entries) {
        entry.Sequence = sequence;
        // The numbers run 1, 1007, 1007007 and so on. The fifth, 1007007007007, no longer fits in
        // 32 bits, so a sequence cut to that width would not come back equal.
        sequence = sequence * 1000 + 7;
        const std::string line = journal::FormatLine(entry);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        // The one line feed is the last byte, so a journal can be split into lines at its line
        // feeds.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        // ParseLine takes a line without its line feed; a control byte left at the end would have
        // it refused.
        const std::optional<Entry> back = journal::ParseLine(line.substr(0, line.size() - 1));
        ASSERT_TRUE(back.has_value()) << line;
        EXPECT_EQ(back->Type, entry.Type);
        EXPECT_EQ(back->Sequence, entry.Sequence);
        EXPECT_EQ(back->Values, entry.Values);
        // The same entry, the same line: a journal's lines can be measured
        // again from what was read.
        EXPECT_EQ(journal::FormatLine(*back), line);
    }
    // The loop numbered the entries in place, so this one carries sequence 1007007.
    const Entry& counter = entries[2];
    const std::optional<Entry> parsed = journal::ParseLine(journal::FormatLine(counter).substr(0, journal::FormatLine(counter).size() - 1));
    ASSERT_TRUE(parsed.has_value());
    // Both bounds belong to the range: here the value equals the lower one, and in the next check
    // the upper one.
    EXPECT_EQ(parsed->Number("old", std::numeric_limits<std::int64_t>::min() + 1, 0),
              std::numeric_limits<std::int64_t>::min() + 1);
    EXPECT_EQ(parsed->Number("by", 0, std::numeric_limits<std::int64_t>::max()),
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(parsed->Number("width", 3, 8), std::nullopt);  // out of range
    EXPECT_EQ(parsed->Number("missing", 0, 9), std::nullopt);
    // The key is there, but USERS.DAT has neither a leading quote nor only hex digits, so it
    // cannot be read as bytes.
    EXPECT_EQ(parsed->Bytes("file"), std::nullopt);          // not hex
}

// Printable bytes are written as themselves after a quote, the rest as hex;
// both read back to the same bytes, through a line and its checksum.
TEST(LineTest, BytesAreLiteralWherePrintableElseHex) {
    struct Case {
        std::string Bytes;
        std::string Value;
    };
    // A literal takes n + 1 characters and hex 2n: eight bytes need 9 instead of 16, two need 3
    // instead of 4, and a single byte needs 2 either way.
    const std::vector<Case> cases = {
        {"02/01/26", "'02/01/26"},
        {"'quoted'=x", "''quoted'=x"},                   // the mark and '=' inside are bytes like any
        {"!~", "'!~"},
        {"a", "61"},                                      // one byte: hex is no longer
        {std::string("\x00\x01", 2), "0001"},
        {"12 34", "3132203334"},                          // a blank is no word
        {"caf\xe9", "636166e9"},                          // nor a byte past ASCII
        {"ab\x7f", "61627f"},
        {"", ""},
    };
    for (const Case& c : cases) {
        Entry entry(Kind::Span);
        entry.Sequence = 9;
        entry.SetBytes("new", c.Bytes);
        // The stored word is compared before the round trip, because bytes written in the wrong
        // form would still read back correctly.
        ASSERT_EQ(*entry.Find("new"), c.Value) << c.Value;
        const std::string line = journal::FormatLine(entry);
        const std::optional<Entry> back = journal::ParseLine(line.substr(0, line.size() - 1));
        ASSERT_TRUE(back.has_value()) << line;
        EXPECT_EQ(back->Bytes("new"), c.Bytes) << line;
    }
    // A literal is read as one only by its leading mark: hex stays hex.
    Entry hex(Kind::Span);
    // Set stores the words as given, without choosing a form. The digits 3032 are then the two
    // bytes "02", while after a quote they are four characters.
    hex.Set("old", "3032").Set("new", "'3032").Set("bad", "30'32");
    EXPECT_EQ(hex.Bytes("old"), std::string("02"));
    EXPECT_EQ(hex.Bytes("new"), std::string("3032"));
    EXPECT_EQ(hex.Bytes("bad"), std::nullopt);
    EXPECT_EQ(hex.Bytes("missing"), std::nullopt);
}

TEST(LineTest, KindNamesRoundTrip) {
    // The walk relies on RunStart and UndoEnd being the first and last kinds, with no gaps in
    // between. A kind declared after UndoEnd would go untested here.
    for (int k = static_cast<int>(Kind::RunStart); k <= static_cast<int>(Kind::UndoEnd); ++k) {
        const Kind kind = static_cast<Kind>(k);
        EXPECT_EQ(journal::KindFromName(journal::KindName(kind)), kind) << journal::KindName(kind);
    }
    EXPECT_EQ(journal::KindFromName("span"), std::nullopt);
    EXPECT_EQ(journal::KindFromName(""), std::nullopt);
}

// CRC-32 catches every single-bit change in the body. In the sum itself, flipping bit 5 turns a
// digit such as 'a' into 'A', the same number, so that line is refused only because capitals are
// not accepted.
TEST(LineTest, EveryFlippedBitIsRefused) {
    Entry entry(Kind::Span);
    entry.Sequence = 41;
    entry.Set("file", "USERS.DAT").Set("at", 1406).SetHex("old", "\x0a\x00").SetHex("new", "\x5a\x01");
    std::string line = journal::FormatLine(entry);
    line.pop_back();
    // The untouched line must pass first, or the refusals below would prove nothing.
    ASSERT_TRUE(journal::ParseLine(line).has_value());
    for (std::size_t at = 0; at < line.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string flipped = line;
            flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
            EXPECT_FALSE(journal::ParseLine(flipped).has_value()) << "byte " << at << " bit " << bit << ": " << flipped;
        }
    }
}

TEST(LineTest, ChangedOrMalformedChecksumIsRefused) {
    const std::string body = "COMMIT seq=3 batch=1 last=17";
    const std::string good = Sealed(body);
    ASSERT_TRUE(journal::ParseLine(good).has_value());
    const std::uint32_t sum = journal::Crc32(body.data(), body.size());
    std::string upper = Hex8(sum);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The first two lines change only the last and the first digit of the sum, so a comparison
    // that skipped either end would show. The addition may wrap round in 32 bits, which still
    // moves just the leading digit.
    const std::vector<std::string> bad = {
        body + " crc=" + Hex8(sum ^ 1),
        body + " crc=" + Hex8(sum + 0x10000000u),
        body + " crc=" + Hex8(sum).substr(0, 7),
        body + " crc=" + Hex8(sum) + "0",
        body + "  crc=" + Hex8(sum),
        body + " CRC=" + Hex8(sum),
        body + " crc=" + Hex8(sum) + " ",
        body,
        "",
        " crc=" + Hex8(journal::Crc32("", 0)),
    };
    for (const std::string& line : bad) EXPECT_FALSE(journal::ParseLine(line).has_value()) << line;
    // A sum without any digit from a to f looks the same in capitals, and that line would rightly
    // be accepted.
    if (upper != Hex8(sum)) {
        EXPECT_FALSE(journal::ParseLine(body + " crc=" + upper).has_value());
    }
}

TEST(LineTest, BadWordsAreRefusedEvenWithAGoodChecksum) {
    struct Case {
        const char* What;
        std::string Body;
    };
    // A sequence has one spelling: were 01 or +1 read as 1, formatting the entry again would give
    // a different line. 9223372036854775808 is 2^63 itself, one more than a signed 64-bit number
    // holds. The NUL case passes its length, 19, because the text would otherwise stop at "text=a"
    // and be a good line.
    const std::vector<Case> cases = {
        {"no seq", "COMMIT batch=1"},
        {"seq not first", "COMMIT batch=1 seq=2"},
        {"empty seq", "COMMIT seq= batch=1"},
        {"non-numeric seq", "COMMIT seq=x batch=1"},
        {"hex seq", "COMMIT seq=0x1 batch=1"},
        {"seq 0", "COMMIT seq=0 batch=1"},
        {"negative seq", "COMMIT seq=-1 batch=1"},
        {"seq past 2^63", "COMMIT seq=9223372036854775808 batch=1"},
        {"seq with a leading zero", "COMMIT seq=01 batch=1"},
        {"seq with a sign", "COMMIT seq=+1 batch=1"},
        {"unknown kind", "BOGUS seq=1"},
        {"kind in lower case", "commit seq=1"},
        {"no kind", "seq=1"},
        {"empty body", ""},
        {"word without equals", "COMMIT seq=1 batch"},
        {"empty key", "COMMIT seq=1 =1"},
        {"two blanks", "COMMIT seq=1  batch=1"},
        {"trailing blank", "COMMIT seq=1 "},
        {"leading blank", " COMMIT seq=1"},
        {"tab in a value", "NOTE seq=1 text=a\tb"},
        {"line feed in a value", "NOTE seq=1 text=a\nb"},
        {"carriage return in a value", "NOTE seq=1 text=ab\r"},
        {"NUL in a value", std::string("NOTE seq=1 text=a\0b", 19)},
        {"escape in a value", "NOTE seq=1 text=\x1b[2J"},
        {"DEL in a value", "NOTE seq=1 text=a\x7f"},
        {"byte 0x80 in a value", "NOTE seq=1 text=\x80"},
        {"byte 0xff in a value", "NOTE seq=1 text=\xff"},
        {"control byte in a key", "NOTE seq=1 te\x01xt=a"},
        {"byte past ASCII in a key", "NOTE seq=1 t\xe9xt=a"},
        {"control byte in the kind", "NO\x01TE seq=1"},
    };
    for (const Case& c : cases) {
        // The label is printed rather than the body, which may hold control bytes.
        EXPECT_FALSE(journal::ParseLine(Sealed(c.Body)).has_value()) << c.What;
    }
    // The same words, well formed, are read: the cases fail for their fault.
    EXPECT_TRUE(journal::ParseLine(Sealed("COMMIT seq=1 batch=1")).has_value());
    // The plain counterpart of the NOTE cases above, showing that neither the kind nor the key is
    // what gets them refused.
    EXPECT_TRUE(journal::ParseLine(Sealed("NOTE seq=1 text=ab")).has_value());
}

}  // namespace
