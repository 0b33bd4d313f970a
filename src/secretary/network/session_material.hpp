#pragma once
// The session of a signed-in app, collected from its live browser as one
// JSON object: the values the skill's session adapter reads in the page
// (every key of its result but "ok"), and "cookies", name to value, of the
// cookies whose domain is one of the adapter's allowed hosts. It holds live
// credentials: nothing here writes a value of it anywhere.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "secretary/network/capture.hpp"
#include "skills/skill.hpp"
#include "skills/web_adapter.hpp"

namespace pelunox::secretary::network {

// Never fails: a source that fails adds nothing; a skill without an adapter
// gives {} without touching the browser. Reads the page as it is (no
// navigation).
Awaitable<Json> read_session_material(std::shared_ptr<CdpBackend> browser, skills::Skill skill);

// The material from the session adapter's result (none when its run failed)
// and the browser's cookies as the protocol gives them.
Json merge_session_material(const std::optional<Json>& adapter_result, const std::vector<Json>& cookies,
                            const std::vector<std::string>& allowed_origins);

}  // namespace pelunox::secretary::network
