#pragma once
// What the session reports about its pages: the tab list, the active page's
// geometry and the whole page-state summary.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser-automation/src/dom/serialized_dom.hpp"
#include "core/json/json.hpp"

namespace pelunox::browser_automation::browser {

struct TabInfo {
    std::string url;
    std::string title;
    std::string target_id;
    std::optional<std::string> parent_target_id;
};

// Geometry of the active page from "Page.getLayoutMetrics" (CSS pixels).
struct PageInfo {
    double device_pixel_ratio = 1.0;
    int32_t viewport_width = 0;
    int32_t viewport_height = 0;
    int32_t page_width = 0;
    int32_t page_height = 0;
    int32_t scroll_x = 0;
    int32_t scroll_y = 0;
    int32_t pixels_above = 0;
    int32_t pixels_below = 0;
    int32_t pixels_left = 0;
    int32_t pixels_right = 0;

    static PageInfo from_layout_metrics(const Json& result);
};

struct BrowserStateSummary {
    dom::SerializedDomState dom_state;
    std::string url;
    std::string title;
    std::vector<TabInfo> tabs;
    std::optional<std::string> screenshot;  // standard Base64
    std::optional<PageInfo> page_info;
};

// The title shown for a tab: its own title, or its URL when the title is
// empty or only white space.
std::string post_process_title(const std::string& title, const std::string& url);

}  // namespace pelunox::browser_automation::browser
