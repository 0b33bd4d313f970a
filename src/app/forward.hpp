#pragma once
// Forward declarations of the application module.

namespace pelunox::app {

class AppState;

}  // namespace pelunox::app
