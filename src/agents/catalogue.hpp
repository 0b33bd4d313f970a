#pragma once
// The persona catalogue: the built-in personas build, plan and debug, the
// persona files of "ai/agents" in the data directory, and the enabled staff
// members of "config/ai/staff" (the Secretary with its standing orders).
// Nothing is cached: every call reads the folders again. Lookups by name are
// exact and never fail: an unknown name falls back to the build persona.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent.hpp"
#include "agents/standing_orders.hpp"
#include "models/data_dir.hpp"

namespace pelunox::agents {

namespace fs = std::filesystem;

// "ai/agents" in the data directory (created by its writers, not here).
fs::path personas_dir(const fs::path& data_dir = models::resolve_data_dir());
// "config/ai/staff" in the data directory.
fs::path staff_dir(const fs::path& data_dir = models::resolve_data_dir());

// One persona file; nothing when it is not UTF-8 text or yields no name.
std::optional<Agent> parse_persona_file(const fs::path& path);

// build, plan, debug, then the persona files and staff personas sorted by
// name (stable; files before staff among equal names). `orders` are the
// sources of the Secretary's added standing orders.
std::vector<Agent> list(const fs::path& data_dir = models::resolve_data_dir(), const StandingOrderSources& orders = {});
// The first persona of `list` with exactly that name.
std::optional<Agent> get(std::string_view name, const fs::path& data_dir = models::resolve_data_dir(),
                         const StandingOrderSources& orders = {});
// "main" and "" give build, "auto" the auto persona, any other name the
// first listed persona of that name, or build.
Agent resolve(std::string_view name, const fs::path& data_dir = models::resolve_data_dir(),
              const StandingOrderSources& orders = {});
// The resolved persona's own text, else the mode text of a built-in, else
// the generic text of the requested name.
std::string persona(std::string_view name, const fs::path& data_dir = models::resolve_data_dir(),
                    const StandingOrderSources& orders = {});
// The persona's own text, a blank line when that is not blank, then the
// mode text of `mode`.
std::string effective_persona(std::string_view name, std::string_view mode,
                              const fs::path& data_dir = models::resolve_data_dir(),
                              const StandingOrderSources& orders = {});

}  // namespace pelunox::agents
