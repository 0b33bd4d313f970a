// A start on a folder that loads in the background: the first page of the
// list and a session's latest page answer before the load is done, from the
// head of the index or of the files, as the loaded store then answers them;
// a folder changed since the early read is left to the load.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>

#include <fmt/format.h>

#include "session_test_util.hpp"
#include "stores/session_index.hpp"
#include "stores/session_start.hpp"
#include "stores/session_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::stores;
using namespace pelunox::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> ids_of(const SessionStore::ListPage& page)
{
    std::vector<std::string> out;
    for (const auto& s : page.sessions)
        out.push_back(s.id);
    return out;
}

class SessionStartTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path dir = tmp.path() / "sessions";
    std::vector<std::string> ids;

    void SetUp() override { make(); }

    // 12 sessions, a third in "ws", one a workflow's; messages in the first.
    void make()
    {
        ids.clear();
        SessionStore store(dir);
        for (int i = 0; i < 12; ++i) {
            auto s = store.create_session(fmt::format("s{}", i), i % 3 == 0 ? "ws" : "", "");
            ASSERT_TRUE(s);
            ids.push_back(s->id);
        }
        ASSERT_TRUE(store.update_session(ids[5], {{"kind", "workflow"}}));
        for (int n = 0; n < 7; ++n)
            ASSERT_TRUE(store.add_message(ids[0], n % 2 ? "assistant" : "user", fmt::format("m{}", n), {}));
    }

    // The early answers of a start whose load is held until `release`.
    struct Held {
        std::promise<void> release;
        std::shared_ptr<SessionStart> start;
        explicit Held(const fs::path& dir)
        {
            auto go = release.get_future().share();
            start = std::make_shared<SessionStart>(dir, [go] { go.wait(); });
        }
        ~Held()
        {
            release.set_value();
            start->wait();
        }
    };

    // The early first page against the loaded store's, for each filter.
    void expect_early_pages_as_loaded(bool expect_early)
    {
        std::map<std::string, std::optional<SessionStore::ListPage>> early;
        {
            Held held(dir);
            for (const std::string ws : {"", "ws"})
                early[ws] = held.start->first_page(ws, 3);
        }
        SessionStore store(dir);
        for (const auto& [ws, page] : early) {
            SCOPED_TRACE("workspace '" + ws + "'");
            ASSERT_EQ(page.has_value(), expect_early);
            if (!page)
                continue;
            auto loaded = store.list_page(ws, 3, std::nullopt);
            EXPECT_EQ(ids_of(*page), ids_of(loaded));
            EXPECT_EQ(page->total, loaded.total);
            EXPECT_EQ(page->next, loaded.next);
            EXPECT_EQ(page->sessions.size(), 3u);
        }
    }
};

TEST_F(SessionStartTest, TheFirstPageAnswersBeforeTheLoadAsTheLoadedStoreDoes)
{
    SCOPED_TRACE("from the index");
    expect_early_pages_as_loaded(true);
    {
        SCOPED_TRACE("from the heads of the files, without an index");
        fs::remove(dir / std::string(kSessionIndexName));
        expect_early_pages_as_loaded(true);
    }
    {
        // An index that no longer describes a listed file: the heads of the
        // files instead.
        SCOPED_TRACE("from the files, the index stale");
        fs::path p = dir / (ids[11] + ".json");
        Json doc = read_json(p);
        doc["session"]["title"] = "edited by hand";
        write_file(p, to_pretty_json(doc));
        expect_early_pages_as_loaded(true);
    }
}

// A start made before its store holds the load: the early list answers at
// once, the folder is loaded only once a store takes the start (the index
// it writes shows the load), and one never taken loads nothing.
TEST_F(SessionStartTest, AHeldStartLoadsOnlyOnceAStoreTakesIt)
{
    const fs::path index = dir / std::string(kSessionIndexName);
    fs::remove(index);
    {
        auto dropped = std::make_shared<SessionStart>(dir, SessionStart::HoldLoad{});
        ASSERT_TRUE(dropped->first_page("", 3));
        EXPECT_FALSE(dropped->wait(std::chrono::milliseconds(100)));
    }
    EXPECT_FALSE(fs::exists(index));

    auto start = std::make_shared<SessionStart>(dir, SessionStart::HoldLoad{});
    auto early = start->first_page("ws", 3);
    ASSERT_TRUE(early);
    EXPECT_FALSE(fs::exists(index));
    SessionStore store(start);
    start->wait();
    start.reset();
    auto loaded = store.list_page("ws", 3, std::nullopt);
    EXPECT_EQ(ids_of(*early), ids_of(loaded));
    EXPECT_EQ(early->total, loaded.total);
    EXPECT_EQ(store.list_page("", 50, std::nullopt).total, 11u);
    EXPECT_TRUE(fs::exists(index));
}

// The whole list and the first page a start answers before its load, on
// the folder in each state it can be in, against the lists of the store
// loaded afterwards (which has written the index by then): the same
// sessions in the same order, or no early answer at all.
TEST_F(SessionStartTest, TheEarlyListsAreTheLoadedStoresInEveryStateOfTheFolder)
{
    // The folder changes from case to case.
    auto index = [&] { return dir / std::string(kSessionIndexName); };
    // A session copied in from elsewhere, stamped newer than every other.
    auto copy_in = [&] {
        Json doc = read_json(dir / (ids[3] + ".json"));
        doc["session"]["id"] = "copiedin0001";
        doc["session"]["updated_at"] = "2098-01-01T00:00:00.000Z";
        write_file(dir / "copiedin0001.json", to_pretty_json(doc));
    };
    auto edit = [&](const std::string& id) {
        fs::path p = dir / (id + ".json");
        Json doc = read_json(p);
        doc["session"]["title"] = "edited by hand";
        doc["session"]["updated_at"] = "2099-01-01T00:00:00.000Z";
        write_file(p, to_pretty_json(doc));
    };
    struct Case {
        const char* name;
        std::function<void()> before;  // before the start
        std::function<void()> during;  // after its early read, before its load
        bool early;
    };
    const Case cases[] = {
        {"the index as the store wrote it", [] {}, [] {}, true},
        {"no index", [&] { fs::remove(index()); }, [] {}, true},
        {"a stale index (a file edited by hand)", [&] { edit(ids[7]); }, [] {}, true},
        {"an index of another version",
         [&] {
             std::string text = read_file(index());
             auto at = text.find("\"version\":1");
             ASSERT_NE(at, std::string::npos);
             text.replace(at, 11, "\"version\":99");
             write_file(index(), text);
         },
         [] {}, true},
        {"an index that does not describe a file", copy_in, [] {}, false},
        {"a session put in during the read", [] {}, copy_in, false},
        {"a session put in during the read, no index", [&] { fs::remove(index()); }, copy_in, false},
        {"a session edited during the read", [] {}, [&] { edit(ids[2]); }, false},
        {"sessions left working by a process that stopped, no index",
         [&] {
             fs::remove(index());
             for (const auto& id : {ids[11], ids[3]}) {
                 fs::path p = dir / (id + ".json");
                 Json doc = read_json(p);
                 doc["session"]["state"] = "working";
                 write_file(p, to_pretty_json(doc));
             }
         },
         [] {}, true},
        {"a session removed during the read, no index", [&] { fs::remove(index()); },
         [&] { fs::remove(dir / (ids[4] + ".json")); }, false},
    };
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own, as its store wrote it (a copy's stamps would
        // not be the ones its index holds).
        dir = tmp.path() / fmt::format("sessions-{}", ++made);
        ASSERT_NO_FATAL_FAILURE(make());
        c.before();
        std::map<std::string, std::optional<std::vector<models::Session>>> whole;
        std::map<std::string, std::optional<SessionStore::ListPage>> pages;
        {
            Held held(dir);
            (void)held.start->first_page("", 1);  // the early read is done
            c.during();
            for (const std::string ws : {"", "ws"}) {
                whole[ws] = held.start->whole_list(ws);
                pages[ws] = held.start->first_page(ws, 3);
            }
        }
        SessionStore store(dir);
        for (const std::string ws : {"", "ws"}) {
            SCOPED_TRACE("workspace '" + ws + "'");
            EXPECT_EQ(whole[ws].has_value(), c.early);
            EXPECT_EQ(pages[ws].has_value(), c.early);
            std::vector<models::Session> listed;
            for (auto& s : store.list_sessions(ws))
                if (SessionStore::listed(s))
                    listed.push_back(s);
            if (whole[ws])
                EXPECT_EQ(*whole[ws], listed);
            auto loaded = store.list_page(ws, 3, std::nullopt);
            if (pages[ws]) {
                EXPECT_EQ(ids_of(*pages[ws]), ids_of(loaded));
                EXPECT_EQ(pages[ws]->total, loaded.total);
                EXPECT_EQ(pages[ws]->next, loaded.next);
            }
        }
        EXPECT_TRUE(fs::exists(index()));
    }
}

// The whole list of a folder whose index holds more sessions than the early
// read takes: its head at once, the rest filled in by the load from its own
// list, and whoever waits woken whether it asked before or after. A folder
// the early read saw whole answers whole instead.
TEST_F(SessionStartTest, TheWholeListPastTheHeadIsFilledInByTheLoad)
{
    {
        Held held(dir);
        EXPECT_TRUE(held.start->whole_list(""));
        EXPECT_FALSE(held.start->streamed_list(""));
    }
    dir = tmp.path() / "past";
    {
        SessionStore store(dir);
        for (int i = 0; i < 510; ++i)
            ASSERT_TRUE(store.create_session(fmt::format("s{}", i), i % 3 == 0 ? "ws" : "", ""));
    }
    std::map<std::string, std::optional<SessionStart::Streamed>> streamed;
    std::atomic<int> woken{0};
    {
        Held held(dir);
        for (const std::string ws : {"", "ws"}) {
            EXPECT_FALSE(held.start->whole_list(ws));
            streamed[ws] = held.start->streamed_list(ws);
            ASSERT_TRUE(streamed[ws]);
            EXPECT_FALSE(streamed[ws]->rest->done.load());
            streamed[ws]->rest->when_done([&] { ++woken; });
        }
    }
    EXPECT_EQ(woken.load(), 2);
    SessionStore store(dir);
    for (const std::string ws : {"", "ws"}) {
        SCOPED_TRACE("workspace '" + ws + "'");
        auto& [head, rest] = *streamed[ws];
        ASSERT_TRUE(rest->done.load());
        rest->when_done([&] { ++woken; });
        ASSERT_TRUE(rest->sessions);
        EXPECT_EQ(*rest->sessions, store.list_sessions(ws));
        ASSERT_LE(head.size(), rest->sessions->size());
        EXPECT_EQ(head.size(), ws.empty() ? 500u : 166u);  // the workspace's among the newest 500
        EXPECT_TRUE(std::equal(head.begin(), head.end(), rest->sessions->begin()));
    }
    EXPECT_EQ(woken.load(), 4);
}

TEST_F(SessionStartTest, TheLatestPageAnswersBeforeTheLoadAsTheLoadedStoreDoes)
{
    for (bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "indexed" : "no index");
        if (!indexed)
            fs::remove(dir / std::string(kSessionIndexName));
        std::optional<SessionStart::Latest> early, unknown;
        {
            Held held(dir);
            early = held.start->latest_page(ids[0], 3);
            unknown = held.start->latest_page("nosuchsession", 3);
        }
        EXPECT_FALSE(unknown);
        ASSERT_TRUE(early);
        SessionStore store(dir);
        auto loaded = store.latest_page(ids[0], 3);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(early->session, *store.get_session(ids[0]));
        ASSERT_EQ(early->page.messages.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(early->page.messages[i], loaded->messages[i]);
        EXPECT_EQ(early->page.total, 7u);
        EXPECT_EQ(early->page.total, loaded->total);
        EXPECT_TRUE(early->page.more);
    }
}

}  // namespace
