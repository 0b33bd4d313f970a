#pragma once
// The checks every outbound path into a Secretary web app shares: which app
// a channel sends through, whether the company's Secretary may act, the
// app's trained actions by name, the boss rule for recipients, and keeping
// a learned network call on its action.

#include <optional>
#include <string>
#include <string_view>

#include "connectors/types.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"

namespace pelunox::secretary::send {

// The channel's app (a copy): fails with "secretary channel is missing its
// 'webapp' config" or "unknown web app '{id}' — it may have been removed".
Result<WebApp> channel_app(const SecretaryHandle& state, const connectors::Channel& channel);

// Fails with "the Secretary is switched off — turn it on in Settings →
// Secretary" when the channel's company has its Secretary off.
Result<void> ensure_enabled(const SecretaryHandle& state, const connectors::Channel& channel);

// The first action of the app named exactly `name`, or none.
const WebAppAction* analyzed_action(const WebApp& app, std::string_view name);

// A send addressed to the boss's peer key (a phone number compared as a
// mobile number, or a handle compared ignoring ASCII case) searches the
// name the boss is saved under instead; none for any other recipient and
// whenever that name is blank.
std::optional<std::string> resolve_send_recipient(const WebApp& app, std::string_view to);

// Puts the learned call on the app's action of that name, changing nothing
// else of the app; no app or no such action changes nothing.
void persist_action_fingerprint(const SecretaryHandle& state, std::string_view company_id, std::string_view app_id,
                                std::string_view action_name, Json fingerprint);

}  // namespace pelunox::secretary::send
