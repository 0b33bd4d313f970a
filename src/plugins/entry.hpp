#pragma once
// One installed plugin in the registry: its declarations (manifest, tools,
// node kinds, connector kinds) and three separately locked parts: the
// persisted run state, the service process this manager started, and the
// token the plugin presents to the host API. Also the persisted state record
// of "plugins.json".

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "platform/process.hpp"
#include "plugins/connectors.hpp"
#include "plugins/manifest.hpp"

namespace pelunox::plugins {

struct PersistedState {
    uint16_t port = 0;
    std::optional<uint32_t> pid;
    bool setup_done = false;
    bool enabled = true;
    std::string last_error;
};

// {"port", "pid", "setup_done", "enabled", "last_error"} in this order.
Json state_to_json(const PersistedState& s);
// Missing keys take their defaults (enabled: true); wrong types too.
PersistedState state_from_json(const Json& j);

// The service process of a plugin, behind its own lock.
struct ChildSlot {
    std::mutex mu;
    std::optional<platform::Process> process;
    // The process has answered its health check: a service still starting
    // is alive and has its port, but does not answer yet.
    bool answered = false;
};

// A process is in the slot and has not exited.
bool child_alive(ChildSlot& slot);
// A process is in the slot, has answered its health check and has not
// exited.
bool child_serving(ChildSlot& slot);
// Ends the slot's process with its whole group (SIGTERM, then SIGKILL),
// reaps it and empties the slot.
void kill_child(ChildSlot& slot);

struct PluginEntry {
    PluginManifest manifest;
    std::vector<PluginToolDef> tools;
    std::vector<PluginNodeDef> nodes;
    std::vector<ConnectorConfig> connectors;

    mutable std::mutex state_mu;
    PersistedState state;
    ChildSlot child;
    mutable std::mutex token_mu;
    std::string token;

    PersistedState state_copy() const
    {
        std::lock_guard lock(state_mu);
        return state;
    }
    template <typename F>
    void update_state(F&& f)
    {
        std::lock_guard lock(state_mu);
        f(state);
    }
    std::string token_copy() const
    {
        std::lock_guard lock(token_mu);
        return token;
    }
    void set_token(std::string t)
    {
        std::lock_guard lock(token_mu);
        token = std::move(t);
    }
    // Has a runtime with a service: type not "none" and a non-empty entry.
    bool has_service() const { return manifest.runtime.type != "none" && !manifest.runtime.entry.empty(); }
};

}  // namespace pelunox::plugins
