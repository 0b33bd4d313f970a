#pragma once
// The Secretary's state, registered with the root instead of held by it:
// the manager with every company's configuration and the shared
// registries, the sessions its app pipelines and agent-driven sign-ins run,
// and the notes waiting for a running pipeline's page driver. It is made on
// first use (or when the Secretary registers at start) and lives as long as
// the root.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/async_rwlock.hpp"
#include "core/locked.hpp"
#include "secretary/core/forward.hpp"
#include "secrets/forward.hpp"

namespace pelunox::secretary {

// How long the sign-in flows wait on the model and on the page; a test
// shortens them to see the same ends sooner.
struct LoginTimings {
    // The pre-flight's bound on its one model call.
    std::chrono::milliseconds preflight_limit{45'000};
    // The pause before each of the probes that confirm an entered code.
    std::chrono::milliseconds code_confirm_pause{1'000};
};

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

    // Set before the flows start; they read it when they begin a wait.
    LoginTimings login_timings;
    // One permit: at most one of this application's Secretary model calls at
    // a time. A call holds it as a write guard.
    AsyncRwLock llm_gate;

    void push_pipeline_note(const std::string& session_id, std::string note);
    std::vector<std::string> drain_pipeline_notes(const std::string& session_id);
};

// The state over a data directory: the manager built over it, with the
// apps' session tokens moved into the secrets store.
std::shared_ptr<State> make_state(const std::filesystem::path& data_dir, Locked<secrets::FileSecrets>* secrets);

// The root's state, made on first use (a wider handle hands on its own).
template <typename Root>
std::shared_ptr<State> state_ptr_of(Root& root)
{
    if constexpr (requires { root.secretary; })
        return root.secretary;
    else
        return root.registered.template get_or_create<State>(
            [&root] { return secretary::make_state(root.data_dir, std::addressof(root.secrets())); });
}

}  // namespace pelunox::secretary
