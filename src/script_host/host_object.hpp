#pragma once
// The host object `pnp` that a script host installs in its context before
// any script: the plugin's identity (`pnp.env`), the sign-in summary,
// logging, sleep, identifiers, base64, SHA-256, HTTP requests, raw sockets,
// WebSockets and state and configuration files.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "jsengine/context.hpp"

namespace pelunox::http {
class Client;
}

namespace pelunox::script_host {

class SocketTable;
class WebSocketTable;

struct HostInputs {
    std::string name;
    std::uint16_t port = 0;
    std::string token;
    std::string host_url;
    std::filesystem::path data_dir;
    std::filesystem::path log_file;
    // The run's shared HTTP client (90 s per request, redirects followed).
    std::shared_ptr<http::Client> http;
    std::shared_ptr<SocketTable> sockets;
    std::shared_ptr<WebSocketTable> websockets;
};

// Builds `pnp` and stores it as a global last, so a failed build leaves no
// `pnp` behind. The error is the engine's.
Result<void> register_bindings(jsengine::Context& context, const HostInputs& inputs);

}  // namespace pelunox::script_host
