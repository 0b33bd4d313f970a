/*
 * Maps notes and their revision lines to JSON and back, field by field. Reading and writing have
 * to name the same keys, since a key that the writer drops makes the next read fail. Nothing here
 * compares a note with its revisions.
 */
#include "groups/types/note.hpp"

namespace pelunox::groups {

// Stops at the first missing or mistyped key and returns that error, never a half-filled note. A
// field added here with get makes every note stored without it unreadable; get_or with a default
// would accept them.
Result<GroupNote> GroupNote::from_json(const Json& v)
{
    FieldReader r(v);
    GroupNote n;
    n.id = TRY(r.get<std::string>("id"));
    n.group_id = TRY(r.get<std::string>("group_id"));
    n.title = TRY(r.get<std::string>("title"));
    n.content = TRY(r.get<std::string>("content"));
    n.pinned = TRY(r.get<bool>("pinned"));
    n.deleted = TRY(r.get<bool>("deleted"));
    n.created_at = TRY(r.get<std::string>("created_at"));
    n.updated_at = TRY(r.get<std::string>("updated_at"));
    n.created_by = TRY(r.get<std::string>("created_by"));
    n.updated_by = TRY(r.get<std::string>("updated_by"));
    return n;
}

Json GroupNote::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["group_id"] = group_id;
    j["title"] = title;
    j["content"] = content;
    j["pinned"] = pinned;
    j["deleted"] = deleted;
    j["created_at"] = created_at;
    j["updated_at"] = updated_at;
    j["created_by"] = created_by;
    j["updated_by"] = updated_by;
    return j;
}

// The id is the revision's own, and note_id names the note it belongs to. There is no deleted flag
// as in GroupNote: a deletion shows only in the change word, which is read as free text and not
// checked.
Result<NoteRevision> NoteRevision::from_json(const Json& v)
{
    FieldReader r(v);
    NoteRevision n;
    n.id = TRY(r.get<std::string>("id"));
    n.note_id = TRY(r.get<std::string>("note_id"));
    n.group_id = TRY(r.get<std::string>("group_id"));
    n.change = TRY(r.get<std::string>("change"));
    n.title = TRY(r.get<std::string>("title"));
    n.content = TRY(r.get<std::string>("content"));
    n.pinned = TRY(r.get<bool>("pinned"));
    n.changed_at = TRY(r.get<std::string>("changed_at"));
    n.changed_by = TRY(r.get<std::string>("changed_by"));
    return n;
}

Json NoteRevision::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["note_id"] = note_id;
    j["group_id"] = group_id;
    j["change"] = change;
    j["title"] = title;
    j["content"] = content;
    j["pinned"] = pinned;
    j["changed_at"] = changed_at;
    j["changed_by"] = changed_by;
    return j;
}

}  // namespace pelunox::groups
