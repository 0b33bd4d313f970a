// The shared notes of a room and their revision log.

#include <algorithm>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "groups/group_id.hpp"
#include "groups/group_store.hpp"
#include "groups/log_file.hpp"
#include "groups/record_file.hpp"
#include "stores/ids.hpp"

namespace pelunox::groups {

namespace {

// Builds the log entry from the note as it stands after the change, with full title and content,
// so one entry is enough to show that state. `at` and `by` are passed in to match the note's own
// updated_at and updated_by.
NoteRevision revision_of(const GroupNote& note, std::string change, const std::string& at, const std::string& by)
{
    NoteRevision r;
    r.id = stores::new_id();
    r.note_id = note.id;
    r.group_id = note.group_id;
    r.change = std::move(change);
    r.title = note.title;
    r.content = note.content;
    r.pinned = note.pinned;
    r.changed_at = at;
    r.changed_by = by;
    return r;
}

std::string note_not_found(std::string_view note_id)
{
    return fmt::format("note '{}' not found", note_id);
}

}  // namespace

std::map<std::string, GroupNote> GroupStore::load_notes(std::string_view group_id) const
{
    // Checked before the id becomes part of a path. Reading answers a bad id with an empty map,
    // while save_notes returns an error for it.
    if (!is_group_id(group_id))
        return {};
    return read_record_map<GroupNote>(notes_path(group_id));
}

Result<void> GroupStore::save_notes(std::string_view group_id, const std::map<std::string, GroupNote>& notes)
{
    TRY(check_group_id(group_id));
    return write_record_map(notes_path(group_id), notes, "notes file unreadable");
}

std::vector<GroupNote> GroupStore::list_notes(std::string_view group_id) const
{
    std::vector<GroupNote> out;
    // The map is a temporary that lives only for this loop, so its notes can be moved out rather
    // than copied.
    for (auto& [id, note] : load_notes(group_id))
        if (!note.deleted)
            out.push_back(std::move(note));
    // Pinned notes come first, then the latest updated_at, compared as text. Notes equal in both
    // keep the order of the map.
    std::stable_sort(out.begin(), out.end(), [](const GroupNote& a, const GroupNote& b) {
        if (a.pinned != b.pinned)
            return a.pinned;
        return a.updated_at > b.updated_at;
    });
    return out;
}

std::optional<GroupNote> GroupStore::get_note(std::string_view group_id, std::string_view note_id) const
{
    auto notes = load_notes(group_id);
    auto it = notes.find(std::string(note_id));
    if (it == notes.end())
        return std::nullopt;
    return it->second;
}

Result<GroupNote> GroupStore::save_note(std::string_view group_id, const std::string& note_id,
                                        const std::string& title, const std::string& content, const std::string& by,
                                        const std::string& change)
{
    TRY(check_group_id(group_id));
    auto notes = load_notes(group_id);
    const std::string now = stores::now_iso();
    auto it = notes.find(note_id);
    const bool created = it == notes.end();
    if (created) {
        GroupNote fresh;
        fresh.id = note_id;
        fresh.group_id = std::string(group_id);
        fresh.created_at = now;
        fresh.created_by = by;
        it = notes.emplace(note_id, std::move(fresh)).first;
    }
    GroupNote& note = it->second;
    note.title = title;
    note.content = content;
    // Saving to the id of a deleted note brings it back. This does not count as a creation, so
    // created_at, created_by and the pin stay as they were.
    note.deleted = false;
    note.updated_at = now;
    note.updated_by = by;
    GroupNote saved = note;
    // The notes file is written before the log, so no revision is logged for a state that failed
    // to be stored. If the append fails, the caller gets its error although the note is already
    // saved.
    TRY(save_notes(group_id, notes));
    // The caller's `change` word is used only for a note that existed; the first save is logged as
    // "created".
    TRY(append_note_revision(revision_of(saved, created ? "created" : change, now, by)));
    return saved;
}

Result<GroupNote> GroupStore::set_note_pinned(std::string_view group_id, const std::string& note_id, bool pinned,
                                              const std::string& by)
{
    // Needed ahead of the load: a bad group id loads as an empty map, and the caller would be told
    // that the note is missing.
    TRY(check_group_id(group_id));
    auto notes = load_notes(group_id);
    auto it = notes.find(note_id);
    if (it == notes.end())
        return fail(note_not_found(note_id));
    const std::string now = stores::now_iso();
    it->second.pinned = pinned;
    it->second.updated_at = now;
    it->second.updated_by = by;
    GroupNote saved = it->second;
    TRY(save_notes(group_id, notes));
    TRY(append_note_revision(revision_of(saved, pinned ? "pinned" : "unpinned", now, by)));
    return saved;
}

Result<void> GroupStore::delete_note(std::string_view group_id, const std::string& note_id, const std::string& by)
{
    TRY(check_group_id(group_id));
    auto notes = load_notes(group_id);
    auto it = notes.find(note_id);
    if (it == notes.end())
        return fail(note_not_found(note_id));
    const std::string now = stores::now_iso();
    // The record stays in the map, only marked: list_notes leaves it out, get_note still finds it,
    // and the revision keeps the last title and content.
    it->second.deleted = true;
    it->second.updated_at = now;
    it->second.updated_by = by;
    GroupNote saved = it->second;
    TRY(save_notes(group_id, notes));
    return append_note_revision(revision_of(saved, "deleted", now, by));
}

Result<void> GroupStore::append_note_revision(const NoteRevision& revision)
{
    TRY(check_group_id(revision.group_id));
    // JSON escapes line breaks inside strings, so a note of many lines still takes one line of the
    // log.
    return append_line(note_revisions_path(revision.group_id), to_compact_json(revision.to_json()),
                       "cannot open note revisions", "cannot append note revision");
}

std::vector<NoteRevision> GroupStore::note_history(std::string_view group_id, std::string_view note_id) const
{
    std::vector<NoteRevision> out;
    if (!is_group_id(group_id))
        return out;
    // Reads the log of the whole room and keeps this note's entries in the order they were
    // appended, oldest first. A line that does not parse, such as one torn by a crash, is skipped
    // without losing the rest.
    for (const auto& line : read_lines(note_revisions_path(group_id))) {
        auto doc = parse_json(line);
        if (!doc)
            continue;
        auto r = NoteRevision::from_json(*doc);
        if (r && r->note_id == note_id)
            out.push_back(std::move(*r));
    }
    return out;
}

std::string GroupStore::notes_tool_get(std::string_view group_id, std::string_view note_id) const
{
    auto note = get_note(group_id, note_id);
    if (!note)
        return fmt::format("Note '{}' not found in this group.", note_id);
    return fmt::format("Title: {}\nPinned: {}\nUpdated: {} by {}\n\n{}", note->title.empty() ? "(untitled)" : note->title,
                       note->pinned ? "true" : "false", note->updated_at, note->updated_by, note->content);
}

std::string GroupStore::notes_tool_list(std::string_view group_id) const
{
    auto notes = list_notes(group_id);
    if (notes.empty())
        return "No notes in this group yet.";
    std::string out;
    for (const auto& n : notes) {
        // Counted in characters, not bytes: content of exactly 120 is shown whole, 121 gives the
        // first 120 and an ellipsis.
        const bool cut = utf8_char_count(n.content) > 120;
        out += fmt::format("[{}] {} {} \u2014 {}{}\n", n.id, n.pinned ? "\U0001F4CC" : "  ",
                           n.title.empty() ? "(untitled)" : n.title, utf8_first_chars(n.content, 120),
                           cut ? "\u2026" : "");
    }
    return out;
}

}  // namespace pelunox::groups
