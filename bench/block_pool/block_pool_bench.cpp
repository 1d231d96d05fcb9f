// Taking and returning 576-byte blocks from the pool against malloc and free, on one thread, on
// three threads at once (the session's three threads), and with one thread taking what another
// gives back (a list's blocks, taken by the worker and returned by the host), with the ratio of the
// two printed at the end.
//
// Each iteration takes a batch of blocks and returns them, so that a chunk's free list is walked and
// rebuilt rather than one slot going back and forth.
//
// A third row, the ticket-and-lock floor, does only what the pool's scheme cannot leave out: a ticket
// from one shared counter and a short critical section on one of two stripe locks for each take, and
// one more on the same lock for each return. What the pool costs beyond that row is its own work;
// what the floor costs beyond malloc belongs to the scheme, not to the code.
//
// Every benchmark runs 15 times in random order, so that a busy machine slows all rows alike, and
// the ratios are taken from the medians, printed with p10 and p90. Flags given on the command line
// override these defaults.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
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
        for (void*& b : blocks) b = pool.AllocateBlock();
        // The whole batch escapes at once; a per-element DoNotOptimize inside the loop was seen to let
        // GCC 12 with link-time optimisation reuse the array's stack slots before the returns read them.
        benchmark::DoNotOptimize(blocks);
        for (void* b : blocks) pool.FreeBlock(b);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void MallocTakeAndReturn(benchmark::State& state)
{
    void* blocks[kBatch];
    for (auto _ : state) {
        for (void*& b : blocks) b = std::malloc(kBlockBytes);
        // The whole batch escapes at once; a per-element DoNotOptimize inside the loop was seen to let
        // GCC 12 with link-time optimisation reuse the array's stack slots before the returns read them.
        benchmark::DoNotOptimize(blocks);
        for (void* b : blocks) std::free(b);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// One thread takes blocks and another gives them back, as the worker takes a list's blocks and the
// host's thread returns them: the blocks go from the first to the second through a plain ring.
struct Passing {
    static constexpr std::size_t kSlots = 4096;
    void* slots[kSlots];
    alignas(64) std::atomic<std::size_t> tail{0};
    alignas(64) std::atomic<std::size_t> head{0};

    void Push(void* block)
    {
        const std::size_t at = tail.load(std::memory_order_relaxed);
        while (at - head.load(std::memory_order_acquire) == kSlots) {}
        slots[at % kSlots] = block;
        tail.store(at + 1, std::memory_order_release);
    }
    void* Pop()
    {
        const std::size_t at = head.load(std::memory_order_relaxed);
        while (tail.load(std::memory_order_acquire) == at) {}
        void* block = slots[at % kSlots];
        head.store(at + 1, std::memory_order_release);
        return block;
    }
};

Passing& SharedPassing()
{
    static Passing* passing = new Passing;
    return *passing;
}

template <class Take, class Give>
void TakeHereGiveThere(benchmark::State& state, Take take, Give give)
{
    Passing& passing = SharedPassing();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            if (state.thread_index() == 0)
                passing.Push(take());
            else
                give(passing.Pop());
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void PoolTakeOneGiveOther(benchmark::State& state)
{
    orva::BlockPool& pool = SessionPool();
    TakeHereGiveThere(
        state, [&] { return pool.AllocateBlock(); }, [&](void* b) { pool.FreeBlock(b); });
}

void MallocTakeOneGiveOther(benchmark::State& state)
{
    TakeHereGiveThere(
        state, [] { return std::malloc(kBlockBytes); }, [](void* b) { std::free(b); });
}

// The shared state of the floor row, each part on a cache line of its own as in the pool.
struct Floor {
    alignas(64) volatile std::int32_t counter = 0;
    struct alignas(64) Lock {
        plat::CriticalSection section;
    } locks[2];

    Floor()
    {
        for (Lock& lock : locks) plat::InitCriticalSection(&lock.section, 4000);
    }
};

Floor& SharedFloor()
{
    static Floor* floor = new Floor;
    return *floor;
}

void FloorTicketsAndLocks(benchmark::State& state)
{
    Floor& floor = SharedFloor();
    plat::CriticalSection* taken[kBatch];
    for (auto _ : state) {
        for (auto*& lock : taken) {
            const std::uint32_t ticket = static_cast<std::uint32_t>(plat::InterlockedIncrement(&floor.counter)) - 1u;
            lock = &floor.locks[ticket & 1u].section;
            plat::EnterCriticalSection(lock);
            plat::LeaveCriticalSection(lock);
        }
        for (auto* lock : taken) {
            plat::EnterCriticalSection(lock);
            plat::LeaveCriticalSection(lock);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The spread of a row's repeated runs, beside the median that the ratios use.
double Quantile(const std::vector<double>& values, double q)
{
    if (values.empty()) return 0;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5)];
}

double P10(const std::vector<double>& values)
{
    return Quantile(values, 0.1);
}
double P90(const std::vector<double>& values)
{
    return Quantile(values, 0.9);
}

BENCHMARK(PoolTakeAndReturn)
    ->Threads(1)
    ->Threads(3)
    ->UseRealTime()
    ->ComputeStatistics("p10", P10)
    ->ComputeStatistics("p90", P90);
BENCHMARK(MallocTakeAndReturn)
    ->Threads(1)
    ->Threads(3)
    ->UseRealTime()
    ->ComputeStatistics("p10", P10)
    ->ComputeStatistics("p90", P90);
BENCHMARK(FloorTicketsAndLocks)
    ->Threads(1)
    ->Threads(3)
    ->UseRealTime()
    ->ComputeStatistics("p10", P10)
    ->ComputeStatistics("p90", P90);
BENCHMARK(PoolTakeOneGiveOther)
    ->Threads(2)
    ->UseRealTime()
    ->ComputeStatistics("p10", P10)
    ->ComputeStatistics("p90", P90);
BENCHMARK(MallocTakeOneGiveOther)
    ->Threads(2)
    ->UseRealTime()
    ->ComputeStatistics("p10", P10)
    ->ComputeStatistics("p90", P90);

// Keeps the console output and remembers the wall time per block of each row (the median when the
// runs are repeated), so that pool, malloc and the floor can be set side by side at the end. With
// several threads the wall time per block is the inverse of the throughput of all threads together.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            const std::string name = run.run_name.function_name;
            const std::string threads = run.run_name.threads;
            const double perItem = run.GetAdjustedRealTime() / static_cast<double>(kBatch);
            // A single run stands for its row until a median of repeated runs replaces it.
            Row& row = rows_[threads];
            double& slot = name.rfind("Pool", 0) == 0 ? row.pool : name.rfind("Malloc", 0) == 0 ? row.malloc : row.floor;
            if (median || slot == 0) slot = perItem;
        }
    }

    void PrintRatios() const
    {
        for (const auto& entry : rows_) {
            const Row& row = entry.second;
            if (row.malloc <= 0) continue;
            std::printf("%-10s pool %.1f ns  malloc %.1f ns  pool/malloc %.2f", entry.first.c_str(), row.pool,
                        row.malloc, row.pool / row.malloc);
            if (row.floor > 0) std::printf("  (floor %.1f ns, floor/malloc %.2f)", row.floor, row.floor / row.malloc);
            // Two threads: one takes, the other gives back; three: each takes and gives back.
            if (entry.first == "threads:2") std::printf("  goal <= 1.0 (one takes, one gives back)");
            if (entry.first == "threads:3") std::printf("  goal <= 2");
            std::printf("\n");
        }
    }

private:
    struct Row {
        double pool = 0;
        double malloc = 0;
        double floor = 0;
    };
    std::map<std::string, Row> rows_;
};

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=15";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_display_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, interleaving, aggregates});
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);

    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
