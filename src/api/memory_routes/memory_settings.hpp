#pragma once
// The memory settings as the API shows and changes them: the answer object
// (the two float settings written as the 64-bit widening of the stored
// 32-bit value) and the rules a patch is applied by (each setting clamped to
// its range on its own).

#include "api/requests.hpp"
#include "core/json/json.hpp"
#include "stores/settings_records.hpp"

namespace pelunox::api::memory_routes {

Json memory_settings_value(const stores::MemorySettings& s);

// The settings with every present key of the patch applied.
stores::MemorySettings apply_memory_patch(stores::MemorySettings s, const MemorySettingsPatch& p);

}  // namespace pelunox::api::memory_routes
