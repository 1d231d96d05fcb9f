// The market's fixed timetable: the server's time of day placed on one trading day, and the
// opening or closing that a new time announces.
//
// A trading day runs from 07:00 to 06:59:59 of the next calendar day: the time of day is placed on
// the reference day 2012-01-02, a time before 07:00 on the day after. Eight boundaries divide it,
// alternately opening and closing the market: 09:00, 11:30, 13:30, 16:00, 18:50, 18:59, 19:00 and
// 03:00 of the following day; from 07:00 to 09:00 nothing happens.
#pragma once

#include <cstdint>

#include "support/packed_date_time.h"

namespace orva {

enum class MarketEvent : std::uint32_t {
    None = 0,
    Opened = 1,     // the lParam of notice 0x1e
    Closed = 2,
};

// The time of a CU_T value "HH:MM:SS" on the trading day. Each field is read as a decimal integer
// that stops at its first non-digit and is cut to its field's width; a field the value is too short
// to hold reads as 0.
PackedDateTime MarketTimeOf(const char* clockText);

// The event announced when the time moves from last to now: the event of the interval that holds
// now, when last lies before that interval's lower boundary. A zero last (no earlier time) and the
// interval before 09:00 announce nothing. However many boundaries lie between the two, only the
// interval of now counts.
MarketEvent EventOnReaching(const PackedDateTime& last, const PackedDateTime& now);

// The journal text of an event: "开盘" or "收盘".
const char* JournalTextOf(MarketEvent event);

}  // namespace orva
