// The record walk of a 5,000-order list beside its floor, in one run: the library's walk through
// ParseOrderRecord, and a plain pass that visits every tag of the same reply once and copies each
// value out (what any parser of the reply must do at least). Lists whose records lack BAL and WD_T
// make the walk look beyond each record for those two. The identification of a submission reads
// five fields of every listed order before the whole of the few that match; it is set beside
// parsing every order whole. The ratios are printed at the end; nothing is asserted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/ratio_main.h"
#include "common/run_stats.h"
#include "protocol/reply_scanner.h"
#include "session/order_record.h"

namespace {

constexpr int kOrders = 5000;

std::string Orders(bool withBalance)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<KORA_MOBILE>\n<REP>\n<RETCODE>0</RETCODE>\n";
    for (int i = 0; i < kOrders; ++i) {
        text += "<REC><OR_N>" + std::to_string(400000000 + i) +
                "</OR_N><TIME>2012-04-18 09:30:00</TIME><TYPE>1</TYPE><SE_F>1</SE_F>"
                "<CO_I>99AG1212</CO_I><PRI>4000.00</PRI><QTY>2</QTY>";
        if (withBalance) text += "<BAL>2</BAL><WD_T>0</WD_T>";
        text += "<STA>1</STA></REC>\n";
    }
    return text + "</REP>\n</KORA_MOBILE>\n";
}

const orva::ServerReply& Reply(bool withBalance)
{
    static orva::ServerReply replies[2];
    orva::ServerReply& reply = replies[withBalance ? 1 : 0];
    if (reply.text.empty()) {
        reply.completed = true;
        reply.text = Orders(withBalance);
    }
    return reply;
}

void Walk(benchmark::State& state)
{
    const orva::ServerReply& reply = Reply(state.range(0) != 0);
    for (auto _ : state) {
        long listed = 0;
        orva::ForEachRecord(reply, [&](const orva::RecordView& order) {
            const orva::OrderRecord record = orva::ParseOrderRecord(order);
            listed += orva::IsListedOrder(record);
            benchmark::DoNotOptimize(record);
        });
        benchmark::DoNotOptimize(listed);
    }
}

// One pass: every '<' of the reply is looked at once, and each value copied out and trimmed.
void OnePass(benchmark::State& state)
{
    const orva::ServerReply& reply = Reply(state.range(0) != 0);
    for (auto _ : state) {
        const char* p = reply.c_str();
        const char* const end = p + reply.text.size();
        std::size_t sum = 0;
        char value[32];
        while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)))) != nullptr) {
            const char* q = p + 1;
            while (q < end && *q != '>' && *q != '<') ++q;
            if (q == end) break;
            sum += static_cast<std::size_t>(q - p);
            orva::ExtractValue(q + 1, '<', value, sizeof value);
            sum += static_cast<unsigned char>(value[0]);
            p = q + 1;
        }
        benchmark::DoNotOptimize(sum);
    }
}

// The parse floor of the request bench's list figures, on the same reply.
void PlainParse(benchmark::State& state)
{
    const orva::ServerReply& reply = Reply(state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(orva::bench::PlainParse(reply.text));
}

// A submission's look at every listed order: five fields, and the whole order only when they match
// (here none does), against parsing each order whole.
void MatchFields(benchmark::State& state)
{
    const orva::ServerReply& reply = Reply(true);
    for (auto _ : state) {
        long matching = 0;
        orva::ForEachRecord(reply, [&](const orva::RecordView& order) {
            const orva::OrderMatchFields fields = orva::ParseOrderMatchFields(order);
            matching += fields.quantity == 3;
        });
        benchmark::DoNotOptimize(matching);
    }
}

void WholeOrders(benchmark::State& state)
{
    const orva::ServerReply& reply = Reply(true);
    for (auto _ : state) {
        long matching = 0;
        orva::ForEachRecord(reply, [&](const orva::RecordView& order) {
            matching += orva::ParseOrderRecord(order).quantity == 3;
        });
        benchmark::DoNotOptimize(matching);
    }
}

BENCHMARK(Walk)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(OnePass)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainParse)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(MatchFields)->Unit(benchmark::kMicrosecond);
BENCHMARK(WholeOrders)->Unit(benchmark::kMicrosecond);

// Keeps the console output and the median wall time of each row, for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            double& slot = times_[run.run_name.function_name + "/" + run.run_name.args];
            if (median || slot == 0) slot = run.GetAdjustedRealTime();
        }
    }

    void PrintRatios()
    {
        const auto ratio = [this](const char* label, const std::string& a, const std::string& b) {
            if (times_[a] > 0 && times_[b] > 0)
                std::printf("%-52s %8.0f us / %8.0f us = %.2f\n", label, times_[a], times_[b], times_[a] / times_[b]);
        };
        ratio("walk / one pass, 5,000 orders", "Walk/1", "OnePass/1");
        ratio("walk / one pass, 5,000 orders without BAL and WD_T", "Walk/0", "OnePass/0");
        ratio("walk / plain parse (the lists' parse floor), 5,000 orders", "Walk/1", "PlainParse/1");
        ratio("the same without BAL and WD_T", "Walk/0", "PlainParse/0");
        ratio("five fields / whole orders, 5,000 listed", "MatchFields/", "WholeOrders/");
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv)
{
    return orva::bench::RunWithRatios<RatioReporter>(argc, argv, {"--benchmark_display_aggregates_only=true"});
}
