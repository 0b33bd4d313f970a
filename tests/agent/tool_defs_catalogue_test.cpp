// The built-in catalogue: which tools each switch combination offers, in
// which order, and that every schema it offers is sound.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "agent/tool_defs.hpp"
#include "agent/tool_defs_speech.hpp"
#include "agent/tool_defs_tables.hpp"
#include "agents/browser_prompts.hpp"
#include "schema_check.hpp"
#include "tool_defs_helpers.hpp"

using namespace pelunox;
using namespace pelunox::agent::tool_defs;
using pelunox::test::check_tool_schema;
using pelunox::test::joined_bytes;
using pelunox::test::names_of;
using Names = std::vector<std::string>;

namespace {

// Compares the tool catalogue with lists written out by hand, then tests the two helpers it relies
// on, the table loader and the schema checker. basic_tool_defs gets a set of switches and the
// skills folder; the tests check names and order for chosen combinations, then uniqueness, schemas
// and repeatability for all of them. The expected lists are put together from the name groups
// below in the order the catalogue must keep, so moving a tool means moving its name here too.
const std::filesystem::path k_skills = "/srv/pelunox-data/config/ai/skills";

// Bit 0 is the first switch and bit 6 the last, so 0 to 127 covers every combination. For example,
// 17 is 16 + 1: browser and subagents on, the rest off.
ToolSwitches switches_from_bits(unsigned bits)
{
    ToolSwitches s;
    s.parallel_subagents = bits & 1;
    s.headless_browser = bits & 2;
    s.persian_language = bits & 4;
    s.computer_enabled = bits & 8;
    s.browser_enabled = bits & 16;
    s.memory_enabled = bits & 32;
    s.memory_manager_mode = bits & 64;
    return s;
}

// Order and repeats are kept as given, since the result is compared with the catalogue name by
// name.
Names concat(std::initializer_list<Names> parts)
{
    Names all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The core list is cut in two because the memory tool sits in the middle of it: 20 names come
// before it and 15 after.
const Names k_core_before_memory = {
    "run_bash",   "read_file",  "read_document", "write_file",    "edit_file",       "list_directory",
    "ask_user",   "todowrite",  "datetime",      "fs",            "download_file",   "diag_check",
    "run_tests",  "issues_find", "rank_suspects", "coverage_report", "verify_fix",   "debug_snapshot",
    "debug_revert", "git"};
const Names k_core_after_memory = {
    "chat_search", "workspace_search", "workspace_index_status", "time_now", "codec", "guard_check",
    "guard_mask",  "skill",            "final_answer",           "switch_persona", "learn_lesson",
    "channel",     "delegate",         "start_workflow",         "media"};
// Constants in one source file are initialised from top to bottom, so the combined lists must stay
// below their parts. This one has 36 names, the next 35.
const Names k_core = concat({k_core_before_memory, {"memory"}, k_core_after_memory});
const Names k_core_without_memory = concat({k_core_before_memory, k_core_after_memory});
const Names k_web = {"search_web", "web_fetch"};
// In the catalogue these come before the web tools, although the web tools are offered without
// them as well.
const Names k_browser = {"browser", "sidebar_tab"};
const Names k_persian = {"persian_validators", "persian_entities", "persian_finglish", "persian_date_convert"};
const Names k_board = {"group_notes", "group_tasks", "group_events", "office"};

// Only the opening of the description; the test expects " Every browser action" to follow it
// directly.
const std::string k_visible_head =
    "ONE unified browser tool driving the user-visible browser (its live view is mirrored into the side "
    "panel the user watches).";
const std::string k_headless_head =
    "ONE unified browser tool driving the headless agent browser (invisible to the user).";

}  // namespace

TEST(ToolCatalogue, SwitchCombinationsGiveTheListedTools)
{
    struct Case {
        const char* label;
        // The values are given by position, so a new switch inserted in the middle of ToolSwitches
        // would quietly shift the meaning of each row.
        ToolSwitches switches;  // subagents, headless, persian, computer, browser, memory, manager
        Names expected;
        // Null wherever the expected list has no "browser", and the wording check is then skipped.
        const std::string* browser_head;  // wording of "browser" when offered
    };
    const Case cases[] = {
        {"all off", {}, concat({k_core_without_memory, k_web, k_board}), nullptr},
        {"all on but headless and manager",
         {true, false, true, true, true, true, false},
         concat({k_core, k_browser, k_web, {"computer"}, k_persian, {"subagent"}, k_board}),
         &k_visible_head},
        {"manager mode overrides everything", {true, true, true, true, true, true, true}, {"mem"}, nullptr},
        {"manager mode alone", {false, false, false, false, false, false, true}, {"mem"}, nullptr},
        {"computer is never offered headless",
         {false, true, false, true, true, false, false},
         concat({k_core_without_memory, k_browser, k_web, k_board}),
         &k_headless_head},
        {"no browser, headless: web tools stay right after media",
         {false, true, false, false, false, true, false},
         concat({k_core, k_web, k_board}),
         nullptr},
        {"no browser, visible, computer on",
         {false, false, false, true, false, false, false},
         concat({k_core_without_memory, k_web, {"computer"}, k_board}),
         nullptr},
        {"persian tools come before the subagent tool",
         {true, false, true, false, false, true, false},
         concat({k_core, k_web, k_persian, {"subagent"}, k_board}),
         nullptr},
        {"subagent directly before the board",
         {true, false, false, false, true, false, false},
         concat({k_core_without_memory, k_browser, k_web, {"subagent"}, k_board}),
         &k_visible_head},
    };
    // Fixed totals catch a mistake in the groups themselves, which the comparison below would
    // share if the catalogue had it too. All off is 35 + 2 + 4 = 41; all on but headless and
    // manager is 36 + 2 + 2 + 1 + 4 + 1 + 4 = 50.
    ASSERT_EQ(cases[0].expected.size(), 41u);
    ASSERT_EQ(cases[1].expected.size(), 50u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto defs = basic_tool_defs(c.switches, k_skills);
        EXPECT_EQ(names_of(defs), c.expected);
        if (c.browser_head) {
            // The browser tool comes first after the core: index 36 with memory, 35 without it.
            // The name is asserted first so that the wording is not read from some other tool.
            ASSERT_EQ(defs[k_core.size() - (c.switches.memory_enabled ? 0 : 1)].name, "browser");
            const auto& description = defs[k_core.size() - (c.switches.memory_enabled ? 0 : 1)].description;
            EXPECT_TRUE(description.starts_with(*c.browser_head + " Every browser action")) << description;
        }
    }
}

TEST(ToolCatalogue, EveryCombinationIsUniqueSoundAndStable)
{
    // Stricter than a plain identifier: no capitals, digits or hyphens, and at most 64 characters.
    const std::regex provider_name("^[a-z_]{1,64}$");
    for (unsigned bits = 0; bits < 128; ++bits) {
        SCOPED_TRACE(bits);
        auto first = basic_tool_defs(switches_from_bits(bits), k_skills);
        // Built a second time from equal input to show that the bytes depend on nothing but the
        // switches and the folder.
        auto second = basic_tool_defs(switches_from_bits(bits), k_skills);
        EXPECT_EQ(joined_bytes(first), joined_bytes(second));

        std::set<std::string> seen;
        for (const auto& def : first) {
            // insert reports false when the name is already in the set.
            EXPECT_TRUE(seen.insert(def.name).second) << "offered twice: " << def.name;
            EXPECT_TRUE(std::regex_match(def.name, provider_name)) << def.name;
            EXPECT_FALSE(def.description.empty()) << def.name;
            EXPECT_FALSE(def.description.ends_with("\n")) << def.name;
            auto problems = check_tool_schema(def.parameters);
            EXPECT_TRUE(problems.empty()) << def.name << ": " << ::testing::PrintToString(problems);
        }
        // Bit 64 is manager mode, whose list is the single tool "mem"; each other combination ends
        // with the board group.
        if (!(bits & 64)) {
            EXPECT_EQ(first.back().name, "office");
        }
    }
}

TEST(ToolCatalogue, ToolsOutsideTheSelectionAreSoundAndNamesNeverCollide)
{
    // Everything any turn can offer: the catalogue with every group, the
    // memory-manager tool, both browser wordings and the speech tools.
    std::vector<llm::ToolDef> all = basic_tool_defs({true, false, true, true, true, true, false}, k_skills);
    for (auto& def : memory_manager_tool_defs())
        all.push_back(def);
    for (auto& def : agent::speech_tools::speech_tool_defs({"tts", "ocr", "asr", "image_generation"}))
        all.push_back(def);
    // The catalogue above was built with the visible browser, so this adds the headless wording of
    // the same four tools.
    for (auto& def : agents::prompts::browser_tool_defs(true))
        all.push_back(def);

    std::set<std::string> seen;
    // Counts the repeats: one for each browser or web name that turns up a second time.
    std::size_t distinct_browser_group = 0;
    for (const auto& def : all) {
        bool is_browser_group = def.name == "browser" || def.name == "sidebar_tab" ||
                                def.name == "search_web" || def.name == "web_fetch";
        // A repeated name is accepted only for the browser group. There is no early exit, because
        // the second definition has its own schema to check.
        if (!seen.insert(def.name).second) {
            EXPECT_TRUE(is_browser_group) << "offered twice: " << def.name;
            ++distinct_browser_group;
        }
        auto problems = check_tool_schema(def.parameters);
        EXPECT_TRUE(problems.empty()) << def.name << ": " << ::testing::PrintToString(problems);
    }
    EXPECT_EQ(distinct_browser_group, 4u);
    // The 50 of the fullest catalogue, then "mem", then one tool for each of the four speech
    // capabilities.
    EXPECT_EQ(seen.size(), 50u + 1 + 4);

    // Every definition of every table is reachable through some selection.
    for (std::string_view family : table_families())
        for (const auto& def : table(family))
            EXPECT_TRUE(seen.contains(def.name)) << def.name;
}

TEST(ToolCatalogue, SkillDescriptionNamesTheRealSkillsFolder)
{
    // Returns a copy of the description, since the list it comes from is destroyed when the
    // function ends. If there is no skill tool the text is empty, and the search below fails.
    auto skill_text = [](const std::filesystem::path& dir) {
        for (const auto& def : basic_tool_defs({}, dir))
            if (def.name == "skill")
                return def.description;
        return std::string();
    };
    // The braces mark where the folder goes; expect_folder puts the expected path there before
    // searching.
    const std::string line = "- publish: publish (enable) a skill you created at {}/<name>/ — call ONLY after";
    auto expect_folder = [&](const std::filesystem::path& dir, const std::string& shown) {
        std::string text = skill_text(dir);
        std::string wanted = line;
        wanted.replace(wanted.find("{}"), 2, shown);
        // The line feed in front demands that the sentence starts a line of its own, not just that
        // it occurs somewhere.
        EXPECT_NE(text.find("\n" + wanted), std::string::npos) << text;
        EXPECT_EQ(text.find("__"), std::string::npos) << text;
    };
    expect_folder("/home/ana/.local/share/PeluNox/config/ai/skills", "/home/ana/.local/share/PeluNox/config/ai/skills");
    // Trailing slashes are dropped before "/<name>/" is added, and the space in the path is kept
    // unescaped.
    expect_folder("/data dir/config/ai/skills-acme//", "/data dir/config/ai/skills-acme");
    expect_folder("", "~/.pelunox/ai/skills");
    // The rest of the catalogue does not depend on the folder.
    auto a = basic_tool_defs({}, "/a");
    auto b = basic_tool_defs({}, "/b");
    // Equal sizes are asserted first because the loop uses one index for both lists.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != "skill") {
            EXPECT_EQ(test::definition_bytes(a[i]), test::definition_bytes(b[i]));
        }
}

TEST(ToolCatalogue, CoordinateParametersAreNumberParams)
{
    // The exact text also fixes the member order, with "type" ahead of "description".
    EXPECT_EQ(number_param("X here").dump(), R"({"type":"number","description":"X here"})");
    auto computer = computer_tool_defs();
    ASSERT_EQ(computer.size(), 1u);
    // Refers into the computer list, which has to stay alive for the whole loop.
    const Json& props = computer[0].parameters["properties"];
    for (const char* key : {"x", "y", "from_x", "from_y", "to_x", "to_y"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(props.contains(key));
        // Rebuilds the parameter from its own description. The texts match only if the schema is a
        // plain number with nothing added, such as a minimum, and has its members in the same
        // order.
        EXPECT_EQ(props[key].dump(), number_param(props[key]["description"].get<std::string>()).dump());
    }
}

TEST(ToolTables, LoaderRefusesMalformedTables)
{
    struct Case {
        const char* text;
        // A piece of the error text, not the whole message, so the wording around it may change.
        const char* problem;
    };
    const Case cases[] = {
        {R"({"name":"x"})", "must be a JSON array"},
        {R"([{"name":"x","description":"d","parameters":{},"extra":1}])", "unknown member \"extra\""},
        {R"([{"name":"x","name":"y","description":"d","parameters":{}}])", "name"},
        {R"([{"name":"","description":"d","parameters":{}}])", "\"name\" is empty"},
        {R"([{"name":"x","description":["a",2],"parameters":{}}])", "line 2 is not a text"},
        {R"([{"name":"x","description":[],"parameters":{}}])", "non-empty array"},
        {R"([{"name":"x","description":"d","parameters":[]}])", "must be an object"},
        {R"([{"name":"x","parameters":{}}])", "description"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_table(c.text);
        // Stops the test if a table is accepted, since error() below has a meaning only after a
        // failure.
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_NE(parsed.error().to_string().find(c.problem), std::string::npos)
            << c.text << " -> " << parsed.error().to_string();
    }
    // A description may be a list of lines, joined with line feeds; the empty entry in the middle
    // becomes a blank line.
    auto lines = parse_table(R"([{"name":"x","description":["a","","b"],"parameters":{"type":"object"}}])");
    ASSERT_TRUE(lines);
    EXPECT_EQ((*lines)[0].description, "a\n\nb");
}

TEST(SchemaCheck, CatchesBrokenSchemas)
{
    struct Case {
        const char* schema;
        // Null marks a sound schema, for which the checker must report nothing at all.
        const char* problem;
    };
    // Both sound cases come first, then one broken rule per line. The case with a nested object
    // expects the path /properties/a/items in the message, which shows that the checker descends
    // into array items and says where the problem lies.
    const Case cases[] = {
        {R"({"type":"object","properties":{}})", nullptr},
        {R"({"type":"object","properties":{"a":{"type":"array","items":{"type":"string"},"description":"d"}},"required":[]})",
         nullptr},
        {R"({"type":"array","properties":{}})", "parameters must be an object schema"},
        {R"({"properties":{},"type":"object"})", "\"type\" must be the first"},
        {R"({"type":"object","properties":{"a":{"description":"d","type":"string"}}})", "\"type\" must be the first"},
        {R"({"type":"object","properties":{"a":{"type":"text"}}})", "must name a JSON Schema type"},
        {R"({"type":"object","properties":{"a":{"type":"string","default":"x"}}})", "unknown keyword \"default\""},
        {R"({"type":"object","properties":{},"required":["a"]})", "names \"a\", which is not a property"},
        {R"({"type":"object","properties":{"a":{"type":"string"}},"required":["a","a"]})", "repeats \"a\""},
        {R"({"type":"object","properties":{"a":{"type":"string","enum":[]}}})", "non-empty array"},
        {R"({"type":"object","properties":{"a":{"type":"string","enum":["x",1]}}})", "does not have type string"},
        {R"({"type":"object","properties":{"a":{"type":"string","enum":["x","x"]}}})", "\"enum\" repeats"},
        {R"({"type":"object","properties":{"a":{"type":"array"}}})", "needs \"items\""},
        {R"({"type":"object","properties":{"a":{"type":"string","items":{"type":"string"}}}})", "\"items\" on a schema"},
        {R"({"type":"object","properties":{"a":{"type":"array","items":{"type":"object","properties":{},"required":["z"]}}}})",
         "/properties/a/items: \"required\" names \"z\""},
        {R"({"type":"object","properties":{"a":{"type":"object","additionalProperties":"yes"}}})", "schema or a boolean"},
        {R"({"type":"object","properties":{"a":{"type":"string","minimum":1}}})", "\"minimum\" on a schema"},
        {R"({"type":"object","properties":{"a":{"type":"integer","minimum":5,"maximum":1}}})", "above \"maximum\""},
        {R"({"type":"object","properties":{"a":{"type":"string","description":3}}})", "\"description\" must be a string"},
        {R"({"type":"object","properties":{"a":{"type":"string","nullable":"yes"}}})", "\"nullable\" must be a boolean"},
    };
    for (const auto& c : cases) {
        // The parse result is dereferenced at once, so each case must be valid JSON that is wrong
        // only as a schema.
        auto problems = check_tool_schema(*parse_json(c.schema));
        if (!c.problem) {
            EXPECT_TRUE(problems.empty()) << c.schema << ": " << ::testing::PrintToString(problems);
            // The search below would otherwise be given a null pointer.
            continue;
        }
        // One matching problem is enough; a broken schema may be reported for other reasons as
        // well.
        bool found = false;
        for (const auto& p : problems)
            found = found || p.find(c.problem) != std::string::npos;
        EXPECT_TRUE(found) << c.schema << ": " << ::testing::PrintToString(problems);
    }
}
