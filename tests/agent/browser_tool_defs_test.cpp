// The browser group: the operation table, first sentences, and the united
// "browser", "sidebar_tab" and web tool definitions in both wordings.
#include <gtest/gtest.h>

#include "agents/browser_prompts.hpp"
#include "tool_defs_helpers.hpp"

using namespace pelunox;
using namespace pelunox::agents::prompts;
using pelunox::test::definition_bytes;
using pelunox::test::names_of;
using Names = std::vector<std::string>;

namespace {

// Keys come out in the object's iteration order, so comparing the result with a Names list checks
// the order of a schema's keys as well as their presence.
Names keys_of(const Json& object)
{
    Names keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// Splits at each '\n' and drops the newline itself. The piece after the last newline is pushed
// outside the loop, so "a\nb" gives "a" and "b", "a\n" gives "a" and "", and an empty text gives
// one empty line.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
        lines.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    lines.push_back(text.substr(from));
    return lines;
}

}  // namespace

// Each row pairs a text with its expected cut. A full stop counts when whitespace or the end of
// the text follows it, and the cut keeps that stop. With no stop in reach, the cut is limited to
// 160 bytes.
TEST(FirstSentence, CutsAtTheFirstRealFullStop)
{
    const std::string long_plain(170, 'a');
    // 159 ASCII bytes, then a two-byte character at bytes 159 and 160.
    const std::string split_char = std::string(159, 'b') + "\xC3\xA9" + "tail";
    // The stop sits at byte 160, just past the limit, so the cut is the 160 letters without it.
    const std::string late_stop = std::string(160, 'c') + ". more";
    struct Case {
        std::string text;
        std::string expected;
    };
    // "1.5" does not end a sentence because a digit follows the dot, and "e.g." and "i.e." are
    // passed over although a space follows them. "incl." has no such exception and does end one. A
    // row of dots ends after its last dot. The two-byte character straddles the 160-byte limit, so
    // the cut drops back to 159 bytes rather than split it.
    const Case cases[] = {
        {"", ""},
        {"No stop at all", "No stop at all"},
        {"One. Two.", "One."},
        {"End.", "End."},
        {"Line one.\nLine two.", "Line one."},
        {"Version 1.5 is out. Yes.", "Version 1.5 is out."},
        {"Click element NUMBER (e.g. '3' or '[3]') from the latest snapshot (operation 'snapshot'). Numbers only.",
         "Click element NUMBER (e.g. '3' or '[3]') from the latest snapshot (operation 'snapshot')."},
        {"That is i.e. this. Next.", "That is i.e. this."},
        {"Bing with fallbacks incl. the docs. More.", "Bing with fallbacks incl."},
        {"Elements [1], [2], ... Numbers go stale.", "Elements [1], [2], ..."},
        {". leading", "."},
        {long_plain, std::string(160, 'a')},
        {split_char, std::string(159, 'b')},
        {late_stop, std::string(160, 'c')},
        {std::string(160, 'd'), std::string(160, 'd')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        std::string_view cut = first_sentence(c.text);
        EXPECT_EQ(cut, c.expected);
        EXPECT_EQ(cut.data(), c.text.data());  // a view into the text
    }
}

// Pins the size and ends of the operation table, then checks rules that hold for each record, so a
// new operation has to follow them and raise the count here.
TEST(BrowserToolSpecs, TableShape)
{
    auto records = browser_tool_specs();
    // ASSERT stops the test on a wrong count, because front() and back() need a table that is not
    // empty.
    ASSERT_EQ(records.size(), 24u);
    EXPECT_EQ(records.front().name, "browser_open");
    EXPECT_EQ(records.back().name, "browser_handoff");
    for (const auto& record : records) {
        SCOPED_TRACE(record.name);
        const Json& props = record.parameters["properties"];
        // Scroll and screenshot are the two records whose parameters may all be left out: each
        // property is marked nullable and there is no "required" list. In the other records no
        // property is nullable, and "required" is present unless there are no properties at all.
        bool nullable_record = record.name == "browser_scroll" || record.name == "browser_screenshot";
        EXPECT_EQ(record.parameters.contains("required"), !props.empty() && !nullable_record);
        for (auto it = props.begin(); it != props.end(); ++it)
            EXPECT_EQ(it.value().contains("nullable"), nullable_record) << it.key();
        // The name and parameters never depend on the wording.
        auto visible = record.to_tool_def(false);
        auto headless = record.to_tool_def(true);
        EXPECT_EQ(visible.name, headless.name);
        EXPECT_EQ(visible.parameters.dump(), headless.parameters.dump());
        EXPECT_EQ(visible.description, record.description);
        EXPECT_EQ(headless.description, record.headless_description);
    }
    auto web = tab_tool_specs();
    ASSERT_EQ(web.size(), 2u);
    EXPECT_EQ(web[0].python_signature, "def search_web(query: string) -> string");
    EXPECT_EQ(web[1].python_signature, "def web_fetch(url: string) -> string");
}

TEST(BrowserToolDefs, GroupOrderAndWordings)
{
    // Each pass also builds sidebar_tab in the opposite wording, so its parameters must match
    // across the two wordings while its description must differ.
    for (bool headless : {false, true}) {
        SCOPED_TRACE(headless);
        auto defs = browser_tool_defs(headless);
        EXPECT_EQ(names_of(defs), (Names{"browser", "sidebar_tab", "search_web", "web_fetch"}));
        // The web tools carry their whole wording, not a first sentence.
        EXPECT_TRUE(defs[2].description.ends_with("if it needs reading."));
        EXPECT_TRUE(defs[3].description.ends_with("use search_web or the browser tool."));
        // sidebar_tab parameters are the same in both wordings.
        EXPECT_EQ(defs[1].parameters.dump(), sidebar_tab_def(!headless).parameters.dump());
        EXPECT_NE(defs[1].description, sidebar_tab_def(!headless).description);
    }
}

// The united tool folds the operation table into one definition: the description gets an
// introduction and one line for each operation, the parameters become the union of the operations'
// properties, and "operation" is added last.
TEST(BrowserToolDefs, UnionOfOperations)
{
    struct Case {
        bool headless;
        std::size_t operations;
        std::string first_line;
        std::string last_line;
        Names properties;
    };
    // The order matters, because keys_of() compares the properties in sequence. The headless union
    // lacks "reason", and its operation list is one shorter, ending at find_elements where the
    // visible one ends at handoff.
    const Names common = {"url", "tab_id", "target", "text", "keys", "direction", "amount",
                          "js",  "query",  "file_name", "index", "selector"};
    Names visible_props = common;
    visible_props.insert(visible_props.end(), {"reason", "operation"});
    Names headless_props = common;
    headless_props.push_back("operation");
    const Case cases[] = {
        {false, 24,
         "- open: Open a URL in the user-visible browser (its live view is mirrored into the side panel the user "
         "watches).",
         "- handoff: Give the browser to the user for steps only a human can do (login, captcha, 2FA, payment).",
         visible_props},
        {true, 23, "- open: Open a URL in the headless agent browser (invisible to the user).",
         "- find_elements: Instant, zero-cost DOM query by CSS selector returning numbered context \u2014 good for "
         "counting items, getting links, or exploring structure.",
         headless_props},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headless);
        auto def = unified_browser_defs(c.headless);
        auto lines = lines_of(def.description);
        // One introduction line plus one for each operation gives 25 lines visible and 24
        // headless. A line break inside an operation's sentence would upset this count, and the
        // indexing below relies on it.
        ASSERT_EQ(lines.size(), c.operations + 1);
        EXPECT_TRUE(lines[0].ends_with(
            " Every browser action is browser(operation=\"...\", <args>). Old browser_* tool names do NOT exist "
            "\u2014 always pass operation. Operations:"));
        EXPECT_EQ(lines[1], c.first_line);
        EXPECT_EQ(lines.back(), c.last_line);

        const Json& params = def.parameters;
        EXPECT_EQ(keys_of(params), (Names{"type", "properties", "required"}));
        // A single schema serves all operations, so "operation" is the one argument it can demand.
        // What an operation needs beyond that is not expressed here.
        EXPECT_EQ(params["required"].dump(), R"(["operation"])");
        EXPECT_EQ(keys_of(params["properties"]), c.properties);
        const Json& op = params["properties"]["operation"];
        EXPECT_EQ(keys_of(op), (Names{"type", "enum", "description"}));
        EXPECT_EQ(op["enum"].size(), c.operations);
        // The enum holds the table's names without their "browser_" prefix and in table order, so
        // browser_open becomes "open" at index 0.
        EXPECT_EQ(op["enum"][0], "open");
        EXPECT_EQ(op["enum"][2], "tab_switch");
        // The first schema met wins: click's target (not nullable), fill's text,
        // dropdown_options' index.
        EXPECT_EQ(params["properties"]["target"].dump(),
                  R"({"type":"string","description":"The element number from the latest snapshot, operation 'snapshot' (e.g. '3' or '[3]'). Numbers only — CSS selectors are not supported."})");
        EXPECT_EQ(params["properties"]["text"]["description"], "The text to enter");
        EXPECT_EQ(params["properties"]["index"]["description"],
                  "The element number (from operation 'snapshot') of the <select>");
        // The raw string needs the delimiter j because its text contains a closing parenthesis
        // followed by a quote, which would end a plain raw string early.
        EXPECT_EQ(params["properties"]["amount"].dump(),
                  R"j({"type":"integer","description":"Pixels to scroll (default 400)","nullable":true})j");
        // Building the definition twice must give the same bytes.
        EXPECT_EQ(definition_bytes(def), definition_bytes(unified_browser_defs(c.headless)));
    }
    auto visible = unified_browser_defs(false).description;
    // The newlines at both ends prove that the line holds nothing but the first sentence. This one
    // contains "e.g.", so a cut at the first dot and space would fail here.
    EXPECT_NE(visible.find("\n- click: Click element NUMBER (e.g. '3' or '[3]') from the latest snapshot "
                           "(operation 'snapshot').\n"),
              std::string::npos);
    EXPECT_NE(visible.find("\n- snapshot: Fresh snapshot of the active tab: URL, title, and the interactive elements "
                           "numbered [1], [2], ...\n"),
              std::string::npos);
}
