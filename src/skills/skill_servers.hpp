#pragma once
// How the skill tool and the setup agent reach a skill's server: make sure it
// runs and get its base URL ("http://127.0.0.1:<port>", no trailing slash),
// or stop it. The bodies are the server supervisor's (skills/server/).

#include <optional>
#include <string>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "skills/skill_manager.hpp"

namespace pelunox::skills {

// The running server's base URL (started when needed), nothing for a skill
// without a server, or the error text of a failed start.
Awaitable<Result<std::optional<std::string>>> ensure_server(SkillManager manager, std::string name);

// Stops whatever server the skill has and clears its port and process id.
void stop_server(SkillManager& manager, const std::string& name);

}  // namespace pelunox::skills
