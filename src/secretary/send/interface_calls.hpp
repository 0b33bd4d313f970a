#pragma once
// The channel interfaces of a Secretary web-app channel: "search" (also
// "search_chat" and "search_contact"), "open_chat", "create_contact",
// "send_message", "send_file" and the app's trained actions. The app's
// skill is tried first under one or two adapter names; each interface then
// has its own fallback: the senders, a search or lookup by the page driver,
// a new contact added by the driver, or the trained action.

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/types.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "secretary/core/handle.hpp"

namespace pelunox::secretary::send {

// The adapter interface names tried for a requested interface, in order
// (none for the two sending interfaces, which try the skill themselves).
std::vector<std::string> adapter_candidates(std::string_view interface);

// The value of the first of `keys` present in `args`: its text when it is a
// JSON string, else empty (a later key is not looked at then).
std::string given_arg(const Json& args, std::initializer_list<std::string_view> keys);

Awaitable<Result<std::string>> webapp_call_interface(SharedSecretary state, connectors::Channel channel,
                                                     std::string interface, Json args);

// The app's trained "search" action with {"query": query}, else the page
// driver's report of the matching rows (no chat opened).
Awaitable<Result<std::string>> webapp_search(SharedSecretary state, connectors::Channel channel, std::string query);

// Installs the "webapp" runtime's interface calls on the state's connector
// manager.
void install_interface_calls(const SharedSecretary& state);

}  // namespace pelunox::secretary::send
