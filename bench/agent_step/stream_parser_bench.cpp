// Cost of the streamed-output parser per delta on long answers: prose, a
// final answer streaming inside a code action (with escapes), and a tool-call
// element that stays open. Every shape runs at three lengths; the time per
// delta should not grow with the length (linear total).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent/output/output_stream_parser.hpp"

using namespace pelunox::agent::streaming;

namespace {

const char* kWords[] = {"the", "answer", "streams", "in", "small", "deltas", "with", "caf\xc3\xa9", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85",
                        "and", "\xf0\x9f\x98\x80", "quotes", "\\\"x\\\"", "escapes", "\\u00e9", "tags", "<b>", "and", "so", "on."};

// Deltas of a few words each (as providers send them), `total` bytes in all.
std::vector<std::string> deltas(std::string prefix, size_t total, bool escapes)
{
    std::vector<std::string> out;
    out.push_back(std::move(prefix));
    size_t size = 0;
    for (size_t i = 0; size < total; ++i) {
        std::string d;
        for (int k = 0; k < 3; ++k) {
            std::string w = kWords[(i * 3 + k) % std::size(kWords)];
            if (!escapes && w.find('\\') != std::string::npos)
                w = "plain";
            d += w + " ";
        }
        size += d.size();
        out.push_back(std::move(d));
    }
    return out;
}

void run_parser(benchmark::State& state, const std::string& prefix, bool escapes)
{
    const auto input = deltas(prefix, static_cast<size_t>(state.range(0)), escapes);
    size_t bytes = 0;
    for (const auto& d : input)
        bytes += d.size();
    for (auto _ : state) {
        StepStreamParser p("text-1");
        size_t shown = 0;
        for (const auto& d : input) {
            for (const auto& out : p.feed(d))
                shown += out.text.size();
            benchmark::DoNotOptimize(p.take_new_file_writes());
        }
        for (const auto& out : p.finish())
            shown += out.text.size();
        benchmark::DoNotOptimize(shown);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["ns_per_delta"] = benchmark::Counter(static_cast<double>(state.iterations() * input.size()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Prose(benchmark::State& state) { run_parser(state, "Here is the long answer: ", false); }
void BM_AnswerInCode(benchmark::State& state) { run_parser(state, "Done.\n<code>\nfinal_answer(\"", true); }
void BM_OpenToolCall(benchmark::State& state) { run_parser(state, "Calling <tool_call>{\"args\": \"", false); }

}  // namespace

BENCHMARK(BM_Prose)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20);
BENCHMARK(BM_AnswerInCode)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20);
BENCHMARK(BM_OpenToolCall)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20);

BENCHMARK_MAIN();
