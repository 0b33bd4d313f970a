#include <array>

#include <fmt/format.h>

#include "agent/exec/args_parse.hpp"
#include "agent/exec/exec_routes.hpp"
#include "core/text/ascii.hpp"

namespace pelunox::agent::exec {

namespace {

using args::bool_tool_arg;
using args::content_tool_arg;
using args::get_tool_arg;
using args::int_tool_arg;
using args::opt_tool_arg;

Job job(std::string label, std::function<std::string(const tools::Tools&)> body)
{
    return Job{std::move(label), std::move(body)};
}

std::string or_default(std::string value, std::string_view fallback)
{
    return value.empty() ? std::string(fallback) : value;
}

std::optional<uint64_t> at_least_one(std::optional<int64_t> v)
{
    if (!v)
        return std::nullopt;
    return static_cast<uint64_t>(*v < 1 ? 1 : *v);
}

// The result count "k": the default when absent or not an integer; zero and
// negative counts mean one result.
uint64_t k_arg(const Json& a, uint64_t fallback)
{
    return at_least_one(int_tool_arg(a, "k")).value_or(fallback);
}

// ---- the debug tools ----

std::optional<Route> debug_route(const std::string& name, const Json& a)
{
    if (name == "run_tests") {
        auto target = opt_tool_arg(a, "target");
        return job(name, [=](const tools::Tools& t) { return t.debug_run_tests(target); });
    }
    if (name == "issues_find") {
        std::optional<uint64_t> budget = at_least_one(int_tool_arg(a, "budget"));
        return job(name, [=](const tools::Tools& t) { return t.debug_issues_find(budget); });
    }
    if (tools::Tools::is_plain_debug_tool(name))
        return job(name, [name](const tools::Tools& t) { return *t.run_plain_debug_tool(name); });
    return std::nullopt;
}

// ---- the file, shell, task-list and guard tools ----

std::optional<Route> main_road_route(const std::string& name, const Json& a)
{
    if (name == "run_bash") {
        auto command = get_tool_arg(a, "command");
        auto timeout = at_least_one(int_tool_arg(a, "timeout"));
        return job("Bash task", [=](const tools::Tools& t) { return t.run_bash_sync(command, timeout); });
    }
    if (name == "read_file" || name == "read_document") {
        auto path = get_tool_arg(a, "path");
        auto s = args::read_slice_args(a);
        if (name == "read_file")
            return job("Read task", [=](const tools::Tools& t) { return t.read_file(path, s.offset, s.limit, s.toc); });
        return job("Read document task",
                   [=](const tools::Tools& t) { return t.read_document(path, s.offset, s.limit, s.toc); });
    }
    if (name == "write_file") {
        auto path = get_tool_arg(a, "path");
        auto content = content_tool_arg(a, "content");
        return job("Write task", [=](const tools::Tools& t) { return t.write_file(path, content); });
    }
    if (name == "edit_file") {
        auto path = get_tool_arg(a, "path");
        auto old_text = content_tool_arg(a, "old_string");
        auto new_text = content_tool_arg(a, "new_string");
        return job("Edit task", [=](const tools::Tools& t) { return t.edit_file(path, old_text, new_text); });
    }
    if (name == "list_directory") {
        auto path = or_default(get_tool_arg(a, "path"), ".");
        return job("List task", [=](const tools::Tools& t) { return t.list_directory(path); });
    }
    if (name == "todowrite") {
        Json todos = a.is_object() && a.contains("todos") ? a.at("todos") : Json::array();
        return job("Todo update", [=](const tools::Tools& t) { return t.todowrite(todos); });
    }
    if (name == "guard_check") {
        auto act = get_tool_arg(a, "act");
        auto target = get_tool_arg(a, "target");
        return job("guard_check", [=](const tools::Tools& t) { return t.guard_check(act, target); });
    }
    if (name == "guard_mask") {
        auto text = content_tool_arg(a, "text");
        return job("guard_mask", [=](const tools::Tools& t) { return t.guard_mask(text); });
    }
    if (name == "final_answer")
        return Route(get_tool_arg(a, "answer"));
    return std::nullopt;
}

// ---- time, Persian text and diagnostics ----

std::optional<Route> single_route(const std::string& name, const Json& a)
{
    if (name == "datetime")
        return job("Datetime", [](const tools::Tools& t) { return t.datetime(); });
    if (name == "time_now") {
        auto format = opt_tool_arg(a, "format");
        return job("time_now", [=](const tools::Tools& t) { return t.time_now(format); });
    }
    if (name == "persian_validators") {
        auto value = get_tool_arg(a, "value");
        auto pay_id = get_tool_arg(a, "pay_id");
        return job(name, [=](const tools::Tools& t) { return t.persian_validators(value, pay_id); });
    }
    if (name == "persian_entities") {
        auto text = content_tool_arg(a, "text");
        return job(name, [=](const tools::Tools& t) { return t.persian_entities(text); });
    }
    if (name == "persian_finglish") {
        auto text = content_tool_arg(a, "text");
        auto direction = get_tool_arg(a, "direction");
        return job(name, [=](const tools::Tools& t) { return t.persian_finglish(text, direction); });
    }
    if (name == "persian_date_convert") {
        auto date = get_tool_arg(a, "date");
        auto direction = get_tool_arg(a, "direction");
        return job(name, [=](const tools::Tools& t) { return t.persian_date_convert(date, direction); });
    }
    if (name == "diag_check") {
        auto path = opt_tool_arg(a, "path");
        return job(name, [=](const tools::Tools& t) { return t.diag_check(path); });
    }
    if (name == "chat_search") {
        auto query = get_tool_arg(a, "query");
        auto k = k_arg(a, 5);
        return job(name, [=](const tools::Tools& t) { return t.chat_search(query, k); });
    }
    if (name == "workspace_search") {
        auto query = get_tool_arg(a, "query");
        auto k = k_arg(a, 5);
        auto glob = opt_tool_arg(a, "glob");
        return job(name, [=](const tools::Tools& t) { return t.workspace_search(query, k, glob); });
    }
    if (name == "workspace_index_status")
        return job(name, [](const tools::Tools& t) { return t.workspace_index_status(); });
    return debug_route(name, a);
}

// ---- the fs and codec families ----

constexpr std::string_view kFsOps = "stat,measure,glob,search,mkdir,delete,append,copy,move";
constexpr std::string_view kCodecOps = "sha256,base64_encode,base64_decode";

Route fs_route(const Json& a)
{
    std::string op = family_operation(a);
    if (op.empty())
        return requires_operation("fs", kFsOps);
    std::string label = "fs " + op;
    if (op == "stat") {
        auto path = get_tool_arg(a, "path");
        return job(label, [=](const tools::Tools& t) { return t.fs_stat(path); });
    }
    if (op == "measure") {
        auto path = or_default(get_tool_arg(a, "path"), ".");
        return job(label, [=](const tools::Tools& t) { return t.fs_measure(path); });
    }
    if (op == "glob") {
        auto pattern = get_tool_arg(a, "pattern");
        auto root = opt_tool_arg(a, "root");
        return job(label, [=](const tools::Tools& t) { return t.fs_glob(pattern, root); });
    }
    if (op == "search") {
        auto query = get_tool_arg(a, "query");
        bool regex = bool_tool_arg(a, "regex");
        auto path = opt_tool_arg(a, "path");
        return job(label, [=](const tools::Tools& t) { return t.fs_search(query, regex, path); });
    }
    if (op == "mkdir" || op == "delete") {
        auto path = get_tool_arg(a, "path");
        if (op == "mkdir")
            return job(label, [=](const tools::Tools& t) { return t.fs_mkdir(path); });
        return job(label, [=](const tools::Tools& t) { return t.fs_delete(path); });
    }
    if (op == "append") {
        auto path = get_tool_arg(a, "path");
        auto content = content_tool_arg(a, "content");
        return job(label, [=](const tools::Tools& t) { return t.fs_append(path, content); });
    }
    if (op == "copy" || op == "move") {
        auto src = get_tool_arg(a, "src");
        auto dst = get_tool_arg(a, "dst");
        if (op == "copy")
            return job(label, [=](const tools::Tools& t) { return t.fs_copy(src, dst); });
        return job(label, [=](const tools::Tools& t) { return t.fs_move(src, dst); });
    }
    return unknown_operation("fs", op, kFsOps);
}

Route codec_route(const Json& a)
{
    std::string op = family_operation(a);
    if (op.empty())
        return requires_operation("codec", kCodecOps);
    std::string label = "codec " + op;
    auto text = content_tool_arg(a, "text");
    if (op == "sha256")
        return job(label, [=](const tools::Tools& t) { return t.codec_sha256(text); });
    if (op == "base64_encode")
        return job(label, [=](const tools::Tools& t) { return t.codec_base64_encode(text); });
    if (op == "base64_decode")
        return job(label, [=](const tools::Tools& t) { return t.codec_base64_decode(text); });
    return unknown_operation("codec", op, kCodecOps);
}

// ---- git ----

constexpr std::string_view kGitOps = "init,status,diff,commit,log,branch,checkout,stash,restore,push,pull,fetch,clone";

bool is_git_op(std::string_view op)
{
    size_t start = 0;
    for (;;) {
        size_t comma = kGitOps.find(',', start);
        if (kGitOps.substr(start, comma - start) == op)
            return true;
        if (comma == std::string_view::npos)
            return false;
        start = comma + 1;
    }
}

Route git_route(const Json& a)
{
    std::string op{ascii_trim(family_operation(a))};
    if (op.empty())
        return requires_operation("git", kGitOps);
    if (!is_git_op(op))
        return unknown_operation("git", op, kGitOps);
    Json copy = a;
    return job("git " + op, [op, copy](const tools::Tools& t) { return t.git(op, copy); });
}

// ---- the memory families ----

constexpr std::string_view kMemoryOps = "search,get,list,recall,stats,conversation_search";
constexpr std::string_view kMemOps = "scopes,search,list,add,update,delete";

Route memory_route(const Json& a)
{
    std::string op = family_operation(a);
    if (op.empty())
        return requires_operation("memory", kMemoryOps);
    std::string label = "memory " + op;
    if (op == "search" || op == "conversation_search") {
        auto query = get_tool_arg(a, "query");
        auto k = k_arg(a, 5);
        if (op == "search")
            return job(label, [=](const tools::Tools& t) { return t.memory_search(query, k); });
        return job(label, [=](const tools::Tools& t) { return t.conversation_search(query, k); });
    }
    if (op == "get") {
        auto id = get_tool_arg(a, "id");
        return job(label, [=](const tools::Tools& t) { return t.memory_get(id); });
    }
    if (op == "list")
        return job(label, [](const tools::Tools& t) { return t.memory_list(); });
    if (op == "recall") {
        auto context = get_tool_arg(a, "context");
        auto k = k_arg(a, 5);
        return job(label, [=](const tools::Tools& t) { return t.memory_recall(context, k); });
    }
    if (op == "stats")
        return job(label, [](const tools::Tools& t) { return t.memory_stats(); });
    return unknown_operation("memory", op, kMemoryOps);
}

Route mem_route(const Json& a)
{
    std::string op = family_operation(a);
    if (op.empty())
        return requires_operation("mem", kMemOps);
    std::string label = "mem " + op;
    auto scope = get_tool_arg(a, "scope");
    if (op == "scopes")
        return job(label, [](const tools::Tools& t) { return t.mem_scopes(); });
    if (op == "search") {
        auto query = get_tool_arg(a, "query");
        auto k = k_arg(a, 8);
        return job(label, [=](const tools::Tools& t) { return t.mem_search(scope, query, k); });
    }
    if (op == "list")
        return job(label, [=](const tools::Tools& t) { return t.mem_list(scope); });
    if (op == "add") {
        auto kind = get_tool_arg(a, "kind");
        auto body = get_tool_arg(a, "body");
        auto tags = get_tool_arg(a, "tags");
        return job(label, [=](const tools::Tools& t) { return t.mem_add(scope, kind, body, tags); });
    }
    if (op == "update") {
        auto id = get_tool_arg(a, "id");
        auto body = get_tool_arg(a, "body");
        return job(label, [=](const tools::Tools& t) { return t.mem_update(scope, id, body); });
    }
    if (op == "delete") {
        auto id = get_tool_arg(a, "id");
        return job(label, [=](const tools::Tools& t) { return t.mem_delete(scope, id); });
    }
    return unknown_operation("mem", op, kMemOps);
}

constexpr std::array<std::string_view, 0> kUnavailable = {};

}  // namespace

std::string family_operation(const Json& args)
{
    std::string op = get_tool_arg(args, "operation");
    for (char& c : op)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return op;
}

std::string requires_operation(std::string_view tool, std::string_view ops)
{
    return fmt::format("Error: {} requires 'operation' \u2014 one of {}", tool, ops);
}

std::string unknown_operation(std::string_view tool, std::string_view op, std::string_view ops)
{
    return fmt::format("Error: unknown {} operation '{}' \u2014 use {}", tool, op, ops);
}

bool is_unavailable_tool(std::string_view name)
{
    for (auto n : kUnavailable)
        if (n == name)
            return true;
    return false;
}

std::string unavailable_text(std::string_view name)
{
    return fmt::format("Error: the {} tool is not available in this build.", name);
}

std::optional<Route> core_route(const std::string& name, const Json& args)
{
    if (auto r = main_road_route(name, args))
        return r;
    if (auto r = single_route(name, args))
        return r;
    if (auto r = delegate_route(name, args))
        return r;
    if (name == "fs")
        return fs_route(args);
    if (name == "codec")
        return codec_route(args);
    if (name == "git")
        return git_route(args);
    if (name == "memory")
        return memory_route(args);
    if (name == "mem")
        return mem_route(args);
    return std::nullopt;
}

}  // namespace pelunox::agent::exec
