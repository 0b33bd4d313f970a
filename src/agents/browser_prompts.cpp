/*
 * Builds the tool definitions for browsing out of the JSON that prompts_table() returns.
 * read_records() copies table entries into ToolSpec values; unified_browser_defs() folds the
 * operations into one tool, while the web tools each become a tool of their own, and
 * browser_tool_defs() puts the results in order. The headless flag picks the wording at each step.
 * A table without an expected key or text ends the process through defect().
 */
#include "agents/browser_prompts.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/log.hpp"
#include "agents/browser_prompts_table.hpp"

namespace pelunox::agents::prompts {

namespace {

constexpr std::size_t k_sentence_limit = 160;
constexpr std::string_view k_operation_prefix = "browser_";

// Does not return, which lets member() and read_records() use their values right after the check.
[[noreturn]] void defect(std::string_view what)
{
    log::linef("browser_agent", "embedded browsing texts are broken: {}", what);
    std::abort();
}

// The reference points into the object passed in. For the shared table that object is a static, so
// the reference stays good after the call.
const Json& member(const Json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end())
        defect(fmt::format("\"{}\" is missing", key));
    return *it;
}

std::vector<ToolSpec> read_records(const char* list)
{
    std::vector<ToolSpec> records;
    for (const Json& entry : member(prompts_table(), list)) {
        FieldReader reader(entry);
        auto name = reader.get<std::string>("name");
        auto description = reader.get<std::string>("description");
        auto headless = reader.get<std::string>("headless_description");
        auto parameters = reader.get<Json>("parameters");
        auto signature = reader.get<std::string>("python_signature");
        // The empty "python_signature" of the browser operations must stay in the table: a record
        // has to supply all five fields.
        if (!name || !description || !headless || !parameters || !signature)
            defect(fmt::format("a record of \"{}\" is incomplete", list));
        records.push_back(ToolSpec{std::move(*name), std::move(*description), std::move(*headless),
                                   std::move(*parameters), std::move(*signature)});
    }
    return records;
}

const std::string& text_at(const Json& object, const char* key)
{
    const Json& value = member(object, key);
    if (!value.is_string())
        defect(fmt::format("\"{}\" is not a text", key));
    return value.get_ref<const std::string&>();
}

// "browser_tab_new" -> "tab_new": every leading "browser_" goes.
std::string_view operation_name(std::string_view record_name)
{
    while (record_name.starts_with(k_operation_prefix))
        record_name.remove_prefix(k_operation_prefix.size());
    return record_name;
}

}  // namespace

llm::ToolDef ToolSpec::to_tool_def(bool headless) const
{
    return llm::ToolDef{name, headless ? headless_description : description, parameters};
}

std::vector<ToolSpec> browser_tool_specs()
{
    return read_records("operations");
}

std::vector<ToolSpec> tab_tool_specs()
{
    return read_records("web_tools");
}

std::string_view first_sentence(std::string_view text)
{
    // Bounds where a full stop may start: byte 159 is the last position looked at, even in a
    // longer text.
    const std::size_t scan = std::min(text.size(), k_sentence_limit);
    for (std::size_t i = 0; i < scan; ++i) {
        if (text[i] != '.')
            continue;
        // The size test stands first, so text[i + 1] is not read past the end. A stop inside "e.g"
        // is followed by "g" and does not count.
        bool ends_here = i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\n';
        // For "(e.g. '3'" the stop after "g" is followed by a blank, but the three bytes before it
        // are "e.g", so the scan goes on. Fewer than three bytes before the stop leave this view
        // empty.
        std::string_view before = i >= 3 ? text.substr(i - 3, 3) : std::string_view{};
        if (ends_here && before != "e.g" && before != "i.e")
            return text.substr(0, i + 1);
    }
    if (text.size() <= k_sentence_limit)
        return text;
    std::size_t cut = k_sentence_limit;
    // text[160] exists, since the text is longer than that. A byte of the form 10xxxxxx continues
    // a character, so the cut moves back to its lead byte: a three-byte dash at 158 to 160 is
    // dropped whole and 158 bytes remain.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

llm::ToolDef unified_browser_defs(bool headless)
{
    const Json& browser = member(prompts_table(), "browser");
    std::string description = text_at(browser, headless ? "headless_head" : "visible_head");
    description += text_at(browser, "intro");

    Json properties = Json::object();
    Json operations = Json::array();
    for (const ToolSpec& record : browser_tool_specs()) {
        // Skipping the record keeps handoff out of the enum, the description and the merged
        // parameters alike. The test uses the full name, before the prefix is removed.
        if (headless && record.name == "browser_handoff")
            continue;
        std::string_view operation = operation_name(record.name);
        operations.push_back(std::string(operation));
        description += "\n- ";
        description += operation;
        description += ": ";
        description += first_sentence(headless ? record.headless_description : record.description);
        auto own = record.parameters.find("properties");
        if (own == record.parameters.end())
            continue;
        for (auto it = own->begin(); it != own->end(); ++it)
            if (!properties.contains(it.key()))
                properties[it.key()] = it.value();
    }

    // "type", then the operation list, then "description".
    const Json& operation_schema = member(browser, "operation");
    Json operation = Json::object();
    operation["type"] = member(operation_schema, "type");
    operation["enum"] = std::move(operations);
    operation["description"] = member(operation_schema, "description");
    // Set after the merge, so this schema would replace an operation's own parameter of the same
    // name.
    properties["operation"] = std::move(operation);

    Json parameters = Json::object();
    parameters["type"] = "object";
    parameters["properties"] = std::move(properties);
    // An operation's own "required" list is not carried over: "url" is needed for open but not for
    // back, so the shared schema can demand just the operation.
    parameters["required"] = Json::array({"operation"});
    return llm::ToolDef{"browser", std::move(description), std::move(parameters)};
}

llm::ToolDef sidebar_tab_def(bool headless)
{
    const Json& sidebar = member(prompts_table(), "sidebar_tab");
    std::string description = text_at(sidebar, headless ? "headless_head" : "visible_head");
    description += text_at(sidebar, "intro");
    for (const Json& line : member(sidebar, headless ? "headless_lines" : "visible_lines")) {
        if (!line.is_string())
            defect("a sidebar_tab line is not a text");
        // The lines in the table bring their own "- ", unlike the operation list, where the code
        // adds it.
        description += '\n';
        description += line.get_ref<const std::string&>();
    }
    // The parameters are the same in both wordings, so "undock" and "dock" stay in the enum when
    // headless, and the text line tells the model that they are not available.
    return llm::ToolDef{"sidebar_tab", std::move(description), member(sidebar, "parameters")};
}

std::vector<llm::ToolDef> browser_tool_defs(bool headless)
{
    std::vector<llm::ToolDef> defs;
    defs.push_back(unified_browser_defs(headless));
    defs.push_back(sidebar_tab_def(headless));
    for (const ToolSpec& record : tab_tool_specs())
        defs.push_back(record.to_tool_def(headless));
    return defs;
}

}  // namespace pelunox::agents::prompts
