#include "browser-automation/src/browser/views.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelunox::browser_automation::browser {

namespace {

double number_at(const Json& object, const char* section, const char* key)
{
    auto s = object.find(section);
    if (s == object.end() || !s->is_object())
        return 0;
    auto v = s->find(key);
    return v != s->end() && v->is_number() ? v->get<double>() : 0;
}

int32_t to_i32(double value)
{
    if (!std::isfinite(value))
        return 0;
    double clamped = std::clamp(value, double(std::numeric_limits<int32_t>::min()),
                                double(std::numeric_limits<int32_t>::max()));
    return static_cast<int32_t>(clamped);
}

}  // namespace

PageInfo PageInfo::from_layout_metrics(const Json& result)
{
    PageInfo info;
    if (!result.is_object())
        return info;
    const double css_width = number_at(result, "cssVisualViewport", "clientWidth");
    const double device_width = number_at(result, "visualViewport", "clientWidth");
    if (css_width > 0 && device_width > 0)
        info.device_pixel_ratio = device_width / css_width;
    info.viewport_width = to_i32(number_at(result, "cssLayoutViewport", "clientWidth"));
    info.viewport_height = to_i32(number_at(result, "cssLayoutViewport", "clientHeight"));
    info.page_width = to_i32(number_at(result, "cssContentSize", "width"));
    info.page_height = to_i32(number_at(result, "cssContentSize", "height"));
    info.scroll_x = to_i32(number_at(result, "cssVisualViewport", "pageX"));
    info.scroll_y = to_i32(number_at(result, "cssVisualViewport", "pageY"));
    info.pixels_above = info.scroll_y;
    info.pixels_left = info.scroll_x;
    info.pixels_below = std::max(0, info.page_height - info.scroll_y - info.viewport_height);
    info.pixels_right = std::max(0, info.page_width - info.scroll_x - info.viewport_width);
    return info;
}

std::string post_process_title(const std::string& title, const std::string& url)
{
    bool blank = std::all_of(title.begin(), title.end(), [](unsigned char c) { return std::isspace(c); });
    return blank ? url : title;
}

}  // namespace pelunox::browser_automation::browser
