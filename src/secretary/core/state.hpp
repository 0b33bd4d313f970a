#pragma once
// The Secretary's state, registered with the root instead of held by it:
// the manager with every company's configuration and the shared
// registries, the sessions its app pipelines and agent-driven sign-ins run,
// and the notes waiting for a running pipeline's page driver. It is made on
// first use (or when the Secretary registers at start) and lives as long as
// the root.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/forward.hpp"
#include "core/locked.hpp"
#include "secretary/core/forward.hpp"

namespace pelunox::secretary {

struct State {
    // The Secretary's configuration of every company and its shared
    // registries (config/secretary*.json; it locks itself).
    std::shared_ptr<SecretaryManager> manager;
    // Session id -> scope key of the web app whose learning pipeline it runs.
    std::shared_ptr<Locked<std::map<std::string, std::string>>> pipeline_sessions =
        std::make_shared<Locked<std::map<std::string, std::string>>>();
    // Session id -> scope key of the web app whose agent-driven sign-in it runs.
    std::shared_ptr<Locked<std::map<std::string, std::string>>> login_agent_sessions =
        std::make_shared<Locked<std::map<std::string, std::string>>>();
    // Session id -> notes waiting for a running pipeline's page driver.
    std::shared_ptr<Locked<std::map<std::string, std::vector<std::string>>>> pipeline_notes =
        std::make_shared<Locked<std::map<std::string, std::vector<std::string>>>>();

    void push_pipeline_note(const std::string& session_id, std::string note);
    std::vector<std::string> drain_pipeline_notes(const std::string& session_id);
};

// The root's Secretary state; the first call builds the manager over the
// root's data directory and moves the apps' session tokens into its secrets.
State& state_of(const app::AppState& app);
// state_of(app).manager.
std::shared_ptr<SecretaryManager> manager_of(const app::AppState& app);

}  // namespace pelunox::secretary
