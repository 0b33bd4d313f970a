#pragma once
// Workspace records ("workspaces.json") and per-workspace settings
// ("workspace-settings.json"). Reading is strict: unknown members are
// ignored, a wrong type or null (for a member that is not nullable) refuses
// the record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::stores {

struct Workspace {
    std::string id;
    std::string name;
    std::string path;  // as given, not normalised
    std::string created_at;
    std::string updated_at;
    bool builtin = false;                // a company's built-in Secretary workspace
    std::string company_id = "default";  // owning company

    static Result<Workspace> from_json(const Json& v);
    Json to_json() const;
    bool operator==(const Workspace&) const = default;
};

// Overrides for one workspace; nothing means the global setting applies.
struct WorkspaceSettings {
    std::vector<std::string> disabled_skills;
    std::optional<bool> retro_enabled;
    std::optional<uint32_t> retro_min_turns;
    std::optional<uint64_t> retro_cooldown_secs;

    static Result<WorkspaceSettings> from_json(const Json& v);
    // Every member is written, nulls included.
    Json to_json() const;
    bool operator==(const WorkspaceSettings&) const = default;
};

}  // namespace pelunox::stores
