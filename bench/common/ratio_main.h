// The main of a benchmark that prints its ratios after the runs: the runs are repeated and
// interleaved at random so that a change in the machine's load falls on both sides of a ratio alike,
// the given flags go before the command line's (which may still override them), and the reporter
// prints its ratios once every run is in.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace orva::bench {

template <class Reporter>
int RunWithRatios(int argc, char** argv, const std::vector<std::string>& flags)
{
    std::vector<std::string> defaults = {"--benchmark_repetitions=15", "--benchmark_enable_random_interleaving=true"};
    defaults.insert(defaults.end(), flags.begin(), flags.end());
    std::vector<char*> args(argv, argv + argc);
    std::vector<char*> added;
    for (std::string& flag : defaults) added.push_back(flag.data());
    args.insert(args.begin() + 1, added.begin(), added.end());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);

    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}

}  // namespace orva::bench
