#pragma once
// The plugin manager's script host backed by this module's registry: script
// plugins started by the manager run on a host thread of this process.
//
//   script_host::install_plugin_host();   // once, where the manager starts

#include <memory>

#include "plugins/script_host.hpp"

namespace pelunox::script_host {

// plugins::ScriptHost over script_host::start / stop / running / bound_port.
std::shared_ptr<plugins::ScriptHost> make_plugin_host();

// Makes this module the process-wide script host of the plugin manager.
void install_plugin_host();

}  // namespace pelunox::script_host
