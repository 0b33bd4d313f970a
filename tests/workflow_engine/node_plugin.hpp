#pragma once
// A real plugin that serves workflow node kinds: its service is the python3
// script fixtures/node_service.py on 127.0.0.1.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plugins/manager.hpp"

namespace pelunox::workflow_engine::test {

inline constexpr const char* kNodeKinds[] = {"echo",      "path with space", "ok.text",    "no.result",
                                             "fail.bare", "fail.said",       "fail.empty", "hang", "slow"};

// Writes the plugin "nodes" under the data directory and opens the manager.
std::shared_ptr<plugins::PluginManager> open_node_plugin(const std::filesystem::path& data_dir);

}  // namespace pelunox::workflow_engine::test
