#pragma once
// A staff member of a company: the record kept in its folder's "staff.toml"
// with its assignments to workspaces and its guard settings, the paths
// derived from its folder, and the write request through which callers ask
// the store to create or change a member.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace pelunox::staff {

namespace fs = std::filesystem;

// "brief.md": the brief file of members the store creates.
std::string default_brief();

struct StaffAssignment {
    std::string workspace;
    std::string task;
    std::vector<std::string> channels;
    bool enabled = true;

    Json to_json() const;
    bool operator==(const StaffAssignment&) const = default;
};

struct StaffGuard {
    std::vector<std::string> scope;
    std::vector<std::string> confirm_on;

    Json to_json() const;
    bool operator==(const StaffGuard&) const = default;
};

struct Staff {
    std::string name;
    std::string title;
    std::string company = "default";
    std::string model;
    std::vector<std::string> skills;
    std::vector<StaffAssignment> assignments;
    // A plain file name inside `dir` (readers replace anything else).
    std::string brief = default_brief();
    bool enabled = true;
    StaffGuard guard;
    // The member folder; never written to staff.toml nor to the JSON form.
    fs::path dir;

    fs::path manifest_path() const { return dir / "staff.toml"; }
    fs::path persona_path() const { return dir / "persona.md"; }
    // `dir` joined with `brief`, or with "brief.md" when `brief` is not a
    // plain file name: the brief never leaves the member folder.
    fs::path brief_path() const;
    fs::path state_dir() const { return dir / "state"; }

    // The workspace of every assignment, sorted by bytes, without repeats.
    std::vector<std::string> workspaces() const;
    // The skills sorted by bytes, without repeats.
    std::vector<std::string> all_skills() const;
    // The first assignment to exactly that workspace id.
    const StaffAssignment* assignment(const std::string& workspace) const;
    std::optional<StaffAssignment> assignment_owned(const std::string& workspace) const;
    // The first assignment, enabled or not.
    std::optional<StaffAssignment> primary_assignment() const;

    // The nine record keys in declaration order; `dir` left out.
    Json to_json() const;
    bool operator==(const Staff&) const = default;
};

// What a caller asks the store to create or change. An empty text is the
// same as an absent one; a list that is absent (none) is left alone by an
// update, while an empty list empties it.
struct StaffWriteRequest {
    std::string name;
    std::string title;
    std::string company;
    std::string model;
    std::optional<std::vector<std::string>> skills;
    std::optional<std::vector<StaffAssignment>> assignments;
    bool enabled = true;
    std::optional<std::vector<std::string>> guard_scope;
    std::optional<std::vector<std::string>> confirm_on;
    // The persona and brief texts themselves, not file names.
    std::string persona;
    std::string brief;
};

// A brief value that names a file directly inside the member folder: not
// empty, no "/" or "\", not "." or "..".
bool plain_file_name(const std::string& name);

}  // namespace pelunox::staff
