#pragma once
// Describing packs before they are installed: an uploaded archive staged and
// described, the requirement check of a staged archive repeated for a
// company, and the packs already installed into a company.
//
// Blocking (file work): call these on the blocking pool.

#include <filesystem>
#include <string>
#include <string_view>

#include "pack_flows/answer.hpp"
#include "pack_flows/handle.hpp"

namespace pelunox::pack_flows {

// Stages the bytes and answers with the archive's description; 400 with the staging
// or manifest reader's message.
PackAnswer pack_inspect(const PackHandle& app, std::string_view bytes);

// 200 {"ok": true, "satisfied"} for the company id as given; 400 "unknown
// staged pack", or the read, unpacking or manifest error. The probe folder
// ("status-<id>") is gone when this returns.
PackAnswer pack_status(const PackHandle& app, std::string_view archive_path, const std::string& company_id);

// 200 {"ok": true, "installed": [record + "instance_id"]}, newest first.
PackAnswer packs_installed(const std::filesystem::path& data_dir, std::string_view company_id);

}  // namespace pelunox::pack_flows
