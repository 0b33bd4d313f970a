#pragma once
// The rewrite registry: turns a shell command line into its condensed form,
// in which every simple command the condenser knows is replaced by its
// "condense" form (go test -> condense go test), or gives nothing when no
// part of the line can be condensed. In this system the answer is a yes/no
// signal: the command that runs is always the one the agent wrote.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "condense/src/core/regex.hpp"

namespace pelunox::condense::registry {

// One compiled entry of `exclude_commands`.
struct ExcludePattern {
    std::optional<Regex> expression;  // matches anywhere in the command
    std::string literal;              // else: the command starts with it
};

// The rewritten line and the condensed commands it uses ("condense go",
// "condense read", "condense jq" for a TOML-matched jq, ...), in order.
struct RewriteOutcome {
    std::string text;
    std::vector<std::string> families;
};

std::optional<std::string> rewrite_command(std::string_view line, const std::vector<std::string>& exclude_commands,
                                           const std::vector<std::string>& transparent_prefixes);
std::optional<RewriteOutcome> rewrite_command_detail(std::string_view line,
                                                     const std::vector<std::string>& exclude_commands,
                                                     const std::vector<std::string>& transparent_prefixes);

// Helpers, exposed for their own tests.
bool has_heredoc(std::string_view line);
bool is_excluded(std::string_view command, const std::vector<ExcludePattern>& patterns);
std::vector<ExcludePattern> compile_exclude_patterns(const std::vector<std::string>& entries);
std::vector<std::string> normalize_transparent_prefixes(const std::vector<std::string>& entries);
std::optional<std::string> rewrite_line_range(std::string_view command);
bool pipeline_final_command_is_safe(std::string_view condense_cmd, std::string_view command);
std::optional<std::string> strip_word_prefix(std::string_view command, std::string_view prefix);

}  // namespace pelunox::condense::registry
