// Building the session store from an existing folder: what is loaded, what
// is left alone, what is set aside, and the start-up repairs and repricing.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "stores/session_store.hpp"
#include "session_test_util.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::stores;
using namespace pelunox::test;
namespace fs = std::filesystem;

namespace {

// Builds the smallest session these tests load, then lays the members of `extra` over it. A member
// in `extra` replaces the one of the same name, so {"title":null} leaves a null title and does not
// remove it.
Json session_json(const std::string& id, const char* extra = "{}")
{
    Json s = Json::parse(R"({"id":"","title":"T","created_at":"2025-03-01T08:15:30+00:00",
                             "updated_at":"2025-03-01T08:15:30.250+00:00"})");
    s["id"] = id;
    Json more = Json::parse(extra);
    for (auto& [k, v] : more.items())
        s[k] = v;
    return s;
}

// Works as session_json does, for a message. The created_at of "c" is no date, yet the tests below
// expect such messages to load, so they rely on it being taken as plain text.
Json message_json(const std::string& id, const std::string& session, const char* extra = "{}")
{
    Json m = Json::parse(R"({"id":"","session_id":"","role":"assistant","content":"x","created_at":"c"})");
    m["id"] = id;
    m["session_id"] = session;
    Json more = Json::parse(extra);
    for (auto& [k, v] : more.items())
        m[k] = v;
    return m;
}

// The file name comes from `id` alone and is not checked against the id inside `session`, so a
// caller has to pass the same one to both.
void write_session_file(const fs::path& dir, const std::string& id, Json session, Json messages,
                        Json todos = Json::array())
{
    Json doc = Json::object();
    doc["session"] = std::move(session);
    doc["messages"] = std::move(messages);
    doc["todos"] = std::move(todos);
    write_file(dir / (id + ".json"), to_pretty_json(doc));
}

// Tells whether a file was rewritten: the tests count on a store write putting a new file in place
// of the old one, which changes the inode, while an untouched file keeps it. EXPECT is used
// because ASSERT cannot return from a function with a result; if stat fails the answer is 0.
ino_t inode(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

// Finds the copies the store kept of a file it could not fully read, by the name they get: the old
// name, ".corrupt-" and a suffix the tests do not depend on.
std::vector<std::string> set_aside(const fs::path& dir, const std::string& name)
{
    std::vector<std::string> out;
    for (const auto& n : listing(dir))
        if (n.starts_with(name + ".corrupt-"))
            out.push_back(n);
    return out;
}

class SessionLoadTest : public ::testing::Test {
protected:
    TempDir tmp;
    // Built from tmp, so it has to be declared after it.
    fs::path dir = tmp.path() / "sessions";
    // The tests put files here before they build a store, so the folder has to exist first.
    void SetUp() override { fs::create_directories(dir); }
};

}  // namespace

TEST_F(SessionLoadTest, AFileRoundTripsByteForByte)
{
    // Everything in the written form, with values that need no repair.
    const std::string text = R"({
  "session": {
    "id": "aaaaaaaaaaaa",
    "title": "سفر",
    "created_at": "2025-03-01T08:15:30+00:00",
    "updated_at": "2025-03-01T08:15:30.123456700+00:00",
    "message_count": 1,
    "state": "idle",
    "workspace_id": "w",
    "directory": "/tmp/x",
    "cost": 0.25,
    "agent": "",
    "channel": "tg",
    "peer": "1",
    "peer_title": "",
    "kind": ""
  },
  "messages": [
    {
      "id": "m1",
      "session_id": "aaaaaaaaaaaa",
      "role": "user",
      "content": "line\nnext \"quoted\"",
      "created_at": "2025-03-01T08:15:30+00:00",
      "completed_at": "",
      "parts": [
        {
          "type": "text",
          "text": "hi",
          "meta": {}
        },
        []
      ],
      "tokens": {
        "input": 0,
        "output": 0,
        "reasoning": 0,
        "cache_read": 0,
        "cache_write": 0
      },
      "cost": 0.25,
      "provider_id": "",
      "model_id": "",
      "context_limit": 0,
      "queued": false,
      "agent": "user",
      "mode": "",
      "origin_channel": "",
      "origin_peer": "",
      "origin_peer_title": ""
    }
  ],
  "todos": [
    {
      "content": "pack",
      "status": "pending",
      "priority": "medium"
    }
  ]
})";
    // The message has no model_id, so its cost is not recomputed, and the session's 0.25 equals
    // the sum over its messages. A change to either number would make the start-up repricing
    // rewrite the file.
    write_file(dir / "aaaaaaaaaaaa.json", text);
    ino_t before = inode(dir / "aaaaaaaaaaaa.json");
    SessionStore store(dir);
    EXPECT_EQ(inode(dir / "aaaaaaaaaaaa.json"), before);  // nothing to repair: not rewritten
    ASSERT_TRUE(store.get_session("aaaaaaaaaaaa"));
    // Loading left the file alone, so this forces a write. The comparison after it then covers
    // member order, indentation, unescaped non-ASCII text, the odd [] among the parts and the
    // missing final newline.
    ASSERT_TRUE(store.save_session("aaaaaaaaaaaa"));
    EXPECT_EQ(read_file(dir / "aaaaaaaaaaaa.json"), text);
}

TEST_F(SessionLoadTest, OnlySessionFilesWithValidIdsAreLoaded)
{
    const std::string sid = "bbbbbbbbbbbb";
    write_session_file(dir, sid, session_json(sid), Json::array());
    write_session_file(dir, "subagent:abc", session_json("subagent:abc"), Json::array());
    // Holds a session that would load under a good name, so if one of the names below were
    // accepted, cccccccccccc would turn up in the list.
    Json other = Json::parse(R"({"session":null})");
    other["session"] = session_json("cccccccccccc");
    for (const char* name : {"UPPER.JSON", "copy.json.bak", "bad id.json", "-x.json.tmp.Ab12Cd"})
        write_file(dir / name, to_pretty_json(other));
    // Valid JSON under a valid name but with no session: it is neither listed nor set aside, and
    // its messages stay with the id.
    write_file(dir / "a.json", R"({"messages": []})");
    fs::create_directories(dir / "folder.json");
    const std::string keys = "{\n  \"staff:s1\": \"" + sid + "\"\n}";
    // This name ends in .json too, but the file maps keys to session ids and must not be read as a
    // session.
    write_file(dir / "session_keys.json", keys);

    SessionStore store(dir);
    auto all = store.list_sessions("");
    std::vector<std::string> ids;
    for (const auto& s : all)
        ids.push_back(s.id);
    // Both sessions carry the same updated_at, so the test does not lean on the order the list
    // gives them.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{sid, "subagent:abc"}));
    EXPECT_FALSE(store.get_session("a"));
    EXPECT_FALSE(store.get_session("session_keys"));
    EXPECT_TRUE(store.get_messages("session_keys").empty());
    EXPECT_EQ(store.key_of(sid), "staff:s1");
    EXPECT_EQ(read_file(dir / "session_keys.json"), keys);
    EXPECT_EQ(read_file(dir / "UPPER.JSON"), to_pretty_json(other));
    // A name that is passed over is left as it is; setting aside is for files the store tried to
    // read.
    for (const auto& n : listing(dir))
        EXPECT_EQ(n.find(".corrupt-"), std::string::npos) << n;

    // "a" has messages but no session; its todo list is written beside them.
    ASSERT_TRUE(store.update_todos("a", {models::Todo{.content = "t"}}));
    // The write comes from what the store holds: the absent session is now an explicit null, and
    // the empty message list is kept.
    Json a = read_json(dir / "a.json");
    EXPECT_TRUE(a["session"].is_null());
    EXPECT_EQ(a["messages"], Json::array());
    EXPECT_EQ(a["todos"][0]["content"], "t");

    // Sub-agent sessions are never desks.
    ASSERT_TRUE(store.update_session("subagent:abc", {{"channel", Json("tg")}, {"peer", Json("42")}}));
    EXPECT_FALSE(store.find_desk_by_identity("tg", "42", ""));
}

TEST_F(SessionLoadTest, InterruptedTurnsAndQueuedFlagsAreRepaired)
{
    const std::string working = "dddddddddddd", idle = "eeeeeeeeeeee";
    write_session_file(dir, working, session_json(working, R"({"state":"working"})"), Json::array());
    write_session_file(dir, idle, session_json(idle),
                       Json::array({message_json("q1", idle, R"({"queued":true})")}));
    // Taken before the store is built, so that it can show whether loading rewrote the file.
    ino_t idle_inode = inode(dir / (idle + ".json"));

    SessionStore store(dir);
    // A turn marked as working cannot still be running when a store starts, so the state goes back
    // to idle, here in memory and on the next line in the file as well.
    EXPECT_EQ(store.get_session(working)->state, models::SessionState::Idle);
    EXPECT_EQ(read_json(dir / (working + ".json"))["session"]["state"], "idle");
    EXPECT_FALSE(store.get_message(idle, "q1")->queued);
    EXPECT_FALSE(store.has_queued(idle));
    // Clearing the flag alone does not rewrite the file.
    EXPECT_EQ(inode(dir / (idle + ".json")), idle_inode);
}

TEST_F(SessionLoadTest, CorruptFilesAreSetAsideNotOverwritten)
{
    const std::string broken = "{\"session\": {\"id\": \"ffffffffffff\",";
    write_file(dir / "ffffffffffff.json", broken);
    const std::string dup = R"({"session": null, "todos": [], "todos": []})";
    write_file(dir / "gggggggggggg.json", dup);

    // The session reads, its messages do not: the session is kept, the file as
    // it was is kept beside, and the file is written again from what was read.
    const std::string partial_id = "hhhhhhhhhhhh";
    write_session_file(dir, partial_id, session_json(partial_id),
                       Json::array({message_json("m", partial_id, R"({"context_limit": -1})")}));
    // Read before the store is built, since loading replaces the file under this name.
    const std::string partial = read_file(dir / (partial_id + ".json"));

    SessionStore store(dir);
    EXPECT_FALSE(fs::exists(dir / "ffffffffffff.json"));
    auto aside = set_aside(dir, "ffffffffffff.json");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(dir / aside[0]), broken);
    aside = set_aside(dir, "gggggggggggg.json");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(dir / aside[0]), dup);

    ASSERT_TRUE(store.get_session(partial_id));
    EXPECT_TRUE(store.get_messages(partial_id).empty());
    aside = set_aside(dir, partial_id + ".json");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(dir / aside[0]), partial);
    // The rewritten file is back under its own name beside the copy, now without the message that
    // did not read.
    EXPECT_EQ(read_json(dir / (partial_id + ".json"))["session"]["id"], partial_id);

    // A later write of the broken id starts a new file; the old one stays aside.
    ASSERT_TRUE(store.update_todos("ffffffffffff", {}));
    // The new write must neither replace nor reuse the copy set aside earlier.
    EXPECT_EQ(read_file(dir / set_aside(dir, "ffffffffffff.json")[0]), broken);

    // A corrupt key file is set aside too, and bindings start empty.
    write_file(dir / "session_keys.json", R"({"k:1": 5})");
    // The value 5 is not a session id string, so the key file is refused as a whole when this
    // second store loads it.
    SessionStore again(dir);
    EXPECT_EQ(set_aside(dir, "session_keys.json").size(), 1u);
    EXPECT_FALSE(again.key_of("x"));
}

TEST_F(SessionLoadTest, BadRecordsTableLosesNothing)
{
    // Each file holds one bad record; the file as it was is kept aside byte
    // for byte and the parts that read are kept in memory.
    struct Case {
        const char* session;   // members added to a good session (or null)
        const char* message;   // members added to a good message
        const char* todos;
        bool session_reads;
        bool messages_read;
    };
    const Case cases[] = {
        {R"({"title":null})", "{}", "[]", false, true},
        {R"({"message_count":-1})", "{}", "[]", false, true},
        {R"({"cost":"1.5"})", "{}", "[]", false, true},
        {R"({"project_id":"p","workspace_id":"w"})", "{}", "[]", false, true},
        {"{}", R"({"context_limit":3.0})", "[]", true, false},
        {"{}", R"({"tokens":null})", "[]", true, false},
        {"{}", R"({"role":7})", "[]", true, false},
        {"{}", "{}", R"([{"status":"done"}])", true, true},
        {"{}", "{}", R"([{"content":"a","priority":null}])", true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Pads the counter to nine digits, so the first id is bad000000000, twelve characters like
        // the other ids.
        const std::string id = fmt::format("bad{:09}", n++);
        Json session = session_json(id, c.session);
        write_session_file(dir, id, session, Json::array({message_json("m", id, c.message)}),
                           Json::parse(c.todos));
        const std::string original = read_file(dir / (id + ".json"));

        // A new store for each case, because the loading is what is tested. The two removals at
        // the end of the loop keep one case's files from being seen by the next.
        SessionStore store(dir);
        auto aside = set_aside(dir, id + ".json");
        ASSERT_EQ(aside.size(), 1u) << c.session << c.message << c.todos;
        EXPECT_EQ(read_file(dir / aside[0]), original);
        EXPECT_EQ(store.get_session(id).has_value(), c.session_reads) << c.session;
        // Asked even where the session did not read: its messages are then still found under the
        // id.
        EXPECT_EQ(store.get_messages(id).size(), c.messages_read ? 1u : 0u) << c.message;
        fs::remove(dir / aside[0]);
        fs::remove(dir / (id + ".json"));
    }

    // A member given twice refuses the whole file: it is kept aside whole.
    const std::string dup = R"({"session": {"id": "x", "id": "y"}, "messages": [], "todos": []})";
    write_file(dir / "dupdupdupdup.json", dup);
    SessionStore store(dir);
    EXPECT_FALSE(fs::exists(dir / "dupdupdupdup.json"));
    // at(0) throws if no copy was kept, where [0] on an empty vector would be undefined.
    EXPECT_EQ(read_file(dir / set_aside(dir, "dupdupdupdup.json").at(0)), dup);
}

TEST_F(SessionLoadTest, RepricingKeepsUnpricedAndMatchingCostsAndWritesAllOnAnyChange)
{
    // gpt-4o: 2.5 input, 10 output, 1.25 cache read, 2.5 cache write per million.
    // cache_read + cache_write exceed input: the uncached share is 0, not negative.
    const char* clamped = R"({"model_id":"gpt-4o","cost":0.0070000000005,
        "tokens":{"input":1000,"output":500,"cache_read":800,"cache_write":400}})";
    // The price of `clamped` is 500 x 10 + 800 x 1.25 + 400 x 2.5 = 7000 per million, or 0.007.
    // The uncached input, 1000 - 800 - 400 = -200, counts as 0; left negative it would take off
    // 0.0005 and the stored cost would no longer match.
    const std::string a = "aaaaaaaaaaa1", b = "aaaaaaaaaaa2";
    write_session_file(dir, a, session_json(a, R"({"cost":0.3070000000005})"),
                       Json::array({message_json("free", a, R"({"model_id":"","cost":0.3})"),
                                    message_json("priced", a, clamped)}));
    write_session_file(dir, b, session_json(b), Json::array());
    ino_t ia = inode(dir / (a + ".json")), ib = inode(dir / (b + ".json"));

    {
        SessionStore store(dir);
        EXPECT_EQ(store.get_message(a, "free")->cost, 0.3);
        // The stored cost is 5e-13 above the computed 0.007, within the tolerance, so it is kept
        // as it stands and not rounded to the computed value.
        EXPECT_EQ(store.get_message(a, "priced")->cost, 0.0070000000005);
    }
    EXPECT_EQ(inode(dir / (a + ".json")), ia);  // within 1e-12: nothing rewritten
    EXPECT_EQ(inode(dir / (b + ".json")), ib);

    // One wrong cost (an unlisted model gets the default prices: 2 per
    // million input tokens) rewrites every session file once.
    const std::string c = "aaaaaaaaaaa3";
    // The million input tokens make "local" cost 2.0 in place of the stored 0.0. "free" names no
    // model and keeps its 0.5, so the session's total becomes 2.5.
    write_session_file(dir, c, session_json(c),
                       Json::array({message_json("local", c,
                                                 R"({"model_id":"my-local-model","cost":0.0,"tokens":{"input":1000000}})"),
                                    message_json("free", c, R"({"cost":0.5})")}));
    ino_t ic = inode(dir / (c + ".json"));
    SessionStore store(dir);
    EXPECT_DOUBLE_EQ(store.get_message(c, "local")->cost, 2.0);
    EXPECT_DOUBLE_EQ(store.get_session(c)->cost, 2.5);
    EXPECT_DOUBLE_EQ(read_json(dir / (c + ".json"))["session"]["cost"].get<double>(), 2.5);
    // The costs in a and b were right already; they are rewritten because c changed.
    EXPECT_NE(inode(dir / (a + ".json")), ia);
    EXPECT_NE(inode(dir / (b + ".json")), ib);
    EXPECT_NE(inode(dir / (c + ".json")), ic);
}
