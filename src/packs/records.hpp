#pragma once
// The records of packs: the manifest "pack.json" (`PackManifest` with its
// workspaces, requirements and settings), the install answers the user
// interface sends (`PackInstallAnswers`), the install result and the
// registry record of one install. Readers are strict (core/json/record.hpp:
// duplicate and missing fields and wrong types refuse the record, with line
// and column); writers emit every field in declared order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"

namespace pelunox::packs {

template <typename T>
using ObjectOf = json::ObjectOf<T>;

#define PELUNOX_PACK_RECORD(T) static const json::RecordDesc<T>& record()

// The default kind of a setting: "text".
std::string default_setting_type();

struct PackWorkspace {
    std::string key;   // required
    std::string name;  // required
    std::string path;  // ""
    PELUNOX_PACK_RECORD(PackWorkspace);
    bool operator==(const PackWorkspace&) const = default;
};

struct PackRequirement {
    std::string kind;         // required
    std::string id;           // required
    std::string title;        // required
    std::string description;  // ""
    bool optional = false;    // false
    PELUNOX_PACK_RECORD(PackRequirement);
    bool operator==(const PackRequirement&) const = default;
};

struct PackSetting {
    std::string key;                      // required
    std::string label;                    // required
    std::string kind = "text";            // "text"
    std::vector<std::string> options;     // []
    Json default_value;                   // key "default"; null
    PELUNOX_PACK_RECORD(PackSetting);
    bool operator==(const PackSetting&) const = default;
};

struct PackManifest {
    std::int64_t format = 1;  // required
    std::string id;           // required
    std::string name;         // required
    std::string description;
    std::string version;
    std::string author;
    std::string company_name;
    std::vector<PackWorkspace> workspaces;
    std::vector<std::string> staff;
    std::vector<PackRequirement> requirements;
    std::vector<PackSetting> settings;
    PELUNOX_PACK_RECORD(PackManifest);
    bool operator==(const PackManifest&) const = default;

    Json to_json() const;
};

struct PackWorkflowPick {
    std::string workspace;  // required
    std::string id;         // required
    PELUNOX_PACK_RECORD(PackWorkflowPick);
    bool operator==(const PackWorkflowPick&) const = default;
};

// Each member: absent or null = everything of that kind; [] = nothing.
struct PackInclude {
    std::optional<std::vector<std::string>> workspaces;
    std::optional<std::vector<std::string>> staff;
    std::optional<std::vector<std::string>> groups;
    std::optional<std::vector<PackWorkflowPick>> workflows;
    PELUNOX_PACK_RECORD(PackInclude);
};

struct PackInstallAnswers {
    std::string company_id;
    std::string new_company_name;
    std::string pack_root;
    ObjectOf<std::string> placements;
    PackInclude include;  // null refused
    std::vector<std::string> requirements_done;
    ObjectOf<Json> settings;
    PELUNOX_PACK_RECORD(PackInstallAnswers);
};

// Only written (the body of a successful install).
struct PackInstallResult {
    std::string instance_id;
    std::string company_id;
    std::string company_name;
    bool company_created = false;
    std::vector<Json> workspaces;
    std::vector<std::string> staff;
    std::vector<std::string> groups;
    std::vector<Json> workflows;
    std::vector<std::string> warnings;
    std::vector<PackRequirement> remaining;

    // Eleven keys, "ok": true first.
    Json to_json() const;
};

struct PackInstallRecord {
    std::string pack;        // required
    std::string name;        // required
    std::string version;     // ""
    std::string company_id;  // required
    std::string installed_at;
    std::vector<Json> workspaces;
    std::vector<std::string> staff;
    std::vector<std::string> groups;
    std::vector<Json> workflows;
    std::vector<std::string> requirements_done;
    ObjectOf<Json> settings;
    PELUNOX_PACK_RECORD(PackInstallRecord);
    bool operator==(const PackInstallRecord&) const = default;

    Json to_json() const;
};

#undef PELUNOX_PACK_RECORD

// Reads a record from JSON text; the error is the reader's message with its
// place (and the path of the value inside the text, when nested).
template <json::Record T>
tl::expected<T, json::ReadError> read_pack_record(std::string_view text)
{
    return json::read_json_record<T>(text);
}

}  // namespace pelunox::packs
