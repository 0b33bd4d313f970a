#pragma once
// The subcommands of the cli role, each taking the words after its own word
// and returning the exit status.

#include <string>
#include <vector>

namespace pelunox::cli::cmd {

int cmd_agents(const std::vector<std::string>& words);
int cmd_memory(const std::vector<std::string>& words);
int cmd_models(const std::vector<std::string>& words);
int cmd_sessions();
int cmd_job(const std::vector<std::string>& words);
int cmd_loop(const std::vector<std::string>& words);
int cmd_flow(const std::vector<std::string>& words);
int cmd_mcp();
int cmd_auth(const std::vector<std::string>& words);

}  // namespace pelunox::cli::cmd
