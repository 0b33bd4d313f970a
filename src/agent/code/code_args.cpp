#include "agent/code/code_args.hpp"

#include "agent/exec/args_parse.hpp"
#include "core/text/unicode.hpp"
#include "executor/unicode.hpp"
#include "models/part_kind.hpp"

namespace pelunox::agent::code {

const Value* keyword(const ToolCall& call, std::string_view name)
{
    for (const auto& [key, value] : call.kwargs)
        if (key == name)
            return &value;
    return nullptr;
}

const Value* positional(const ToolCall& call, size_t index)
{
    return index < call.args.size() ? &call.args[index] : nullptr;
}

std::string string_arg(const ToolCall& call, std::string_view name, size_t index)
{
    if (const Value* v = keyword(call, name); v && v->is_str())
        return v->str_value();
    if (const Value* v = positional(call, index); v && v->is_str())
        return v->str_value();
    return {};
}

std::optional<std::string> primary_string(const ToolCall& call, std::string_view name)
{
    if (const Value* v = positional(call, 0); v && v->is_str())
        return v->str_value();
    if (const Value* v = keyword(call, name); v && v->is_str())
        return v->str_value();
    return std::nullopt;
}

std::optional<std::string> optional_string(const ToolCall& call, std::string_view name)
{
    if (const Value* v = keyword(call, name); v && v->is_str())
        return v->str_value();
    return std::nullopt;
}

std::optional<int64_t> int_keyword(const ToolCall& call, std::string_view name)
{
    if (const Value* v = keyword(call, name); v && v->is_int())
        return v->int_value();
    return std::nullopt;
}

bool truth(const ToolCall& call, std::string_view name)
{
    const Value* v = keyword(call, name);
    return v && v->truthy();
}

std::vector<std::string> string_list(const Value& value)
{
    std::vector<std::string> out;
    if (value.is_str()) {
        std::string_view text = value.str_value();
        size_t start = 0;
        for (;;) {
            size_t comma = text.find(',', start);
            std::string_view item = unicode_trim(text.substr(start, comma - start));
            if (!item.empty())
                out.emplace_back(item);
            if (comma == std::string_view::npos)
                break;
            start = comma + 1;
        }
    } else if (value.is_list()) {
        for (const auto& item : value.list_items())
            if (item.is_str())
                out.push_back(item.str_value());
    }
    return out;
}

namespace {

// Keywords in call order, else one dict as itself, else one value under
// `single_key`, else "arg1", "arg2", ...; nothing without arguments.
std::optional<Json> forwarded_arguments(const ToolCall& call, std::string_view single_key)
{
    if (!call.kwargs.empty()) {
        Json object = Json::object();
        object.get_ref<Json::object_t&>().reserve(call.kwargs.size());
        for (const auto& [name, value] : call.kwargs)
            object[name] = args::exec_value_to_json(value);
        return object;
    }
    if (call.args.empty())
        return std::nullopt;
    if (call.args.size() == 1) {
        if (call.args[0].kind() == Value::Kind::Dict)
            return args::exec_value_to_json(call.args[0]);
        Json object = Json::object();
        object[std::string(single_key)] = args::exec_value_to_json(call.args[0]);
        return object;
    }
    Json object = Json::object();
    for (size_t i = 0; i < call.args.size(); ++i)
        object["arg" + std::to_string(i + 1)] = args::exec_value_to_json(call.args[i]);
    return object;
}

}  // namespace

std::optional<Json> mcp_arguments(const ToolCall& call)
{
    return forwarded_arguments(call, "arguments");
}

Json skill_arguments(const ToolCall& call)
{
    return forwarded_arguments(call, "arg1").value_or(Json::object());
}

std::string operation_word(const ToolCall& call)
{
    std::string word;
    if (const Value* v = keyword(call, "operation"); v && v->is_str())
        word = v->str_value();
    else if (const Value* p = positional(call, 0); p && p->is_str())
        word = p->str_value();
    return executor::unicode::to_lower(word);
}

std::string requires_operation(std::string_view tool, std::string_view words)
{
    return std::string(tool) + " requires 'operation' \u2014 one of " + std::string(words);
}

std::string unknown_operation(std::string_view tool, std::string_view word, std::string_view words)
{
    return "unknown " + std::string(tool) + " operation '" + std::string(word) + "' \u2014 use " + std::string(words);
}

namespace {

bool lists_word(std::string_view words, std::string_view word)
{
    size_t start = 0;
    for (;;) {
        size_t comma = words.find(',', start);
        if (words.substr(start, comma - start) == word)
            return true;
        if (comma == std::string_view::npos)
            return false;
        start = comma + 1;
    }
}

}  // namespace

Result<std::string> checked_operation(const ToolCall& call, const OperationTable& table)
{
    std::string word = operation_word(call);
    if (word.empty())
        return fail(requires_operation(table.tool, table.words));
    if (!lists_word(table.words, word))
        return fail(unknown_operation(table.tool, word, table.words));
    return word;
}

bool is_quiet_tool(std::string_view name)
{
    return name == "run_bash" || name == "write_file" || name == "edit_file" || name == "ask_user" ||
           name == "todowrite";
}

namespace {

std::optional<std::string_view> primary_key(std::string_view tool)
{
    if (tool == "read_file" || tool == "read_document" || tool == "list_directory" || tool == "fs")
        return "path";
    if (tool == "web_fetch")
        return "url";
    if (tool == "search_web" || tool == "chat_search" || tool == "workspace_search")
        return "query";
    return std::nullopt;
}

}  // namespace

Json indicator_input(const ToolCall& call)
{
    Json input = Json::object();
    for (const auto& [key, value] : call.kwargs)
        input[key] = args::exec_value_to_json(value);
    if (!call.args.empty())
        if (auto key = primary_key(call.name); key && !input.contains(std::string(*key)))
            input[std::string(*key)] = args::exec_value_to_json(call.args.front());
    return input;
}

Json running_indicator(const ToolCall& call)
{
    Json part = Json::object();
    part["type"] = models::to_string(models::PartKind::Tool);
    part["id"] = "running-code-active";
    part["name"] = call.name;
    part["state"] = "running";
    part["input"] = indicator_input(call);
    return part;
}

}  // namespace pelunox::agent::code
