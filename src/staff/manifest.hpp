#pragma once
// A member's "staff.toml": reading it (tables, inline tables or arrays of
// values in declaration order; unknown keys ignored; a wrong type refuses
// the file) and writing it in one fixed layout: the top-level keys,
// `assignments = []` among them only when there is none, one
// [[assignments]] table per assignment, then [guard]. Lists of two or more
// entries are written one entry per line.

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "staff/staff.hpp"

namespace pelunox::staff {

// The record with `dir` set to the file's folder, or none when the file is
// missing, not UTF-8 TOML, or not a staff record. A brief that is not a
// plain file name reads as "brief.md" with one log line.
std::optional<Staff> load_manifest(const std::filesystem::path& path);

// The record as TOML text (the layout above).
std::string manifest_text(const Staff& staff);

// Writes `dir`/staff.toml through a temporary file; a failed write is
// "cannot write staff.toml: <error>" and leaves the old file.
Result<void> save_manifest(const Staff& staff);

}  // namespace pelunox::staff
