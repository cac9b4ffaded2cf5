// ClearFlagBits, the clearing that every write-back of a BBS record does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recfile/Flags.h"

namespace recfiletest {
namespace {

struct FlagCase {
    int First;
    int Bytes;
    std::vector<unsigned char> After;  // of a field of ten 0xFF bytes
};
// A failure names the case, not its bytes.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << "from bit " << c.First << " of " << c.Bytes << " bytes"; }

class ClearFlagBitsTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(ClearFlagBitsTest, ClearsFromTheFirstBitToTheEndOfTheField) {
    const FlagCase& c = GetParam();
    std::vector<unsigned char> field(10, 0xff);
    recfile::ClearFlagBits(field.data(), c.First, c.Bytes);
    EXPECT_EQ(field, c.After);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClearFlagBitsTest,
    ::testing::Values(
        FlagCase{10, 10, {0xff, 0x03, 0, 0, 0, 0, 0, 0, 0, 0}},
        FlagCase{0, 10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        FlagCase{-3, 10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},        // a negative first bit is bit 0
        FlagCase{80, 10, std::vector<unsigned char>(10, 0xff)},  // nothing when first >= 8 * bytes
        FlagCase{200, 10, std::vector<unsigned char>(10, 0xff)},
        FlagCase{7, 2, {0x7f, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},  // only the given bytes
        FlagCase{1, 1, {0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        FlagCase{3, 0, std::vector<unsigned char>(10, 0xff)}),
    // "FromBit7Of2Bytes": the arguments of the call.
    [](const ::testing::TestParamInfo<FlagCase>& info) {
        const int first = info.param.First;
        return "FromBit" + (first < 0 ? "Minus" + std::to_string(-first) : std::to_string(first)) + "Of" +
               std::to_string(info.param.Bytes) + "Bytes";
    });

}  // namespace
}  // namespace recfiletest
