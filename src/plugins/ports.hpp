#pragma once
// Ports of plugin services on 127.0.0.1: the 800 ms health probe (free ports
// come from the platform layer), and clearing a port's holder. A holder is only ever
// killed when it is a process of this user running from the plugin's own
// folder; anything else is left alone (the caller then moves the plugin to a
// fresh port).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "platform/ports.hpp"

namespace pelunox::plugins {

using platform::find_free_port;
using platform::find_free_service_port;
using platform::port_is_free;

namespace fs = std::filesystem;

// GET http://127.0.0.1:{port}/ answered 2xx within 800 ms.
Awaitable<bool> probe_healthy(uint16_t port);

// Whether the process is this user's and runs from the plugin folder (its
// working directory or an argument lies inside it); never the manager
// itself, never pid 0 or 1.
bool pid_belongs_to_plugin(pid_t pid, const fs::path& plugin_dir);

// The pids that listen on 127.0.0.1:{port} according to "ss -ltnp"
// (nothing when "ss" cannot run).
std::vector<pid_t> port_listeners(uint16_t port);

// Kills (with its tree) every listener of the port that belongs to the
// plugin; returns how many were killed.
int kill_port_owner(uint16_t port, const fs::path& plugin_dir);

}  // namespace pelunox::plugins
