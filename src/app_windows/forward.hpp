#pragma once
// Forward declarations of the standalone app-window module.

namespace pelunox::app_windows {

class AppHandle;
class AppWindows;

}  // namespace pelunox::app_windows
