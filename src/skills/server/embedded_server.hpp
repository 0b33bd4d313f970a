#pragma once
// The embedded HTTP server of a skill with endpoint scripts: one per skill,
// on its own port of 127.0.0.1, served by the process's embedded-server
// thread. Routes: GET "/" answers {"ok":true,"skill":..,"builtin":true,
// "endpoints":[..]}; POST "/api/call/{name}" with a JSON body runs one
// endpoint on an evaluation thread and answers its JSON result, or
// {"ok":false,"error":..} (status 200 either way). A body without a JSON
// Content-Type gets 415, one that is not JSON 400, and JSON that names a
// member twice 422. The call's arguments are the body's "args", else its
// "payload", else {}; its session the body's "session", else {}.
//
// Only the server's own callers are answered: a Host other than
// 127.0.0.1:{port} or localhost:{port}, or an Origin other than those two,
// gets 403.
//
// The registry of running servers is keyed by skills folder and name, so a
// company never reaches or stops another company's server of the same name.
// Starts of one skill are serialised; a server keeps the skill view and the
// endpoint list of its start.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "platform/ports.hpp"
#include "skills/server/endpoint_skill.hpp"

namespace pelunox::skills::server {

// Starts the skill's server unless it runs (then its URL comes back). The
// port is `recorded_port` when it is not 0 and can be bound, else a free
// one; the URL ("http://127.0.0.1:<port>") tells which. Errors: "skill '{}'
// ships no built-in endpoints", "built-in server bind 127.0.0.1:{} failed:
// {}", or the port allocation's error. While it runs,
// skills::embedded_running_url of the skill's key gives the URL.
Result<std::string> start_embedded(const EndpointSkill& skill, std::uint16_t recorded_port);

// Stops the skill's server; its port is free again when this returns. A
// skill without a server is left alone.
void stop_embedded(const EndpointSkill& skill);

// Stops every server of one skills folder, or of every folder.
void stop_embedded_in(const std::filesystem::path& skills_dir);
void stop_all_embedded();

using platform::find_free_port;

}  // namespace pelunox::skills::server
