// The texts themselves: exact bytes of whole definitions, and the sizes the
// descriptions are stated to have.
#include <gtest/gtest.h>

#include <map>

#include "agent/tool_defs.hpp"
#include "agent/tool_defs_speech.hpp"
#include "agents/browser_prompts.hpp"
#include "tool_defs_golden.hpp"
#include "tool_defs_helpers.hpp"

using namespace pelunox;
using namespace pelunox::agent::tool_defs;
using pelunox::test::definition_bytes;

namespace {

// Every definition by name, the skill one with a fixed folder.
std::map<std::string, llm::ToolDef> every_definition(const std::filesystem::path& skills_dir)
{
    std::map<std::string, llm::ToolDef> all;
    auto add = [&](std::vector<llm::ToolDef> defs) {
        for (auto& def : defs)
            all.emplace(def.name, std::move(def));
    };
    add(basic_tool_defs({true, false, true, true, false, true, false}, skills_dir));
    add(memory_manager_tool_defs());
    add(agent::speech_tools::speech_tool_defs({"tts", "ocr", "asr", "image_generation"}));
    return all;
}

std::size_t count_of(const std::string& text, std::string_view part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

}  // namespace

TEST(ToolTexts, WholeDefinitionsMatchTheirExactBytes)
{
    auto all = every_definition("/srv/pelunox-data/config/ai/skills");
    for (const auto& golden : test::k_golden_definitions) {
        SCOPED_TRACE(std::string(golden.key));
        std::string key(golden.key);
        llm::ToolDef def;
        if (key == "browser/visible")
            def = agents::prompts::unified_browser_defs(false);
        else if (key == "browser/headless")
            def = agents::prompts::unified_browser_defs(true);
        else if (key == "sidebar_tab/headless")
            def = agents::prompts::sidebar_tab_def(true);
        else if (key == "web_fetch")
            def = agents::prompts::browser_tool_defs(true).back();
        else if (all.contains(key))
            def = all.at(key);
        else
            FAIL() << "no definition " << key;
        EXPECT_EQ(definition_bytes(def), golden.json);
    }
}

TEST(ToolTexts, DescriptionsHaveTheirStatedSizes)
{
    struct Case {
        const char* name;
        std::size_t bytes;  // UTF-8 bytes of the description
        std::size_t lines;
        int em_dashes;  // -1 when not stated
    };
    // The git description's lines, as quoted, hold 1,734 bytes; its stated
    // total of 1,729 does not count five of the padding blanks that line up
    // the calls, and the quoted lines are what the model receives.
    const Case cases[] = {
        {"fs", 1020, 11, 2},
        {"git", 1734, 16, 11},
        {"memory", 779, 8, 2},
        {"chat_search", 295, 1, 2},
        {"workspace_search", 651, 1, 3},
        {"workspace_index_status", 186, 1, 0},
        {"time_now", 67, 1, 0},
        {"codec", 313, 5, 2},
        {"guard_check", 123, 1, 0},
        {"guard_mask", 86, 1, 0},
        {"skill", 1386, 8, 3},
        {"final_answer", 580, 1, 1},
        {"switch_persona", 412, 1, 0},
        {"learn_lesson", 530, 1, 2},
        {"channel", 2114, 10, 6},
        {"delegate", 211, 1, 0},
        {"start_workflow", 219, 1, 0},
        {"subagent", 1216, 6, 4},
        {"group_notes", 1129, 8, 3},
        {"group_tasks", 992, 6, 4},
        {"group_events", 599, 4, 3},
        {"office", 663, 4, 3},
        {"media", 1635, 9, 3},
        {"persian_validators", 601, 1, 0},
        {"persian_entities", 353, 1, 0},
        {"persian_finglish", 258, 1, 0},
        {"persian_date_convert", 304, 1, 0},
        {"text_to_speech", 274, 1, 0},
        {"ocr_image", 236, 1, 0},
        {"transcribe_audio", 198, 1, 0},
        {"generate_image", 196, 1, 0},
        {"computer", 2334, 14, -1},
        {"mem", 986, 9, -1},
    };
    // With the folder the text names generically, the skill text is the
    // quoted one.
    auto all = every_definition("~/.pelunox/ai/skills");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(all.contains(c.name));
        const std::string& text = all.at(c.name).description;
        EXPECT_EQ(text.size(), c.bytes);
        EXPECT_EQ(count_of(text, "\n") + 1, c.lines);
        if (c.em_dashes >= 0) {
            EXPECT_EQ(count_of(text, "\u2014"), static_cast<std::size_t>(c.em_dashes));
        }
    }
    // Arrows and guillemets are the Unicode characters, not look-alikes.
    EXPECT_EQ(count_of(all.at("git").description, "status\u2192init"), 1u);
    EXPECT_EQ(count_of(all.at("skill").description, "'generate' \u2192 POST /api/generate"), 1u);
    EXPECT_EQ(count_of(all.at("persian_date_convert").description, "\u2192"), 2u);
    EXPECT_EQ(count_of(all.at("guard_mask").description, "\u00abredacted\u00bb"), 1u);
    // Two property texts have stated sizes as well.
    EXPECT_EQ(all.at("ocr_image").parameters["properties"]["image_url"]["description"].get<std::string>().size(), 207u);
    EXPECT_EQ(all.at("transcribe_audio").parameters["properties"]["audio_url"]["description"].get<std::string>().size(),
              139u);
}

TEST(ToolTexts, UnifiedToolsListOneLinePerOperation)
{
    // Every "ONE unified" tool with a line list names each value of its
    // operation enum on an "- <operation>:" line, in enum order.
    auto all = every_definition("/skills");
    std::size_t checked = 0;
    for (const auto& [name, def] : all) {
        if (!def.description.starts_with("ONE unified") || name == "computer")
            continue;
        SCOPED_TRACE(name);
        const Json& ops = def.parameters["properties"]["operation"]["enum"];
        ASSERT_TRUE(ops.is_array());
        EXPECT_NE(def.description.find("\nOperations"), std::string::npos);
        std::size_t from = 0;
        for (const auto& op : ops) {
            std::string line = "\n- " + op.get<std::string>() + ":";
            auto at = def.description.find(line, from);
            EXPECT_NE(at, std::string::npos) << line;
            if (at != std::string::npos)
                from = at + line.size();
        }
        ++checked;
    }
    EXPECT_EQ(checked, 12u);  // fs, memory, codec, skill, channel, subagent, 3 group tools, office, media, mem
}
