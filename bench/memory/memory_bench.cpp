// Memory and conversation search speed:
//  - recall for one turn (read, tokenize and rank every memory file of the
//    scope) over 1,000, 5,000 and 20,000 files (goal: <= 50 ms at 5,000),
//    against only reading the same files;
//  - conversation search over 2,000 sessions of 100 messages (goal:
//    <= 200 ms) with its index warm and cold, against the same search
//    without the index; the part that holds the session store's lock on
//    its own; and the time to store a chat message while searches run on
//    another thread against storing it with the store idle.

#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "core/locked.hpp"
#include "memory/memory_service.hpp"
#include "memory/memory_store.hpp"
#include "search/conversation_index.hpp"
#include "search/conversation_search.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"
#include "stores/session_file.hpp"
#include "stores/session_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;

namespace {

// Sentences from a vocabulary of 2,000 words with a few common ones, so
// that document frequencies vary as in real notes.
std::string sentence(std::mt19937& rng, int words)
{
    static const char* common[] = {"deploy", "server", "invoice", "customer", "release", "review", "language",
                                   "report", "meeting", "budget"};
    std::uniform_int_distribution<int> pick(0, 1999), common_pick(0, 9), coin(0, 3);
    std::string out;
    for (int i = 0; i < words; ++i) {
        if (i)
            out += ' ';
        out += coin(rng) == 0 ? std::string(common[common_pick(rng)]) : fmt::format("word{}", pick(rng));
    }
    return out;
}

const fs::path& memory_folder(int n)
{
    static std::map<int, std::unique_ptr<test::TempDir>> folders;
    auto& slot = folders[n];
    if (!slot) {
        slot = std::make_unique<test::TempDir>();
        std::mt19937 rng(n);
        for (int i = 0; i < n; ++i) {
            memory::MemoryEntry e;
            e.id = fmt::format("{}-note", 1700000000000 + i);
            e.tags = {"auto"};
            e.salience = 1.0f + static_cast<float>(i % 5) / 4;
            e.created = e.updated = 1700000000 + static_cast<uint64_t>(i);
            e.body = sentence(rng, 30);
            (void)memory::MemoryStore::save(slot->path(), e);
        }
    }
    return slot->path();
}

void BM_RecallOneTurn(benchmark::State& state)
{
    const fs::path& dir = memory_folder(static_cast<int>(state.range(0)));
    memory::MemoryService service({dir});
    for (auto _ : state) {
        auto found = service.recall("when do we deploy the release after review", 4, 0.15f);
        benchmark::DoNotOptimize(found.size());
    }
}
BENCHMARK(BM_RecallOneTurn)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Reference: reading the same files without parsing or ranking them.
void BM_ReadFilesOnly(benchmark::State& state)
{
    const fs::path& dir = memory_folder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        size_t bytes = 0;
        for (const auto& item : fs::directory_iterator(dir))
            if (auto text = stores::read_text_file(item.path()); text && *text)
                bytes += (*text)->size();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_ReadFilesOnly)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Reference: listing the folder with the parsed entries kept from the last
// read (what recall does before it ranks).
void BM_LoadFolderOnly(benchmark::State& state)
{
    const fs::path& dir = memory_folder(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(memory::MemoryStore::load_dir(dir).size());
}
BENCHMARK(BM_LoadFolderOnly)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// ---- conversation search ----

struct Conversations {
    test::TempDir tmp;
    std::unique_ptr<Locked<stores::SessionStore>> store;
    std::string some_session;

    Conversations()
    {
        std::mt19937 rng(7);
        for (int s = 0; s < 2000; ++s) {
            models::Session session;
            session.id = stores::new_id();
            session.title = fmt::format("Session {}", s);
            session.created_at = session.updated_at = stores::now_iso();
            session.message_count = 100;
            std::vector<stores::StoredMessage> list;
            for (int m = 0; m < 100; ++m) {
                models::Message msg;
                msg.id = stores::new_id();
                msg.session_id = session.id;
                msg.role = m % 2 ? "assistant" : "user";
                msg.created_at = session.created_at;
                msg.content = sentence(rng, 40);
                list.emplace_back(std::move(msg));
            }
            std::vector<models::Todo> todos;
            (void)stores::atomic_write_text(tmp.path() / (session.id + ".json"),
                                            stores::render_session_file(&session, &list, &todos));
            some_session = session.id;
        }
        store = std::make_unique<Locked<stores::SessionStore>>(stores::SessionStore(tmp.path()));
    }

    static Conversations& get()
    {
        static Conversations c;
        return c;
    }
};

search::SearchScope all_default()
{
    search::SearchScope scope;
    scope.company_id = "default";
    scope.company_of = [](std::string_view) { return std::string("default"); };
    return scope;
}

// What the tool does: the indexed search.
std::string conversation_search(Locked<stores::SessionStore>& store, std::string_view query)
{
    return search::ConversationIndex::of(store).search(store, query, 5, all_default());
}

// Reference: the same search without the index (every message copied under
// the lock and tokenized afresh).
std::string unindexed_search(Locked<stores::SessionStore>& store, std::string_view query)
{
    std::vector<search::Hit> hits;
    {
        auto locked = store.lock();
        hits = search::collect_hits(*locked, all_default());
    }
    return search::rank_report(query, hits, 5);
}

void BM_ConversationSearch(benchmark::State& state)
{
    auto& c = Conversations::get();
    (void)conversation_search(*c.store, "warm");
    for (auto _ : state)
        benchmark::DoNotOptimize(conversation_search(*c.store, "deploy the release budget").size());
}
BENCHMARK(BM_ConversationSearch)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The first search after start: every session indexed.
void BM_ConversationSearchColdIndex(benchmark::State& state)
{
    auto& c = Conversations::get();
    for (auto _ : state) {
        search::ConversationIndex::of(*c.store).clear();
        benchmark::DoNotOptimize(conversation_search(*c.store, "deploy the release budget").size());
    }
}
BENCHMARK(BM_ConversationSearchColdIndex)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ConversationSearchUnindexed(benchmark::State& state)
{
    auto& c = Conversations::get();
    for (auto _ : state)
        benchmark::DoNotOptimize(unindexed_search(*c.store, "deploy the release budget").size());
}
BENCHMARK(BM_ConversationSearchUnindexed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The search run whole under the store's lock (what a search falls back to
// when the sessions it reports keep changing), every session indexed.
void BM_ConversationSearchStoreHeld(benchmark::State& state)
{
    auto& c = Conversations::get();
    (void)conversation_search(*c.store, "warm");
    for (auto _ : state) {
        auto locked = c.store->lock();
        benchmark::DoNotOptimize(search::ConversationIndex::of(*locked)
                                     .search(*locked, "deploy the release budget", 5, all_default())
                                     .size());
    }
}
BENCHMARK(BM_ConversationSearchStoreHeld)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Reference: the part of the unindexed search that holds the store's lock.
void BM_ConversationCopyUnderLock(benchmark::State& state)
{
    auto& c = Conversations::get();
    for (auto _ : state) {
        auto locked = c.store->lock();
        benchmark::DoNotOptimize(search::collect_hits(*locked, all_default()).size());
    }
}
BENCHMARK(BM_ConversationCopyUnderLock)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void store_messages(benchmark::State& state, bool with_search)
{
    auto& c = Conversations::get();
    std::atomic<bool> stop{false};
    std::thread searcher;
    if (with_search)
        searcher = std::thread([&] {
            while (!stop)
                benchmark::DoNotOptimize(conversation_search(*c.store, "customer invoice meeting").size());
        });
    for (auto _ : state) {
        auto r = c.store->lock()->add_message(c.some_session, "user", "a new chat message", {});
        if (!r)
            state.SkipWithError(r.error().to_string().c_str());
    }
    stop = true;
    if (searcher.joinable())
        searcher.join();
}

void BM_StoreMessageWhileSearching(benchmark::State& state) { store_messages(state, true); }
void BM_StoreMessageIdle(benchmark::State& state) { store_messages(state, false); }
BENCHMARK(BM_StoreMessageIdle)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();
BENCHMARK(BM_StoreMessageWhileSearching)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();

}  // namespace
