#include "agent/code/code_groups.hpp"

#include <array>

namespace pelunox::agent::code {

namespace {

constexpr OperationTable kNotes{"group_notes", "list,get,write,update,delete,pin"};
constexpr OperationTable kTasks{"group_tasks", "list,create,update,done"};
constexpr OperationTable kEvents{"group_events", "list,add"};
constexpr OperationTable kOffice{"office", "today,archive"};
constexpr OperationTable kChannel{"channel", "list,send,call,ignore,ignore_list,unignore,group_post,publish"};

Result<Value> group_text(std::string s) { return Value::str(std::move(s)); }

Result<Value> notes_binding(const tools::Tools& t, const std::string& author, const ToolCall& call)
{
    std::string op = TRY(checked_operation(call, kNotes));
    const std::string group = string_arg(call, "group_id", 1);
    const std::string note = string_arg(call, "note_id", 2);
    if (op == "list")
        return group_text(t.group_notes_list(group));
    if (op == "get")
        return group_text(t.group_notes_get(group, note));
    if (op == "write")
        return group_text(
            t.group_notes_write(group, note, string_arg(call, "title", 3), string_arg(call, "content", 4), author));
    if (op == "update")
        return group_text(
            t.group_notes_update(group, note, string_arg(call, "title", 3), string_arg(call, "content", 4), author));
    if (op == "delete")
        return group_text(t.group_notes_delete(group, note, author));
    const bool pinned = keyword(call, "pinned") ? truth(call, "pinned") : true;
    return group_text(t.group_notes_pin(group, note, pinned, author));
}

Result<Value> tasks_binding(const tools::Tools& t, const std::string& author, const ToolCall& call)
{
    std::string op = TRY(checked_operation(call, kTasks));
    const std::string group = string_arg(call, "group_id", 1);
    if (op == "list")
        return group_text(t.group_tasks_list(group, truth(call, "include_done")));
    if (op == "create")
        return group_text(t.group_task_create(group, string_arg(call, "title", 2), string_arg(call, "details", 3),
                                              string_arg(call, "assignee", 4), string_arg(call, "due", 5),
                                              string_arg(call, "priority", 6), author));
    const std::string task = string_arg(call, "task_id", 2);
    if (op == "done")
        return group_text(t.group_task_done(group, task, string_arg(call, "result", 3), author).first);
    Json changes = Json::object();
    for (const char* key : {"title", "assignee", "due", "priority", "status", "result"})
        changes[key] = string_arg(call, key, 99);
    return group_text(t.group_task_update(group, task, changes, author));
}

Result<Value> events_binding(const tools::Tools& t, const std::string& author, const ToolCall& call)
{
    std::string op = TRY(checked_operation(call, kEvents));
    const std::string group = string_arg(call, "group_id", 1);
    if (op == "list") {
        std::string day = string_arg(call, "day", 2);
        return group_text(t.group_events_list(group, day.empty() ? std::nullopt : std::optional<std::string>(day)));
    }
    Json fields = Json::object();
    fields["title"] = string_arg(call, "title", 2);
    fields["start"] = string_arg(call, "start", 3);
    for (const char* key : {"end", "location", "notes", "participants"})
        fields[key] = string_arg(call, key, 99);
    return group_text(t.group_event_add(group, fields, author));
}

Result<Value> office_binding(const tools::Tools& t, const std::string& author, const ToolCall& call)
{
    std::string op = TRY(checked_operation(call, kOffice));
    if (op == "today")
        return group_text(t.office_today());
    std::string group = string_arg(call, "group_id", 99);
    return group_text(t.office_archive(string_arg(call, "workspace", 99), string_arg(call, "path", 1),
                                       string_arg(call, "category", 2),
                                       group.empty() ? std::nullopt : std::optional<std::string>(group), author)
                          .first);
}

}  // namespace

bool is_group_tool(std::string_view name)
{
    static constexpr std::array<std::string_view, 6> kNames = {"group_notes", "group_tasks", "group_events",
                                                               "office",      "delegate",    "channel"};
    for (auto n : kNames)
        if (n == name)
            return true;
    return false;
}

std::optional<Result<Value>> group_binding(const tools::Tools& t, const std::string& agent_name, const ToolCall& call)
{
    const std::string& name = call.name;
    if (name == "group_notes")
        return notes_binding(t, agent_name, call);
    if (name == "group_tasks")
        return tasks_binding(t, agent_name, call);
    if (name == "group_events")
        return events_binding(t, agent_name, call);
    if (name == "office")
        return office_binding(t, agent_name, call);
    if (name == "delegate")
        return group_text(t.delegate(string_arg(call, "staff", 0), string_arg(call, "task", 1), truth(call, "sync")));
    if (name == "channel") {
        auto op = checked_operation(call, kChannel);
        if (!op)
            return Result<Value>(fail(std::move(op.error())));
        if (*op != "group_post")
            return std::nullopt;
        return group_text(t.group_message_post(string_arg(call, "group_id", 1), string_arg(call, "text", 2)));
    }
    return std::nullopt;
}

}  // namespace pelunox::agent::code
