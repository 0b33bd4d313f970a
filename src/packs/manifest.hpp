#pragma once
// Opening an unpacked pack: reading and checking its "pack.json", and the
// workspace references ("pack:workspace:<key>") inside carried documents.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "packs/records.hpp"

namespace pelunox::packs {

inline constexpr std::string_view kWorkspaceRefPrefix = "pack:workspace:";

// "pack.json" directly in the folder, read strictly and checked: format 1,
// id and name not blank. Errors: "pack.json missing at archive root",
// "invalid pack.json: <reader message>", "unsupported pack format <n>
// (expected 1)", "pack.json needs id and name".
Result<PackManifest> parse_manifest(const std::filesystem::path& pack_dir);

// "pack:workspace:" followed by the key.
std::string workspace_ref(std::string_view key);

// Replaces every whole string "pack:workspace:<key>" whose key the map holds
// by the mapped workspace id (depth first; member names untouched).
void rewrite_workspace_refs(Json& value, const std::map<std::string, std::string>& workspaces);

// Appends the keys of every reference not yet in `out`, in order of first
// appearance.
void unresolved_refs(const Json& value, std::vector<std::string>& out);

}  // namespace pelunox::packs
