// The counters' arithmetic every reader of a counter shares: a raise past the
// field's top wraps as the BBS's does, and the raise between two values is
// told modulo the field.
#include "bbsdata/Kinds.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using bbsdata::CounterField;
using bbsdata::CounterOf;
using bbsdata::FileKind;

TEST(Counter, WrapAndRaiseTableForEveryWidthAndSign) {
    const CounterField u16{0, 2, false};
    const CounterField s16{0, 2, true};
    const CounterField u32{0, 4, false};
    const CounterField s32{0, 4, true};
    struct Case {
        CounterField Field;
        std::int64_t Value;
        std::int64_t Wrapped;
    };
    const Case cases[] = {
        {u16, 65535, 65535},  {u16, 65536, 0},          {u16, -1, 65535},         {s16, 32767, 32767},
        {s16, 32768, -32768}, {s16, -32769, 32767},     {s16, -5, -5},            {u32, 4294967296ll, 0},
        {u32, -1, 4294967295ll}, {s32, 2147483648ll, -2147483648ll}, {s32, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.Field.Wrap(c.Value), c.Wrapped) << c.Field.Width << (c.Field.Signed ? "s " : "u ") << c.Value;
        EXPECT_GE(c.Field.Wrap(c.Value), c.Field.Lowest());
        EXPECT_LE(c.Field.Wrap(c.Value), c.Field.Highest());
    }
    // A raise over the top is the small raise it was, never a huge drop.
    EXPECT_EQ(u16.RaiseBetween(65535, 0), 1);
    EXPECT_EQ(s16.RaiseBetween(32767, -32768), 1);
    EXPECT_EQ(u32.RaiseBetween(4294967290ll, 3), 9);
    EXPECT_EQ(u16.RaiseBetween(7, 7), 0);
    // A value back below where it was is a raise of almost the field's whole
    // count, which the journal's reader refuses as no raise a batch makes.
    EXPECT_EQ(u16.RaiseBetween(10, 9), 65535);
}

TEST(Counter, TheFilesCountersAreTheirFieldsOwn) {
    for (FileKind kind : {FileKind::UsersDat, FileKind::UsersSpm, FileKind::MconfDat, FileKind::Sysdat1Dat}) {
        const auto field = CounterOf(kind);
        ASSERT_TRUE(field.has_value());
        EXPECT_TRUE(field->Width == 2 || field->Width == 4);
        EXPECT_EQ(field->Wrap(field->Highest() + 1), field->Lowest());
    }
    EXPECT_FALSE(CounterOf(FileKind::MessageText).has_value());
    EXPECT_FALSE(CounterOf(FileKind::MessageHeaders).has_value());
}

}  // namespace
