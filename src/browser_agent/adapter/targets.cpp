#include <charconv>

#include "browser_agent/adapter/backend.hpp"
#include "core/text/unicode.hpp"

namespace pelunox::browser_agent::adapter {

std::optional<std::size_t> resolve_target_index(std::string_view target)
{
    auto rest = unicode_trim(target);
    while (!rest.empty() && rest.front() == '[')
        rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == '@')
        rest.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    if (digits == 0)
        return std::nullopt;
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + digits, value);
    if (ec != std::errc() || end != rest.data() + digits)
        return std::nullopt;
    return value;
}

std::optional<std::string_view> split_css_target(std::string_view target)
{
    auto text = unicode_trim(target);
    if (!text.starts_with("css:"))
        return std::nullopt;
    auto selector = unicode_trim(text.substr(4));
    if (selector.empty())
        return std::nullopt;
    return selector;
}

std::string describe_capabilities(const BackendCapabilities& caps)
{
    std::string out;
    auto add = [&](bool set, const char* what) {
        if (!set)
            return;
        if (!out.empty())
            out += ", ";
        out += what;
    };
    add(caps.paint_order_filtering, "paint-order filtering");
    add(caps.accessibility_tree, "accessibility tree");
    add(caps.multi_tab, "multi-tab");
    add(caps.screenshots, "screenshots");
    return out.empty() ? "native WebView" : out;
}

void empty_engine_slot(EngineSlot& slot) { slot.set(nullptr); }

}  // namespace pelunox::browser_agent::adapter
