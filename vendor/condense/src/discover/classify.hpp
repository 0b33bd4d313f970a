#pragma once
// What the condenser thinks of one simple command (no operators, no pipes):
// a known family (Supported), a command the rule table does not know
// (Unsupported), or one never worth condensing (Ignored). Commands are
// normalised first so that assignments, absolute program paths, git's global
// options, PHP tool paths and golangci-lint's global flags do not hide the
// family.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "condense/src/discover/rules.hpp"

namespace pelunox::condense::registry {

struct Classification {
    enum class Kind { Supported, Unsupported, Ignored };
    Kind kind = Kind::Ignored;
    // Supported:
    std::string condense_equivalent;
    std::string category;
    double estimated_savings_pct = 0;
    rules::CondenseStatus condense_status = rules::CondenseStatus::Existing;
    size_t row = 0;
    // Unsupported:
    std::string base_command;
};

Classification classify_command(std::string_view command);

// "/usr/bin/git status" -> "git status"; the rest of the command unchanged.
std::string strip_absolute_path(std::string_view command);
// A PHP tool's path in the first word reduced to the tool's name.
std::string normalize_php_tool_command(std::string_view command);
// The PHP tool a word names ("vendor/bin/phpunit" -> "phpunit"), if any.
std::optional<std::string_view> normalize_php_tool_word(std::string_view word);
// For "golangci-lint [flags] run ...": (the global flags, "run ..."); else nothing.
std::optional<std::pair<std::string, std::string>> parse_golangci_run_parts(std::string_view command);

}  // namespace pelunox::condense::registry
