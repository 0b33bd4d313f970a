// A start on a folder that loads in the background: the first page of the
// list and a session's latest page answer before the load is done, from the
// head of the index or of the files, as the loaded store then answers them;
// a file the index does not describe comes with the load.

#include <gtest/gtest.h>

#include <future>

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

    // 12 sessions, a third in "ws", one a workflow's; messages in the first.
    void SetUp() override
    {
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

TEST_F(SessionStartTest, AFileTheIndexDoesNotDescribeComesWithTheLoad)
{
    // Copied in from elsewhere, stamped newer than every other session.
    fs::path copy = dir / "copiedin0001.json";
    Json doc = read_json(dir / (ids[3] + ".json"));
    doc["session"]["id"] = "copiedin0001";
    doc["session"]["updated_at"] = "2098-01-01T00:00:00.000Z";
    write_file(copy, to_pretty_json(doc));
    {
        Held held(dir);
        auto early = held.start->first_page("", 50);
        ASSERT_TRUE(early);
        EXPECT_EQ(early->sessions.size(), 11u);
        const auto listed = ids_of(*early);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), "copiedin0001"), 0);
    }
    SessionStore store(dir);
    auto loaded = store.list_page("", 50, std::nullopt);
    EXPECT_EQ(loaded.total, 12u);
    EXPECT_EQ(loaded.sessions.at(0).id, "copiedin0001");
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
