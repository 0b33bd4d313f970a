// A whole chat turn against the scripted provider with a plugin installed:
// the plugin's tools are offered to the model (a mobile_ tool only while a
// device is connected), the model calls one, the node service runs it and
// the answer quotes its result. Also the part tagging of plugin calls made
// in code.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "agent/run_parts.hpp"
#include "app/app_state.hpp"
#include "plugin_fixture.hpp"
#include "services/turn_services.hpp"
#include "support/native_turn.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"

namespace pelunox::plugins::test {
namespace {

using pelunox::test::Received;
using pelunox::test::Reply;
using pelunox::test::ScriptedServer;

// The whole text travels as the delta of a single chunk.
Reply text_reply(const std::string& text)
{
    return Reply::openai_sse({Json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump()});
}

// The arguments are dumped to a string before they go into the call, because the OpenAI format
// carries function arguments as JSON text and not as a nested object.
Reply call_reply(const std::string& name, const Json& args)
{
    Json tc = {{"index", 0},
               {"id", "call_1"},
               {"type", "function"},
               {"function", {{"name", name}, {"arguments", args.dump()}}}};
    // Two chunks: the first holds the complete tool call, the second has an empty choices list and
    // brings just the token counts.
    return Reply::openai_sse({Json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {tc}}}}}}}}.dump(),
                              Json{{"choices", Json::array()}, {"usage", {{"prompt_tokens", 50}, {"completion_tokens", 5}}}}
                                  .dump()});
}

// Keeps the order of the request; a request without a tools list gives an empty vector.
std::vector<std::string> offered_tools(const Json& request)
{
    std::vector<std::string> out;
    for (const auto& t : request.value("tools", Json::array()))
        out.push_back(t["function"]["name"].get<std::string>());
    return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// The model: step one calls `tool`, step two answers with the tool message.
struct ScriptedModel {
    explicit ScriptedModel(std::string tool, Json args) : tool(std::move(tool)), args(std::move(args))
    {
        // The handler captures this, so a model must stay where it was built. It is registered in
        // the constructor body, when the mutex and the step list declared after the server already
        // exist.
        server.on_request([this](const Received& r) { return answer(r); });
    }
    Reply answer(const Received& r)
    {
        // These two side requests are told apart by their prompt text and answered before anything
        // is recorded. So steps[0] is the first request of the agent itself, whatever order the
        // side requests arrive in.
        if (r.body.find("You are watching an AI agent helping a user") != std::string::npos)
            return text_reply("Help the user.");
        if (r.body.find("You are a task controller keeping an AI agent on track") != std::string::npos)
            return text_reply("CONTINUE");
        Json body = Json::parse(r.body);
        // Held over both the push and the size check, so that each request sees its own position
        // in the list.
        std::lock_guard lock(mu);
        steps.push_back(body);
        if (steps.size() == 1)
            return call_reply(tool, args);
        // The last tool message wins. Without one the answer ends right after "The plugin said: ".
        std::string result;
        for (const auto& m : body.at("messages"))
            if (m.value("role", "") == "tool")
                result = m.at("content").get<std::string>();
        // The answer is sent as a call of final_answer and not as plain text; its "answer"
        // argument is what the tests expect back from run.
        return call_reply("final_answer", {{"answer", "The plugin said: " + result}});
    }
    std::string tool;
    Json args;
    ScriptedServer server;
    std::mutex mu;
    std::vector<Json> steps;
};

struct PluginTurn {
    PluginTurn()
    {
        // The plugin has to be on disk before the manager is created, since the tests that use
        // just this plugin never call reload.
        write_plugin(dir.path() / "data" / "config" / "plugins" / "weather",
                     {.name = "weather",
                      .runtime = "node",
                      .tools = R"([{"name": "echo", "description": "Echoes its arguments.",
                                    "parameters": {"type": "object", "properties": {"city": {"type": "string"}}}},
                                   {"name": "mobile_echo", "description": "Echoes on the phone."}])"});
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        manager = PluginManager::create(dir.path() / "data");
        state->plugins->set(manager);
        std::filesystem::create_directories(dir.path() / "work");
    }
    // Runs before the members are destroyed, so the plugin's process is stopped while its
    // directory still exists.
    ~PluginTurn() { manager->shutdown_all(); }

    agent::RunResult run(ScriptedModel& model)
    {
        return pelunox::test::run_native_turn(state, dir.path() / "work", model.server.url("/v1"), "What is the weather?");
    }

    // Declared first and therefore destroyed last, after the state and the manager that were given
    // paths inside it.
    pelunox::test::TempDir dir;
    std::shared_ptr<app::AppState> state;
    std::shared_ptr<PluginManager> manager;
};

TEST(PluginTurn, ModelCallsThePluginToolAndQuotesItsResult)
{
    PluginTurn t;
    ScriptedModel model("echo", {{"city", "Oslo"}});
    auto r = t.run(model);
    ASSERT_TRUE(r) << r.error().message;
    // The echo tool returns its arguments indented by two spaces: {"city": "Oslo"} becomes the
    // tool message, and the model's second step puts its prefix in front.
    EXPECT_EQ(*r, "The plugin said: {\n  \"city\": \"Oslo\"\n}");
    ASSERT_GE(model.steps.size(), 1u);
    auto offered = offered_tools(model.steps[0]);
    EXPECT_TRUE(has(offered, "echo"));
    EXPECT_FALSE(has(offered, "mobile_echo"));  // no device connected
    // The child process outlives the turn that used it; the fixture's destructor ends it.
    EXPECT_TRUE(child_alive(t.manager->get("weather")->child));
}

TEST(PluginTurn, MobileToolsOnlyWithADeviceAndDisabledPluginsNotOffered)
{
    PluginTurn t;
    // An entry in this set is enough to count as a connected device. It goes in before the run
    // because the first request is the one checked for the tool.
    t.state->mobile_devices->lock()->insert("phone-1");
    ScriptedModel model("mobile_echo", {{"to", "me"}});
    auto r = t.run(model);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "The plugin said: {\n  \"to\": \"me\"\n}");
    EXPECT_TRUE(has(offered_tools(model.steps[0]), "mobile_echo"));

    // Disabling shows in the next turn with no reload. The second model calls final_answer at
    // once, so its first request is all that is needed.
    ASSERT_TRUE(t.manager->set_enabled("weather", false));
    ScriptedModel off("final_answer", {{"answer", "none"}});
    ASSERT_TRUE(t.run(off));
    EXPECT_FALSE(has(offered_tools(off.steps[0]), "echo"));
}

TEST(PluginTurn, TagPartNamesThePluginCalledInCode)
{
    PluginTurn t;
    write_plugin(t.dir.path() / "data" / "config" / "plugins" / "alpha", {.name = "alpha", .runtime = "none",
                                                                          .tools = R"([{"name": "x"}])"});
    // This plugin was written after the manager had been created, so it is unknown until the
    // reload.
    t.manager->reload();
    const std::pair<std::string, std::string> cases[] = {
        {"r = weather(city='Oslo')", "weather"},
        {"alpha(1); weather(2)", "alpha"},           // the tool list's order (alpha first) decides
        {"read_file(path='a'); weather()", "read_file"},  // built-in names first
        {"weather (city)", ""},                      // no "(" right after the name
        {"print('weather')", ""},
    };
    const services::TurnServices turn(*t.state);
    for (const auto& [code, tool] : cases) {
        Json part = agent::tag_part(Json{{"type", "tool_result"}, {"code", code}}, "build", &turn);
        // The empty default stands for a part without a "tool" key, which is how the cases with an
        // empty name are checked.
        EXPECT_EQ(part.value("tool", std::string()), tool) << code;
    }
    // Without the application's plugin manager no plugin is named.
    EXPECT_FALSE(agent::tag_part(Json{{"type", "tool_result"}, {"code", "weather()"}}, "b", nullptr).contains("tool"));
    // The turn services were built while the manager was still set, yet they must no longer name a
    // plugin: the manager is looked up at the call, not kept from construction. The fixture holds
    // its own pointer, so its destructor can still shut the plugins down.
    t.state->plugins->set(nullptr);
    EXPECT_FALSE(agent::tag_part(Json{{"type", "tool_result"}, {"code", "weather()"}}, "b", &turn).contains("tool"));
}

}  // namespace
}  // namespace pelunox::plugins::test
