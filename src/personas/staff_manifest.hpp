#pragma once
// The part of a staff member's "staff.toml" that the persona catalogue
// reads. This stands in for the staff module's manifest reader until that
// module exists; it follows the same rules for these fields (missing file,
// TOML error, a missing `name` or a value of the wrong type: no manifest).

#include <filesystem>
#include <optional>
#include <string>

namespace pelunox::personas {

struct StaffManifest {
    std::string name;
    std::string title;
    std::string company = "default";
    std::string brief = "brief.md";
    bool enabled = true;
    std::filesystem::path dir;  // the folder holding the file
};

std::optional<StaffManifest> load_staff_manifest(const std::filesystem::path& path);

}  // namespace pelunox::personas
