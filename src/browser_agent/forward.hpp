#pragma once
// Forward declarations of the browser agent: the engine holder that
// AppState keeps and TurnServices hands to a turn.

#include <memory>

#include "core/locked.hpp"

namespace pelunox::browser_agent::adapter {

class BrowserBackend;
class AppHandle;
struct NativeBrowserAdapter;

// The process's engine holder (see adapter/backend.hpp).
using EngineSlot = Locked<std::shared_ptr<NativeBrowserAdapter>>;

}  // namespace pelunox::browser_agent::adapter
