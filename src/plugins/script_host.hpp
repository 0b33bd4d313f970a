#pragma once
// The script host as the plugin manager sees it: it runs a script plugin
// ("quickjs" runtime) inside this process and serves its HTTP service on a
// port the manager chose. Where the manager is wired, the host module's
// implementation is handed to PluginManager::set_script_host; until a
// manager has one its script plugins cannot start and are never running.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/error.hpp"

namespace pelunox::plugins {

// What one start of a script plugin is given.
struct ScriptStart {
    std::string name;
    std::filesystem::path dir;
    std::string entry;
    uint16_t port = 0;
    std::string token;
    std::string host_url;
    std::filesystem::path data_dir;
};

class ScriptHost {
public:
    virtual ~ScriptHost() = default;
    // Starts the host and completes when its server answers "/" with a 2xx
    // status; fails with the host's text (after 20 s, or when the host ended).
    virtual Awaitable<Result<void>> start(ScriptStart start) = 0;
    // Asks the host of that plugin to stop; returns at once.
    virtual void stop(std::string_view name) = 0;
    // The host of that plugin is registered and running.
    virtual bool running(std::string_view name) = 0;
    // The port the running host serves on.
    virtual std::optional<uint16_t> bound_port(std::string_view name) = 0;
};

// The text of a start without an installed host.
inline constexpr std::string_view kNoScriptHost = "script plugins are not available in this build";

}  // namespace pelunox::plugins
