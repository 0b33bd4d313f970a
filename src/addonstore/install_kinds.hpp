#pragma once
// The three kinds of store install that unpack an archive locally: a skill,
// a plugin (with its content made into skills, personas and MCP
// configurations) and an MCP server configuration.

#include <memory>
#include <string>
#include <vector>

#include "addonstore/client.hpp"
#include "addonstore/handle.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "llm/endpoint.hpp"
#include "skills/setup_agent.hpp"

namespace pelunox::addonstore {

struct InstallJob {
    // Shared: a skill's setup runs on after the request and reports through
    // the application's event bus for as long as the application lives.
    std::shared_ptr<const AddonHandle> app;
    std::string company;
    std::string name;  // the item name, checked by valid_item_name
    llm::ModelEndpoint endpoint;
};

// Where a skill setup's events go: the global channel, while the
// application lives.
skills::SetupEventSink global_sink(const std::shared_ptr<const AddonHandle>& app);

Awaitable<StoreAnswer> install_skill_archive(InstallJob job, std::string bytes);
Awaitable<StoreAnswer> install_plugin_archive(InstallJob job, std::string bytes);
Awaitable<StoreAnswer> install_mcp_archive(InstallJob job, std::string bytes);

// Marks or starts the setup of skills made from a plugin, one
// "skill.installed" event each; true when a setup was started.
bool finish_materialized_skills(const InstallJob& job, const std::vector<std::string>& names, Executor executor);

// Moves every entry of `from` into the held folder `to` (same file system),
// replacing what lies at the same names (a link is replaced, never
// followed) and merging folders; what `to` holds besides stays.
Result<void> move_tree_over(const std::filesystem::path& from, int to);

// The MCP configuration file of an unpacked archive: the first "*.toml"
// directly in the folder, else the first one folder deep.
std::optional<std::filesystem::path> find_mcp_config(const std::filesystem::path& folder);

}  // namespace pelunox::addonstore
