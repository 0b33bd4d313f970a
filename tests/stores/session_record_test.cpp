// The record file beside a large session file: a change of the record alone
// leaves the session file as it is, and every reader still sees the record.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "stores/session_record.hpp"
#include "stores/session_store.hpp"
#include "session_test_util.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::stores;
using namespace pelunox::test;
namespace fs = std::filesystem;

namespace {

class SessionRecordTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path dir = tmp.path() / "sessions";
    SessionStore store{dir};
    std::string sid;

    fs::path file() const { return dir / (sid + ".json"); }
    fs::path record() const { return dir / (sid + ".session"); }
    // The record as a reader of the folder sees it.
    models::Session on_disk() const
    {
        auto snap = read_session_file(file());
        EXPECT_TRUE(snap.error.empty()) << snap.error;
        EXPECT_TRUE(snap.content.session);
        return snap.content.session.value_or(models::Session{});
    }

    // A session whose file is past the record-file threshold.
    void make_large()
    {
        auto s = store.create_session("Chat", "ws1", "/p");
        ASSERT_TRUE(s);
        sid = s->id;
        ASSERT_TRUE(store.add_message(sid, "user", std::string(kRecordFileThreshold, 'x'), {}));
    }
};

}  // namespace

TEST_F(SessionRecordTest, RecordChangesOfALargeSessionLeaveItsFileAlone)
{
    // A small session is written whole.
    auto small = store.create_session("small", "", "");
    ASSERT_TRUE(small);
    ASSERT_TRUE(store.update_session(small->id, {{"title", Json("renamed")}}));
    EXPECT_EQ(read_json(dir / (small->id + ".json"))["session"]["title"], "renamed");
    EXPECT_FALSE(fs::exists(dir / (small->id + ".session")));

    make_large();
    // Another process, started before the change.
    SessionStore other{dir};
    const std::string before = read_file(file());

    ASSERT_TRUE(store.set_state(sid, models::SessionState::Working));
    ASSERT_TRUE(store.update_session(sid, {{"title", Json("Renamed")}, {"agent", Json("plan")}}));
    EXPECT_EQ(read_file(file()), before);
    ASSERT_TRUE(fs::exists(record()));
    models::Session seen = on_disk();
    EXPECT_EQ(seen, *store.get_session(sid));
    EXPECT_EQ(seen.state, models::SessionState::Working);

    // The other process takes the change in before its own.
    ASSERT_TRUE(other.update_session(sid, {{"kind", Json("memory")}}));
    EXPECT_EQ(read_file(file()), before);
    EXPECT_EQ(on_disk().title, "Renamed");
    EXPECT_EQ(on_disk().kind, "memory");

    // A restart reads the record (and repairs the working state).
    {
        SessionStore restarted{dir};
        auto s = restarted.get_session(sid);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->title, "Renamed");
        EXPECT_EQ(s->agent, "plan");
        EXPECT_EQ(s->kind, "memory");
        EXPECT_EQ(s->state, models::SessionState::Idle);
    }

    // A change of the messages takes the record in (the journal carries it
    // from then on) and removes the record file; so does the whole write
    // that folds the journal in.
    ASSERT_TRUE(store.update_session(sid, {{"title", Json("Again")}}));
    ASSERT_TRUE(store.add_message(sid, "assistant", "hi", {}));
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_EQ(on_disk().title, "Again");
    EXPECT_EQ(on_disk().message_count, 2u);
    ASSERT_TRUE(store.update_session(sid, {{"title", Json("Journaled")}}));
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_EQ(on_disk().title, "Journaled");
    EXPECT_EQ(read_json(file())["session"]["title"], "Renamed");
    store.let_go_idle(std::chrono::steady_clock::duration::zero());
    Json whole = read_json(file());
    EXPECT_EQ(whole["session"]["title"], "Journaled");
    EXPECT_EQ(whole["session"]["kind"], "memory");
    EXPECT_EQ(whole["session"]["state"], "idle");
    EXPECT_EQ(whole["session"]["message_count"], 2);

    // Deleting the session removes every file of it.
    ASSERT_TRUE(store.update_session(sid, {{"title", Json("Last")}}));
    ASSERT_TRUE(fs::exists(record()));
    ASSERT_TRUE(store.add_message(sid, "assistant", "bye", {}));
    ASSERT_TRUE(fs::exists(dir / (sid + ".journal")));
    ASSERT_TRUE(store.delete_session(sid));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_FALSE(fs::exists(dir / (sid + ".journal")));
}

// A stop between the whole write and the removal of the record file leaves
// a record file written on an older session file: it must not be applied.
TEST_F(SessionRecordTest, ARecordFileNotWrittenOnTheSessionFileIsIgnored)
{
    make_large();
    ASSERT_TRUE(store.update_session(sid, {{"title", Json("First")}}));
    const std::string stale = read_file(record());
    ASSERT_TRUE(store.add_message(sid, "assistant", "hi", {}));
    ASSERT_TRUE(store.update_message(sid, store.get_messages(sid)[1].id, {{"content", Json("hello")}}));

    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"stale", stale},
        {"not JSON", "{\"base\": "},
        {"no base", to_pretty_json(Json{{"session", store.get_session(sid)->to_json()}})},
    };
    for (const auto& c : cases) {
        write_file(record(), c.text);
        SessionStore restarted{dir};
        auto s = restarted.get_session(sid);
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->message_count, 2u) << c.name;
        EXPECT_EQ(s->title, "First") << c.name;
        EXPECT_EQ(restarted.get_messages(sid).size(), 2u) << c.name;
        EXPECT_EQ(on_disk().message_count, 2u) << c.name;
    }

    // The next record change replaces it with a current one.
    ASSERT_TRUE(store.update_session(sid, {{"title", Json("Second")}}));
    EXPECT_EQ(SessionStore{dir}.get_session(sid)->title, "Second");
}
