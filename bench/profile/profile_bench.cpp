// Single-key writes into one INI file, as the order query and the market watch fill the
// known-order and known-fill files, and then a look-up of each key.
//
// A write's cost must not grow with the file: n writes take time in proportion to n. Each figure
// fills a fresh file with n new keys, for n and for ten times n, in two places side by side in one
// run: the file's last section, where a new key is one line at the end, and a section that another
// section follows. Every figure is the median of several runs, with p10 and p90; the "x10 keys"
// ratio is the time of ten times the keys over the time of n, where 10 is linear.
//
//   profile_bench [--keys N] [--runs R] [--folder DIR]
//
// The files go to DIR, the temporary folder by default. On a disk that other programs keep busy,
// the file system's journal and write-back stall writes now and then for milliseconds whatever
// the layer does; a folder in memory (/dev/shm) shows the layer's own cost.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string OrderNumber(int i)
{
    char text[32];
    std::snprintf(text, sizeof text, "%013d", 20240105 * 10 + i);
    return text;
}

struct Spread {
    double median, p10, p90;
};

Spread SpreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
    };
    return {at(0.5), at(0.1), at(0.9)};
}

// The layer's path of a file (a Windows text) and the file system's.
struct BenchFile {
    std::string layer;
    std::filesystem::path native;
};

// The keys of the writes, made before any is timed.
std::vector<std::string> numbers;

// A fresh file with section "order" and, when followed, a section after it; then keys new keys
// into "order". Returns the time of the writes alone.
double Fill(const BenchFile& file, int keys, bool followed)
{
    std::filesystem::remove(file.native);
    const std::string& path = file.layer;
    plat::ProfileWriteString("order", "first", "1", path.c_str());
    if (followed) plat::ProfileWriteString("tail", "last", "1", path.c_str());
    const auto start = Clock::now();
    for (int i = 0; i < keys; ++i) {
        if (!plat::ProfileWriteString("order", numbers[static_cast<std::size_t>(i)].c_str(), "1", path.c_str())) {
            std::fprintf(stderr, "write %d failed\n", i);
            std::exit(1);
        }
    }
    return Milliseconds(Clock::now() - start);
}

double LookUp(const std::string& path, int keys)
{
    const auto start = Clock::now();
    char value[8];
    for (int i = 0; i < keys; ++i) {
        plat::ProfileGetString("order", numbers[static_cast<std::size_t>(i)].c_str(), "", value, sizeof value,
                               path.c_str());
        if (value[0] != '1') {
            std::fprintf(stderr, "key %d not read back\n", i);
            std::exit(1);
        }
    }
    return Milliseconds(Clock::now() - start);
}

void PrintRow(const char* what, int keys, const Spread& s)
{
    std::printf("%-44s %6d keys %9.1f ms  (p10 %8.1f, p90 %8.1f)  %6.2f us a key\n", what, keys, s.median,
                s.p10, s.p90, s.median * 1000 / keys);
}

}  // namespace

int main(int argc, char** argv)
{
    int keys = 5000;
    int runs = 15;
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--keys") keys = std::atoi(argv[i + 1]);
        if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);
        if (std::string(argv[i]) == "--folder") base = argv[i + 1];
    }
    std::printf("files in %s\n", base.c_str());
    const std::filesystem::path folder = base / ("orva-profile-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const BenchFile atEnd{folder.string() + "\\at_end.ini", folder / "at_end.ini"};
    const BenchFile inMiddle{folder.string() + "\\in_middle.ini", folder / "in_middle.ini"};

    // The runs of every kind and size are interleaved, so that a change in the machine's load
    // touches all of them alike.
    std::vector<double> endSmall, endLarge, middleSmall, middleLarge, lookUps;
    const int large = keys * 10;
    for (int i = 0; i < large; ++i) numbers.push_back(OrderNumber(i));
    for (int run = 0; run < runs; ++run) {
        endSmall.push_back(Fill(atEnd, keys, false));
        middleSmall.push_back(Fill(inMiddle, keys, true));
        // Ten times the keys take ten times as long or more; fewer runs of them keep the bench short.
        if (run % 3 == 0 || run == runs - 1) {
            endLarge.push_back(Fill(atEnd, large, false));
            middleLarge.push_back(Fill(inMiddle, large, true));
            lookUps.push_back(LookUp(inMiddle.layer, large));
        }
    }
    const Spread es = SpreadOf(endSmall), el = SpreadOf(endLarge), ms = SpreadOf(middleSmall),
                 ml = SpreadOf(middleLarge), lu = SpreadOf(lookUps);
    PrintRow("new keys, section at the end of the file", keys, es);
    PrintRow("new keys, section at the end of the file", large, el);
    PrintRow("new keys, section before another section", keys, ms);
    PrintRow("new keys, section before another section", large, ml);
    PrintRow("look-ups in the full file", large, lu);
    std::printf("x10 keys, section at the end:        x%.1f time (goal <= x12)\n", el.median / es.median);
    std::printf("x10 keys, section before another:    x%.1f time (goal <= x12)\n", ml.median / ms.median);
    std::printf("section before another / at the end: %.2f (%d keys)\n", ms.median / es.median, keys);
    std::filesystem::remove_all(folder);
    return 0;
}
