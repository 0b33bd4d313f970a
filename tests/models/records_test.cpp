#include <limits>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "models/message.hpp"
#include "models/part_kind.hpp"
#include "models/session.hpp"
#include "models/todo.hpp"

using namespace pelunox;
using namespace pelunox::models;

namespace {

// Reads text strictly, as the stores do (a member given twice is refused by
// the reader of the text).
template <typename T>
Result<T> read_text(std::string_view text)
{
    Json doc = TRY(parse_json(text));
    return T::from_json(doc);
}

struct BadCase {
    const char* text;
    const char* member;  // the error names it
};

template <typename T>
void expect_refused(const BadCase& c)
{
    auto r = read_text<T>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().to_string().find(std::string("`") + c.member + "`"), std::string::npos)
        << c.text << " -> " << r.error().to_string();
}

}  // namespace

TEST(SessionRecord, WritesEveryMemberInOrderAndReadsBack)
{
    Session s;
    s.id = "a1b2c3d4e5f6";
    s.title = "Plan";
    s.created_at = "2025-03-01T08:15:30+00:00";
    s.updated_at = "2025-03-01T08:15:30.250+00:00";
    s.peer_title = "Ali";
    EXPECT_EQ(to_pretty_json(s.to_json()),
              R"({
  "id": "a1b2c3d4e5f6",
  "title": "Plan",
  "created_at": "2025-03-01T08:15:30+00:00",
  "updated_at": "2025-03-01T08:15:30.250+00:00",
  "message_count": 0,
  "state": "idle",
  "workspace_id": "",
  "directory": "",
  "cost": 0.0,
  "agent": "",
  "channel": "",
  "peer": "",
  "peer_title": "Ali",
  "kind": ""
})");
    s.message_count = 7;
    s.cost = 0.125;
    s.kind = "desk";
    auto back = Session::from_json(s.to_json());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
}

TEST(SessionRecord, DefaultsAliasAndUnknownMembers)
{
    auto s = read_text<Session>(
        R"({"id":"x","title":"t","created_at":"c","updated_at":"u","project_id":"w","extra":1})");
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(s->state, models::SessionState::Idle);
    EXPECT_EQ(s->workspace_id, "w");
    EXPECT_EQ(s->cost, 0.0);
    EXPECT_EQ(s->peer, "");
    Json back = s->to_json();
    EXPECT_FALSE(back.contains("project_id"));
    EXPECT_FALSE(back.contains("extra"));
    EXPECT_EQ(back["workspace_id"], "w");

}

TEST(SessionRecord, StateTextsReadAsIdleUnlessWorking)
{
    const struct {
        const char* stored;
        models::SessionState state;
        const char* written;
    } cases[] = {
        {"idle", models::SessionState::Idle, "idle"},
        {"working", models::SessionState::Working, "working"},
        {"", models::SessionState::Idle, "idle"},
        {"Working", models::SessionState::Idle, "idle"},
        {"paused", models::SessionState::Idle, "idle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        auto s = read_text<Session>(fmt::format(
            R"({{"id":"x","title":"t","created_at":"c","updated_at":"u","state":"{}"}})", c.stored));
        ASSERT_TRUE(s) << s.error().to_string();
        EXPECT_EQ(s->state, c.state);
        EXPECT_EQ(s->to_json()["state"], c.written);
    }
}

TEST(SessionRecord, BadRecordsAreRefusedNamingTheMember)
{
    const std::string base = R"("id":"x","created_at":"c","updated_at":"u")";
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"{" + base + "}", "title"},
        {R"({"title":"t","created_at":"c","updated_at":"u"})", "id"},
        {R"({"id":null,"title":"t","created_at":"c","updated_at":"u"})", "id"},
        {"{" + base + R"(,"title":"t","message_count":-1})", "message_count"},
        {"{" + base + R"(,"title":"t","message_count":3.0})", "message_count"},
        {"{" + base + R"(,"title":"t","cost":"1"})", "cost"},
        {"{" + base + R"(,"title":"t","cost":null})", "cost"},
        {"{" + base + R"(,"title":"t","state":null})", "state"},
        {"{" + base + R"(,"title":"t","kind":7})", "kind"},
        {"{" + base + R"(,"title":"t","workspace_id":"a","project_id":"b"})", "workspace_id"},
        {"{" + base + R"(,"title":"t","project_id":5})", "workspace_id"},
        {"{" + base + R"(,"title":"t","title":"again"})", "title"},
    };
    for (const auto& [text, member] : cases)
        expect_refused<Session>({text.c_str(), member});
}

TEST(MessageRecord, WritesEveryMemberInOrderAndKeepsPartsAsStored)
{
    Message m;
    m.id = "m1";
    m.session_id = "s1";
    m.role = "assistant";
    m.content = "سلام";
    m.created_at = "c";
    m.parts = {Json("bare"), Json(3), Json::parse(R"({"text":"no type"})"),
               Json::parse(R"({"type":"text","text":"hi"})"), Json(nullptr)};
    m.tokens.input = 12;
    m.cost = 1e-7;
    EXPECT_EQ(to_pretty_json(m.to_json()),
              R"({
  "id": "m1",
  "session_id": "s1",
  "role": "assistant",
  "content": "سلام",
  "created_at": "c",
  "completed_at": "",
  "parts": [
    "bare",
    3,
    {
      "text": "no type"
    },
    {
      "type": "text",
      "text": "hi"
    },
    null
  ],
  "tokens": {
    "input": 12,
    "output": 0,
    "reasoning": 0,
    "cache_read": 0,
    "cache_write": 0
  },
  "cost": 1e-07,
  "provider_id": "",
  "model_id": "",
  "context_limit": 0,
  "queued": false,
  "agent": "",
  "mode": "",
  "origin_channel": "",
  "origin_peer": "",
  "origin_peer_title": ""
})");
    auto back = Message::from_json(m.to_json());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
    Json moved = m.to_json();
    auto back_moved = Message::from_json(std::move(moved));
    ASSERT_TRUE(back_moved);
    EXPECT_EQ(*back_moved, m);
}

// The direct writer of the compact form gives the bytes of the JSON value's
// compact form: escapes, text that is not valid UTF-8 (replaced), numbers
// and every kind of stored part.
TEST(MessageRecord, CompactWriterGivesTheBytesOfTheValue)
{
    using namespace std::string_literals;
    const std::vector<std::string> texts = {
        "",
        "plain words",
        "quote \" backslash \\ slash / tab \t line\nreturn \r feed \f back \b",
        "\x01\x1f\x7f"s + '\0' + "nul",
        "سلام ✓ 😀 \xef\xbb\xbf",
        "\xc3",                           // cut short at the end
        "a\xc3(b",                        // a lead without its follower
        "\xc0\xaf \xe0\x80\xaf",          // overlong
        "\xed\xa0\x80 \xf4\x90\x80\x80",  // a surrogate, past U+10FFFF
        "\xff\xfe and \x80",
        "\xf0\x9f\x98 cut",
    };
    const std::vector<double> costs = {0.0, 1e-7, 0.1, 3.0, 123456.789, 1e300, -2.5};
    for (size_t i = 0; i < texts.size(); ++i) {
        Message m;
        m.id = texts[i];
        m.session_id = "s";
        m.role = "user";
        m.content = texts[i] + texts[(i + 1) % texts.size()];
        m.created_at = "2026-01-01T00:00:00Z";
        m.completed_at = texts[(i + 3) % texts.size()];
        m.parts = {Json("bare"),
                   Json(-3),
                   Json(2.5),
                   Json(true),
                   Json(nullptr),
                   Json::parse(R"({"type":"text","text":"hi\n","meta":{"b":[1,{}],"a":[]}})"),
                   Json::object({{"type", "tool"}, {"output", texts[i]}})};
        if (i % 2)
            m.parts.clear();
        m.tokens = {1, 2, 3, 4, std::numeric_limits<uint64_t>::max()};
        m.cost = costs[i % costs.size()];
        m.provider_id = texts[(i + 5) % texts.size()];
        m.model_id = "model";
        m.context_limit = 200000 * i;
        m.queued = i % 3 == 0;
        m.agent = texts[(i + 7) % texts.size()];
        m.mode = "build";
        m.origin_channel = texts[(i + 2) % texts.size()];
        m.origin_peer = "+49 151";
        m.origin_peer_title = texts[(i + 4) % texts.size()];
        std::string written = "[";  // appends to what is there
        m.append_compact_json(written);
        EXPECT_EQ(written, "[" + to_compact_json(m.to_json())) << "text " << i;
    }
}

TEST(MessageRecord, Defaults)
{
    const std::string base = R"("id":"m","session_id":"s","role":"user","content":"","created_at":"c")";
    for (const std::string& extra : {std::string(""), std::string(R"(,"tokens":{})")}) {
        auto m = read_text<Message>("{" + base + extra + "}");
        ASSERT_TRUE(m) << m.error().to_string();
        EXPECT_EQ(m->tokens, MessageTokens{});
        EXPECT_EQ(m->completed_at, "");
        EXPECT_TRUE(m->parts.empty());
        EXPECT_FALSE(m->queued);
    }
}

TEST(MessageRecord, BadRecordsAreRefusedNamingTheMember)
{
    const std::string base = R"("id":"m","session_id":"s","role":"user","created_at":"c")";
    const std::string full = base + R"(,"content":"x")";
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"{" + base + "}", "content"},
        {"{" + full + R"(,"tokens":null})", "tokens"},
        {"{" + full + R"(,"tokens":[]})", "tokens"},
        {"{" + full + R"(,"tokens":{"input":-1}})", "input"},
        {"{" + full + R"(,"tokens":{"output":1,"output":2}})", "output"},
        {"{" + full + R"(,"completed_at":null})", "completed_at"},
        {"{" + full + R"(,"context_limit":2.0})", "context_limit"},
        {"{" + full + R"(,"parts":{}})", "parts"},
        {"{" + full + R"(,"parts":null})", "parts"},
        {"{" + full + R"(,"queued":"yes"})", "queued"},
        {"{" + full + R"(,"cost":true})", "cost"},
    };
    for (const auto& [text, member] : cases)
        expect_refused<Message>({text.c_str(), member});
}

TEST(MessageRecord, OneBadElementRefusesTheList)
{
    auto ok = messages_from_json(Json::parse(
        R"([{"id":"a","session_id":"s","role":"user","content":"","created_at":"c"}])"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 1u);
    EXPECT_FALSE(messages_from_json(Json::parse(
        R"([{"id":"a","session_id":"s","role":"user","content":"","created_at":"c"},{"id":"b"}])")));
    EXPECT_FALSE(messages_from_json(Json::object()));
}

TEST(TodoRecord, DefaultsAndRefusals)
{
    auto t = read_text<Todo>(R"({"content":"write tests"})");
    ASSERT_TRUE(t);
    EXPECT_EQ(to_pretty_json(t->to_json()),
              "{\n  \"content\": \"write tests\",\n  \"status\": \"pending\",\n  \"priority\": \"medium\"\n}");
    expect_refused<Todo>({R"({"status":"done"})", "content"});
    expect_refused<Todo>({R"({"content":"x","priority":null})", "priority"});
    EXPECT_FALSE(todos_from_json(Json::parse(R"([{"content":"a"},{"content":1}])")));
}

TEST(LatestCompaction, NewestCompactionPartWins)
{
    auto msg = [](std::vector<Json> parts) {
        Message m;
        m.parts = std::move(parts);
        return m;
    };
    Json early = Json::parse(R"({"type":"compaction","n":1})");
    Json late = Json::parse(R"({"type":"compaction","n":2})");
    std::vector<Message> list = {
        msg({Json::parse(R"({"type":"text"})")}),
        msg({early, Json("compaction"), late, Json::parse(R"({"type":"text"})")}),
        msg({Json::parse(R"({"type":"COMPACTION"})"), Json::parse(R"({"kind":"compaction"})")}),
    };
    const Json* found = latest_compaction(list);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ((*found)["n"], 2);
    list.erase(list.begin() + 1);
    EXPECT_EQ(latest_compaction(list), nullptr);
}

TEST(PartKind, NamesReadBackAndOthersAreNone)
{
    using models::PartKind;
    for (PartKind k : {PartKind::Text, PartKind::Reasoning, PartKind::Tool, PartKind::ToolResult, PartKind::Question,
                       PartKind::File, PartKind::Image, PartKind::Retry, PartKind::Compaction,
                       PartKind::PersonaSwitch}) {
        SCOPED_TRACE(std::string(models::to_string(k)));
        EXPECT_EQ(models::part_kind(Json{{"type", models::to_string(k)}}), k);
    }
    EXPECT_EQ(models::to_string(PartKind::ToolResult), "tool_result");
    EXPECT_EQ(models::to_string(PartKind::PersonaSwitch), "persona_switch");
    for (const char* text : {R"({"type":"Text"})", R"({"type":"tool_delta"})", R"({"type":1})", R"({})", R"("text")"})
        EXPECT_EQ(models::part_kind(Json::parse(text)), std::nullopt) << text;
}
