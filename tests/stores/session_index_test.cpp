// The index beside the session files and what memory keeps of a session:
// a start takes the records from the index where it describes the files as
// they are and reads every other file again; messages are read when needed
// and let go when idle, and come back whole.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "session_test_util.hpp"
#include "stores/session_index.hpp"
#include "stores/session_record.hpp"
#include "stores/session_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::stores;
using namespace pelunox::test;
namespace fs = std::filesystem;

namespace {

class SessionIndexTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path dir = tmp.path() / "sessions";
    fs::path index = dir / std::string(kSessionIndexName);
    std::vector<std::string> ids;

    // Three sessions of 1, 2 and 3 messages, written by a store that then
    // stops in order (which writes the index).
    void SetUp() override
    {
        SessionStore store(dir);
        for (int i = 0; i < 3; ++i) {
            auto s = store.create_session(fmt::format("title {}", i), i == 2 ? "ws" : "", "");
            ASSERT_TRUE(s);
            for (int n = 0; n <= i; ++n)
                ASSERT_TRUE(store.add_message(s->id, "user", fmt::format("m{}.{}", i, n), {}));
            ids.push_back(s->id);
        }
    }

    // Title, message count and workspace of every listed session, by id.
    static std::map<std::string, std::string> summary(const SessionStore& store)
    {
        std::map<std::string, std::string> out;
        for (const auto& s : store.list_sessions(""))
            out[s.id] = fmt::format("{}|{}|{}", s.title, s.message_count, s.workspace_id);
        return out;
    }

    std::map<std::string, std::string> expected() const
    {
        return {{ids[0], "title 0|1|"}, {ids[1], "title 1|2|"}, {ids[2], "title 2|3|ws"}};
    }

    // Rewrites a session file in place with text of the same length and
    // puts its modification time back: a change no stamp can see, so only a
    // store that parses the file knows of it.
    void edit_unseen(const std::string& id, const std::string& from, const std::string& to)
    {
        ASSERT_EQ(from.size(), to.size());
        fs::path p = dir / (id + ".json");
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        std::string text = read_file(p);
        auto at = text.find(from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, from.size(), to);
        int fd = ::open(p.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    }
};

}  // namespace

TEST_F(SessionIndexTest, AStartListsFromTheIndexAndReadsMessagesOnlyWhenAsked)
{
    ASSERT_TRUE(fs::exists(index));
    // The file now says otherwise, but looks as the index knew it: the list
    // comes from the index, the messages from the file.
    edit_unseen(ids[1], "\"title 1\"", "\"TITLE 1\"");
    SessionStore store(dir);
    EXPECT_EQ(summary(store), expected());
    for (const auto& id : ids)
        EXPECT_FALSE(store.holds_messages(id)) << id;

    auto messages = store.get_messages(ids[1]);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].content, "m1.1");
    EXPECT_TRUE(store.holds_messages(ids[1]));
    EXPECT_FALSE(store.holds_messages(ids[0]));
}

TEST_F(SessionIndexTest, AMissingBrokenOrForeignIndexIsRebuiltFromTheFiles)
{
    const std::string good = read_file(index);
    std::string other_prices = good;
    other_prices.replace(other_prices.find("\"prices\":") + 9, 1, "9");
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"deleted", std::nullopt},
        {"empty", ""},
        {"torn", good.substr(0, good.size() / 2)},
        {"another version", R"({"version":99,"sessions":[]})"},
        {"other prices", other_prices},
        {"not an object", "[]"},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        if (text)
            write_file(index, *text);
        else
            fs::remove(index);
        // A change the index would hide: seen only by parsing the file.
        edit_unseen(ids[0], "\"title 0\"", "\"TITLE 0\"");
        {
            SessionStore store(dir);
            auto want = expected();
            want[ids[0]] = "TITLE 0|1|";
            EXPECT_EQ(summary(store), want);
            EXPECT_EQ(store.get_messages(ids[2]).size(), 3u);
        }
        // Made again, whole and current.
        auto made = parse_session_index(read_file(index));
        ASSERT_TRUE(made) << made.error().to_string();
        EXPECT_EQ(made->size(), 3u);
        edit_unseen(ids[0], "\"TITLE 0\"", "\"title 0\"");
        write_file(index, good);
    }
}

TEST_F(SessionIndexTest, AFileChangedSinceTheIndexIsReadAgain)
{
    // By hand: a new title and one message fewer.
    fs::path p = dir / (ids[2] + ".json");
    Json doc = read_json(p);
    doc["session"]["title"] = "edited";
    doc["messages"].erase(doc["messages"].size() - 1);
    doc["session"]["message_count"] = 2;
    write_file(p, to_pretty_json(doc));
    // And a session the index never heard of, and one gone.
    fs::copy_file(dir / (ids[0] + ".json"), dir / "zzzzzzzzzzzz.json");
    fs::remove(dir / (ids[1] + ".json"));

    SessionStore store(dir);
    EXPECT_EQ(store.list_sessions("").size(), 3u);  // the copy keeps the record of ids[0]
    auto got = summary(store);
    EXPECT_EQ(got[ids[2]], "edited|2|ws");
    EXPECT_EQ(got[ids[0]], "title 0|1|");
    EXPECT_FALSE(got.contains(ids[1]));
    EXPECT_FALSE(store.get_session(ids[1]));
    EXPECT_EQ(store.get_messages(ids[2]).size(), 2u);
    EXPECT_EQ(store.get_messages("zzzzzzzzzzzz").size(), 1u);
}

TEST_F(SessionIndexTest, AProcessThatStopsBetweenASessionWriteAndTheIndexLosesNothing)
{
    // The child writes two changes to the session file and dies before it
    // writes the index (which it does only when it lets sessions go or ends).
    pid_t pid = fork();
    if (pid == 0) {
        int code = 1;
        {
            SessionStore store(dir);
            bool ok = store.update_session(ids[0], {{"title", Json("renamed")}}).has_value() &&
                      store.add_message(ids[0], "assistant", "late", {}).has_value();
            code = ok ? 0 : 1;
            _exit(code);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    SessionStore store(dir);
    auto want = expected();
    want[ids[0]] = "renamed|2|";
    EXPECT_EQ(summary(store), want);
    auto messages = store.get_messages(ids[0]);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].content, "late");
}

TEST_F(SessionIndexTest, ASessionLetGoComesBackWhole)
{
    SessionStore store(dir);
    const std::string sid = ids[2];
    ASSERT_TRUE(store.update_todos(sid, {models::Todo{.content = "t1"}}));
    auto before = store.get_messages(sid);
    ASSERT_EQ(before.size(), 3u);

    // Used a moment ago: kept.
    EXPECT_EQ(store.let_go_idle(std::chrono::hours(1)), 0u);
    EXPECT_TRUE(store.holds_messages(sid));
    EXPECT_EQ(store.let_go_idle(std::chrono::seconds(0)), 1u);
    EXPECT_FALSE(store.holds_messages(sid));

    EXPECT_EQ(store.get_messages(sid), before);
    ASSERT_EQ(store.get_todos(sid).size(), 1u);
    EXPECT_EQ(store.get_todos(sid)[0].content, "t1");

    // A change of the record while the messages are out, then one that
    // writes the whole file: both reach it, no message is lost.
    store.let_go_idle(std::chrono::seconds(0));
    ASSERT_TRUE(store.update_session(sid, {{"title", Json("new title")}}));
    store.let_go_idle(std::chrono::seconds(0));
    ASSERT_TRUE(store.add_message(sid, "user", "fourth", {}));
    store.let_go_idle(std::chrono::seconds(0));
    Json file = read_json(dir / (sid + ".json"));
    EXPECT_EQ(file["session"]["title"], "new title");
    EXPECT_EQ(file["session"]["message_count"], 4);
    EXPECT_EQ(file["messages"].size(), 4u);
    EXPECT_EQ(file["todos"].size(), 1u);
    EXPECT_EQ(store.get_messages(sid).size(), 4u);

    // A held session and a working one stay, whatever their idle time.
    ASSERT_TRUE(store.hold(ids[0]));
    (void)store.get_messages(ids[0]);
    ASSERT_TRUE(store.set_state(ids[1], models::SessionState::Working));
    (void)store.get_messages(ids[1]);
    EXPECT_EQ(store.let_go_idle(std::chrono::seconds(0)), 1u);  // ids[2] only
    EXPECT_TRUE(store.holds_messages(ids[0]));
    EXPECT_TRUE(store.holds_messages(ids[1]));
    ASSERT_TRUE(store.release(ids[0]));
    ASSERT_TRUE(store.set_state(ids[1], models::SessionState::Idle));
    EXPECT_EQ(store.let_go_idle(std::chrono::seconds(0)), 2u);
}

// A small session, read again in a moment, goes after the shorter wait; a
// large one waits the longer one.
TEST_F(SessionIndexTest, ASmallSessionIsLetGoSoonerThanALargeOne)
{
    SessionStore store(dir);
    auto large = store.create_session("Large", "", "/tmp");
    ASSERT_TRUE(large);
    ASSERT_TRUE(store.add_message(large->id, "user", std::string(kRecordFileThreshold + 1000, 'x'), {}));
    (void)store.get_messages(ids[2]);
    ASSERT_TRUE(store.holds_messages(large->id));
    ASSERT_TRUE(store.holds_messages(ids[2]));

    EXPECT_EQ(store.let_go_idle(std::chrono::hours(1), std::chrono::seconds(0)), 1u);
    EXPECT_FALSE(store.holds_messages(ids[2]));
    EXPECT_TRUE(store.holds_messages(large->id));
    EXPECT_EQ(store.let_go_idle(std::chrono::seconds(0), std::chrono::hours(1)), 1u);
    EXPECT_FALSE(store.holds_messages(large->id));
    EXPECT_EQ(store.get_messages(large->id).size(), 1u);
}

TEST_F(SessionIndexTest, QueuedFlagsLeftByAStoppedProcessStayClearedAcrossLettingGo)
{
    fs::path p = dir / (ids[1] + ".json");
    Json doc = read_json(p);
    doc["messages"][1]["queued"] = true;
    write_file(p, to_pretty_json(doc));
    {
        SessionStore first(dir);  // indexes the file with its flag
    }
    struct stat before {};
    ASSERT_EQ(::stat(p.c_str(), &before), 0);
    SessionStore store(dir);
    const std::string mid = doc["messages"][1]["id"].get<std::string>();
    EXPECT_FALSE(store.get_message(ids[1], mid)->queued);
    store.let_go_idle(std::chrono::seconds(0));
    EXPECT_FALSE(store.get_message(ids[1], mid)->queued);
    // Clearing it is memory's: the file is not written for it.
    struct stat after {};
    ASSERT_EQ(::stat(p.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(SessionIndexTest, TheLatestPageOfASessionNotInMemoryComesFromTheEndOfItsFile)
{
    // Messages with nested parts, multi-byte text, an empty content, and
    // todos after them; the file then as this program writes it, and as a
    // hand might write it (one line), which is read whole.
    const std::string sid = ids[2];
    {
        SessionStore store(dir);
        for (int i = 0; i < 4; ++i) {
            Json text = Json::object();
            text["type"] = "text";
            text["text"] = fmt::format("part {} — ۱۲۳", i);
            Json tool = Json::parse(R"({"type": "tool", "input": {"list": [1, 2, {"deep": "{\n    {"}]}})");
            std::vector<Json> parts = {text, tool};
            ASSERT_TRUE(store.add_message(sid, i % 2 ? "assistant" : "user", i == 3 ? "" : "    {", parts));
        }
        ASSERT_TRUE(store.update_todos(sid, {models::Todo{.content = "t1"}, models::Todo{.content = "t2"}}));
    }
    fs::path p = dir / (sid + ".json");
    const std::string written = read_file(p);
    for (const bool by_hand : {false, true}) {
        SCOPED_TRACE(by_hand ? "one line" : "as written");
        if (by_hand)
            write_file(p, to_compact_json(read_json(p)));
        SessionStore memory(dir);
        auto all = memory.get_messages(sid);
        ASSERT_EQ(all.size(), 7u);
        for (size_t limit = 1; limit <= 8; ++limit) {
            SCOPED_TRACE(limit);
            SessionStore store(dir);
            auto page = store.latest_page(sid, limit);
            ASSERT_TRUE(page);
            size_t n = std::min(limit, all.size());
            EXPECT_EQ(page->messages, std::vector<models::Message>(all.end() - n, all.end()));
            EXPECT_EQ(page->more, limit < all.size());
            EXPECT_EQ(page->total, 7u);
            ASSERT_EQ(page->todos.size(), 2u);
            EXPECT_EQ(page->todos[1].content, "t2");
            // Written by this program: nothing else of the session is read in.
            EXPECT_EQ(store.holds_messages(sid), by_hand);
        }
        write_file(p, written);
    }
    SessionStore store(dir);
    EXPECT_FALSE(store.latest_page("nosuchsession", 3));
    auto empty = store.create_session("e", "", "");
    ASSERT_TRUE(empty);
    store.let_go_idle(std::chrono::seconds(0));
    auto page = store.latest_page(empty->id, 3);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->messages.empty());
    EXPECT_FALSE(page->more);
    EXPECT_FALSE(store.holds_messages(empty->id));
}
