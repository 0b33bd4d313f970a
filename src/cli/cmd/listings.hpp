#pragma once
// Pieces of the listing subcommands that tests pin down: the masked form of
// an API key and a session's line.

#include <string>
#include <string_view>

#include "models/session.hpp"

namespace pelunox::cli::cmd {

// A key of 12 bytes or more shows its first 6 bytes (cut back to a whole
// UTF-8 character) and "…"; a shorter key shows only "…".
std::string masked_key(std::string_view key);

// "  id  \"title\"  N msgs  $cost\n", the title cut to 40 characters and
// quoted with escapes.
std::string session_line(const models::Session& session);

// The persona text of an agent name, unchanged.
std::string agent_persona(const std::string& name);
int cmd_agent_list(const std::vector<std::string>& words);

}  // namespace pelunox::cli::cmd
