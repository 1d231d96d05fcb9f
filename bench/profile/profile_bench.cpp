// Writing 5,000 distinct keys one by one into one INI file, as the order query and the market watch
// fill the known-order and known-fill files, and then looking each of them up once.
//
// Two files are filled side by side in one run: one whose keys go to its last section, where a new
// key can be added at the end of the file, and one whose section is followed by another, so that
// every new key means rewriting the whole file. The ratio of the two is printed at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/platform.h"

namespace {

constexpr int kKeys = 5000;

double Milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string OrderNumber(int i)
{
    char text[32];
    std::snprintf(text, sizeof text, "%013d", 20240105 * 10 + i);
    return text;
}

// Fills section "order" of path with kKeys new keys; returns the time taken.
double FillKeys(const std::string& path)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kKeys; ++i) {
        if (!plat::ProfileWriteString("order", OrderNumber(i).c_str(), "1", path.c_str())) {
            std::fprintf(stderr, "write %d failed\n", i);
            std::exit(1);
        }
    }
    return Milliseconds(std::chrono::steady_clock::now() - start);
}

double LookUpKeys(const std::string& path)
{
    const auto start = std::chrono::steady_clock::now();
    char value[8];
    for (int i = 0; i < kKeys; ++i) {
        plat::ProfileGetString("order", OrderNumber(i).c_str(), "", value, sizeof value, path.c_str());
        if (value[0] != '1') {
            std::fprintf(stderr, "key %d not read back\n", i);
            std::exit(1);
        }
    }
    return Milliseconds(std::chrono::steady_clock::now() - start);
}

}  // namespace

int main()
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("orva-profile-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string atEnd = folder.string() + "\\at_end.ini";
    const std::string inMiddle = folder.string() + "\\in_middle.ini";
    plat::ProfileWriteString("order", "first", "1", atEnd.c_str());
    plat::ProfileWriteString("order", "first", "1", inMiddle.c_str());
    plat::ProfileWriteString("tail", "last", "1", inMiddle.c_str());

    const double appendMs = FillKeys(atEnd);
    const double rewriteMs = FillKeys(inMiddle);
    const double lookUpMs = LookUpKeys(atEnd);

    std::printf("%d new keys, section at the end of the file:   %9.1f ms (%.1f us a key)\n", kKeys, appendMs,
                appendMs * 1000 / kKeys);
    std::printf("%d new keys, section before another section: %9.1f ms (%.1f us a key)\n", kKeys, rewriteMs,
                rewriteMs * 1000 / kKeys);
    std::printf("%d look-ups in the full file:                %9.1f ms (%.1f us a key)\n", kKeys, lookUpMs,
                lookUpMs * 1000 / kKeys);
    std::printf("ratio rewrite / end of file: %.1f\n", rewriteMs / appendMs);
    std::filesystem::remove_all(folder);
    return 0;
}
