#pragma once
// Putting the API on the network: starts connecting the configured MCP
// servers in the background, builds the router, adds the web UI folder
// as the fallback and the password check, binds, announces the addresses on
// standard output and serves until the server ends. Bind and run failures
// are recorded with set_backend_error and written on standard error.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/start_gate.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api {

struct ServeOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8090;
    std::optional<std::filesystem::path> dist;
    std::optional<std::string> password;
    // Origins granted besides the loopback ones (the desktop window's).
    std::vector<std::string> extra_origins;
    // Called once the listener is bound and announced, before the first
    // connection is taken (it must not block); see serve_while_building.
    std::function<void()> on_listening;
    // Requests but the health check wait for it (see StartGate).
    std::shared_ptr<StartGate> gate;
    // A role that serves the interface (manager, web): without `dist`, every
    // page outside /api/ says that the interface is missing.
    bool serves_interface = false;
    // For serve_while_building: what the listener answers to a request that
    // holds the user's credential before the state is built, from what the
    // role has already read (nothing: the request waits for the state).
    std::function<std::optional<Response>(const Request&)> early_answer;
};

Awaitable<void> serve(ApiState state, ServeOptions options);

// serve() for a role whose state takes a while to build: the listener is
// bound and announced first and answers the health check at once, as a
// process in `role`, while `build` makes the state; every other request waits
// until the state serves (and then at options.gate). `build` starts once the
// first health answer has been sent, once a request waits for the state, or
// 20 ms after the listener is up, whichever comes first. options.on_listening
// is called once it serves. `data_dir` is the data directory whose manager lock
// a bind failure names. False when it could not serve at all (refused, no
// credential, no listener).
Awaitable<bool> serve_while_building(std::string role, std::filesystem::path data_dir,
                                     std::function<Awaitable<ApiState>()> build, ServeOptions options);

// The API runs commands on this machine: serving beyond loopback needs a
// password. Nothing when the host may be served, else the refusal text.
std::optional<std::string> refuse_open_bind(const std::string& host, const std::optional<std::string>& password);

// PELUNOX_SERVER_PASSWORD when set and not empty.
std::optional<std::string> server_password();

}  // namespace pelunox::api
