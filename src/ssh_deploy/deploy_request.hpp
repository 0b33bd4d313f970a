#pragma once
// One deployment request from the settings page: find and read the relay
// program, deploy it to the server over SSH and record the outcome in
// bridge.json (the self-hosted relay's address, ports, user, manager token,
// "deployed" and "last_error"; "mode" "remote" and the maker-hosted relay
// off). The SSH password is used for this request only: it is never stored,
// logged or put into a message. One deployment runs at a time.
//
// The request is blocking work for minutes: run it on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/json/json.hpp"
#include "ssh_deploy/deploy.hpp"

namespace pelunox::ssh_deploy {

// What a successful deployment answers under "result".
struct DeployResult {
    bool ok = true;
    std::string host;
    uint16_t port = 0;
    std::string bridge_url;
    std::string entry_url;
    std::string message = "bridge deployed and healthy";
    std::string binary_source = "bundled";

    Json to_json() const;
};

// <data>/config/known_hosts: the host keys of the servers deployed to.
std::filesystem::path known_hosts_path(const std::filesystem::path& data_dir);

// The request body's "host", "ssh_user", "ssh_password", "ssh_port" (22)
// and "bridge_port" (8788); answers {"ok": true, "result": {...}} or
// {"ok": false, "error": "..."}. `wake` runs after a successful deployment
// was saved, so that the relay session connects to it at once. `health` is
// how the deployed relay is asked for its health; a test that runs its own
// deployments passes shorter waits.
Json deploy_relay(const std::filesystem::path& data_dir, const Json& body, const std::function<void()>& wake,
                  const HealthSchedule& health = {});

}  // namespace pelunox::ssh_deploy
