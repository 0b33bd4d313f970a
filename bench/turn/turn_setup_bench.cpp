// Turn set-up in a session of 10,000 stored messages: the turn lock, the
// agent and goal, "working" (written only when the session's record
// changes), the working memory rebuilt from every stored message, and the
// run's context and tools (goal: <= 50 ms).
//
// - BM_TurnSetupIn10000MessageSession: the session as the chat request or
//   the queue drain hands it to the turn (already "working" with the turn's
//   agent).
// - BM_TurnSetupWritingTheSession: the same with a session record that
//   changes (another agent before every turn), so that every set-up writes
//   the change: the small record file beside the 13.8 MB session file.
// - BM_WholeSessionWrite: the reference, one write of the whole file (what
//   a record change costs when it rewrites the file).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "api/state.hpp"
#include "app/app_state.hpp"
#include "chat/turn_prepare.hpp"
#include "guard/guard.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"
#include "stores/session_file.hpp"
#include "stores/session_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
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

// A user question, or an assistant reply of one tool step and a final text.
models::Message sample_message(const std::string& session_id, size_t i)
{
    models::Message m;
    m.id = stores::new_id();
    m.session_id = session_id;
    m.created_at = stores::now_iso();
    m.completed_at = m.created_at;
    if (i % 2 == 0) {
        m.role = "user";
        m.content = filler(120);
        return m;
    }
    m.role = "assistant";
    m.agent = "build";
    m.mode = "build";
    m.content = filler(300);
    m.parts.push_back(Json{{"type", "tool"},
                           {"id", "tool-1-0"},
                           {"tool", "read_file"},
                           {"args", {{"path", "src/main.cpp"}}},
                           {"output", filler(400)},
                           {"agent", "build"}});
    m.parts.push_back(Json{{"type", "text"}, {"id", "text-2"}, {"text", m.content}, {"agent", "build"}});
    return m;
}

// A session of 10,000 messages (about 13.8 MB) in the sessions folder of
// `data`; returns its id.
std::string write_large_session(const fs::path& data)
{
    const std::string sid = stores::new_id();
    {
        models::Session s;
        s.id = sid;
        s.title = "Benchmark session";
        s.created_at = stores::now_iso();
        s.updated_at = s.created_at;
        s.message_count = 10'000;
        std::vector<stores::StoredMessage> list;
        for (size_t i = 0; i < 10'000; ++i)
            list.emplace_back(sample_message(sid, i));
        std::vector<models::Todo> todos;
        fs::create_directories(data / "activity" / "sessions");
        (void)stores::atomic_write_text(data / "activity" / "sessions" / (sid + ".json"),
                                        stores::render_session_file(&s, &list, &todos));
    }
    return sid;
}

void turn_setup(benchmark::State& st, bool record_changes)
{
    test::TempDir tmp;
    const std::string sid = write_large_session(tmp.path());
    auto app = app::AppState::new_in_dir(tmp.path());
    boost::asio::io_context io;
    auto state = api::ApiState::create(app, io.get_executor());
    state.guard = std::make_shared<const guard::Guard>();
    // What the chat request does before it starts the turn.
    (void)app->sessions().lock()->update_session(sid, {{"state", "working"}, {"agent", "build"}});
    auto messages = app->sessions().lock()->get_messages(sid);
    st.counters["messages"] = static_cast<double>(messages.size());
    st.counters["file_MB"] =
        static_cast<double>(fs::file_size(tmp.path() / "activity" / "sessions" / (sid + ".json"))) / 1e6;

    chat::TurnArgs args;
    args.session_id = sid;
    args.message_id = messages.back().id;
    args.goal = messages[messages.size() - 2].content;
    args.model = "gpt-4o";
    args.provider = "openai";
    args.workspace_dir = tmp.path().string();
    messages.clear();
    size_t steps = 0;
    for (auto _ : st) {
        if (record_changes) {
            st.PauseTiming();
            (void)app->sessions().lock()->update_session(sid, {{"agent", "plan"}});
            st.ResumeTiming();
        }
        auto prepared = boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<chat::PreparedTurn> {
                auto lock = co_await state.runs->turn_lock(sid);
                auto held = co_await lock->lock();
                auto [flag, token] = state.cancel_flags->start_with_token(sid);
                co_return co_await chat::prepare_turn(state, args, flag, token);
            },
            boost::asio::use_future);
        io.restart();
        io.run();
        steps = prepared.get().memory.size();
    }
    st.counters["memory_steps"] = static_cast<double>(steps);
}

void BM_TurnSetupIn10000MessageSession(benchmark::State& st)
{
    turn_setup(st, false);
}
BENCHMARK(BM_TurnSetupIn10000MessageSession)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TurnSetupWritingTheSession(benchmark::State& st)
{
    turn_setup(st, true);
}
BENCHMARK(BM_TurnSetupWritingTheSession)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_WholeSessionWrite(benchmark::State& st)
{
    test::TempDir tmp;
    const std::string sid = write_large_session(tmp.path());
    stores::SessionStore store(tmp.path() / "activity" / "sessions");
    for (auto _ : st)
        if (auto r = store.save_session(sid); !r)
            st.SkipWithError(r.error().to_string().c_str());
}
BENCHMARK(BM_WholeSessionWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
