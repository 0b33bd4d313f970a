// Inbound detection of a watcher cycle: change fragments from the drained
// observer list, message marks, the model's verdict and the messages of the
// three sources as tables; whole cycles on Debian's chromium against the
// fixture messenger and its learned skill, with the scripted model provider.
#include "secretary/watch/inbound.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "connectors/manager.hpp"
#include "core/async.hpp"
#include "secretary/adapters/lookup.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/fixtures/messenger/messenger_fixture.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "stores/provider_store.hpp"
#include "support/openai_payloads.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::daemon {
namespace {

namespace fs = std::filesystem;
using connectors::InboundMessage;
using drive::DiffFragment;

// --- fragments from the drained list ---------------------------------------

TEST(InboundFragments, FromDrainedEvents)
{
    const Json ali = {{"d", "Hi, is the shop open?"}, {"i", "5501"}, {"r", "Ali  Hi, is the shop open?"}};
    const Json sara = {{"d", "See you"}, {"u", "@sara"}};
    const DiffFragment ali_f{"Hi, is the shop open?", "", "", "5501", "Ali  Hi, is the shop open?"};
    const DiffFragment sara_f{"See you", "", "@sara"};
    struct Case {
        const char* what;
        Json drained;
        std::string self_peer;
        std::vector<DiffFragment> fragments;
    };
    const Case cases[] = {
        {"flat events, in order", Json::array({ali, sara}), "", {ali_f, sara_f}},
        {"batched entries, and flat ones beside them", Json::array({{{"x", {sara, ali}}}, sara}), "",
         {sara_f, ali_f, sara_f}},
        {"items that are not objects", Json::array({1, "x", Json::array({ali}), {{"x", {2, sara}}}}), "", {sara_f}},
        {"not a list", Json{{"x", {ali}}}, "", {}},
        {"own messages never reach the model, code or not",
         Json::array({{{"d", "482913"}, {"i", "5501"}, {"o", true}}, {{"d", "mine, really"}, {"o", true}}}), "", {}},
        {"an own flag that is not a boolean", Json::array({{{"d", "See you"}, {"u", "@sara"}, {"o", "true"}}}), "",
         {sara_f}},
        {"the Secretary's own account", Json::array({{{"d", "Sent by me"}, {"i", "me-1"}}, sara}), " me-1 ", {sara_f}},
        {"useless changes", Json::array({{{"d", "12:45"}}, {{"d", ""}, {"i", "5501"}}, {{"d", "ok"}}}), "", {}},
        {"texts trimmed, wrong types empty",
         Json::array({{{"d", "  See you \n"}, {"u", " @sara"}, {"p", 98912}, {"i", nullptr}, {"r", true}}}), "",
         {sara_f}},
        {"a badge only by the exact kind",
         Json::array({{{"d", "3"}, {"k", "badge"}, {"r", "Ali  Hello"}}, {{"d", "3 new"}, {"k", "Badge"}}}), "",
         {DiffFragment{"3", "", "", "", "Ali  Hello", true}, DiffFragment{"3 new"}}},
        {"repeats collapse only when consecutive", Json::array({ali, ali, sara, ali, ali}), "",
         {ali_f, sara_f, ali_f}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fragments_from_events(c.drained, c.self_peer), c.fragments) << c.what;
}

// --- marks -------------------------------------------------------------------

TEST(InboundMarks, ConversationTimeAndTextEachCount)
{
    EXPECT_EQ(message_mark("abc"), 96354);
    EXPECT_EQ(message_mark("Is my order ready?"), -9118390844747525332);  // wrapped around
    const std::int64_t base = publish_mark("5501", "10:01", "ok");
    EXPECT_EQ(base, publish_mark("5501", "10:01", "ok"));
    // The same short reply from another client, or later, is another message.
    EXPECT_NE(base, publish_mark("5502", "10:01", "ok"));
    EXPECT_NE(base, publish_mark("5501", "10:02", "ok"));
    EXPECT_NE(base, publish_mark("5501", "10:01", "ok!"));
    EXPECT_NE(base, message_mark("ok"));
    // The parts cannot slide into one another.
    EXPECT_NE(publish_mark("55", "01", "ok"), publish_mark("5", "501", "ok"));
    EXPECT_NE(publish_mark("5501", "", "10:01ok"), publish_mark("5501", "10:01", "ok"));
}

// --- the model's verdict -----------------------------------------------------

TEST(InboundVerdict, AllFourMembersAreRequired)
{
    const std::string full = R"({"incoming": true, "peer": "5501", "text": " Hi ", "name": "Ali"})";
    struct Case {
        std::string answer;
        bool reads;
    };
    const Case cases[] = {
        {full, true},
        {"```json\n" + full + "\n```", true},
        {"  ```\n" + full + "```  ", true},
        {R"({"incoming": false})", false},  // the bare refusal the prompt allows
        {R"({"incoming": "true", "peer": "", "text": "", "name": ""})", false},
        {R"({"incoming": true, "peer": 5501, "text": "Hi", "name": ""})", false},
        {R"({"incoming": true, "peer": "5501", "text": "Hi"})", false},
        {"[" + full + "]", false},
        {"Sure: " + full, false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto verdict = drive::parse_event_verdict(c.answer);
        EXPECT_EQ(verdict.has_value(), c.reads) << c.answer;
    }
    auto verdict = drive::parse_event_verdict(full);
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(verdict->incoming);
    EXPECT_EQ(verdict->peer, "5501");
    EXPECT_EQ(verdict->text, " Hi ");  // published untrimmed
    EXPECT_EQ(verdict->name, "Ali");
}

TEST(InboundVerdict, TitleOfAModelMessage)
{
    struct Case {
        const char* name;
        const char* peer;
        const char* title;
    } cases[] = {
        {" Ali Rezaei ", "+989121110001", "Ali Rezaei"},
        {"", "+98 912 111 0001", ""},  // ten digits or more: a phone number
        {"", "5501", "5501"},
        {"  ", "@sara", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(drive::verdict_title(c.name, c.peer), c.title) << c.name << " / " << c.peer;
}

// --- the messages of the three sources ----------------------------------------

TEST(InboundMessages, FieldsAndIdentitiesBySource)
{
    connectors::Channel channel;
    channel.id = "secretary-chat";
    channel.workspace = "ws-sec";
    const std::string ali_hash = connectors::name_hash_uid("Ali");

    InboundMessage pairing = pairing_message(channel, "chat", DiffFragment{"code 482913", "", "@ali", "5501"}, "5501",
                                             "482913");
    InboundMessage pairing_by_name =
        pairing_message(channel, "chat", DiffFragment{"482913", "", "@ali"}, "@ali", "482913");
    InboundMessage model = model_message(channel, "chat", "5501", "+989121110001", "Ali", " Hi ", 42);
    InboundMessage model_no_row = model_message(channel, "chat", "", "@sara", "", "Hi", -7);
    InboundMessage inbox = inbox_message(channel, "chat", "5502", "See you", "Sara", 99);

    struct Case {
        const char* what;
        const InboundMessage& message;
        std::string peer, text, platform_msg_id, title, uid;
        std::vector<std::string> aliases;
    };
    const Case cases[] = {
        {"pairing", pairing, "5501", "482913", "webapp:chat:pair:" + std::to_string(message_mark("482913")), "",
         "5501", {}},
        {"pairing without a sender id", pairing_by_name, "@ali", "482913",
         "webapp:chat:pair:" + std::to_string(message_mark("482913")), "", "@ali", {}},
        {"model", model, "+989121110001", " Hi ", "webapp:chat:llm:42", "Ali", "5501", {"+989121110001", ali_hash}},
        {"model without a row id", model_no_row, "@sara", "Hi", "webapp:chat:llm:-7", "", "@sara", {}},
        {"inbox", inbox, "5502", "See you", "webapp:chat:5502:99", "Sara", "5502",
         {connectors::name_hash_uid("Sara")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const InboundMessage& m = c.message;
        EXPECT_EQ(m.channel_id, "secretary-chat");
        EXPECT_EQ(m.workspace, "ws-sec");
        EXPECT_EQ(m.peer, c.peer);
        EXPECT_EQ(m.text, c.text);
        EXPECT_EQ(m.platform_msg_id, c.platform_msg_id);
        EXPECT_EQ(m.peer_title, c.title);
        EXPECT_EQ(m.peer_uid, c.uid);
        EXPECT_EQ(m.peer_aliases, c.aliases);
        // Nothing else is filled.
        InboundMessage rest = m;
        rest.channel_id = rest.workspace = rest.peer = rest.text = rest.platform_msg_id = rest.peer_title =
            rest.peer_uid = "";
        rest.peer_aliases.clear();
        EXPECT_EQ(rest, InboundMessage{});
    }
}

}  // namespace
}  // namespace pelunox::secretary::daemon
