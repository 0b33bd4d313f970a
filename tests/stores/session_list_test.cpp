// The session list read a page at a time: every session once across pages
// while sessions come, change and go between them, the workspace and kind
// filters, the order across a restart, and a clock set back.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "session_test_util.hpp"
#include "stores/session_index.hpp"
#include "stores/session_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::stores;
using namespace pelunox::test;
namespace fs = std::filesystem;

namespace {

class SessionListTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path dir = tmp.path() / "sessions";

    // Every page of the list from the start; `between` runs after each page.
    static std::vector<std::string> walk(const SessionStore& store, std::string_view workspace, size_t limit,
                                         const std::function<void(const SessionStore::ListPlace&)>& between = {})
    {
        std::vector<std::string> out;
        std::optional<SessionStore::ListPlace> after;
        for (;;) {
            auto got = store.list_page(workspace, limit, after);
            EXPECT_LE(got.sessions.size(), limit);
            for (const auto& s : got.sessions)
                out.push_back(s.id);
            if (!got.next)
                break;
            EXPECT_EQ(got.sessions.size(), limit) << "only a full page is followed by another";
            after = got.next;
            if (between)
                between(*after);
        }
        return out;
    }

    // The ids the list shows, as the whole list orders them.
    static std::vector<std::string> shown(const SessionStore& store, std::string_view workspace)
    {
        std::vector<std::string> out;
        for (const auto& s : store.list_sessions(workspace))
            if (SessionStore::listed(s))
                out.push_back(s.id);
        return out;
    }

    // Rewrites the session's file with another `updated_at`, as a process
    // whose clock reads otherwise would have left it.
    void stamp_file(const std::string& id, const std::string& updated_at)
    {
        fs::path p = dir / (id + ".json");
        Json doc = read_json(p);
        doc["session"]["updated_at"] = updated_at;
        write_file(p, to_pretty_json(doc));
    }
};

TEST_F(SessionListTest, PagesListEverySessionOnceWhileSessionsComeChangeAndGo)
{
    auto owned = std::make_unique<SessionStore>(dir);
    SessionStore& store = *owned;
    std::vector<std::string> ids;
    for (int i = 0; i < 23; ++i) {
        auto s = store.create_session(fmt::format("s{}", i), i % 3 == 0 ? "ws1" : "", "");
        ASSERT_TRUE(s);
        if (i % 5 == 4)
            ASSERT_TRUE(store.update_session(s->id, {{"kind", i % 2 ? "workflow" : "memory"}}));
        ids.push_back(s->id);
    }
    for (const std::string workspace : {"", "ws1", "elsewhere"}) {
        for (size_t limit : {1u, 4u, 7u, 100u}) {
            SCOPED_TRACE(fmt::format("workspace '{}' limit {}", workspace, limit));
            auto whole = shown(store, workspace);
            EXPECT_EQ(walk(store, workspace, limit), whole);
            EXPECT_EQ(store.list_page(workspace, limit, std::nullopt).total, whole.size());
        }
    }
    // Changes between the pages: a new session and a changed one go to the
    // top (behind the reader), one not read yet goes away. Every other
    // session still comes exactly once and in the list's order.
    auto before = shown(store, "");
    std::set<std::string> moved, gone;
    auto got = walk(store, "", 4, [&](const SessionStore::ListPlace& next) {
        // The oldest session and the second of the coming page, not read yet.
        auto all = shown(store, "");
        const std::string oldest = all.back();
        auto coming = store.list_page("", 2, next).sessions;
        auto fresh = store.create_session("fresh", "", "");
        ASSERT_TRUE(fresh);
        moved.insert(fresh->id);
        if (coming.size() == 2 && coming[1].id != oldest) {
            ASSERT_TRUE(store.delete_session(coming[1].id));
            gone.insert(coming[1].id);
        }
        if (!coming.empty() && oldest != coming[0].id && !gone.contains(oldest)) {
            ASSERT_TRUE(store.update_session(oldest, {{"title", "changed"}}));
            moved.insert(oldest);
        }
    });
    std::vector<std::string> expect;
    for (const auto& id : before)
        if (!moved.contains(id) && !gone.contains(id))
            expect.push_back(id);
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (const auto& id : got) {
        EXPECT_TRUE(seen.insert(id).second) << id << " listed twice";
        EXPECT_FALSE(gone.contains(id)) << id << " was deleted before its page";
        if (!moved.contains(id))
            kept.push_back(id);
    }
    EXPECT_EQ(kept, expect);
    EXPECT_FALSE(gone.empty());

    // A restart keeps the order, and a cursor given before it goes on.
    auto page1 = store.list_page("", 5, std::nullopt);
    ASSERT_TRUE(page1.next);
    auto order = shown(store, "");
    auto rest = store.list_page("", 1000, page1.next);
    owned.reset();
    {
        SessionStore again(dir);
        EXPECT_EQ(shown(again, ""), order);
        auto after = again.list_page("", 1000, page1.next);
        std::vector<std::string> a, b;
        for (const auto& s : after.sessions)
            a.push_back(s.id);
        for (const auto& s : rest.sessions)
            b.push_back(s.id);
        EXPECT_EQ(a, b);
    }
}

TEST_F(SessionListTest, AClockSetBackNeverListsANewerChangeBelowAnOlderOne)
{
    std::string future, present;
    {
        SessionStore store(dir);
        auto a = store.create_session("stamped by a clock an hour ahead", "", "");
        auto b = store.create_session("stamped two hours ahead", "", "");
        ASSERT_TRUE(a && b);
        future = a->id;
        present = b->id;
    }
    // Both files stamped by a clock since set back: they are the newest
    // stamps the list has seen.
    stamp_file(future, "2099-01-01T01:00:00.000Z");
    stamp_file(present, "2099-01-01T02:00:00.000Z");
    fs::remove(dir / std::string(kSessionIndexName));
    {
        SessionStore store(dir);
        EXPECT_EQ(shown(store, ""), (std::vector<std::string>{present, future}));
        // Now, by the clock as it reads today: a new session, then a change
        // of the older one, each listed first.
        auto fresh = store.create_session("new", "", "");
        ASSERT_TRUE(fresh);
        EXPECT_EQ(shown(store, ""), (std::vector<std::string>{fresh->id, present, future}));
        EXPECT_LT(fresh->updated_at, "2099");
        ASSERT_TRUE(store.add_message(future, "user", "hello", {}));
        auto order = shown(store, "");
        EXPECT_EQ(order, (std::vector<std::string>{future, fresh->id, present}));
        EXPECT_EQ(store.list_page("", 1, std::nullopt).sessions.at(0).id, future);
        // Reading a session's messages in moves nothing.
        (void)store.get_messages(present);
        EXPECT_EQ(shown(store, ""), order);
    }
    // The index keeps the order of the changes across a restart.
    SessionStore again(dir);
    ASSERT_EQ(shown(again, "").size(), 3u);
    EXPECT_EQ(shown(again, "").front(), future);
    EXPECT_EQ(shown(again, "").back(), present);
}

}  // namespace
