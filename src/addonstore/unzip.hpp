#pragma once
// Unpacking a store archive into a folder (`extract_zip_bytes`): the
// bounded, contained unpacking of packs/unpack.hpp, and besides it every
// "server/state.json" is passed over, so a skill's own server state in the
// target keeps its content.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "packs/unpack.hpp"

namespace pelunox::addonstore {

Result<void> extract_zip_bytes(std::string_view bytes, const std::filesystem::path& target,
                               const packs::UnpackLimits& limits);

}  // namespace pelunox::addonstore
