/*
 * Reads, writes and orders calendar fields packed into two 32-bit words. A table of field
 * descriptors drives one shared read and one shared write, on which the accessors and the day step
 * rest, while the constructors build the words arithmetically and must keep to the same layout.
 * Fields are cut to their width but not checked against the calendar, so a month of 0 or 13 can be
 * stored.
 */
#include "support/packed_date_time.h"

namespace orva {

namespace {

// Each field as its word, its lowest bit and its width.
struct Field {
    std::uint32_t PackedDateTime::*word;
    unsigned shift;
    unsigned width;
};

constexpr Field kYear{&PackedDateTime::dateWord, 20, 12};
constexpr Field kMonth{&PackedDateTime::dateWord, 16, 4};
constexpr Field kDay{&PackedDateTime::dateWord, 11, 5};
constexpr Field kHour{&PackedDateTime::dateWord, 6, 5};
constexpr Field kMinute{&PackedDateTime::dateWord, 0, 6};
constexpr Field kSecond{&PackedDateTime::secondsWord, 26, 6};
constexpr Field kMillisecond{&PackedDateTime::secondsWord, 16, 10};

// The width must stay below 32, since shifting 1u by 32 is undefined. For kDay this gives 31 << 11
// = 0xF800.
constexpr std::uint32_t Mask(const Field& f) { return ((1u << f.width) - 1u) << f.shift; }

std::uint32_t Get(const PackedDateTime& t, const Field& f) { return (t.*f.word & Mask(f)) >> f.shift; }

void Set(PackedDateTime& t, const Field& f, std::uint32_t v)
{
    std::uint32_t& word = t.*f.word;
    // Masking after the shift keeps an oversized value out of the neighbouring fields: a minute of
    // 75 is stored as 75 - 64 = 11.
    word = (word & ~Mask(f)) | ((v << f.shift) & Mask(f));
}

constexpr std::uint32_t kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool IsLeapYear(std::uint32_t year) { return year % 400 == 0 || (year % 100 != 0 && year % 4 == 0); }

}  // namespace

// The year needs no mask: unsigned multiplication by 2^20 wraps modulo 2^32, which keeps its low
// 12 bits. The seconds word keeps its default of zero, so the time is midnight.
PackedDateTime::PackedDateTime(std::uint32_t year, std::uint32_t month, std::uint32_t day)
    : dateWord(year * (1u << 20) + (month & 15u) * (1u << 16) + (day & 31u) * (1u << 11))
{
}

PackedDateTime::PackedDateTime(std::uint32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                               std::uint32_t minute, std::uint32_t second, std::uint32_t millisecond)
    : secondsWord((second & 63u) * (1u << 26) + (millisecond & 1023u) * (1u << 16)),
      dateWord(year * (1u << 20) + (month & 15u) * (1u << 16) + (day & 31u) * (1u << 11) +
               (hour & 31u) * (1u << 6) + (minute & 63u))
{
}

std::uint32_t PackedDateTime::Year() const { return Get(*this, kYear); }
std::uint32_t PackedDateTime::Month() const { return Get(*this, kMonth); }
std::uint32_t PackedDateTime::Day() const { return Get(*this, kDay); }
std::uint32_t PackedDateTime::Hour() const { return Get(*this, kHour); }
std::uint32_t PackedDateTime::Minute() const { return Get(*this, kMinute); }
std::uint32_t PackedDateTime::Second() const { return Get(*this, kSecond); }
std::uint32_t PackedDateTime::Millisecond() const { return Get(*this, kMillisecond); }

void PackedDateTime::SetYear(std::uint32_t v) { Set(*this, kYear, v); }
void PackedDateTime::SetMonth(std::uint32_t v) { Set(*this, kMonth, v); }
void PackedDateTime::SetDay(std::uint32_t v) { Set(*this, kDay, v); }
void PackedDateTime::SetHour(std::uint32_t v) { Set(*this, kHour, v); }
void PackedDateTime::SetMinute(std::uint32_t v) { Set(*this, kMinute, v); }
void PackedDateTime::SetSecond(std::uint32_t v) { Set(*this, kSecond, v); }
void PackedDateTime::SetMillisecond(std::uint32_t v) { Set(*this, kMillisecond, v); }

// Carries into month and year and leaves the time of day alone: 2012-02-28 becomes 02-29, as 2012
// is a leap year, and 2012-12-31 becomes 2013-01-01.
void PackedDateTime::AddOneDay()
{
    const std::uint32_t month = Month();
    // The step is defined for valid dates only; a month field outside 1-12 has no length to look
    // up, and such a value is left as it is rather than read past the table.
    if (month < 1 || month > 12) return;
    std::uint32_t length = kMonthLength[month - 1];
    if (month == 2 && IsLeapYear(Year())) ++length;

    const std::uint32_t day = Day();
    if (day == length) {
        SetDay(1);
        if (month == 12) {
            SetMonth(1);
            SetYear(Year() + 1);
        } else {
            SetMonth(month + 1);
        }
    } else {
        SetDay(day + 1);
    }
}

// Multiplying avoids left-shifting a negative value, undefined before C++20. The seconds word is
// widened unsigned because a second of 32 or more sets its top bit, which must not count as a
// sign.
std::int64_t PackedDateTime::OrderKey() const
{
    // The date word is the signed high half, the seconds word the unsigned low half.
    return static_cast<std::int64_t>(static_cast<std::int32_t>(dateWord)) * (std::int64_t{1} << 32) +
           static_cast<std::int64_t>(secondsWord);
}

}  // namespace orva
