// Taking and returning 576-byte blocks from the pool against malloc and free, side by side:
// - each thread taking a batch and returning it, on one thread and on three at once (the session's
//   three threads);
// - one thread taking and handing every block over to a second that returns it, as the request
//   worker and the host's thread do with every notice.
//
// Each take-and-return iteration takes a batch of blocks and returns them, so that free lists are
// walked and rebuilt rather than one block going back and forth. The hand-over passes the blocks
// through a plain single-producer ring, the same one for the pool and for malloc.
//
// Every benchmark runs 15 times in random order, so that a busy machine slows all rows alike. For
// each figure the median, p10 and p90 over the runs are printed, and for each pair the ratio of the
// medians with the p10 and p90 of the ratios of the runs taken in order. Flags given on the command
// line override these defaults.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/ratio_main.h"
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

struct PoolBlocks {
    static void* Take() { return SessionPool().AllocateBlock(); }
    static void Give(void* b) { SessionPool().FreeBlock(b); }
};

struct MallocBlocks {
    static void* Take() { return std::malloc(kBlockBytes); }
    static void Give(void* b) { std::free(b); }
};

template <typename Blocks>
void TakeAndReturn(benchmark::State& state)
{
    void* blocks[kBatch];
    for (auto _ : state) {
        for (void*& b : blocks) b = Blocks::Take();
        // The whole batch escapes at once; a per-element DoNotOptimize inside the loop was seen to let
        // GCC 12 with link-time optimisation reuse the array's stack slots before the returns read them.
        benchmark::DoNotOptimize(blocks);
        for (void* b : blocks) Blocks::Give(b);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// One producer, one consumer; each end keeps its index on a cache line of its own.
struct Ring {
    static constexpr std::uint32_t kSize = 1024;
    alignas(64) std::atomic<std::uint32_t> head{0};  // next to read, written by the consumer
    alignas(64) std::atomic<std::uint32_t> tail{0};  // next to write, written by the producer
    alignas(64) void* slots[kSize];

    void Push(void* b)
    {
        const std::uint32_t t = tail.load(std::memory_order_relaxed);
        while (t - head.load(std::memory_order_acquire) == kSize) {}
        slots[t % kSize] = b;
        tail.store(t + 1, std::memory_order_release);
    }
    void* Pop()
    {
        const std::uint32_t h = head.load(std::memory_order_relaxed);
        while (tail.load(std::memory_order_acquire) == h) {}
        void* b = slots[h % kSize];
        head.store(h + 1, std::memory_order_release);
        return b;
    }
};

// Both threads run the same number of iterations, so every block handed over is returned before the
// run ends and the ring is empty again for the next one.
template <typename Blocks>
void HandOver(benchmark::State& state)
{
    static Ring* ring = new Ring;
    const bool taker = state.thread_index() == 0;
    for (auto _ : state) {
        if (taker) {
            for (int i = 0; i < kBatch; ++i) ring->Push(Blocks::Take());
        } else {
            for (int i = 0; i < kBatch; ++i) Blocks::Give(ring->Pop());
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void PoolTakeAndReturn(benchmark::State& state)
{
    TakeAndReturn<PoolBlocks>(state);
}
void MallocTakeAndReturn(benchmark::State& state)
{
    TakeAndReturn<MallocBlocks>(state);
}
void PoolHandOver(benchmark::State& state)
{
    HandOver<PoolBlocks>(state);
}
void MallocHandOver(benchmark::State& state)
{
    HandOver<MallocBlocks>(state);
}

BENCHMARK(PoolTakeAndReturn)->Threads(1)->Threads(3)->UseRealTime();
BENCHMARK(MallocTakeAndReturn)->Threads(1)->Threads(3)->UseRealTime();
BENCHMARK(PoolHandOver)->Threads(2)->UseRealTime();
BENCHMARK(MallocHandOver)->Threads(2)->UseRealTime();

double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double at = p * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(at);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

// Shows the aggregates on the console and keeps the wall time per block of every single run, so that
// the pool and malloc can be set side by side at the end. With several threads the wall time per
// block is the inverse of the throughput of all threads together.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate) {
                shown.push_back(run);
                continue;
            }
            if (run.error_occurred || run.iterations == 0) continue;
            std::string name = run.run_name.function_name;
            const bool pool = name.rfind("Pool", 0) == 0;
            const std::string kind = name.substr(pool ? 4 : 6) + " " + run.run_name.threads;
            Row& row = rows_[kind];
            (pool ? row.pool : row.malloc).push_back(run.GetAdjustedRealTime() / static_cast<double>(kBatch));
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    void PrintRatios() const
    {
        std::printf(
            "\nns per block: median [p10, p90] over the runs; the ratio of the medians [p10, p90 of the "
            "runs' ratios]\n");
        for (const auto& entry : rows_) {
            const Row& row = entry.second;
            if (row.pool.empty() || row.malloc.empty()) continue;
            std::vector<double> ratios;
            for (std::size_t i = 0; i < std::min(row.pool.size(), row.malloc.size()); ++i)
                ratios.push_back(row.pool[i] / row.malloc[i]);
            const double pool = Percentile(row.pool, 0.5);
            const double malloc = Percentile(row.malloc, 0.5);
            std::printf(
                "%-26s pool %6.1f [%6.1f, %6.1f]  malloc %6.1f [%6.1f, %6.1f]  pool/malloc %.2f "
                "[%.2f, %.2f], %zu runs\n",
                entry.first.c_str(), pool, Percentile(row.pool, 0.1), Percentile(row.pool, 0.9), malloc,
                Percentile(row.malloc, 0.1), Percentile(row.malloc, 0.9), pool / malloc,
                Percentile(ratios, 0.1), Percentile(ratios, 0.9), ratios.size());
            // One thread takes, the other gives back; or three threads each take and give back.
            if (entry.first == "HandOver threads:2") std::printf("%28sgoal: pool/malloc <= 1.0\n", "");
            if (entry.first == "TakeAndReturn threads:3") std::printf("%28sgoal: pool/malloc <= 2\n", "");
        }
    }

private:
    struct Row {
        std::vector<double> pool;
        std::vector<double> malloc;
    };
    std::map<std::string, Row> rows_;
};

}  // namespace

int main(int argc, char** argv)
{
    return orva::bench::RunWithRatios<RatioReporter>(argc, argv, {"--benchmark_min_time=0.2"});
}
