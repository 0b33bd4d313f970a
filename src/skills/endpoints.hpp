#pragma once
// The endpoint scripts of a skill ("server/endpoints/<name>.js") and the
// process-wide registry of the embedded servers that serve them, keyed by
// skill name. The record's JSON view and server test read both; the server
// code adds an entry when it has started a server.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelunox::skills {

// The skill folder joined with "server/endpoints".
std::filesystem::path endpoints_dir(const std::filesystem::path& skill_dir);

// The names of the ".js" files in it (stems, extension compared exactly),
// in byte order; empty when the folder cannot be listed.
std::vector<std::string> endpoint_names(const std::filesystem::path& skill_dir);
bool has_endpoints(const std::filesystem::path& skill_dir);

// One running embedded server: its port and its serving task, which can be
// asked whether it has ended and can be aborted.
struct EmbeddedServer {
    uint16_t port = 0;
    std::function<bool()> ended;
    std::function<void()> abort;
};

// Registry keys: the skills folder (the skill folder's parent) and the name,
// so that two companies' skills of the same name never share an entry.
std::string embedded_key(const std::filesystem::path& skill_dir, const std::string& name);

using EmbeddedRegistry = std::map<std::string, EmbeddedServer>;

// Runs `action` on the registry under its lock.
void with_embedded_registry(const std::function<void(EmbeddedRegistry&)>& action);

// Adds or replaces the entry of a skill.
void register_embedded(const std::string& name, EmbeddedServer server);

// "http://127.0.0.1:<port>" while the skill's server task runs.
std::optional<std::string> embedded_running_url(const std::string& name);

// Removes the skill's entry and aborts its task; no entry, no effect.
void embedded_stop(const std::string& name);

// "http://127.0.0.1:<port>".
std::string loopback_url(uint16_t port);

}  // namespace pelunox::skills
