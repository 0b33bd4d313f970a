// Staff speed:
//  - reloading the staff store over 1,000 member folders (goal: <= 100 ms),
//    against reading the same 1,000 staff.toml files without parsing them;
//  - the set-up of one staff turn before its run (workspace, session by
//    routing key, the two messages and their events, model, guard; goal:
//    <= 5 ms), against the bare store work of any turn (a new session and
//    its two messages).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "api/state.hpp"
#include "app/app_state.hpp"
#include "staff/manifest.hpp"
#include "staff/run/turn.hpp"
#include "staff/staff_store.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"
#include "stores/workspace_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;

namespace {

// A data directory with `count` members of three assignments each.
struct StaffFolders {
    // Writes the manifests directly, without a store, so that a store opened on the folder
    // afterwards has to read them all from disk.
    explicit StaffFolders(int count)
    {
        for (int i = 0; i < count; ++i) {
            staff::Staff s;
            s.name = fmt::format("member-{:04}", i);
            s.title = fmt::format("Member {}", i);
            s.model = "model-a";
            s.skills = {"search", "sheets"};
            // The workspace ids are only text to parse; no such workspaces are created here.
            for (int a = 0; a < 3; ++a)
                s.assignments.push_back({fmt::format("ws-{}", a), "help", {"tg", "wa"}, true});
            s.guard.confirm_on = {"^rm ", "git push"};
            // Must be set before saving: save_manifest is given nothing but the member, so its
            // folder has to come from it.
            s.dir = base() / s.name;
            (void)staff::save_manifest(s);
        }
    }
    // Has to be the place where a StaffStore opened on dir.path() looks for its members; elsewhere
    // the reload would find none and time an empty folder.
    fs::path base() const { return dir.path() / "config" / "ai" / "staff"; }
    test::TempDir dir;
};

// The folders and the store are made before the loop, so writing 1,000 manifests is not timed.
// Each iteration reads the same unchanged files again.
void BM_StaffStoreReload(benchmark::State& st)
{
    StaffFolders folders(1000);
    staff::StaffStore store(folders.dir.path());
    for (auto _ : st) {
        store.reload();
        benchmark::DoNotOptimize(store.list().size());
    }
    st.SetLabel("1,000 members");
}
// Registers the benchmark during static initialisation, which is why main.cpp names no function
// from here.
BENCHMARK(BM_StaffStoreReload)->Unit(benchmark::kMillisecond);

// Makes a set of its own with the same count and contents as the reload's. Listing the directory
// is part of the time.
void BM_ReadManifestsOnly(benchmark::State& st)
{
    StaffFolders folders(1000);
    for (auto _ : st) {
        size_t bytes = 0;
        for (const auto& e : fs::directory_iterator(folders.base())) {
            std::ifstream in(e.path() / "staff.toml", std::ios::binary);
            // The empty braces are the end-of-stream iterator, so the whole file is read; one that
            // cannot be opened adds 0 bytes.
            std::string text((std::istreambuf_iterator<char>(in)), {});
            bytes += text.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    st.SetLabel("reference: the same files read, not parsed");
}
BENCHMARK(BM_ReadManifestsOnly)->Unit(benchmark::kMillisecond);

// The order of the members matters: app is made from dir, and state from app and io, so those must
// be declared first. They are destroyed in the opposite order, the temporary folder last.
struct TurnSetting {
    TurnSetting()
    {
        auto providers = app->providers().lock();
        auto id = providers->create_provider("openai", "http://127.0.0.1:9/v1", "sk")->id;
        (void)providers->add_model(id, "model-a", "A");
        auto folder = dir.path() / "ws";
        fs::create_directories(folder);
        // The id is kept because the member's assignment below and the bare store work both refer
        // to this workspace.
        ws = app->workspaces().lock()->create_workspace("ws", folder.string())->id;
        staff::StaffWriteRequest r;
        r.name = "ada";
        r.model = "model-a";
        r.assignments = {{ws}};
        r.confirm_on = {"^rm "};
        // A copy, so the benchmarks can use the member without holding the staff store's lock.
        member = *app->staff().lock()->create(r);
    }
    test::TempDir dir;
    boost::asio::io_context io;
    std::shared_ptr<app::AppState> app = app::AppState::new_in_dir(dir.path());
    api::ApiState state = api::ApiState::create(app, io.get_executor());
    std::string ws;
    staff::Staff member;
};

void BM_StaffTurnSetup(benchmark::State& st)
{
    TurnSetting t;
    int i = 0;
    for (auto _ : st) {
        // The number makes a new routing key each time (staff:ada:tg:0, then staff:ada:tg:1), so
        // no turn continues the session of an earlier one. The sessions pile up in the store while
        // the benchmark runs.
        auto prepared = staff::run::prepare_staff_turn(t.state, t.member, "", fmt::format("staff:ada:tg:{}", i++),
                                                       "How many open tickets are there?",
                                                       staff::run::TurnOrigin{"tg", "Telegram", "@sara", "Sara"});
        benchmark::DoNotOptimize(prepared);
    }
}
BENCHMARK(BM_StaffTurnSetup)->Unit(benchmark::kMillisecond);

void BM_BareTurnStoreWork(benchmark::State& st)
{
    TurnSetting t;
    for (auto _ : st) {
        // Locked anew in each iteration and released at its end, so taking the lock is part of the
        // time.
        auto store = t.app->sessions().lock();
        auto s = store->create_session("New Session", t.ws, (t.dir.path() / "ws").string());
        auto user = store->add_message(s->id, "user", "How many open tickets are there?", {});
        // The reply is stored empty, since no model is asked for one here.
        auto reply = store->add_message(s->id, "assistant", "", {});
        benchmark::DoNotOptimize(reply);
    }
    st.SetLabel("reference: a session and two messages");
}
BENCHMARK(BM_BareTurnStoreWork)->Unit(benchmark::kMillisecond);

}  // namespace
