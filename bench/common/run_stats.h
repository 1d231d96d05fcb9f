// What the request benches share: the spread of a figure's runs, how a time is printed, the floor's
// runs beside the library's, the figures picked by --only, and the plain one-pass parse that stands
// as a list's parse floor. Header only and free of platform calls,
// so the native bench and the one built for wine include the same code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace orva::bench {

struct Spread {
    double median = 0, p10 = 0, p90 = 0;  // seconds; median below 0: the library gave no answer
};

inline Spread SpreadOf(std::vector<double> values)
{
    if (values.empty()) return {-1, -1, -1};
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
    };
    return {at(0.5), at(0.1), at(0.9)};
}

inline std::string Time(double s)
{
    char text[32];
    if (s < 0)
        std::snprintf(text, sizeof text, "no answer");
    else if (s == 0)
        std::snprintf(text, sizeof text, "-");
    else if (s < 1e-3)
        std::snprintf(text, sizeof text, "%.1f us", s * 1e6);
    else if (s < 1)
        std::snprintf(text, sizeof text, "%.2f ms", s * 1e3);
    else
        std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

inline std::string WithSpread(const Spread& s)
{
    if (s.median <= 0) return Time(s.median);
    return Time(s.median) + " [" + Time(s.p10) + ", " + Time(s.p90) + "]";
}

// The floor's runs and the library's, one of each in turn, so that a change in the machine's load
// falls on both alike. A floor run returns the times of its parts, the raw fetch first.
struct Interleaved {
    std::vector<std::vector<double>> floorParts;
    std::vector<double> library;

    // The floor made of the first parts of each run (all of them when parts is 0).
    Spread Floor(std::size_t parts = 0) const
    {
        std::vector<double> sums;
        for (const auto& run : floorParts) {
            double sum = 0;
            for (std::size_t i = 0; i < run.size() && (parts == 0 || i < parts); ++i) sum += run[i];
            sums.push_back(sum);
        }
        return SpreadOf(sums);
    }
    Spread Library() const { return SpreadOf(library); }
};

// The figure numbers of --only (e.g. "1,6"), for a profile of one path. False when the text holds
// something that is not a number.
inline bool ReadFigureList(const char* text, std::vector<int>* figures)
{
    for (const char* p = text; *p != '\0';) {
        char* end = nullptr;
        figures->push_back(static_cast<int>(std::strtol(p, &end, 10)));
        if (end == p) return false;
        p = *end == ',' ? end + 1 : end;
    }
    return true;
}

// A figure is run when --only was not given or names it.
inline bool FigureWanted(const std::vector<int>& figures, int figure)
{
    return figures.empty() || std::find(figures.begin(), figures.end(), figure) != figures.end();
}

// The plain one-pass parse: each record from its <REC> to the next, every tag's value copied once
// into a record block at the tag's place, one block a record. What a parser cannot leave out.
inline std::size_t PlainParse(const std::string& reply)
{
    static char block[576];
    std::size_t records = 0;
    const char* p = reply.data();
    const char* const end = p + reply.size();
    std::size_t slot = 0;
    while (p < end) {
        const char* open = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
        if (open == nullptr) break;
        const char* close =
            static_cast<const char*>(std::memchr(open, '>', static_cast<std::size_t>(end - open)));
        if (close == nullptr) break;
        p = close + 1;
        if (open[1] == '/') continue;
        if (close - open == 4 && std::memcmp(open + 1, "REC", 3) == 0) {
            ++records;
            std::memset(block, 0, sizeof block);
            slot = 0;
            continue;
        }
        const char* next = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
        const std::size_t length =
            std::min<std::size_t>(static_cast<std::size_t>((next ? next : end) - p), 31);
        std::memcpy(block + (slot++ % 18) * 32, p, length);
    }
    static volatile char sink;
    sink = block[0];
    return records;
}

}  // namespace orva::bench
