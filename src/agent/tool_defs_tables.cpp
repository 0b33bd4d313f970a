#include "agent/tool_defs_tables.hpp"

#include <cstdlib>
#include <map>
#include <string>

#include <fmt/format.h>

#include "agent/tool_defs_data.hpp"
#include "core/json/json.hpp"
#include "core/log.hpp"

namespace pelunox::agent::tool_defs {

namespace {

Result<std::string> read_description(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (!value.is_array() || value.empty())
        return fail("\"description\" must be a text or a non-empty array of lines");
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string())
            return fail(fmt::format("\"description\" line {} is not a text", i + 1));
        if (i > 0)
            text += '\n';
        text += value[i].get_ref<const std::string&>();
    }
    return text;
}

Result<llm::ToolDef> read_definition(const Json& entry)
{
    if (!entry.is_object())
        return fail("a definition must be an object");
    for (auto it = entry.begin(); it != entry.end(); ++it)
        if (it.key() != "name" && it.key() != "description" && it.key() != "parameters")
            return fail(fmt::format("unknown member \"{}\"", it.key()));
    FieldReader reader(entry);
    llm::ToolDef def;
    def.name = TRY(reader.get<std::string>("name"));
    if (def.name.empty())
        return fail("\"name\" is empty");
    Json description = TRY(reader.get<Json>("description"));
    def.description = TRY_CTX(read_description(description), def.name);
    def.parameters = TRY(reader.get<Json>("parameters"));
    if (!def.parameters.is_object())
        return fail(fmt::format("{}: \"parameters\" must be an object", def.name));
    return def;
}

struct Tables {
    std::map<std::string, std::vector<llm::ToolDef>, std::less<>> families;
    std::map<std::string, const llm::ToolDef*, std::less<>> by_name;
};

[[noreturn]] void defect(std::string_view what)
{
    log::linef("tool_defs", "embedded tool definitions are broken: {}", what);
    std::abort();
}

const Tables& tables()
{
    static const Tables loaded = [] {
        Tables t;
        for (std::string_view family : table_families()) {
            auto defs = parse_table(table_text(family));
            if (!defs)
                defect(fmt::format("{}: {}", family, defs.error().to_string()));
            t.families.emplace(std::string(family), std::move(*defs));
        }
        for (const auto& [family, defs] : t.families)
            for (const auto& def : defs)
                if (!t.by_name.emplace(def.name, &def).second)
                    defect(fmt::format("the name \"{}\" is defined twice", def.name));
        return t;
    }();
    return loaded;
}

}  // namespace

Result<std::vector<llm::ToolDef>> parse_table(std::string_view text)
{
    Json value = TRY(parse_json(text));
    if (!value.is_array())
        return fail("a table must be a JSON array");
    std::vector<llm::ToolDef> defs;
    defs.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i)
        defs.push_back(TRY_CTX(read_definition(value[i]), fmt::format("definition {}", i + 1)));
    return defs;
}

const std::vector<std::string_view>& table_families()
{
    static const std::vector<std::string_view> families = {
        "files",         "conversation",          "diagnostics",        "git",
        "memory_search", "time_codec_guard",      "skill",              "answer_persona_lesson",
        "channel_delegation", "subagent",         "team_room",          "office",
        "media",         "persian",               "speech",             "computer",
        "memory_manager",
    };
    return families;
}

const std::vector<llm::ToolDef>& table(std::string_view family)
{
    const auto& families = tables().families;
    auto it = families.find(family);
    if (it == families.end())
        defect(fmt::format("no table \"{}\"", family));
    return it->second;
}

const llm::ToolDef& table_entry(std::string_view name)
{
    const auto& by_name = tables().by_name;
    auto it = by_name.find(name);
    if (it == by_name.end())
        defect(fmt::format("no definition named \"{}\"", name));
    return *it->second;
}

}  // namespace pelunox::agent::tool_defs
