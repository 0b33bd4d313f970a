#pragma once
// Keeping a pack downloaded from the store in the staging area
// ("tmp/packs/<id>.zip" and its unpacked folder "tmp/packs/<id>") for the
// install wizard, and answering the install request with its manifest.

#include <filesystem>
#include <string>

#include "addonstore/client.hpp"
#include "packs/unpack.hpp"

namespace pelunox::addonstore {

// <data>/tmp/packs
std::filesystem::path pack_staging_dir(const std::filesystem::path& data_dir);

// 200 {"ok", "type": "pack", "name", "manifest", "archive_path",
// "needs_wizard": true}; 500 "cannot save pack: ..."; 400 "extract failed:
// ..." or "not a valid pack: ..." (the staged files of a refused manifest are
// removed). Blocking: call it on the blocking pool.
StoreAnswer stage_pack_archive(const std::filesystem::path& data_dir, const std::string& name, const std::string& bytes,
                               const packs::UnpackLimits& limits);

}  // namespace pelunox::addonstore
