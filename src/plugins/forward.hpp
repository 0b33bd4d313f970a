#pragma once
// Forward declarations of the plugin manager, and the slot that holds the
// plugin manager of one application state.

#include <memory>

#include "core/locked.hpp"

namespace pelunox::plugins {

class PluginManager;
struct PluginEntry;

// The plugin manager of one application state: empty until the manager
// role (or a test) makes one for its data directory. Whoever calls plugins
// keeps the slot and reads it at each use, so a manager made later is seen.
using ManagerSlot = Locked<std::shared_ptr<PluginManager>>;

}  // namespace pelunox::plugins
