#include "watch/market_timetable.h"

#include <cstring>

#include "protocol/reply_scanner.h"

namespace orva {

namespace {

constexpr std::uint32_t kReferenceYear = 2012, kReferenceMonth = 1, kReferenceDay = 2;
// Times of day before this hour belong to the trading day that began the evening before.
constexpr std::uint32_t kDayStartHour = 7;

struct Boundary {
    std::uint32_t hour, minute;
    bool nextDay;
    MarketEvent event;      // the event of the interval that begins here
};

const Boundary kBoundaries[] = {
    {9, 0, false, MarketEvent::Opened},   {11, 30, false, MarketEvent::Closed},
    {13, 30, false, MarketEvent::Opened}, {16, 0, false, MarketEvent::Closed},
    {18, 50, false, MarketEvent::Opened}, {18, 59, false, MarketEvent::Closed},
    {19, 0, false, MarketEvent::Opened},  {3, 0, true, MarketEvent::Closed},
};

PackedDateTime TimeOf(const Boundary& b)
{
    PackedDateTime t(kReferenceYear, kReferenceMonth, kReferenceDay, b.hour, b.minute, 0, 0);
    if (b.nextDay) t.AddOneDay();
    return t;
}

// The number that starts at offset, or 0 when the text ends before it (the value's own terminator
// is the end: nothing behind it is read).
std::uint32_t FieldAt(const char* text, std::size_t offset)
{
    if (std::strlen(text) <= offset) return 0;
    return static_cast<std::uint32_t>(ReadInteger(text + offset));
}

}  // namespace

PackedDateTime MarketTimeOf(const char* clockText)
{
    PackedDateTime t(kReferenceYear, kReferenceMonth, kReferenceDay);
    t.SetHour(FieldAt(clockText, 0));
    t.SetMinute(FieldAt(clockText, 3));
    t.SetSecond(FieldAt(clockText, 6));
    if (t.Hour() < kDayStartHour) t.AddOneDay();
    return t;
}

MarketEvent EventOnReaching(const PackedDateTime& last, const PackedDateTime& now)
{
    if (last.IsZero()) return MarketEvent::None;
    const Boundary* interval = nullptr;
    for (const Boundary& b : kBoundaries)
        if (TimeOf(b) <= now) interval = &b;
    if (interval == nullptr || !(last < TimeOf(*interval))) return MarketEvent::None;
    return interval->event;
}

const char* JournalTextOf(MarketEvent event)
{
    return event == MarketEvent::Opened ? "开盘" : "收盘";
}

}  // namespace orva
