#pragma once
// The front matter of a SKILL.md: the block between the opening "---" and the
// first line that begins with "---", read line by line for the few keys a
// skill declares (name, description, env, setup, server, interactive), its
// version line, and the body that follows the block.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::skills {

struct Frontmatter {
    std::string name;
    std::string description;
    // Lower-cased.
    std::string env;
    std::optional<std::string> setup;
    std::optional<std::string> server;
    bool interactive = false;
};

// The keys above; a text without front matter gives every default.
Frontmatter parse_frontmatter(std::string_view text);

// The text after the front matter's closing "---" (line breaks at its start
// removed); the text unchanged when it has no front matter.
std::string strip_frontmatter(std::string_view text);

// The first "version:" line of the front matter, unquoted; empty when none.
std::string frontmatter_version(std::string_view text);

// The rest of the line, trimmed, when it begins with `key` immediately
// followed by ":"; nothing otherwise. Case-sensitive.
std::optional<std::string> strip_key(std::string_view line, std::string_view key);

// obj[key] when it is a string, else empty.
std::string get_str(const Json& obj, std::string_view key);

}  // namespace pelunox::skills
