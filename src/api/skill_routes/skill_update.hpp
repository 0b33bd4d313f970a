#pragma once
// Revising an installed skill from a chat in two steps: a model proposes a
// new SKILL.md (and setup.md) from the conversation, nothing written; the
// user's accepted texts are then written into the skill's folder and the
// skill is marked installed ("skill.updated").

#include <optional>
#include <string>
#include <string_view>

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::skill_routes {

// The system text of the proposal's model call.
inline constexpr std::string_view kMaintainerSystemText =
    "You are a meticulous skill maintainer. You only improve what is clearly relevant to a skill's purpose and you "
    "never degrade it by importing unrelated chat activity.";

// The trimmed text after the first `start` marker, up to the next `end`
// marker; without one, up to the next start marker of another block of the
// reply (or its end), so a missing end marker never pulls the following
// block in. Nothing without the start marker.
std::optional<std::string> reply_block(std::string_view reply, std::string_view start, std::string_view end);

// What a model's reply proposes.
struct UpdateReply {
    std::string summary;
    std::optional<std::string> skl_md;    // none or blank: no proposal
    std::optional<std::string> setup_md;  // none for "UNCHANGED" or blank
};
UpdateReply parse_update_reply(std::string_view reply);

// POST /api/sessions/{sid}/skills/{skill}/propose-update
Awaitable<Response> propose_skill_update(ApiState state, Request& req);
// POST /api/skills/{skill}/apply-update
Response apply_skill_update(const ApiState& state, Request& req);

}  // namespace pelunox::api::skill_routes
