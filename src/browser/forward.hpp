#pragma once
// Forward declarations of the in-app browser's records.

namespace pelunox::browser {

struct AppTabs;
class Context7Slot;
struct Tab;

}  // namespace pelunox::browser
