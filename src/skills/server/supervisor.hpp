#pragma once
// The skill server supervisor: decides whether a skill has a server, which
// kind, on which port, and whether a running one can be reused. Skills with
// endpoint scripts are served in-process (embedded_server.hpp); a skill whose
// SKILL.md names a server script runs it as a child process ("node", the
// skill's env/.venv/bin/python, or "python3"), started as
//   <program> <script> --port <port> --dir <skill folder>
// in the skill folder with its output appended to "server.log", and waited
// for until GET "/" answers 2xx (15 s, or the catalogue's
// external_ready_wait). Every caller gets
// "http://127.0.0.1:<port>".
//
// Starts of one skill (skills folder and name) are serialised. A recorded
// port that another program holds is replaced by a fresh one (and recorded)
// before an external server starts.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "skills/server/endpoint_skill.hpp"
#include "skills/skill.hpp"
#include "skills/skill_manager.hpp"

namespace pelunox::skills::server {

// The view of a skill the servers work on: its allowed origins normalised
// like serialised origins.
EndpointSkill endpoint_view(const Skill& skill);

// Makes sure the skill's server runs: its base URL, nothing for a skill
// without a server, or the error text ("Skill '{}' not found.", "Failed to
// start skill '{}' server ({} {}): {}", "Skill '{}' server at {} did not
// become healthy within {}s. Check the log at {}", or an embedded start's).
Awaitable<Result<std::optional<std::string>>> ensure_server(SkillManager manager, std::string name);

// Starts, in the background on `executor`, the server of every skill with
// endpoint scripts and of every installed interactive skill with a server
// script; one "[skills] boot server ..." line each on standard error.
void spawn_boot_servers(SkillManager manager, Executor executor);

// Stops whatever server the skill has and clears its port and process id.
void stop_server(SkillManager& manager, const std::string& name);

// Stops every server of every given catalogue (each company's), then any
// embedded server still registered: at shutdown, Ctrl-C and reset. No child
// is left running and every port is free when this returns.
void shutdown_all_servers(const std::vector<SkillManager>& managers);

}  // namespace pelunox::skills::server
