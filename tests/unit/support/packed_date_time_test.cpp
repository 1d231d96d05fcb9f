// PackedDateTime: the bit layout, single-field writes, the one-day step and the ordering.
#include "support/packed_date_time.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using orva::PackedDateTime;

// The date word holds, from the top down, twelve bits of year, four of month, five of day, five of
// hour and six of minute, so the shifts and masks below read the raw layout without relying on the
// getters.
TEST(PackedDateTimeTest, DateConstructorPlacesFieldsAndLeavesEveryOtherBitZero)
{
    const PackedDateTime d(2013, 4, 18);
    EXPECT_EQ(d.dateWord >> 20, 2013u);
    EXPECT_EQ((d.dateWord >> 16) & 0xF, 4u);
    EXPECT_EQ((d.dateWord >> 11) & 0x1F, 18u);
    // The low eleven bits are hour and minute: a value built from a date alone stands at midnight.
    EXPECT_EQ(d.dateWord & 0x7FF, 0u);
    EXPECT_EQ(d.secondsWord, 0u);

    // In memory the pair is a little-endian 64-bit number, seconds word low.
    std::uint64_t asNumber;
    // Copying the bytes reads the object as one number without breaking the aliasing rules; the
    // size assertion below keeps the copy within the object.
    std::memcpy(&asNumber, &d, sizeof asNumber);
    EXPECT_EQ(asNumber, std::uint64_t{d.dateWord} << 32);
    static_assert(sizeof(PackedDateTime) == 8, "two 32-bit words");
}

TEST(PackedDateTimeTest, FullConstructorMasksEachArgumentToItsField)
{
    const PackedDateTime t(2012, 12, 31, 23, 59, 58, 999);
    EXPECT_EQ(t.dateWord, (2012u << 20) | (12u << 16) | (31u << 11) | (23u << 6) | 59u);
    EXPECT_EQ(t.secondsWord, (58u << 26) | (999u << 16));
    // Second takes the top six bits and millisecond the next ten; the low sixteen belong to no
    // field and must stay zero.
    EXPECT_EQ(t.secondsWord & 0xFFFF, 0u);

    // Bits beyond a field's width are dropped instead of spilling into the neighbour.
    const PackedDateTime cut(4096 + 7, 16 + 3, 32 + 5, 32 + 9, 64 + 1, 64 + 2, 1024 + 3);
    // 4096 + 7 needs a thirteenth bit; the twelve-bit year field keeps only 7. Each other argument
    // likewise exceeds its field by one bit.
    EXPECT_EQ(cut.Year(), 7u);
    EXPECT_EQ(cut.Month(), 3u);
    EXPECT_EQ(cut.Day(), 5u);
    EXPECT_EQ(cut.Hour(), 9u);
    EXPECT_EQ(cut.Minute(), 1u);
    EXPECT_EQ(cut.Second(), 2u);
    EXPECT_EQ(cut.Millisecond(), 3u);
}

// Each case names the bits its setter owns in either word; a mask of 0 means that word must not
// change at all.
TEST(PackedDateTimeTest, EachSetterReplacesOnlyItsOwnBits)
{
    const struct {
        const char* field;
        void (PackedDateTime::*set)(std::uint32_t);
        std::uint32_t dateMask, secondsMask;
    } cases[] = {
        {"year", &PackedDateTime::SetYear, 0xFFF00000u, 0},
        {"month", &PackedDateTime::SetMonth, 0x000F0000u, 0},
        {"day", &PackedDateTime::SetDay, 0x0000F800u, 0},
        {"hour", &PackedDateTime::SetHour, 0x000007C0u, 0},
        {"minute", &PackedDateTime::SetMinute, 0x0000003Fu, 0},
        {"second", &PackedDateTime::SetSecond, 0, 0xFC000000u},
        {"millisecond", &PackedDateTime::SetMillisecond, 0, 0x03FF0000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        PackedDateTime t;
        // Starting from all ones shows that a setter clears its old bits before writing: one that
        // only ORed the value in would leave them set.
        t.dateWord = 0xFFFFFFFFu;
        t.secondsWord = 0xFFFFFFFFu;
        (t.*c.set)(0);
        EXPECT_EQ(t.dateWord, ~c.dateMask);
        EXPECT_EQ(t.secondsWord, ~c.secondsMask);
        // A value wider than the field fills the field and nothing else.
        t.dateWord = 0;
        // Starting from all zeros shows the opposite fault, an unmasked value spilling into a
        // neighbouring field or the other word.
        t.secondsWord = 0;
        (t.*c.set)(0xFFFFFFFFu);
        EXPECT_EQ(t.dateWord, c.dateMask);
        EXPECT_EQ(t.secondsWord, c.secondsMask);
    }
}

// The cases cover a step within a month, ends of 30-day and 31-day months, the year's end and the
// leap rule: 1900 divides by 100 but not by 400, so it has no 29 February, while 2000 has one.
TEST(PackedDateTimeTest, AddOneDay)
{
    const struct {
        unsigned y, m, d, wantY, wantM, wantD;
    } cases[] = {
        {2012, 2, 28, 2012, 2, 29},  {2012, 2, 29, 2012, 3, 1},  {2013, 2, 28, 2013, 3, 1},
        {1900, 2, 28, 1900, 3, 1},   {2000, 2, 28, 2000, 2, 29}, {2012, 4, 30, 2012, 5, 1},
        {2012, 1, 31, 2012, 2, 1},   {2012, 12, 31, 2013, 1, 1}, {2012, 6, 15, 2012, 6, 16},
        {2012, 11, 30, 2012, 12, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
        PackedDateTime t(c.y, c.m, c.d, 23, 59, 41, 512);
        // Comparing the whole word covers second, millisecond and the sixteen unused bits at once.
        const std::uint32_t seconds = t.secondsWord;
        t.AddOneDay();
        EXPECT_EQ(t.Year(), c.wantY);
        EXPECT_EQ(t.Month(), c.wantM);
        EXPECT_EQ(t.Day(), c.wantD);
        // The time of day stays as it was.
        EXPECT_EQ(t.Hour(), 23u);
        EXPECT_EQ(t.Minute(), 59u);
        EXPECT_EQ(t.secondsWord, seconds);
    }
}

TEST(PackedDateTimeTest, OrdersAsSigned64BitDateHighSecondsLow)
{
    PackedDateTime negative;
    negative.dateWord = 0x80000000u;   // the date word compares as a signed number
    PackedDateTime topSeconds(2012, 1, 2, 9, 0, 0, 0);
    // Second 31 gives 0x7C000000, the largest second with the top bit clear. 0xFC000000 has that
    // bit set, so a signed comparison would put it first.
    topSeconds.secondsWord = 0xFC000000u;   // the seconds word compares unsigned
    const struct {
        const char* what;
        PackedDateTime earlier, later;
    } cases[] = {
        {"hours of one day", {2012, 1, 2, 9, 0, 0, 0}, {2012, 1, 2, 11, 30, 0, 0}},
        {"next day at any time", {2012, 1, 2, 23, 59, 59, 999}, {2012, 1, 3, 0, 0, 0, 0}},
        {"seconds only", {2012, 1, 2, 9, 0, 5, 0}, {2012, 1, 2, 9, 0, 6, 0}},
        {"milliseconds only", {2012, 1, 2, 9, 0, 5, 1}, {2012, 1, 2, 9, 0, 5, 2}},
        {"seconds word unsigned", {2012, 1, 2, 9, 0, 31, 0}, topSeconds},
        {"date word signed", negative, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PackedDateTime& a = c.earlier;
        const PackedDateTime& b = c.later;
        // Each pair is tried in both directions, so an operator that ignores one word or swaps its
        // operands fails here.
        EXPECT_TRUE(a < b);
        EXPECT_TRUE(a <= b);
        EXPECT_TRUE(b > a);
        EXPECT_TRUE(b >= a);
        EXPECT_TRUE(a != b);
        EXPECT_FALSE(a == b);
        EXPECT_FALSE(b < a);
        EXPECT_FALSE(a > b);
    }
    // Equal values must satisfy <= but not <, which keeps < a strict ordering, as sorting and
    // ordered containers require.
    const PackedDateTime same(2012, 1, 2, 9, 0, 0, 0);
    EXPECT_TRUE(same == PackedDateTime(2012, 1, 2, 9, 0, 0, 0));
    EXPECT_TRUE(same <= same);
    EXPECT_FALSE(same < same);
}

}  // namespace
