// Taking and returning 576-byte blocks from the pool against malloc and free, on one thread and on
// three threads at once (the session's three threads), with the ratio of the two printed at the end.
//
// Each iteration takes a batch of blocks and returns them, so that a chunk's free list is walked and
// rebuilt rather than one slot going back and forth.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "support/block_pool.h"

namespace {

constexpr std::size_t kBlockBytes = 576;
constexpr int kBatch = 32;

orva::BlockPool& SessionPool()
{
    // The session's parameters: 576-byte blocks, 1024 to a chunk, 2 stripes, no page alignment.
    static orva::BlockPool pool(kBlockBytes, 1024, 2, false);
    return pool;
}

void PoolTakeAndReturn(benchmark::State& state)
{
    orva::BlockPool& pool = SessionPool();
    void* blocks[kBatch];
    for (auto _ : state) {
        for (void*& b : blocks) {
            b = pool.AllocateBlock();
            benchmark::DoNotOptimize(b);
        }
        for (void* b : blocks) pool.FreeBlock(b);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void MallocTakeAndReturn(benchmark::State& state)
{
    void* blocks[kBatch];
    for (auto _ : state) {
        for (void*& b : blocks) {
            b = std::malloc(kBlockBytes);
            benchmark::DoNotOptimize(b);
        }
        for (void* b : blocks) std::free(b);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(PoolTakeAndReturn)->Threads(1)->Threads(3)->UseRealTime();
BENCHMARK(MallocTakeAndReturn)->Threads(1)->Threads(3)->UseRealTime();

// Keeps the console output and remembers the time per block of each run, so that pool and malloc
// can be set side by side once every run has finished.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            const std::string name = run.benchmark_name();
            const std::string threads = name.substr(name.find("threads:"));
            const double perItem = run.GetAdjustedRealTime() / static_cast<double>(kBatch);
            (name.rfind("Pool", 0) == 0 ? pool_ : malloc_)[threads] = perItem;
        }
    }

    void PrintRatios() const
    {
        for (const auto& entry : pool_) {
            auto other = malloc_.find(entry.first);
            if (other == malloc_.end() || other->second <= 0) continue;
            std::printf("%-10s pool %.1f ns  malloc %.1f ns  pool/malloc %.2f\n", entry.first.c_str(),
                        entry.second, other->second, entry.second / other->second);
        }
    }

private:
    std::map<std::string, double> pool_;
    std::map<std::string, double> malloc_;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
