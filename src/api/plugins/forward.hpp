#pragma once
// Passing a request on to a plugin's own HTTP service on 127.0.0.1 (started
// on demand) and handing its answer back: what the generic plugin route and
// the plugin API aliases end in.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.hpp"
#include "core/awaitable.hpp"

namespace pelunox::plugins {
class PluginManager;
}

namespace pelunox::api {

// Largest request body passed on to a plugin (16 MiB).
inline constexpr std::size_t kPluginBodyLimit = 16u << 20;

// `path` is the plugin-side path, already percent-decoded; it is split at
// "/" and every piece is encoded again, so a decoded "?", "#" or "%2F" stays
// inside its segment. "." and ".." pieces are refused (400): the target
// stays the path the caller named.
Awaitable<Response> forward_to_plugin(std::shared_ptr<pelunox::plugins::PluginManager> manager, std::string name,
                                      std::string path, Request& req);

// The same with the path given as its decoded segments (empty pieces kept).
Awaitable<Response> forward_segments_to_plugin(std::shared_ptr<pelunox::plugins::PluginManager> manager,
                                               std::string name, std::vector<std::string> segments, Request& req);

}  // namespace pelunox::api
