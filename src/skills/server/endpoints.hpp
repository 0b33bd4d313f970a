#pragma once
// The endpoint scripts of a skill ("server/endpoints/<name>.js", listed by
// skills::endpoint_names) with the optional shared library "server/lib.js":
// how they are read, and the wrapper that turns one endpoint into the script a call evaluates.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skills/server/endpoint_skill.hpp"

namespace pelunox::skills::server {

inline constexpr size_t kMaxScriptBytes = 65536;

// One script of the skill: a regular file inside the skill folder once links
// and ".." are resolved, at most 64 KiB, valid UTF-8; nothing otherwise.
std::optional<std::string> read_endpoint(const EndpointSkill& skill, const std::filesystem::path& relative);

// The script one call evaluates: an async function that binds `args` and
// `session`, runs the library and the endpoint, and fulfils with the JSON
// text of the answer ({"ok":true} for undefined; {"ok":false,"error":...}
// for whatever is thrown). The arguments are parsed from string literals,
// so a "__proto__" member stays an ordinary member.
std::string wrap_endpoint(std::string_view endpoint, const std::optional<std::string>& library,
                          std::string_view args_json, std::string_view session_json);

}  // namespace pelunox::skills::server
