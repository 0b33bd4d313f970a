#pragma once
// The Secretary's fixed standing orders, appended to its persona by the
// catalogue: the router (how each arriving message is handled), spam and
// broadcast muting, and conversation memory. The language order comes from
// the Secretary's own module, which knows the office's app language.

#include <functional>
#include <string>
#include <string_view>

namespace pelunox::agents {

// The router's heading; a persona that already holds it gets no second one.
inline constexpr std::string_view kRouterHeading = "## Router \xE2\x80\x94 what you do when a message arrives";

extern const std::string_view kRouterOrder;
extern const std::string_view kSpamMutingOrder;
extern const std::string_view kConversationMemoryOrder;

// The source of the "Language" standing order (the Secretary module installs
// its own at start-up). Without one, no language order is appended.
void set_language_order_source(std::function<std::string()> source);
std::string language_standing_order();

}  // namespace pelunox::agents
