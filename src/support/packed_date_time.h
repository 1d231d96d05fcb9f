// A date and a time of day down to the millisecond in two 32-bit words, ordered as one 64-bit
// number (date word high, seconds word low), with a one-day step.
//
//   seconds word: second (bits 31-26), millisecond (25-16), zero (15-0)
//   date word:    year (31-20), month (19-16), day (15-11), hour (10-6), minute (5-0)
#pragma once

#include <cstdint>

namespace orva {

class PackedDateTime {
public:
    PackedDateTime() = default;
    PackedDateTime(std::uint32_t year, std::uint32_t month, std::uint32_t day);
    PackedDateTime(std::uint32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                   std::uint32_t minute, std::uint32_t second, std::uint32_t millisecond);

    std::uint32_t Year() const;
    std::uint32_t Month() const;
    std::uint32_t Day() const;
    std::uint32_t Hour() const;
    std::uint32_t Minute() const;
    std::uint32_t Second() const;
    std::uint32_t Millisecond() const;

    // Each setter replaces only its own field's bits (the value is cut to the field's width).
    void SetYear(std::uint32_t v);
    void SetMonth(std::uint32_t v);
    void SetDay(std::uint32_t v);
    void SetHour(std::uint32_t v);
    void SetMinute(std::uint32_t v);
    void SetSecond(std::uint32_t v);
    void SetMillisecond(std::uint32_t v);

    void AddOneDay();
    bool IsZero() const { return secondsWord == 0 && dateWord == 0; }
    // The signed 64-bit value that orders two moments.
    std::int64_t OrderKey() const;

    friend bool operator<(const PackedDateTime& a, const PackedDateTime& b) { return a.OrderKey() < b.OrderKey(); }
    friend bool operator>(const PackedDateTime& a, const PackedDateTime& b) { return b < a; }
    friend bool operator<=(const PackedDateTime& a, const PackedDateTime& b) { return !(b < a); }
    friend bool operator>=(const PackedDateTime& a, const PackedDateTime& b) { return !(a < b); }
    friend bool operator==(const PackedDateTime& a, const PackedDateTime& b) { return a.OrderKey() == b.OrderKey(); }
    friend bool operator!=(const PackedDateTime& a, const PackedDateTime& b) { return !(a == b); }

    // In memory order: the seconds word first, then the date word.
    std::uint32_t secondsWord = 0;
    std::uint32_t dateWord = 0;
};

}  // namespace orva
