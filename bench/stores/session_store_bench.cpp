// Session store speed:
//  - one streamed update of a message in a session of about 5 MB (every
//    update rewrites the whole file; goal: <= 30 ms);
//  - building the store over 2,000 sessions of 100 messages each, as at
//    start-up (goal: <= 1 s).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "models/model_info.hpp"
#include "models/usage.hpp"
#include "stores/ids.hpp"
#include "stores/session_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::stores;
namespace fs = std::filesystem;

namespace {

std::string filler(size_t bytes)
{
    std::string text;
    while (text.size() < bytes)
        text += "The quick brown fox jumps over the lazy dog, then checks the build log. ";
    text.resize(bytes);
    return text;
}

// A user message: a short text. An assistant reply: text, some reasoning and
// one tool result, priced as the agent stores it (so the start-up repricing
// finds nothing to change).
models::Message sample_message(const std::string& session_id, bool assistant, size_t text_bytes)
{
    models::Message m;
    m.id = new_id();
    m.session_id = session_id;
    m.created_at = now_iso();
    m.completed_at = m.created_at;
    m.content = filler(text_bytes);
    if (!assistant) {
        m.role = "user";
        m.agent = "user";
        m.parts.push_back(Json{{"type", "text"}, {"text", m.content}});
        return m;
    }
    m.role = "assistant";
    m.parts.push_back(Json{{"type", "reasoning"}, {"id", "reasoning-1"}, {"text", filler(text_bytes / 2)}});
    m.parts.push_back(Json{{"type", "tool_result"}, {"id", "tool-1"}, {"title", "Bash Output"},
                           {"code", "run_bash('make test')"}, {"output", filler(text_bytes)}});
    m.parts.push_back(Json{{"type", "text"}, {"id", "text-1"}, {"text", m.content}});
    m.model_id = "gpt-4o";
    m.provider_id = "openai";
    m.tokens = {.input = 12000, .output = 800, .reasoning = 0, .cache_read = 6000, .cache_write = 0};
    models::LlmUsage u{12000, 800, 0, 6000, 0};
    m.cost = models::usage_cost(u, models::lookup_model_info(m.model_id));
    return m;
}

void write_session(const fs::path& dir, const std::string& id, size_t messages, size_t text_bytes)
{
    models::Session s;
    s.id = id;
    s.title = "Benchmark session";
    s.created_at = now_iso();
    s.updated_at = s.created_at;
    s.message_count = messages;
    std::vector<StoredMessage> list;
    for (size_t i = 0; i < messages; ++i) {
        list.emplace_back(sample_message(id, i % 2 == 1, text_bytes));
        s.cost += list.back().message.cost;
    }
    std::vector<models::Todo> todos;
    (void)atomic_write_text(dir / (id + ".json"), render_session_file(&s, &list, &todos));
}

void BM_UpdateMessageIn5MBSession(benchmark::State& state)
{
    test::TempDir tmp;
    SessionStore store(tmp.path());
    auto s = store.create_session("big", "", "");
    // 500 messages of ~10 KB each, written as ~5 MB.
    for (int i = 0; i < 500; ++i) {
        auto m = sample_message(s->id, true, 3300);
        (void)store.add_message(s->id, "assistant", m.content, m.parts);
    }
    auto last = store.get_messages(s->id).back();
    state.counters["file_MB"] =
        static_cast<double>(fs::file_size(tmp.path() / (s->id + ".json"))) / 1e6;
    size_t n = 0;
    for (auto _ : state) {
        auto r = store.update_message(s->id, last.id, {{"content", Json(fmt::format("streamed {}", ++n))}});
        if (!r)
            state.SkipWithError(r.error().to_string().c_str());
    }
}
BENCHMARK(BM_UpdateMessageIn5MBSession)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Load2000SessionsOf100Messages(benchmark::State& state)
{
    test::TempDir tmp;
    for (int i = 0; i < 2000; ++i)
        write_session(tmp.path(), new_id(), 100, 200);
    uint64_t bytes = 0;
    for (const auto& e : fs::directory_iterator(tmp.path()))
        bytes += e.file_size();
    state.counters["folder_MB"] = static_cast<double>(bytes) / 1e6;
    for (auto _ : state) {
        auto store = std::make_unique<SessionStore>(tmp.path());
        benchmark::DoNotOptimize(store->list_sessions("").size());
        state.PauseTiming();  // freeing it all is not part of starting up
        store.reset();
        state.ResumeTiming();
    }
}
// Loading is spread over threads: the process CPU time is the total work,
// the real time what a start waits for.
BENCHMARK(BM_Load2000SessionsOf100Messages)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
