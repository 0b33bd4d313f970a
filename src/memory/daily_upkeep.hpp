#pragma once
// The daily upkeep of the memory: once at start and then every 86,400
// seconds, every memory folder of the installation is tidied on its own
// (weak unrecalled entries pruned when consolidation is on, expired ones
// removed when a retention is set), and what was removed is recorded as one
// "maintenance" change report.

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "core/awaitable.hpp"
#include "core/locked.hpp"
#include "events/forward.hpp"
#include "memory/memory_service.hpp"
#include "stores/forward.hpp"

namespace pelunox::memory {

struct UpkeepSettings {
    uint64_t retention_days = 0;
    uint64_t retention_min_keep = 20;
    bool consolidate = true;
};

// One pass over every folder of memory_roots; the number of files removed.
size_t upkeep_pass(const std::filesystem::path& data_dir, const UpkeepSettings& settings, const Clock& clock);

// One tick: reads the settings (under the store's lock, released at once),
// runs upkeep_pass and records a report when anything was removed.
size_t upkeep_tick(const std::filesystem::path& data_dir, Locked<stores::SettingsStore>& settings,
                   events::EventBus& bus, const Clock& clock);

// Starts the repeating task on the executor and returns at once. The stores
// and the bus must outlive the executor's work.
void spawn_daily_maintenance(const Executor& ex, std::filesystem::path data_dir,
                             Locked<stores::SettingsStore>& settings, events::EventBus& bus,
                             Clock clock = system_clock_ms,
                             std::chrono::steady_clock::duration period = std::chrono::seconds(86'400));

}  // namespace pelunox::memory
