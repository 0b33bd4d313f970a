// The tool list of a turn: frozen on first use, outside tools appended with
// unique names, speech tools for the model's declared capabilities.

#include <gtest/gtest.h>

#include "agent/step/step_tools.hpp"
#include "agent/tool_defs.hpp"
#include "step_fixture.hpp"
#include "stores/provider_store.hpp"

namespace pelunox::agent::testing {
namespace {

// Checks which tools a turn offers and in what order. assemble_turn_tools merges the built-in,
// plugin, MCP and speech lists while keeping names unique, and frozen_tools builds a run's list on
// the first call and returns the same one afterwards. Whatever shapes the list, such as agent
// name, model or provider, therefore has to be set before that first call.
std::vector<std::string> names(const std::vector<llm::ToolDef>& tools)
{
    std::vector<std::string> out;
    for (const auto& t : tools)
        out.push_back(t.name);
    return out;
}

bool has(const std::vector<llm::ToolDef>& tools, std::string_view name)
{
    for (const auto& t : tools)
        if (t.name == name)
            return true;
    return false;
}

llm::ToolDef def(std::string name) { return {std::move(name), "d", Json::parse(R"({"type":"object","properties":{}})")}; }

TEST(StepTools, OutsideToolsAreFilteredAndUnique)
{
    TurnToolSources s;
    // Built-in names win: the plugin's run_bash and the MCP read_file are dropped, and repeated
    // names appear once. With no mobile device, mobile_recent_texts is left out, while mobilecheck
    // and Mobile_x stay because they only resemble it.
    s.builtin = {def("read_file"), def("run_bash")};
    s.plugin = {{"phone", {"mobile_recent_texts", "d", Json::object(), true}},
                {"phone", {"mobilecheck", "d", Json::object(), false}},
                {"phone", {"Mobile_x", "d", Json::object(), false}},
                {"evil", {"run_bash", "shadow", Json::object(), false}}};
    s.mcp = {def("mcp_docs_search"), def("read_file"), def("ocr_image"), def("mcp_docs_search")};
    s.speech = {def("ocr_image")};
    EXPECT_EQ(names(assemble_turn_tools(s)), (std::vector<std::string>{"read_file", "run_bash", "mobilecheck",
                                                                       "Mobile_x", "mcp_docs_search", "ocr_image"}));
    s.mobile_devices = 1;
    // With a device the tool takes its place right after the two built-ins, ahead of the other
    // plugin tools.
    EXPECT_EQ(names(assemble_turn_tools(s))[2], "mobile_recent_texts");
}

TEST(StepTools, FrozenForTheTurn)
{
    StepFixture f;
    AgentConfig config = f.config_for("openai");
    auto run = f.make_run(config);
    auto first = run->frozen_tools(true);
    EXPECT_TRUE(has(first, "subagent"));
    EXPECT_TRUE(has(first, "browser"));
    EXPECT_FALSE(has(first, "memory"));
    // The argument differs from the first call, yet the list does not change.
    auto second = run->frozen_tools(false);
    EXPECT_EQ(names(second), names(first));

    // Built-in selection: the Secretary has no interactive browser; memory
    // manager mode is the one curation tool.
    AgentConfig secretary = config;
    auto srun = f.make_run(secretary);
    // Has to come before frozen_tools, which fixes the list for this run.
    srun->ctx.agent_name = "secretary";
    auto stools = srun->frozen_tools(false);
    EXPECT_FALSE(has(stools, "browser"));
    EXPECT_FALSE(has(stools, "sidebar_tab"));
    EXPECT_TRUE(has(stools, "search_web"));

    AgentConfig mm = config;
    mm.memory_manager = true;
    EXPECT_EQ(names(f.make_run(mm)->frozen_tools(false)), std::vector<std::string>{"mem"});
}

TEST(StepTools, SpeechToolsFromTheProviderStore)
{
    StepFixture f;
    auto provider = f.app->providers().lock()->create_provider("gw", "https://gw.example/v1", "k");
    ASSERT_TRUE(provider.has_value()) << provider.error().to_string();
    const std::string pid = provider->id;
    ASSERT_TRUE(f.app->providers().lock()->add_model(pid, "speechy", "Speechy").has_value());
    // The capability is matched in any letter case: "ASR" still yields transcribe_audio. The tools
    // below do not follow the order given here, as speech output comes first.
    ASSERT_TRUE(f.app->providers().lock()->set_model_tools(pid, "speechy", {"ASR", "tts"}).has_value());

    AgentConfig c = f.config_for("openai");
    c.provider_id = pid;
    c.model = "speechy";
    auto tools = f.make_run(c)->frozen_tools(false);
    // Without two entries, the index size() - 2 below would wrap around.
    ASSERT_GE(tools.size(), 2u);
    EXPECT_EQ(tools[tools.size() - 2].name, "text_to_speech");
    EXPECT_EQ(tools.back().name, "transcribe_audio");

    // This model was never added to the provider, so it has no declared capabilities. A new run is
    // needed because the earlier one keeps its list.
    c.model = "other";
    EXPECT_FALSE(has(f.make_run(c)->frozen_tools(false), "text_to_speech"));
}

}  // namespace
}  // namespace pelunox::agent::testing
