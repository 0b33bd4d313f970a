// The routes of the team-room tools: the notes, task, event and office
// tools of the office board, the channel tool's group_post and delegate.
// Store work runs as a job on the call's own copy of the tools; the other
// channel operations are left to the channel tool itself.

#include <fmt/format.h>

#include "agent/exec/args_parse.hpp"
#include "agent/exec/exec_routes.hpp"

namespace pelunox::agent::exec {

namespace {

constexpr std::string_view kNotesOps = "list,get,write,update,delete,pin";
constexpr std::string_view kTasksOps = "list,create,update,done";
constexpr std::string_view kEventsOps = "list,add";
constexpr std::string_view kOfficeOps = "today,archive";
constexpr std::string_view kChannelOps = "list,send,call,ignore,ignore_list,unignore,group_post,publish";

bool names_op(std::string_view ops, std::string_view op)
{
    size_t start = 0;
    for (;;) {
        size_t comma = ops.find(',', start);
        if (ops.substr(start, comma - start) == op)
            return true;
        if (comma == std::string_view::npos)
            return false;
        start = comma + 1;
    }
}

Route group_job(std::string label, std::function<std::string(const tools::Tools&)> body)
{
    return Job{std::move(label), std::move(body)};
}

std::optional<Route> notes_route(const Json& a, const std::string& author)
{
    const std::string op = family_operation(a);
    const std::string group = args::get_tool_arg(a, "group_id");
    const std::string note = args::get_tool_arg(a, "note_id");
    if (op.empty())
        return Route(requires_operation("group_notes", kNotesOps));
    if (op == "list")
        return group_job("Group notes", [=](const tools::Tools& t) { return t.group_notes_list(group); });
    if (op == "get")
        return group_job("Group notes", [=](const tools::Tools& t) { return t.group_notes_get(group, note); });
    if (op == "write" || op == "update") {
        const std::string title = args::get_tool_arg(a, "title");
        const std::string content = args::get_tool_arg(a, "content");
        const bool write = op == "write";
        return group_job("Group notes", [=](const tools::Tools& t) {
            return write ? t.group_notes_write(group, note, title, content, author)
                         : t.group_notes_update(group, note, title, content, author);
        });
    }
    if (op == "delete")
        return group_job("Group notes",
                         [=](const tools::Tools& t) { return t.group_notes_delete(group, note, author); });
    if (op == "pin") {
        bool pinned = true;
        if (a.is_object())
            if (auto it = a.find("pinned"); it != a.end() && it->is_boolean())
                pinned = it->get<bool>();
        return group_job("Group notes",
                         [=](const tools::Tools& t) { return t.group_notes_pin(group, note, pinned, author); });
    }
    return Route(unknown_operation("group_notes", op, kNotesOps));
}

std::optional<Route> tasks_route(const Json& a, const std::string& author)
{
    const std::string op = family_operation(a);
    if (op.empty())
        return Route(requires_operation("group_tasks", kTasksOps));
    const std::string group = args::get_tool_arg(a, "group_id");
    if (op == "list") {
        const bool include_done = args::bool_tool_arg(a, "include_done");
        return group_job("Group tasks", [=](const tools::Tools& t) { return t.group_tasks_list(group, include_done); });
    }
    if (op == "create") {
        std::string title = args::get_tool_arg(a, "title"), details = args::get_tool_arg(a, "details");
        std::string assignee = args::get_tool_arg(a, "assignee"), due = args::get_tool_arg(a, "due");
        std::string priority = args::get_tool_arg(a, "priority");
        return group_job("Group tasks", [=](const tools::Tools& t) {
            return t.group_task_create(group, title, details, assignee, due, priority, author);
        });
    }
    if (op == "update") {
        const std::string task = args::get_tool_arg(a, "task_id");
        Json changes = Json::object();
        for (const char* key : {"title", "assignee", "due", "priority", "status", "result"})
            changes[key] = args::get_tool_arg(a, key);
        return group_job("Group tasks",
                         [=](const tools::Tools& t) { return t.group_task_update(group, task, changes, author); });
    }
    if (op == "done") {
        const std::string task = args::get_tool_arg(a, "task_id");
        const std::string result = args::get_tool_arg(a, "result");
        return group_job("Group tasks",
                         [=](const tools::Tools& t) { return t.group_task_done(group, task, result, author).first; });
    }
    return Route(unknown_operation("group_tasks", op, kTasksOps));
}

std::optional<Route> events_route(const Json& a, const std::string& author)
{
    const std::string op = family_operation(a);
    if (op.empty())
        return Route(requires_operation("group_events", kEventsOps));
    const std::string group = args::get_tool_arg(a, "group_id");
    if (op == "list") {
        std::string day = args::get_tool_arg(a, "day");
        std::optional<std::string> on = day.empty() ? std::nullopt : std::optional<std::string>(day);
        return group_job("Group events", [=](const tools::Tools& t) { return t.group_events_list(group, on); });
    }
    if (op == "add") {
        Json fields = Json::object();
        for (const char* key : {"title", "start", "end", "location", "notes", "participants"})
            fields[key] = args::get_tool_arg(a, key);
        return group_job("Group events",
                         [=](const tools::Tools& t) { return t.group_event_add(group, fields, author); });
    }
    return Route(unknown_operation("group_events", op, kEventsOps));
}

std::optional<Route> office_route(const Json& a, const std::string& author)
{
    const std::string op = family_operation(a);
    if (op.empty())
        return Route(requires_operation("office", kOfficeOps));
    if (op == "today")
        return group_job("Office", [](const tools::Tools& t) { return t.office_today(); });
    if (op == "archive") {
        std::string workspace = args::get_tool_arg(a, "workspace"), path = args::get_tool_arg(a, "path");
        std::string category = args::get_tool_arg(a, "category");
        std::string group = args::get_tool_arg(a, "group_id");
        std::optional<std::string> filed_for = group.empty() ? std::nullopt : std::optional<std::string>(group);
        return group_job("Archive", [=](const tools::Tools& t) {
            return t.office_archive(workspace, path, category, filed_for, author).first;
        });
    }
    return Route(unknown_operation("office", op, kOfficeOps));
}

// Only group_post is served here; the other channel operations belong to
// the channel tool (exec_channel.hpp).
std::optional<Route> channel_route(const Json& a)
{
    const std::string op = family_operation(a);
    if (op.empty())
        return Route(requires_operation("channel", kChannelOps));
    if (!names_op(kChannelOps, op))
        return Route(unknown_operation("channel", op, kChannelOps));
    if (op != "group_post")
        return std::nullopt;
    const std::string group = args::get_tool_arg(a, "group_id");
    const std::string text = args::get_tool_arg(a, "text");
    return group_job("channel", [=](const tools::Tools& t) { return t.group_message_post(group, text); });
}

}  // namespace

std::optional<Route> group_route(const std::string& name, const Json& a, const std::string& author)
{
    if (name == "group_notes")
        return notes_route(a, author);
    if (name == "group_tasks")
        return tasks_route(a, author);
    if (name == "group_events")
        return events_route(a, author);
    if (name == "office")
        return office_route(a, author);
    if (name == "channel")
        return channel_route(a);
    if (name == "delegate") {
        const std::string staff = args::get_tool_arg(a, "staff");
        const std::string task = args::get_tool_arg(a, "task");
        const bool sync = args::bool_tool_arg(a, "sync");
        return group_job("delegate", [=](const tools::Tools& t) { return t.delegate(staff, task, sync); });
    }
    return std::nullopt;
}

}  // namespace pelunox::agent::exec
