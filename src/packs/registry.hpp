#pragma once
// The registry of installed packs: "data/packs.json", one object whose
// members map an install's instance id to its `PackInstallRecord`.
//
// A file that exists but cannot be read as the registry is set aside
// ("packs.json.corrupt-<stamp>") before anything replaces it, and adding a
// record (load, add, save) runs under one process-wide lock, so concurrent
// installs keep every record.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "packs/records.hpp"

namespace pelunox::packs {

using Registry = std::map<std::string, PackInstallRecord>;

std::filesystem::path registry_path(const std::filesystem::path& data_dir);

// The registry; empty when the file is missing or not a valid registry.
Registry load_registry(const std::filesystem::path& data_dir);

// Writes the whole registry (pretty, atomic). A registry file that cannot be
// read is set aside first. The write's failure is returned.
Result<void> save_registry(const std::filesystem::path& data_dir, const Registry& registry);

// Loads, adds the record under the instance id and saves, under the
// registry lock.
Result<void> add_install_record(const std::filesystem::path& data_dir, const std::string& instance_id,
                                PackInstallRecord record);

// The records of a company (exact id), newest "installed_at" first.
std::vector<std::pair<std::string, PackInstallRecord>> list_installed_for(const std::filesystem::path& data_dir,
                                                                          std::string_view company_id);

}  // namespace pelunox::packs
