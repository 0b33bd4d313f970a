#pragma once
// Shared notes of a room ("<id>.notes.json": note id -> note) and the lines
// of their revision log ("<id>.notes.revisions.jsonl"). Every key is
// required on read.

#include <string>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::groups {

struct GroupNote {
    std::string id;
    std::string group_id;
    std::string title;
    std::string content;
    bool pinned = false;
    bool deleted = false;
    std::string created_at;
    std::string updated_at;
    std::string created_by;
    std::string updated_by;

    static Result<GroupNote> from_json(const Json& v);
    Json to_json() const;
};

struct NoteRevision {
    std::string id;
    std::string note_id;
    std::string group_id;
    std::string change;  // "created", "updated", "pinned", "unpinned", "deleted"
    std::string title;
    std::string content;
    bool pinned = false;
    std::string changed_at;
    std::string changed_by;

    static Result<NoteRevision> from_json(const Json& v);
    Json to_json() const;
};

}  // namespace pelunox::groups
