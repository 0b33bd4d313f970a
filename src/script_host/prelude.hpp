#pragma once
// The script prelude: a fixed JavaScript text evaluated in every script
// host context after the host object `pnp` and before the plugin's own
// scripts. It installs timers, console, btoa/atob, utf8Encode/utf8Decode,
// queueMicrotask (unless the engine has one) and pnpHttp, all built on `pnp`
// as it stands at each call.

#include <string_view>

namespace pelunox::script_host {

std::string_view prelude_source();

}  // namespace pelunox::script_host
