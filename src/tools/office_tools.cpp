// The office-board tools of team rooms: shared notes, task cards, calendar
// events, the office digest and the document archive. Store work runs under
// the room store's lock; creating or finishing a card and booking an event
// then leave a system note in the room (outside the lock).

#include <fmt/format.h>

#include "core/json/json_member.hpp"
#include "core/text/unicode.hpp"
#include "groups/group_store.hpp"
#include "groups/office/archive.hpp"
#include "groups/office/digest.hpp"
#include "groups/office/when.hpp"
#include "groups/system_note.hpp"
#include "services/turn_services.hpp"
#include "stores/ids.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace {

std::string or_unassigned(const std::string& assignee)
{
    // Only for display: the stored card keeps its empty assignee.
    return assignee.empty() ? std::string("unassigned") : assignee;
}

// The result is dropped on purpose: the card or event is already saved, so a note that fails must
// not turn the answer into an error. The store itself is handed over, so callers must have let go
// of its lock by now.
void office_note(const Tools& t, const std::string& group_id, const std::string& text, Json meta)
{
    (void)groups::post_system_note(t.state->groups(), t.state->events, group_id, text, std::move(meta));
}

// Builds the data that travels with a note. For a new card t1 it is task_id "t1", office "task"
// and change "created"; id_key lets events use event_id instead.
Json office_meta(std::string_view id_key, const std::string& id, std::string_view office, std::string_view change)
{
    Json meta = Json::object();
    meta[std::string(id_key)] = id;
    meta["office"] = office;
    meta["change"] = change;
    return meta;
}

// Empty fields and the usual values leave no trace in the line. An open card t1 reads "[t1] Fix
// sink → Ann"; with details, a due text and status "done" it reads "[t1] Fix sink — kitchen → Ann
// (due Friday) [done]".
std::string task_line(const groups::OfficeTask& t)
{
    std::string due;
    // The overdue test is asked only of a card that has a due text, and its mark replaces the
    // "(due ...)" form.
    if (!t.due.empty())
        due = t.is_overdue() ? " \u26A0\uFE0FOVERDUE " + t.due : " (due " + t.due + ")";
    return fmt::format("[{}] {}{} \u2192 {}{}{}{}", t.id, t.title, t.details.empty() ? "" : " \u2014 " + t.details,
                       or_unassigned(t.assignee), due, t.priority == "urgent" ? " \U0001F534urgent" : "",
                       t.status == "open" ? "" : " [" + t.status + "]");
}

// Start and title are written unconditionally, the rest only when set, in a fixed order: "[e1]
// 10:00 → Standup (bring notes) — Ann, Bob @ Room 2".
std::string event_line(const groups::OfficeEvent& e)
{
    std::string out = fmt::format("[{}] {} \u2192 {}", e.id, e.start, e.title);
    if (!e.notes.empty())
        out += " (" + e.notes + ")";
    if (!e.participants.empty())
        out += fmt::format(" \u2014 {}", fmt::join(e.participants, ", "));
    if (!e.location.empty())
        out += " @ " + e.location;
    return out;
}

std::vector<std::string> split_names(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        // With no comma left, comma - start is npos minus start. That is still at least the
        // remaining length, so substr takes everything to the end. "Ann, Bob,," gives "Ann" and
        // "Bob".
        std::string piece(unicode_trim(std::string_view(text).substr(start, comma - start)));
        if (!piece.empty())
            out.push_back(std::move(piece));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

std::string with_error_prefix(std::string text)
{
    // The store's message may already begin with "Error"; this keeps the word from appearing
    // twice.
    return text.starts_with("Error") ? text : "Error: " + text;
}

}  // namespace

// ---- notes ----

std::string Tools::group_notes_list(const std::string& group_id) const
{
    // This and the other office tools use state without testing it, so they need a turn that has
    // its services. The lock is a temporary and is released when the statement ends.
    return state->groups().lock()->notes_tool_list(group_id);
}

std::string Tools::group_notes_get(const std::string& group_id, const std::string& note_id) const
{
    return state->groups().lock()->notes_tool_get(group_id, note_id);
}

std::string Tools::group_notes_write(const std::string& group_id, const std::string& note_id, const std::string& title,
                                     const std::string& content, const std::string& author) const
{
    // An empty id means a new note. The answer names the saved id, which is how the caller learns
    // a generated one.
    const std::string id = note_id.empty() ? stores::new_id() : note_id;
    auto saved = state->groups().lock()->save_note(group_id, id, title, content, author, "updated");
    if (!saved)
        return "Error saving note: " + saved.error().message();
    return fmt::format("Note '{}' saved to the group notes.", saved->id);
}

std::string Tools::group_notes_update(const std::string& group_id, const std::string& note_id,
                                      const std::string& title, const std::string& content,
                                      const std::string& author) const
{
    // The lock is held from reading the note to saving it. With two separate locks, a change made
    // by another member in between could be overwritten with the old title or content.
    auto store = state->groups().lock();
    auto note = store->get_note(group_id, note_id);
    if (!note)
        return fmt::format("Note '{}' not found in this group.", note_id);
    // An empty title or content keeps the stored one, so this tool can replace either of them but
    // cannot clear it.
    auto saved = store->save_note(group_id, note_id, title.empty() ? note->title : title,
                                  content.empty() ? note->content : content, author, "updated");
    if (!saved)
        return "Error updating note: " + saved.error().message();
    return fmt::format("Note '{}' updated.", note_id);
}

std::string Tools::group_notes_delete(const std::string& group_id, const std::string& note_id,
                                      const std::string& author) const
{
    auto done = state->groups().lock()->delete_note(group_id, note_id, author);
    if (!done)
        return "Error deleting note: " + done.error().message();
    return fmt::format("Note '{}' deleted from the group notes.", note_id);
}

std::string Tools::group_notes_pin(const std::string& group_id, const std::string& note_id, bool pinned,
                                   const std::string& author) const
{
    // Pinning and unpinning share this call; the flag chooses the direction and the word used in
    // the answer.
    auto done = state->groups().lock()->set_note_pinned(group_id, note_id, pinned, author);
    if (!done)
        return "Error pinning note: " + done.error().message();
    return fmt::format("Note '{}' {}.", note_id, pinned ? "pinned" : "unpinned");
}

// ---- task cards ----

std::string Tools::group_tasks_list(const std::string& group_id, bool include_done) const
{
    std::vector<std::string> lines;
    // With include_done each status is listed, otherwise only "open". A board holding nothing but
    // finished cards can therefore be answered as clear.
    for (const auto& t : state->groups().lock()->list_tasks(group_id))
        if (include_done || t.status == "open")
            lines.push_back(task_line(t));
    if (lines.empty())
        return "The board is clear \u2014 no tasks.";
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// Saves the card first, then posts the note. The status is not set here, so a new card starts with
// the type's own default.
std::string Tools::group_task_create(const std::string& group_id, const std::string& title,
                                     const std::string& details, const std::string& assignee, const std::string& due,
                                     const std::string& priority, const std::string& author) const
{
    groups::OfficeTask task;
    task.id = stores::new_id();
    task.group_id = group_id;
    task.title = title;
    task.details = details;
    task.assignee = assignee;
    task.due = due;
    task.requester = author;
    // An empty priority becomes "normal"; any other text is stored as given, though task_line
    // marks only "urgent".
    task.priority = priority.empty() ? std::string("normal") : priority;
    // One clock reading fills both fields, so a new card shows the same time for its creation and
    // its last change.
    task.created_at = task.updated_at = stores::now_iso();
    task.created_by = task.updated_by = author;
    auto saved = state->groups().lock()->save_task(std::move(task));
    if (!saved)
        return "Error creating task: " + saved.error().message();
    // Uses saved from here on, because task has been moved from. A failed save has returned above,
    // so no note announces a card that does not exist.
    std::string note = fmt::format("\U0001F4CB Task added: \"{}\" \u2192 {}", saved->title, or_unassigned(saved->assignee));
    if (!saved->due.empty())
        note += fmt::format(" (due {})", saved->due);
    office_note(*this, group_id, note, office_meta("task_id", saved->id, "task", "created"));
    return fmt::format("Task '{}' created on the board.", saved->title);
}

std::string Tools::group_task_update(const std::string& group_id, const std::string& task_id, const Json& changes,
                                     const std::string& author) const
{
    auto store = state->groups().lock();
    auto task = store->get_task(group_id, task_id);
    if (!task)
        return fmt::format("Task '{}' not found on this board.", task_id);
    // Pairs each changeable key with a pointer into the card. Other keys in changes are ignored.
    // The pointers are valid only while task keeps its contents, so the move into save_task has to
    // come after the loop.
    for (auto [key, field] : {std::pair{"title", &task->title}, std::pair{"assignee", &task->assignee},
                              std::pair{"due", &task->due}, std::pair{"priority", &task->priority},
                              std::pair{"status", &task->status}, std::pair{"result", &task->result}}) {
        std::string value = string_member_or_empty(changes, key);
        // A key that yields no text leaves its field alone. {"due": "Friday", "title": ""} changes
        // the due text and keeps the title, so a field cannot be emptied this way.
        if (!value.empty())
            *field = std::move(value);
    }
    task->updated_by = author;
    auto saved = store->save_task(std::move(*task));
    if (!saved)
        return "Error updating task: " + saved.error().message();
    // Reports the status as saved. This path posts no note in the room; group_task_done does.
    return fmt::format("Task '{}' updated (status: {}).", saved->id, saved->status);
}

// The flag is true only when the card was found and saved; the text explains each other outcome.
std::pair<std::string, bool> Tools::group_task_done(const std::string& group_id, const std::string& task_id,
                                                    const std::string& result, const std::string& author) const
{
    // Starts as a failure only because the value is assigned inside the block below and needed
    // after it.
    Result<groups::OfficeTask> saved = fail(std::string());
    {
        // The block ends the lock before office_note runs, which uses the same store. Reading and
        // saving stay under one lock, so the card cannot change in between.
        auto store = state->groups().lock();
        auto task = store->get_task(group_id, task_id);
        if (!task)
            return {fmt::format("Task '{}' not found on this board.", task_id), false};
        task->status = "done";
        // Without a new result the card keeps the one it had, and the note below then quotes that
        // one.
        if (!result.empty())
            task->result = result;
        task->updated_by = author;
        saved = store->save_task(std::move(*task));
    }
    if (!saved)
        return {with_error_prefix(saved.error().message()), false};
    std::string note = fmt::format("\u2705 Task done: \"{}\"", saved->title);
    if (!saved->result.empty())
        note += " \u2014 " + saved->result;
    office_note(*this, group_id, note, office_meta("task_id", saved->id, "task", "done"));
    return {fmt::format("Task '{}' marked done.", saved->title), true};
}

// ---- calendar events ----

std::string Tools::group_events_list(const std::string& group_id, const std::optional<std::string>& day) const
{
    std::vector<std::string> lines;
    // The day goes to the store as it is; leaving it out passes no filter.
    for (const auto& e : state->groups().lock()->list_events(group_id, day))
        lines.push_back(event_line(e));
    if (lines.empty())
        return "No events on the calendar.";
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// The arguments arrive as one JSON object. Fields without a text stay empty and are not refused
// here; whether the event is acceptable is left to save_event.
std::string Tools::group_event_add(const std::string& group_id, const Json& fields, const std::string& author) const
{
    groups::OfficeEvent event;
    event.id = stores::new_id();
    event.group_id = group_id;
    event.title = string_member_or_empty(fields, "title");
    event.start = string_member_or_empty(fields, "start");
    event.end = string_member_or_empty(fields, "end");
    event.location = string_member_or_empty(fields, "location");
    event.notes = string_member_or_empty(fields, "notes");
    // Names come as one comma-separated text: "Ann, Bob" becomes two participants, and blank
    // pieces are dropped.
    event.participants = split_names(string_member_or_empty(fields, "participants"));
    event.created_at = event.updated_at = stores::now_iso();
    event.created_by = author;
    auto saved = state->groups().lock()->save_event(std::move(event));
    if (!saved)
        return "Error booking event: " + saved.error().message();
    // Reached only after a successful save, with the lock already released. Note and answer both
    // quote the saved event, since the local one was moved from.
    office_note(*this, group_id,
                fmt::format("\U0001F4C5 Event booked: \"{}\" \u2192 {}", saved->title, saved->start),
                office_meta("event_id", saved->id, "event", "created"));
    return fmt::format("Event '{}' booked for {}.", saved->title, saved->start);
}

// ---- office ----

std::string Tools::office_today() const
{
    // compose_digest receives the store by dereference, so the lock must be held until the text is
    // complete.
    auto store = state->groups().lock();
    return groups::office::compose_digest(*store, groups::office::kAllGroups);
}

std::pair<std::string, bool> Tools::office_archive(const std::string& workspace, const std::string& path,
                                                   const std::string& category,
                                                   const std::optional<std::string>& group_id,
                                                   const std::string& author) const
{
    groups::office::ArchiveRequest request{workspace, path, category, group_id, author};
    // Filing moves the document: the guard judges it as a write of the
    // source, once the source is resolved.
    request.permit = [this](const std::filesystem::path& source) { return gate_write(source); };
    // Both stores are handed over without a lock being taken here. A refusal by the guard or any
    // other failure comes back as an error, giving the "Archive error" text and false.
    auto filed = groups::office::archive_file(state->groups(), state->workspaces(), request);
    if (!filed)
        return {"Archive error: " + filed.error().message(), false};
    return {std::move(*filed), true};
}

}  // namespace pelunox::tools
