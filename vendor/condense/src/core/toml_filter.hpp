#pragma once
// TOML output-filter definitions. Each definition names a command pattern
// (`match_command`) and describes how its output could be condensed; in this
// system only the patterns take effect: they widen the set of commands that
// have a condensed form. Definitions come from the trusted project file
// (".condense/filters.toml" in the current directory), the trusted global
// file ("filters.toml" in the folder "condense" of the user configuration
// folder) and the built-in text. A file breaking any rule contributes nothing.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace pelunox::condense::toml_filter {

struct ReplaceRule {
    std::string pattern;
    std::string replacement;
};

struct MatchOutputRule {
    std::string pattern;
    std::string message;
    std::optional<std::string> unless;
};

struct TomlFilterDef {
    std::optional<std::string> description;
    std::string match_command;
    bool strip_ansi = false;
    std::vector<ReplaceRule> replace;
    std::vector<MatchOutputRule> match_output;
    std::vector<std::string> strip_lines_matching;
    std::vector<std::string> keep_lines_matching;
    std::optional<uint64_t> truncate_lines_at;
    std::optional<uint64_t> head_lines;
    std::optional<uint64_t> tail_lines;
    std::optional<uint64_t> max_lines;
    std::optional<std::string> on_empty;
    bool filter_stderr = false;
};

struct TomlFilterTestDef {
    std::string name;
    std::string input;
    std::string expected;
};

struct TomlFilterFile {
    uint32_t schema_version = 0;
    std::map<std::string, TomlFilterDef> filters;  // ascending byte order of names
    std::map<std::string, std::vector<TomlFilterTestDef>> tests;
};

// Reads one filter file; an error names the first fault.
Result<TomlFilterFile> parse_filter_file(std::string_view text);

// The built-in definitions text (names and patterns).
std::string_view builtin_definitions();

// True when CONDENSE_NO_TOML is exactly "1" (read at every call).
bool toml_disabled();
// One of the 58 command words of the condenser itself (case-sensitive).
bool is_condense_reserved_command(std::string_view word);
// Whether any pattern of the match set is found in the command. The set is
// built once per process, on the first call.
bool command_matches_filter(std::string_view command);
// The `match_command` of every definition, in name order; empty when the
// file is not valid or its schema_version is not 1.
std::vector<std::string> match_patterns_in(std::string_view text);
// The patterns of the trusted project and global files, then the built-in
// ones, read now (command_matches_filter keeps the first such reading).
std::vector<std::string> collect_match_patterns();

}  // namespace pelunox::condense::toml_filter
