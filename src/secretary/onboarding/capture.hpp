#pragma once
// The inbound side of manager pairing and of the manager's identity: the
// capture of a message that carries an app's pending pairing code, the
// sender identity that pairing binds, and the test whether a sender is a
// company's manager.
//
// Only a platform identity is ever bound: the sender's uid, else the
// conversation's uid, else its peer key; never a display title, which any
// sender may choose. A message offers one code at most, and five wrong
// codes of the code's length on the app's channel end the pairing.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/forward.hpp"
#include "connectors/identity.hpp"
#include "core/awaitable.hpp"
#include "secretary/core/forward.hpp"
#include "secretary/core/handle.hpp"

namespace pelunox::secretary::pairing {

// Wrong candidates of the code's length that end a pairing.
inline constexpr std::size_t kPairingMisses = 5;

// The platform identity of the sender: sender_uid, else peer_uid, else
// peer, each trimmed; empty when the message has none of them.
std::string sender_identity(const connectors::InboundMessage& message);

// When the channel belongs to a web app whose pairing is active and the
// message, from a sender the channel's lists admit and who has a platform
// identity, offers the pending code: binds the sender as the app's manager
// (manager_peer, the "manager.chat" input marked confirmed), clears the
// code and emits "secretary.manager_paired" {"app", "title",
// "manager_peer"}. Returns whether the message was captured. A wrong code
// of the code's length counts as a miss; the fifth ends the pairing.
Awaitable<bool> maybe_capture_manager_pairing(SharedSecretary state, const connectors::Channel& channel,
                                              const connectors::InboundMessage& message);

// Whether the sender is the Secretary's manager in any company: the
// configuration's user mobile number, or the paired manager of one of its
// apps (WebApp::manager_matches on the peer or on the trimmed title, or the
// title equal to the app's manager name).
bool sender_is_manager(const SecretaryManager& manager, std::string_view peer, std::string_view peer_title);

}  // namespace pelunox::secretary::pairing
