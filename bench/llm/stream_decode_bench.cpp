// Stream decoding speed: a large recorded-style reply per dialect decoded
// line by line (bytes/s), and the cost of the live file-write preview on a
// 1 MB write_file argument streamed in small deltas, against the same stream
// decoded without a preview.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "llm/endpoint.hpp"
#include "llm/parser.hpp"

using namespace pelunox;
using namespace pelunox::llm;

namespace {

// Words with some non-ASCII and characters that need escaping.
const char* kWords[] = {"the", "model", "answers", "with", "short", "tokens", "while", "it",
                        "streams", "\"quoted\"", "line\n", "caf\xc3\xa9", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85",
                        "tab\t", "{json}", "path/to/file.cpp", "\xf0\x9f\x98\x80", "and", "so", "on"};

std::string piece(size_t i) { return std::string(kWords[i % std::size(kWords)]) + " "; }

std::string json_quote(const std::string& s) { return Json(s).dump(); }

// About `target` bytes of stream in the dialect's wire format.
std::string make_stream(std::string_view dialect, size_t target)
{
    std::string out;
    size_t i = 0;
    if (dialect == "anthropic") {
        out += "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"type\":\"message\",\"role\":\"assistant\",\"usage\":{\"input_tokens\":1200,\"cache_read_input_tokens\":0,\"output_tokens\":1}}}\n\n";
        out += "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
        while (out.size() < target) {
            out += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":" +
                   json_quote(piece(i++)) + "}}\n\n";
            if (i % 50 == 0)
                out += "event: ping\ndata: {\"type\": \"ping\"}\n\n";
        }
        out += "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n";
        out += "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":900}}\n\n";
    } else if (dialect == "ollama") {
        while (out.size() < target)
            out += "{\"model\":\"llama3.1\",\"created_at\":\"2025-01-01T00:00:00.000000Z\",\"message\":{\"role\":\"assistant\",\"content\":" +
                   json_quote(piece(i++)) + "},\"done\":false}\n";
        out += "{\"model\":\"llama3.1\",\"message\":{\"role\":\"assistant\",\"content\":\"\"},\"done\":true,\"prompt_eval_count\":12,\"eval_count\":900}\n";
    } else {
        while (out.size() < target) {
            const char* field = (i / 200) % 4 == 0 ? "reasoning_content" : "content";
            out += "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1700000000,\"model\":\"gpt-4o\",\"choices\":[{\"index\":0,\"delta\":{\"" +
                   std::string(field) + "\":" + json_quote(piece(i++)) + "},\"finish_reason\":null}]}\n\n";
        }
        out += "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":1000,\"completion_tokens\":900}}\n\ndata: [DONE]\n\n";
    }
    return out;
}

// A write_file call whose 1 MB content streams in `chunk`-byte argument deltas.
std::string make_write_stream(std::string_view tool, size_t content_bytes, size_t chunk)
{
    std::string content;
    for (size_t i = 0; content.size() < content_bytes; ++i)
        content += piece(i);
    std::string args = "{\"path\":\"src/big_file.txt\",\"content\":" + json_quote(content) + "}";
    std::string out = "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_1\",\"type\":\"function\",\"function\":{\"name\":\"" +
                      std::string(tool) + "\",\"arguments\":\"\"}}]}}]}\n\n";
    size_t pos = 0;
    while (pos < args.size()) {
        // Cut at a character boundary, as a provider does.
        size_t end = std::min(args.size(), pos + chunk);
        while (end < args.size() && (static_cast<unsigned char>(args[end]) & 0xC0) == 0x80)
            ++end;
        out += "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":" +
               json_quote(args.substr(pos, end - pos)) + "}}]}}]}\n\n";
        pos = end;
    }
    out += "data: [DONE]\n\n";
    return out;
}

// Splits into trimmed lines and feeds them, as the stream reader does.
size_t decode(std::string_view dialect, std::string_view body)
{
    LlmConfig config;
    config.provider = std::string(dialect);
    stream::StreamParser parser(resolve_endpoint(config).format);
    auto slot = usage_slot();
    std::vector<StreamEvent> events;
    size_t count = 0;
    const char* p = body.data();
    const char* end = p + body.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!nl)
            nl = end;
        std::string_view line(p, static_cast<size_t>(nl - p));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty()) {
            parser.feed(line, slot, events);
            count += events.size();
            events.clear();
        }
        p = nl + 1;
    }
    count += parser.finish().size();
    return count;
}

void BM_Decode(benchmark::State& state, std::string dialect)
{
    const std::string body = make_stream(dialect, 8 << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(decode(dialect, body));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

void BM_WriteFile(benchmark::State& state, std::string tool)
{
    const size_t megabytes = static_cast<size_t>(state.range(1));
    const std::string body = make_write_stream(tool, megabytes << 20, static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(decode("openai", body));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
    state.counters["stream_bytes"] = static_cast<double>(body.size());
}

}  // namespace

BENCHMARK_CAPTURE(BM_Decode, openai, std::string("openai"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, anthropic, std::string("anthropic"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, ollama, std::string("ollama"))->Unit(benchmark::kMillisecond);
// The same 1 MB argument with the live preview (write_file) and without it
// (a tool that gets no preview), in 8- and 64-byte deltas; 4 MB shows that
// the cost grows linearly with the argument. Args: delta bytes, megabytes.
BENCHMARK_CAPTURE(BM_WriteFile, preview, std::string("write_file"))
    ->Args({8, 1})->Args({64, 1})->Args({8, 4})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteFile, decode_only, std::string("plain_tool"))
    ->Args({8, 1})->Args({64, 1})->Args({8, 4})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
