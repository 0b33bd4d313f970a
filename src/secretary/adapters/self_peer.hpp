#pragma once
// The Secretary's own account in a watched app, as the skill's self adapter
// reads it in the signed-in page: the identity under which the app shows
// the Secretary's own messages.

#include <memory>
#include <optional>
#include <string>

#include "browser-automation/src/backend/cdp_backend.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "skills/skill.hpp"

namespace pelunox::secretary::adapter {

// The first of "uid", "username" and "phone" that is a non-blank text,
// trimmed; nothing when none is.
std::optional<std::string> self_peer_of(const Json& result);

// Runs the skill's self adapter (identity.self) in the page. Nothing when
// the skill declares none, the run fails (one log line names the skill and
// the error) or the result names no identity.
Awaitable<std::optional<std::string>> read_self_peer(std::shared_ptr<browser_automation::backend::CdpBackend> browser,
                                                     skills::Skill skill);

}  // namespace pelunox::secretary::adapter
