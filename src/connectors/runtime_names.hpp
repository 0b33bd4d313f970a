#pragma once
// The connector runtimes that outbound delivery and interface calls tell
// apart, compared exactly and case-sensitively.

#include <string_view>

namespace pelunox::connectors {

inline constexpr std::string_view kRuntimeNative = "native";
inline constexpr std::string_view kRuntimeWebApp = "webapp";
inline constexpr std::string_view kRuntimeWebAppNetwork = "webapp-network";
inline constexpr std::string_view kRuntimeSidecar = "sidecar";
inline constexpr std::string_view kRuntimeHttp = "http";
inline constexpr std::string_view kRuntimeBridge = "bridge";

// A runtime that only a plugin can serve: "plugin:<name>" and "remote_ws".
inline bool is_plugin_runtime(std::string_view runtime)
{
    return runtime.starts_with("plugin:") || runtime == "remote_ws";
}

}  // namespace pelunox::connectors
