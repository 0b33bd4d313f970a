#pragma once
// The Secretary's fixed standing orders, appended to its persona by the
// catalogue: the router (how each arriving message is handled), spam and
// broadcast muting, and conversation memory. The language order comes from
// the Secretary's own module, which knows the office's app language, through
// the sources the catalogue's caller passes.

#include <functional>
#include <string>
#include <string_view>

namespace pelunox::agents {

// The router's heading; a persona that already holds it gets no second one.
inline constexpr std::string_view kRouterHeading = "## Router \xE2\x80\x94 what you do when a message arrives";

extern const std::string_view kRouterOrder;
extern const std::string_view kSpamMutingOrder;
extern const std::string_view kConversationMemoryOrder;

// The orders a root's Secretary adds to the fixed ones: the source of the
// "Language" order. The root keeps one record among its registered states,
// which the Secretary module fills in at start; without a source, no
// language order is appended.
struct StandingOrderSources {
    std::function<std::string()> language;
};

}  // namespace pelunox::agents
