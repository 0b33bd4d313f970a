#pragma once
// Forward declarations of the in-app browser's records.

namespace pelunox::browser {

struct AppTabs;
struct Tab;

}  // namespace pelunox::browser
