// The session list a page at a time, at 10, 1,000 and 100,000 sessions:
//  - the first page of 50 warm, as the list route answers it (the page and
//    its JSON); goal <= 5 ms, growing at most as log N;
//  - the first page after a restart: the store made on the folder and the
//    first page answered, as the route answers it while the folder loads;
//    goal <= 50 ms at 100,000;
//  - the whole list read page by page, as a page that reads to the end does
//    (counter: the pages and the time of one);
//  - for reference, in the same run, the first page as the list answered it
//    before: every session copied and sorted, then the page taken.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "stores/ids.hpp"
#include "stores/session_start.hpp"
#include "stores/session_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::stores;
namespace fs = std::filesystem;

namespace {

constexpr size_t kPage = 50;

// A folder of `count` sessions of two messages each, loaded once by a store
// so that its index is there, as after any earlier run.
const fs::path& folder(size_t count)
{
    static std::map<size_t, std::unique_ptr<test::TempDir>> made;
    auto& dir = made[count];
    if (!dir) {
        dir = std::make_unique<test::TempDir>();
        for (size_t i = 0; i < count; ++i) {
            models::Session s;
            s.id = new_id();
            s.title = fmt::format("Session {}", i);
            s.created_at = fmt::format("2026-{:02}-{:02}T{:02}:{:02}:{:02}.000Z", 1 + i % 12, 1 + i % 28, i % 24,
                                       i % 60, (i / 60) % 60);
            s.updated_at = s.created_at;
            s.workspace_id = i % 4 == 0 ? "ws" : "";
            s.message_count = 2;
            std::vector<StoredMessage> list;
            for (int n = 0; n < 2; ++n) {
                models::Message m;
                m.id = new_id();
                m.session_id = s.id;
                m.role = n ? "assistant" : "user";
                m.content = "The files are in place and the tests pass.";
                m.created_at = s.created_at;
                list.emplace_back(std::move(m));
            }
            std::vector<models::Todo> todos;
            std::ofstream(dir->path() / (s.id + ".json")) << render_session_file(&s, &list, &todos);
        }
        SessionStore store(dir->path());
        (void)store.list_page("", 1, std::nullopt);
    }
    return dir->path();
}

// The route's answer of one page.
size_t render(const SessionStore::ListPage& page)
{
    Json list = Json::array();
    for (const auto& s : page.sessions)
        list.push_back(s.to_json());
    Json out = Json::object();
    out["sessions"] = std::move(list);
    out["total"] = page.total;
    out["next_cursor"] =
        page.next ? Json(page.next->stamp + " " + std::to_string(page.next->seq) + " " + page.next->id) : Json(nullptr);
    return to_compact_json(out).size();
}

SessionStore& warm_store(size_t count)
{
    static std::map<size_t, std::unique_ptr<SessionStore>> stores;
    auto& store = stores[count];
    if (!store) {
        store = std::make_unique<SessionStore>(folder(count));
        (void)store->list_page("", 1, std::nullopt);  // loaded
    }
    return *store;
}

void BM_FirstPageWarm(benchmark::State& state)
{
    SessionStore& store = warm_store(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(render(store.list_page("", kPage, std::nullopt)));
}
BENCHMARK(BM_FirstPageWarm)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_FirstPageWarmOfAWorkspace(benchmark::State& state)
{
    SessionStore& store = warm_store(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(render(store.list_page("ws", kPage, std::nullopt)));
}
BENCHMARK(BM_FirstPageWarmOfAWorkspace)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_FirstPageAfterRestart(benchmark::State& state)
{
    const fs::path& dir = folder(static_cast<size_t>(state.range(0)));
    bool early = false;
    for (auto _ : state) {
        auto store = std::make_unique<SessionStore>(dir);
        std::optional<SessionStore::ListPage> page;
        if (auto start = store->start())
            page = start->first_page("", kPage);
        early = page.has_value();
        if (!page)
            page = store->list_page("", kPage, std::nullopt);
        benchmark::DoNotOptimize(render(*page));
        state.PauseTiming();  // the rest of the load and its end are not the page's
        store.reset();
        state.ResumeTiming();
    }
    state.counters["early"] = early;
}
BENCHMARK(BM_FirstPageAfterRestart)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

void BM_WholeListByPages(benchmark::State& state)
{
    SessionStore& store = warm_store(static_cast<size_t>(state.range(0)));
    size_t pages = 0;
    for (auto _ : state) {
        pages = 0;
        std::optional<SessionStore::ListPlace> after;
        do {
            auto page = store.list_page("", kPage, after);
            benchmark::DoNotOptimize(render(page));
            after = page.next;
            ++pages;
        } while (after);
    }
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["per_page_us"] = benchmark::Counter(static_cast<double>(pages) * 1e-6,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}
BENCHMARK(BM_WholeListByPages)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The reference: the first page as the list route answered it before, every
// session copied and sorted by its stamp, then the page taken.
void BM_ReferenceFirstPageBySortingAll(benchmark::State& state)
{
    SessionStore& store = warm_store(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<models::Session> all = store.list_sessions("");
        std::sort(all.begin(), all.end(), [](const models::Session& a, const models::Session& b) {
            return a.updated_at != b.updated_at ? a.updated_at > b.updated_at : a.id > b.id;
        });
        SessionStore::ListPage page;
        page.total = all.size();
        for (size_t i = 0; i < all.size() && i < kPage; ++i)
            page.sessions.push_back(all[i]);
        benchmark::DoNotOptimize(render(page));
    }
}
BENCHMARK(BM_ReferenceFirstPageBySortingAll)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
