// Operations of the session store on a real folder.

#include <gtest/gtest.h>

#include <thread>

#include "stores/session_store.hpp"
#include "session_test_util.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::stores;
using namespace pelunox::test;
using models::Message;
using models::Session;
using models::Todo;

namespace {

// Each test gets a temporary folder and a store of its own, so no test sees another's sessions.
// The order of the members matters: dir is built from tmp and store from dir, and they end in
// reverse, so a store that still has something to write ends while its folder is there.
class SessionStoreTest : public ::testing::Test {
protected:
    TempDir tmp;
    // Two levels below the temporary root, so an id that starts with "../../" climbs back exactly
    // to that root and stays within the test's own folder.
    std::filesystem::path dir = tmp.path() / "activity" / "sessions";
    SessionStore store{dir};

    // The workspace and the directory are fixed here because several tests compare against them.
    // The error is read only when the check fails, as gtest evaluates what is streamed after a
    // check only then.
    Session make(const char* title = "Chat")
    {
        auto s = store.create_session(title, "ws1", "/home/u/project");
        EXPECT_TRUE(s) << s.error().to_string();
        return *s;
    }
    // Adds with an empty field patch. The returned Message is a copy from the moment of the add; a
    // test that changes the message later must fetch it again with get_message.
    Message add(const Session& s, const char* role, const char* text)
    {
        auto m = store.add_message(s.id, role, text, {});
        EXPECT_TRUE(m) << m.error().to_string();
        return *m;
    }
    // Parses the file anew at each call, so it shows what was written and not what the store
    // remembers. It reads the main file alone, which is enough for small sessions; a large one can
    // have its newest record in a file beside it.
    Json file(const std::string& id) { return read_json(dir / (id + ".json")); }
};

}  // namespace

TEST_F(SessionStoreTest, CreateWritesTheFileInTheFixedForm)
{
    Session s = make("Hello");
    EXPECT_EQ(s.id.size(), 12u);
    // A new session carries one time stamp in both fields, so a later difference between them
    // means it was changed.
    EXPECT_EQ(s.created_at, s.updated_at);
    EXPECT_EQ(s.state, models::SessionState::Idle);
    EXPECT_EQ(s.workspace_id, "ws1");
    EXPECT_EQ(s.directory, "/home/u/project");

    std::string text = read_file(dir / (s.id + ".json"));
    // The session record sits one level deep in the file.
    std::string record;
    // Rebuilds the record as it looks inside the file: two more spaces after each line break, so a
    // line indented by two ends up indented by four. The first line gets none because it follows
    // the "session" key. Line breaks within JSON strings are escaped, so only those of the layout
    // are met here.
    for (char c : to_pretty_json(s.to_json())) {
        record += c;
        if (c == '\n')
            record += "  ";
    }
    // Compares the whole text, which pins the order of the keys, the indentation, the form of the
    // empty lists and the lack of a line break at the end. A change to the writer's layout fails
    // here even when the JSON still means the same.
    EXPECT_EQ(text, "{\n  \"session\": " + record + ",\n  \"messages\": [],\n  \"todos\": []\n}");

    Message m = add(s, "user", "hi");
    // With no agent given, a user's message gets "user" as its agent and an assistant's message an
    // empty one.
    EXPECT_EQ(m.agent, "user");
    EXPECT_EQ(add(s, "assistant", "hello").agent, "");
    Json f = file(s.id);
    std::vector<std::string> keys;
    for (auto it = f.begin(); it != f.end(); ++it)
        keys.push_back(it.key());
    // This is the order in the file, not the alphabetical one, which would put "messages" first.
    // It holds only as long as Json keeps its keys in the order they were read.
    EXPECT_EQ(keys, (std::vector<std::string>{"session", "messages", "todos"}));
    EXPECT_EQ(f["session"]["message_count"], 2);
    // m was returned before the second message was added, so this also shows that a later add
    // leaves earlier messages as they were.
    EXPECT_EQ(f["messages"][0], m.to_json());
    EXPECT_EQ(store.get_session(s.id)->message_count, 2u);
}

TEST_F(SessionStoreTest, AddingToAMissingSessionFailsAndWritesNothing)
{
    // The id is as long as a real one, and the error must say "no session": the add fails because
    // the lookup finds nothing, not because the id is malformed.
    auto r = store.add_message("abcdef123456", "user", "lost?", {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("no session"), std::string::npos);
    EXPECT_TRUE(store.get_messages("abcdef123456").empty());
    EXPECT_TRUE(listing(dir).empty());
}

TEST_F(SessionStoreTest, UnsafeIdsAreRefusedBeforeAnyFileOperation)
{
    std::filesystem::create_directories(tmp.path() / "config");
    // This is where the first id below would lead: "../../config/secrets" with ".json" added, seen
    // from activity/sessions. Its content is compared at the end, so a write or a delete that got
    // through would show.
    write_file(tmp.path() / "config" / "secrets.json", "{}");
    // The id with a NUL needs its length given, or the string would end at "a", which is an
    // acceptable id. "session_keys" has no odd character, but its file would be session_keys.json,
    // where the key bindings are kept.
    const std::string ids[] = {"../../config/secrets", "a/b", "..", "", std::string("a\0b", 3),
                               "session_keys", ".hidden", "a\\b"};
    // Each change must report failure here, unlike a change to a well-formed id that names no
    // session, where update_session succeeds and does nothing.
    for (const auto& id : ids) {
        EXPECT_FALSE(store.update_todos(id, {Todo{.content = "x"}})) << id;
        EXPECT_FALSE(store.save_session(id)) << id;
        EXPECT_FALSE(store.delete_session(id)) << id;
        EXPECT_FALSE(store.add_message(id, "user", "x", {})) << id;
        EXPECT_FALSE(store.update_session(id, {{"title", Json("x")}})) << id;
        EXPECT_FALSE(store.queue_message(id, QueuedSend{"m"})) << id;
        EXPECT_FALSE(store.has_queued(id)) << id;
    }
    EXPECT_EQ(read_file(tmp.path() / "config" / "secrets.json"), "{}");
    // Accepts both a folder that was never made and an empty one, so the test does not fix when
    // the store makes its folder.
    EXPECT_TRUE(!std::filesystem::exists(dir) || listing(dir).empty());
}

TEST_F(SessionStoreTest, FailedWritesAreReported)
{
    Session s = make();
    // The folder is gone and a plain file sits in its place: nothing can be
    // written, and every change says so.
    std::filesystem::remove_all(dir);
    write_file(dir, "not a folder");
    EXPECT_FALSE(store.update_todos(s.id, {Todo{.content = "a"}}));
    EXPECT_FALSE(store.add_message(s.id, "user", "hi", {}));
    // Even an empty patch has something to write, the new time stamp, so it has to fail along with
    // the others.
    EXPECT_FALSE(store.update_session(s.id, {}));
    EXPECT_FALSE(store.create_session("x", "", ""));
    EXPECT_FALSE(store.bind_key("k:1", s.id));
    // The file in the folder's place must survive: a store that cleared the way by removing it
    // would destroy something it does not own.
    EXPECT_EQ(read_file(dir), "not a folder");
}

TEST_F(SessionStoreTest, AMessageAddedWithItsFieldsHasThemInItsOneWrite)
{
    Session s = make();
    // The patch sets only the mode, so the agent keeps its default "user". In the reply below the
    // patch names an agent, and that wins over the empty default.
    Message user = *store.add_message(s.id, "user", "hi", {}, {{"mode", Json("plan")}});
    Message reply = *store.add_message(s.id, "assistant", "", {}, {{"mode", Json("plan")}, {"agent", Json("coder")}});
    EXPECT_EQ(user.mode, "plan");
    EXPECT_EQ(user.agent, "user");
    EXPECT_EQ(reply.agent, "coder");

    // What the file holds, as another process reads it.
    SessionStore again{dir};
    std::vector<Message> read = again.get_messages(s.id);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].mode, "plan");
    EXPECT_EQ(read[0].agent, "user");
    EXPECT_EQ(read[1].mode, "plan");
    EXPECT_EQ(read[1].agent, "coder");
    EXPECT_EQ(again.get_session(s.id)->message_count, 2u);

    // A refused write keeps no half-made message.
    std::filesystem::remove_all(dir);
    write_file(dir, "not a folder");
    EXPECT_FALSE(store.add_message(s.id, "user", "lost", {}, {{"mode", Json("plan")}}));
    // Two messages, not three: a failed write must not leave the new message in what the store
    // answers, or readers would see one that no file holds.
    EXPECT_EQ(store.get_messages(s.id).size(), 2u);
}

TEST_F(SessionStoreTest, UpdateSessionPatchTable)
{
    Session s = make("Original");
    // A patch is a list of pairs, so a key may occur more than once. An entry with a wrong type or
    // an unknown key is passed over without failing the call, and the entries around it still
    // apply.
    ASSERT_TRUE(store.update_session(s.id, {
        {"title", Json(nullptr)},               // wrong type: unchanged
        {"state", Json("working")},
        {"agent", Json("coder")},
        {"channel", Json("tg")},
        {"peer", Json("123")},
        {"peer_title", Json("Ali")},
        {"kind", Json("desk")},
        {"directory", Json(5)},                 // unchanged
        {"workspace_id", Json("ws2")},
        {"cost", Json(2)},                      // any number
        {"message_count", Json(-1)},            // ignored
        {"message_count", Json(2.5)},           // ignored
        {"id", Json("other")},                  // cannot be patched
        {"created_at", Json("x")},
        {"nonsense", Json("x")},
    }));
    Session got = *store.get_session(s.id);
    EXPECT_EQ(got.title, "Original");
    EXPECT_EQ(got.state, models::SessionState::Working);
    EXPECT_EQ(got.agent, "coder");
    EXPECT_EQ(got.channel, "tg");
    EXPECT_EQ(got.peer, "123");
    EXPECT_EQ(got.peer_title, "Ali");
    EXPECT_EQ(got.kind, "desk");
    EXPECT_EQ(got.directory, "/home/u/project");
    EXPECT_EQ(got.workspace_id, "ws2");
    EXPECT_EQ(got.cost, 2.0);
    EXPECT_EQ(got.message_count, 0u);
    EXPECT_EQ(got.id, s.id);
    EXPECT_EQ(got.created_at, s.created_at);
    EXPECT_EQ(file(s.id)["session"], got.to_json());

    // Entries are applied in order and the last one wins, so the title ends as "b". The count is
    // taken as given, 4 here, though the session has no messages: the patch does not check it
    // against them.
    ASSERT_TRUE(store.update_session(s.id, {{"title", Json("a")}, {"title", Json("b")}, {"message_count", Json(4)}}));
    EXPECT_EQ(store.get_session(s.id)->title, "b");
    EXPECT_EQ(store.get_session(s.id)->message_count, 4u);

    // An empty patch refreshes only the time stamp.
    Session before = *store.get_session(s.id);
    // Without the pause both changes could fall on the same tick of the time stamp, and the check
    // that it moved would fail by chance.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(store.update_session(s.id, {}));
    Session after = *store.get_session(s.id);
    EXPECT_NE(after.updated_at, before.updated_at);
    // With the old stamp put back, one comparison of the whole records shows that no other field
    // changed.
    after.updated_at = before.updated_at;
    EXPECT_EQ(after, before);

    EXPECT_TRUE(store.update_session("abcdef123456", {{"title", Json("x")}}));  // unknown: nothing
    EXPECT_FALSE(std::filesystem::exists(dir / "abcdef123456.json"));
}

TEST_F(SessionStoreTest, UpdateMessagePatchTable)
{
    Session s = make();
    Message m = add(s, "assistant", "draft");
    // Kept to show that a message patch, unlike a session patch, leaves the session's time stamp
    // alone. As lists are sorted by that stamp, patching a message does not move its session up.
    std::string updated_at = store.get_session(s.id)->updated_at;
    ASSERT_TRUE(store.update_message(s.id, m.id, {
        {"content", Json("final")},
        {"mode", Json("plan")},
        {"agent", Json("coder")},
        {"provider_id", Json("p1")},
        {"model_id", Json("gpt-4o")},
        {"completed_at", Json("2025-01-01T00:00:00+00:00")},
        {"origin_channel", Json("tg")},
        {"origin_peer", Json("123")},
        {"origin_peer_title", Json("Ali")},
        {"parts", Json::parse(R"([{"type":"text","text":"final"}, 7])")},
        {"tokens", Json::parse(R"({"input": 10, "output": 5})")},
        {"cost", Json(0.5)},
        {"context_limit", Json(128000)},
        {"queued", Json(true)},
        {"role", Json("user")},           // cannot be patched
        {"session_id", Json("x")},
    }));
    Message got = *store.get_message(s.id, m.id);
    EXPECT_EQ(got.content, "final");
    EXPECT_EQ(got.mode, "plan");
    EXPECT_EQ(got.agent, "coder");
    EXPECT_EQ(got.provider_id, "p1");
    EXPECT_EQ(got.model_id, "gpt-4o");
    EXPECT_EQ(got.completed_at, "2025-01-01T00:00:00+00:00");
    EXPECT_EQ(got.origin_channel, "tg");
    EXPECT_EQ(got.origin_peer, "123");
    EXPECT_EQ(got.origin_peer_title, "Ali");
    EXPECT_EQ(got.parts.size(), 2u);
    // The list of parts is kept as given, including an element that is not an object.
    EXPECT_EQ(got.parts[1], 7);
    EXPECT_EQ(got.tokens, (models::MessageTokens{.input = 10, .output = 5}));
    EXPECT_EQ(got.cost, 0.5);
    EXPECT_EQ(got.context_limit, 128000u);
    EXPECT_TRUE(got.queued);
    EXPECT_EQ(got.role, "assistant");
    EXPECT_EQ(got.session_id, s.id);
    EXPECT_EQ(file(s.id)["messages"][0], got.to_json());
    EXPECT_EQ(store.get_session(s.id)->updated_at, updated_at);  // not touched

    // The fields treat a wrong type differently. "queued" was true after the first patch, so false
    // here means the bad value was applied as false, while the other fields keep what they had.
    ASSERT_TRUE(store.update_message(s.id, m.id, {
        {"queued", Json("yes")},          // not a boolean: false
        {"context_limit", Json(-1)},      // ignored
        {"tokens", Json("x")},            // ignored
        {"parts", Json("x")},             // ignored
        {"cost", Json("1")},              // ignored
        {"content", Json(nullptr)},       // ignored
    }));
    got = *store.get_message(s.id, m.id);
    EXPECT_FALSE(got.queued);
    EXPECT_EQ(got.context_limit, 128000u);
    EXPECT_EQ(got.tokens.input, 10u);
    EXPECT_EQ(got.parts.size(), 2u);
    EXPECT_EQ(got.content, "final");

    // An object replaces the token counts as a whole and is not merged into them: input was 10,
    // and the empty object sets every count back to its default.
    ASSERT_TRUE(store.update_message(s.id, m.id, {{"tokens", Json::object()}}));
    EXPECT_EQ(store.get_message(s.id, m.id)->tokens, models::MessageTokens{});
    EXPECT_TRUE(store.update_message(s.id, "nosuchmessage", {{"content", Json("x")}}));
}

TEST_F(SessionStoreTest, UpdateIfChangedWritesOnlyARealChange)
{
    Session s = make();
    const auto path = dir / (s.id + ".json");
    const SessionStore::Patch working = {{"state", Json("working")}, {"agent", Json("build")}};
    ASSERT_TRUE(store.update_session_if_changed(s.id, working));
    EXPECT_EQ(file(s.id)["session"]["state"], "working");

    // Taken after the first write. If the second call wrote the file again, even with the same
    // content, the stamp could differ, so an equal one stands for no write at all.
    auto stamp = stamp_of(path);
    std::string updated_at = store.get_session(s.id)->updated_at;
    ASSERT_TRUE(store.update_session_if_changed(s.id, working));
    EXPECT_EQ(stamp_of(path), stamp);
    EXPECT_EQ(store.get_session(s.id)->updated_at, updated_at);

    // Another process starting on the folder sets the session idle; that
    // is taken in first, so the same patch is a change again.
    SessionStore other{dir};
    EXPECT_EQ(file(s.id)["session"]["state"], "idle");
    // The last state this store wrote was "working". Comparing the patch with its own memory alone
    // would find no change and leave the file idle, so it has to look at the file before it
    // decides.
    ASSERT_TRUE(store.update_session_if_changed(s.id, working));
    EXPECT_EQ(file(s.id)["session"]["state"], "working");

    EXPECT_TRUE(store.update_session_if_changed("nosuchsession", working));
    EXPECT_FALSE(std::filesystem::exists(dir / "nosuchsession.json"));
}

TEST_F(SessionStoreTest, MessageCostIsSummedIntoTheSessionInOneWrite)
{
    Session s = make();
    Message a = add(s, "assistant", "a");
    Message b = add(s, "assistant", "b");
    ASSERT_TRUE(store.update_message(s.id, a.id, {{"cost", Json(0.25)}}));
    auto stamp = [&] { return stamp_of(dir / (s.id + ".json")); };

    // One call patches the message and sets the session's cost to the sum over its messages, here
    // 0.25 + 0.5 = 0.75. These values are exact in binary, so the checks can compare doubles for
    // equality.
    ASSERT_TRUE(store.update_message_cost(s.id, b.id, {{"cost", Json(0.5)}, {"model_id", Json("gpt-4o")}}));
    EXPECT_EQ(store.get_message(s.id, b.id)->model_id, "gpt-4o");
    EXPECT_EQ(store.get_session(s.id)->cost, 0.75);
    Json on_disk = file(s.id);
    EXPECT_EQ(on_disk["session"]["cost"], 0.75);
    EXPECT_EQ(on_disk["messages"][1]["cost"], 0.5);
    EXPECT_EQ(on_disk["session"]["updated_at"], store.get_session(s.id)->updated_at);

    // The same values again, or an unknown message whose sum is unchanged:
    // nothing to write.
    auto before = stamp();
    std::string updated_at = store.get_session(s.id)->updated_at;
    ASSERT_TRUE(store.update_message_cost(s.id, b.id, {{"cost", Json(0.5)}, {"model_id", Json("gpt-4o")}}));
    // The 9.0 belongs to no stored message, so it is not counted: the sum stays 0.75 and there is
    // nothing to write.
    ASSERT_TRUE(store.update_message_cost(s.id, "nosuchmessage", {{"cost", Json(9.0)}}));
    EXPECT_EQ(stamp(), before);
    EXPECT_EQ(store.get_session(s.id)->updated_at, updated_at);

    // A cost that no longer matches its messages is summed again.
    ASSERT_TRUE(store.update_session(s.id, {{"cost", Json(3.0)}}));
    // The sum is made anew from the messages and not by adding a difference to the old value, so
    // 3.0 becomes 0.75 even with an unknown message and an empty patch.
    ASSERT_TRUE(store.update_message_cost(s.id, "nosuchmessage", {}));
    EXPECT_EQ(file(s.id)["session"]["cost"], 0.75);

    EXPECT_TRUE(store.update_message_cost("nosuchsession", b.id, {{"cost", Json(1.0)}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "nosuchsession.json"));
}

TEST_F(SessionStoreTest, HeldWritesWaitForTheRelease)
{
    Session s = make();
    Message m = add(s, "assistant", "");
    const auto path = dir / (s.id + ".json");
    const std::string before = read_file(path);

    ASSERT_TRUE(store.hold(s.id));
    // Holds do not add up: the session is held twice, and the single release below is enough to
    // write the file and let the other store in.
    ASSERT_TRUE(store.hold(s.id));
    ASSERT_TRUE(store.update_message(s.id, m.id, {{"content", Json("done")}}));
    ASSERT_TRUE(store.update_session(s.id, {{"title", Json("Held")}}));
    // The store that holds the session answers with the changed content at once; only the file
    // lags behind.
    EXPECT_EQ(store.get_message(s.id, m.id)->content, "done");
    EXPECT_EQ(read_file(path), before);

    // Another process waits for the file, then takes the held changes in
    // before its own.
    std::thread other([&] {
        SessionStore theirs{dir};
        EXPECT_TRUE(theirs.add_message(s.id, "user", "next", {}));
    });
    // Gives the other thread time to reach the file. If it did not wait for the hold, its message
    // would be in the file by now. A thread that starts late cannot make the next check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(read_file(path), before);
    ASSERT_TRUE(store.release(s.id));
    // The join has to come before the file is read, since the second message is written by the
    // other thread.
    other.join();
    Json f = file(s.id);
    EXPECT_EQ(f["session"]["title"], "Held");
    ASSERT_EQ(f["messages"].size(), 2u);
    EXPECT_EQ(f["messages"][0]["content"], "done");
    EXPECT_EQ(f["messages"][1]["content"], "next");

    // Unknown sessions hold nothing; a store that ends writes what it held.
    EXPECT_TRUE(store.hold("nosuchsession"));
    EXPECT_TRUE(store.release("nosuchsession"));
    EXPECT_FALSE(std::filesystem::exists(dir / "nosuchsession.json"));
    {
        SessionStore ending{dir};
        ASSERT_TRUE(ending.hold(s.id));
        ASSERT_TRUE(ending.update_session(s.id, {{"title", Json("Kept")}}));
    }
    EXPECT_EQ(file(s.id)["session"]["title"], "Kept");
}

TEST_F(SessionStoreTest, HeldGetOrCreateWritesANewSessionOnceAtTheRelease)
{
    auto opened = store.get_or_create_held("staff:ada:tg:@sara", "ws", "/d");
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_TRUE(opened->created);
    // held tells the caller that this very call took the hold, and so that the release is its own
    // to make.
    EXPECT_TRUE(opened->held);
    const std::string sid = opened->session.id;
    const auto path = dir / (sid + ".json");
    // The key is bound at once; the session's file waits for the release.
    EXPECT_EQ(read_json(dir / "session_keys.json")["staff:ada:tg:@sara"], sid);
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(store.update_session(sid, {{"peer_title", Json("Sara")}}));
    add(opened->session, "user", "hello");

    // Another process following the key waits for the session's lock and
    // finds what the release wrote.
    std::thread other([&] {
        SessionStore theirs{dir};
        auto found = theirs.get_or_create_session("staff:ada:tg:@sara", "", "");
        // A fatal check inside the lambda ends only the lambda, so the main thread still releases
        // the session and joins.
        ASSERT_TRUE(found);
        EXPECT_FALSE(found->created);
        EXPECT_EQ(found->session.id, sid);
        EXPECT_EQ(theirs.get_messages(sid).size(), 1u);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(store.release(sid));
    other.join();
    Json f = file(sid);
    EXPECT_EQ(f["session"]["peer_title"], "Sara");
    EXPECT_EQ(f["session"]["message_count"], 1);
    ASSERT_EQ(f["messages"].size(), 1u);

    // An existing session is held too, unless a hold was there first.
    auto again = store.get_or_create_held(sid, "", "");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->created);
    EXPECT_TRUE(again->held);
    // The session is found by its key this time and is already held, so held is false: the inner
    // caller must not release it. The one release that follows belongs to the outer call.
    auto inner = store.get_or_create_held("staff:ada:tg:@sara", "", "");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->session.id, sid);
    EXPECT_FALSE(inner->held);
    ASSERT_TRUE(store.release(sid));

    // A binding whose session never reached its file (a process that ended
    // while holding it) is stale: the next call makes a new session.
    std::string lost;
    {
        SessionStore ended{dir};
        auto made = ended.get_or_create_held("staff:bo", "", "");
        ASSERT_TRUE(made);
        lost = made->session.id;
        // Needed before the scope ends: a store that ends writes what it still holds, and then the
        // binding would lead to a real session and not be stale.
        ended.clear_all();  // drops the hold without writing
    }
    SessionStore fresh{dir};
    auto replaced = fresh.get_or_create_session("staff:bo", "", "");
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(replaced->created);
    EXPECT_NE(replaced->session.id, lost);
    EXPECT_EQ(read_json(dir / "session_keys.json")["staff:bo"], replaced->session.id);
}

TEST_F(SessionStoreTest, TruncateRemovesTheMessageAndAllLater)
{
    Session s = make();
    Message a = add(s, "user", "a");
    Message b = add(s, "assistant", "b");
    Message c = add(s, "user", "c");

    std::string stamp = store.get_session(s.id)->updated_at;
    // An unknown message is no error: the call succeeds with an empty list, and the unchanged time
    // stamp shows that the session was not touched.
    auto none = store.truncate_messages(s.id, "unknown");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(store.get_session(s.id)->updated_at, stamp);

    auto removed = store.truncate_messages(s.id, b.id);
    ASSERT_TRUE(removed);
    // From a, b, c, cutting at b removes b and c and returns them in their order, which leaves a
    // count of 1.
    ASSERT_EQ(removed->size(), 2u);
    EXPECT_EQ((*removed)[0].id, b.id);
    EXPECT_EQ((*removed)[1].id, c.id);
    EXPECT_EQ(store.get_session(s.id)->message_count, 1u);

    removed = store.truncate_messages(s.id, a.id);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->size(), 1u);
    EXPECT_TRUE(store.get_messages(s.id).empty());
    EXPECT_EQ(file(s.id)["session"]["message_count"], 0);
    // With the last message gone the file still has an empty list under "messages", neither null
    // nor a missing key.
    EXPECT_EQ(file(s.id)["messages"], Json::array());
}

TEST_F(SessionStoreTest, TodosAndDeletion)
{
    Session s = make();
    std::vector<Todo> todos = {Todo{.content = "one"}, Todo{.content = "two", .status = "done", .priority = "high"}};
    auto r = store.update_todos(s.id, todos);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, todos);
    EXPECT_EQ(store.get_todos(s.id), todos);
    EXPECT_EQ(file(s.id)["todos"][1], todos[1].to_json());

    // A todo list of an id that names no session is written with a null session.
    ASSERT_TRUE(store.update_todos("a", {Todo{.content = "orphan"}}));
    EXPECT_TRUE(file("a")["session"].is_null());
    // A file with that id exists now, but its session is null, so the store must not report a
    // session for it.
    EXPECT_FALSE(store.get_session("a"));

    // Queued before the deletion so that the has_queued check afterwards shows the queue goes with
    // the session. The entry needs no stored message of that id.
    ASSERT_TRUE(store.queue_message(s.id, QueuedSend{"m1"}));
    ASSERT_TRUE(store.delete_session(s.id));
    EXPECT_FALSE(store.get_session(s.id));
    EXPECT_TRUE(store.get_todos(s.id).empty());
    EXPECT_FALSE(store.has_queued(s.id));
    EXPECT_FALSE(std::filesystem::exists(dir / (s.id + ".json")));
    EXPECT_TRUE(store.delete_session(s.id));  // already gone: fine
}

TEST_F(SessionStoreTest, ListSessionsNewestFirstAndByWorkspace)
{
    Session a = make("a");
    Session b = *store.create_session("b", "ws2", "");
    Session c = make("c");
    // The pause gives a a later stamp than b and c, so it must come first although it was made
    // first.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(store.update_session(a.id, {}));
    auto all = store.list_sessions("");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, a.id);
    // b and c may share a time stamp, so only "not older than the next" can be asked of
    // neighbours, not a fixed order.
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_GE(all[i - 1].updated_at, all[i].updated_at);
    auto ws2 = store.list_sessions("ws2");
    ASSERT_EQ(ws2.size(), 1u);
    EXPECT_EQ(ws2[0].id, b.id);
    (void)c;
}

TEST_F(SessionStoreTest, GetOrCreateByIdKeyOrNothing)
{
    Session existing = make("Existing");
    auto same = store.get_or_create_session(existing.id, "", "");
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->created);
    EXPECT_EQ(same->session.id, existing.id);

    // An id that names nothing, an empty one and none at all are treated alike: each gets a new
    // session. "abc" is not taken over as the id; a fresh one of 12 characters is made.
    for (std::optional<std::string_view> given : {std::optional<std::string_view>("abc"),
                                                  std::optional<std::string_view>(""),
                                                  std::optional<std::string_view>()}) {
        auto fresh = store.get_or_create_session(given, "ws9", "/d");
        ASSERT_TRUE(fresh);
        EXPECT_TRUE(fresh->created);
        EXPECT_EQ(fresh->session.title, "New Session");
        EXPECT_EQ(fresh->session.workspace_id, "ws9");
        EXPECT_NE(fresh->session.id, "abc");
        EXPECT_EQ(fresh->session.id.size(), 12u);
    }

    struct KeyCase {
        const char* key;
        const char* title;
        const char* channel;
        const char* peer;
    };
    // A key "staff:name:channel:peer" fills the channel and the peer. What follows the channel is
    // the peer whole, so "staff:a:b:c:d" gives channel "b" and peer "c:d". With a channel but no
    // peer, or another first word, the key itself becomes the title and both fields stay empty.
    const KeyCase cases[] = {
        {"staff:s1", "Desk: s1", "", ""},
        {"staff:s1:tg:123", "Desk: s1 \u00B7 tg \u00B7 123", "tg", "123"},
        {"staff:s1:tg", "staff:s1:tg", "", ""},
        {"staff:a:b:c:d", "Desk: a \u00B7 b \u00B7 c:d", "b", "c:d"},
        {"routine:daily", "routine:daily", "", ""},
    };
    for (const auto& c : cases) {
        auto first = store.get_or_create_session(c.key, "ws", "/d");
        ASSERT_TRUE(first) << c.key;
        EXPECT_TRUE(first->created);
        EXPECT_EQ(first->session.title, c.title);
        EXPECT_EQ(first->session.channel, c.channel);
        EXPECT_EQ(first->session.peer, c.peer);
        EXPECT_EQ(file(first->session.id)["session"]["channel"], c.channel);
        auto again = store.get_or_create_session(c.key, "ws", "/d");
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->created);
        EXPECT_EQ(again->session.id, first->session.id);
        EXPECT_EQ(store.key_of(first->session.id), c.key);
        EXPECT_EQ(read_json(dir / "session_keys.json")[c.key], first->session.id);
    }

    // A binding to a deleted session is stale: the next call replaces it.
    auto bound = store.get_or_create_session("staff:s1", "", "");
    ASSERT_TRUE(store.delete_session(bound->session.id));
    EXPECT_EQ(store.key_of(bound->session.id), "staff:s1");  // delete_session leaves keys
    auto replaced = store.get_or_create_session("staff:s1", "", "");
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(replaced->created);
    EXPECT_NE(replaced->session.id, bound->session.id);
    EXPECT_EQ(read_json(dir / "session_keys.json")["staff:s1"], replaced->session.id);
}

TEST_F(SessionStoreTest, BindKeyKeepsAnExistingBinding)
{
    ASSERT_TRUE(store.bind_key("ext:1", "aaaaaaaaaaaa"));
    // The second call succeeds although it changes nothing, so success does not mean that the
    // given id is now bound. Neither id names a session, and bind_key does not ask for one.
    ASSERT_TRUE(store.bind_key("ext:1", "bbbbbbbbbbbb"));
    EXPECT_EQ(read_json(dir / "session_keys.json"), Json::parse(R"({"ext:1":"aaaaaaaaaaaa"})"));
    EXPECT_EQ(store.key_of("aaaaaaaaaaaa"), "ext:1");
    EXPECT_FALSE(store.key_of("bbbbbbbbbbbb"));
}

TEST_F(SessionStoreTest, DeleteByChannelRemovesSessionsAndTheirKeys)
{
    auto none = store.delete_by_channel("tg");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // Nothing matched, so not even an empty key file may be written.
    EXPECT_FALSE(std::filesystem::exists(dir / "session_keys.json"));

    Session plain = make("plain");  // channel "": never selected
    auto d1 = store.get_or_create_session("staff:s:tg:1", "", "")->session;
    auto d2 = store.get_or_create_session("staff:s:tg:2", "", "")->session;
    auto other = store.get_or_create_session("staff:s:wa:1", "", "")->session;
    // A second key for the same session: deleting by channel must drop every key that leads to a
    // removed session, not just the one that made it.
    ASSERT_TRUE(store.bind_key("extra:x", d1.id));

    // Sessions without a channel have "" in that field, so a plain comparison would select all of
    // them. An empty channel must select none.
    auto empty = store.delete_by_channel("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(store.get_session(plain.id));

    auto gone = store.delete_by_channel("tg");
    ASSERT_TRUE(gone);
    // The order of the returned ids is not part of what is tested, so both lists are sorted before
    // they are compared.
    std::sort(gone->begin(), gone->end());
    std::vector<std::string> want = {d1.id, d2.id};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(*gone, want);
    EXPECT_FALSE(store.get_session(d1.id));
    EXPECT_TRUE(store.get_session(other.id));
    // All three keys of the removed sessions are gone and the one of the other channel stays. This
    // differs from delete_session, which leaves keys in place.
    EXPECT_EQ(read_json(dir / "session_keys.json"), Json({{"staff:s:wa:1", other.id}}));
}

TEST_F(SessionStoreTest, QueueOperations)
{
    Session s = make();
    Message m1 = add(s, "user", "1");
    Message m2 = add(s, "user", "2");
    Message m3 = add(s, "user", "3");
    EXPECT_FALSE(store.has_queued(s.id));
    // On an empty queue each of these calls answers with nothing or false, although the message
    // itself exists.
    EXPECT_FALSE(store.pop_queued(s.id));
    EXPECT_FALSE(store.promote_queued(s.id, m1.id));
    EXPECT_TRUE(store.force_push_queued(s.id, m1.id).empty());

    for (const auto& m : {m1, m2, m3})
        ASSERT_TRUE(store.queue_message(s.id, QueuedSend{m.id}));
    EXPECT_TRUE(store.has_queued(s.id));
    // Queueing also sets the flag on the stored message and writes it, so the file shows which
    // messages are waiting.
    EXPECT_TRUE(file(s.id)["messages"][1]["queued"].get<bool>());

    EXPECT_TRUE(store.promote_queued(s.id, m1.id));  // already first
    EXPECT_FALSE(store.promote_queued(s.id, "nope"));
    EXPECT_TRUE(store.promote_queued(s.id, m3.id));  // m3 m1 m2
    // Moves m2 from the end to the front and returns the ids it was put ahead of, in their order:
    // m3 m1 m2 becomes m2 m3 m1, and m3, m1 come back.
    EXPECT_EQ(store.force_push_queued(s.id, m2.id), (std::vector<std::string>{m3.id, m1.id}));  // m2 m3 m1
    EXPECT_EQ(store.pop_queued(s.id)->message_id, m2.id);

    // m2 has already left the queue through the pop; the call must still find the message and
    // clear its flag.
    ASSERT_TRUE(store.unqueue_message(s.id, m2.id));
    EXPECT_FALSE(store.get_message(s.id, m2.id)->queued);
    EXPECT_TRUE(store.get_message(s.id, m3.id)->queued);  // other operations leave flags alone

    auto cancelled = store.cancel_queued_message(s.id, m3.id);  // queue entry and message
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(*cancelled);
    EXPECT_FALSE(store.get_message(s.id, m3.id));
    EXPECT_EQ(store.get_session(s.id)->message_count, 2u);
    EXPECT_EQ(file(s.id)["messages"].size(), 2u);
    EXPECT_EQ(store.pop_queued(s.id)->message_id, m1.id);
    EXPECT_FALSE(store.has_queued(s.id));

    ASSERT_TRUE(store.queue_message(s.id, QueuedSend{"only-queued"}));  // no such message
    auto only_queue = store.cancel_queued_message(s.id, "only-queued");
    ASSERT_TRUE(only_queue);
    EXPECT_TRUE(*only_queue);
    // The call itself succeeds, and its value is false because neither a queue entry nor a message
    // was left to remove. One of the two is enough for true, as the call before shows.
    EXPECT_FALSE(*store.cancel_queued_message(s.id, "only-queued"));

    ASSERT_TRUE(store.queue_message(s.id, QueuedSend{m1.id}));
    EXPECT_TRUE(store.force_push_queued(s.id, m1.id).empty());  // the only entry
}

TEST_F(SessionStoreTest, FindDeskByIdentity)
{
    // The channel and the peer come from the key, the title from the patch. The pause gives each
    // desk a later time stamp than the one before, which the "newest first" case relies on.
    auto desk = [&](const char* key, const char* title) {
        Session s = store.get_or_create_session(key, "", "")->session;
        EXPECT_TRUE(store.update_session(s.id, {{"peer_title", Json(title)}}));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return s.id;
    };
    std::string mobile = desk("staff:s:tg:+989121234567", "Reza");
    std::string named = desk("staff:s:tg:ali_99", "Ali");
    std::string older = desk("staff:s:wa:x", "Sara");
    std::string newer = desk("staff:s:wa:y", "Sara");
    std::string other_channel = desk("staff:s:sms:09350000000", "Mina");
    std::string no_peer = make("no peer").id;
    // Has the channel and a title that would match, but an empty peer, so only the missing peer
    // can keep it from being found.
    ASSERT_TRUE(store.update_session(no_peer, {{"channel", Json("tg")}, {"peer_title", Json("Nobody")}}));

    struct Case {
        const char* channel;
        const char* a;
        const char* b;
        std::optional<std::string> want;
    };
    // "+989121234567", "09121234567", "9121234567" and "+98 912 123 4567" share the ten digits
    // 9121234567 and must all find the same desk. The last row goes the other way: the stored peer
    // has the leading 0 and the search the +98 form.
    const Case cases[] = {
        {"tg", "09121234567", "", mobile},           // 11 digits with 0 against the +98 form
        {"tg", "  9121234567 ", "", mobile},         // trimmed, 10 digits with 9
        {"tg", "", "+98 912 123 4567", mobile},      // B normalised
        {"tg", "ali_99", "", named},
        {"tg", "", "Ali", named},                    // B against the title
        {"tg", "Ali", "", named},                    // A against the title
        {"tg", "@Ali", "", std::nullopt},            // "@": titles are not tried
        {"tg", "09999999999", "", std::nullopt},     // a number: titles are not tried
        {"tg", "Reza", "", mobile},
        {"tg", "Nobody", "", std::nullopt},          // no peer: not a desk
        {"tg", "  ", "\t", std::nullopt},
        {"wa", "Sara", "", newer},                   // newest first
        {"tg", "Mina", "", std::nullopt},            // another channel
        {"sms", "+98 935 000 0000", "", other_channel},
    };
    // The inputs are added to the message because every row fails on the same line of code.
    for (const auto& c : cases)
        EXPECT_EQ(store.find_desk_by_identity(c.channel, c.a, c.b), c.want) << c.channel << " " << c.a << "|" << c.b;
    (void)older;
}
