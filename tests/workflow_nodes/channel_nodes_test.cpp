// Channel nodes against connector channels served by the python3 plugin
// peer on 127.0.0.1: deliveries that succeed and fail, the argument filling
// of act.interface, the report sent to the deliver_to targets, and the
// channel interaction.

#include <gtest/gtest.h>

#include "workflow_nodes/nodes_world.hpp"

namespace pelunox::workflow_engine::test {
namespace {

TEST(ChannelNodes, DeliveryReportsWhatHappened)
{
    NodesWorld w;
    ChannelPeer peer(*w.app);
    peer.channel("tg", "peer-chat");
    struct Row {
        const char* kind;
        Json extra;
        std::string result;  // the result's beginning
        bool delivered;
    };
    const Row rows[] = {
        {"out.deliver", {{"channel", "tg"}, {"to", "${peer}"}, {"template", "Hi ${name}"}}, "delivered to ${peer}",
         true},
        {"act.notify", {{"channel", "tg"}, {"to", "refuse"}, {"template", "x"}}, "delivery to refuse failed: ", false},
        {"out.deliver", {{"channel", "nope"}, {"to", "1"}},
         "delivery to 1 failed: unknown channel 'nope' (connected: tg)", false},
        {"act.notify", {{"to", "1"}}, "delivery to 1 failed: ", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.extra.dump());
        ContextBag bag = ContextBag::seed({{"name", "Bo"}, {"peer", "p1"}});
        auto route = w.exec(make_node("d", row.kind, row.extra), bag);
        ASSERT_TRUE(route && *route == "done");
        EXPECT_TRUE(bag.text("d.result").starts_with(row.result)) << bag.text("d.result");
        EXPECT_EQ(bag.get("__output_delivered").has_value(), row.delivered);
    }
    auto sent = peer.sent();
    ASSERT_EQ(sent.size(), 2u);
    // "to" is used as written, the template is filled.
    EXPECT_EQ(sent[0], (Json{{"channel", "tg"}, {"to", "${peer}"}, {"text", "Hi Bo"}}));
    EXPECT_EQ(sent[1]["to"], "refuse");
}

TEST(ChannelNodes, InterfaceArgumentsAreFilledBeforeTheCall)
{
    NodesWorld w;
    ChannelPeer peer(*w.app);
    peer.channel("chat", "peer-chat", Json::object(), {"lookup", "send_message", "message_manager"});
    peer.answer("found it");
    const Json all_seven = {{"to", "p1"},      {"peer", "p1"},  {"target", "p1"}, {"chatId", "p1"},
                            {"chat_id", "p1"}, {"phone", "p1"}, {"address", "p1"}};
    struct Row {
        const char* what;
        Json extra;
        Json args;  // what the channel got
    };
    const Row rows[] = {
        {"recipient, no args", {{"interface", "lookup"}, {"target", "${peer}"}}, all_seven},
        {"given alias kept",
         {{"interface", "lookup"}, {"to", "p1"}, {"args", {{"chat_id", "42"}}}},
         {{"chat_id", "42"}, {"to", "p1"}, {"peer", "p1"}, {"target", "p1"}, {"chatId", "p1"}, {"phone", "p1"},
          {"address", "p1"}}},
        {"null args", {{"interface", "lookup"}, {"peer", "p1"}, {"args", nullptr}}, {{"to", "p1"}, {"peer", "p1"}}},
        {"array args", {{"interface", "send_message"}, {"peer", "p1"}, {"args", {1, 2}}}, {1, 2}},
        {"blank text replaced", {{"interface", "send_message"}, {"args", {{"text", "  "}}}}, {{"text", "ctx"}}},
        {"a file is content", {{"interface", "send_message"}, {"args", {{"file", "a.pdf"}}}}, {{"file", "a.pdf"}}},
        {"templated args", {{"interface", "message_manager"}, {"args", {{"q", "${name}"}}}},
         {{"q", "Bo"}, {"text", "ctx"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Json extra = row.extra;
        extra["channel"] = "chat";
        Json result = w.result_of(make_node("i", "act.interface", extra), {{"peer", "p1"}, {"text", "ctx"}, {"name", "Bo"}});
        EXPECT_EQ(result, "found it");
        auto calls = peer.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back()["args"], row.args);
    }
    // Failures of the channel are the result; only a missing channel or
    // interface ends the run.
    EXPECT_EQ(w.result_of(make_node("i", "act.interface", {{"channel", "chat"}, {"interface", "nope"}}))
                  .get<std::string>()
                  .rfind("interface error: ", 0),
              0u);
    EXPECT_EQ(w.result_of(make_node("i", "act.interface", {{"channel", "workspaces"}, {"interface", "lookup"}})),
              "interface error: unknown channel 'workspaces' (connected: chat)");
    ContextBag bag;
    auto route = w.exec(make_node("i", "act.interface", {{"channel", "chat"}}), bag);
    ASSERT_FALSE(route);
    EXPECT_EQ(route.error().message(), "act.interface node 'i' needs channel + interface");
}

TEST(ChannelNodes, TheReportGoesToEveryTarget)
{
    NodesWorld w;
    ChannelPeer peer(*w.app);
    peer.channel("tg", "peer-chat");
    groups::testing::CapturedStderr err;
    auto wf = chain("rep", {make_node("s", "start.on_demand")});
    wf.meta.deliver_to = {"tg|123", "a|b|c", "abc", "tg|refuse", "tg|9"};
    auto run = w.run(wf, {{"report", "Weekly numbers"}});
    EXPECT_EQ(run.status, models::RunStatus::Success);
    std::vector<std::string> to;
    for (const auto& s : peer.sent()) {
        EXPECT_EQ(s["text"], "Weekly numbers");
        to.push_back(s["to"]);
    }
    // "a|b|c" names the channel "a|b"; "abc" names none and is skipped; a
    // failed target does not stop the next one.
    EXPECT_EQ(to, (std::vector<std::string>{"123", "refuse", "9"}));
    EXPECT_EQ(err.lines_starting("[workflow] report of run " + run.id + " not delivered to a|b|c: unknown channel 'a|b'"),
              1u);
    EXPECT_EQ(err.lines_starting("[workflow] report of run " + run.id + " not delivered to tg|refuse: "), 1u);
}

TEST(ChannelNodes, ChannelInteraction)
{
    NodesWorld w;
    ChannelPeer peer(*w.app);
    peer.channel("tg", "peer-chat");
    auto node = make_node("n", "route.parallel");
    auto hook = [](std::string id, Json config) {
        models::NodeInteraction i;
        i.id = std::move(id);
        i.kind = "channel";
        i.config = std::move(config);
        return i;
    };
    node.interactions = {hook("ok", {{"channel", "tg"}, {"to", " ${peer} "}, {"template", "T ${x}"}}),
                         hook("blank", {{"channel", "tg"}, {"to", "${nobody}"}}),
                         hook("refused", {{"channel", "tg"}, {"to", "refuse"}}),
                         hook("empty", {{"channel", "tg"}, {"to", "e"}})};
    auto run = w.run(chain("ch", {make_node("s", "start.on_demand"), node}), {{"peer", "p1"}, {"x", "1"}});
    const Json& records = run.context["n.interactions"];
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0]["result"], (Json{{"ok", true}, {"kind", "channel"}, {"channel", "tg"}, {"to", " p1 "}}));
    EXPECT_EQ(records[1]["result"]["error"], "channel interaction needs channel + to");
    EXPECT_EQ(records[2]["result"]["ok"], false);
    EXPECT_EQ(records[3]["result"]["ok"], true);
    auto sent = peer.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["text"], "T 1");
    EXPECT_EQ(sent[2]["text"], "");
}

}  // namespace
}  // namespace pelunox::workflow_engine::test
