#pragma once
// The remote steps of a relay deployment: install a systemd service
// "pelunox-bridge" (system-wide for root, else a user service with
// lingering), upload the program, restart the service and wait until the
// relay's /healthz reports ok. Each command runs on an SSH connection of
// its own.
//
// The relay reads its listening address, manager token and service name
// from PNX_BRIDGE_BIND, PNX_BRIDGE_MANAGER_TOKEN and PNX_BRIDGE_SERVICE.
// The token and the service name live in an environment file beside the
// program, readable by its owner only: systemd shows every Environment=
// line of a unit to any local user.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "ssh_deploy/ssh_client.hpp"

namespace pelunox::ssh_deploy {

// The program folder and scope the installation script reported.
struct InstallLayout {
    std::string bin_dir = "/opt/pelunox-bridge";
    bool system_scope = true;
};

// The installation script for one deployment. It holds no secret: the
// environment file's lines reach it on its standard input.
std::string install_script(uint16_t bridge_port);
// The relay's environment file: the manager token and the service name,
// quoted as systemd reads them.
std::string environment_file(std::string_view manager_token, std::string_view service);

// Reads the script's "BIN_DIR=" and "SYS=" lines (later ones win). A
// BIN_DIR that is not an absolute path is ignored.
InstallLayout read_install_output(std::string_view output);

// How often and how far apart the relay's health is asked for.
struct HealthSchedule {
    int attempts = 20;
    std::chrono::milliseconds interval{3000};
};

// Where the deployed relay answered healthy.
struct Deployed {
    std::string host;
    uint16_t bridge_port = 0;
};

// Runs the remote steps in order; the first failure's message.
Result<Deployed> deploy(const SshTarget& target, std::string_view program, uint16_t bridge_port,
                        std::string_view manager_token, std::string_view service, const HealthSchedule& health = {});

}  // namespace pelunox::ssh_deploy
