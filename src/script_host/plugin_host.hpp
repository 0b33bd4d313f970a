#pragma once
// The plugin manager's script host backed by this module's registry: script
// plugins started by the manager run on a host thread of this process.
//
//   manager->set_script_host(script_host::make_plugin_host());   // where the manager is wired

#include <memory>

#include "plugins/script_host.hpp"

namespace pelunox::script_host {

// plugins::ScriptHost over script_host::start / stop / running / bound_port.
std::shared_ptr<plugins::ScriptHost> make_plugin_host();

}  // namespace pelunox::script_host
