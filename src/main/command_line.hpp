#pragma once
// The executable's command line: role words, global options, help text and
// usage errors.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelunox::main {

enum class Role { Desktop, Web, Manager, Cli, Stop, Upgrade };

struct CommandLine {
    Role role = Role::Desktop;
    std::string host = "127.0.0.1";
    std::uint16_t port = 8090;
    // Whether --port was given (the cli otherwise takes the port of the
    // data folder's running manager).
    bool port_given = false;
    bool open_browser = true;
    // The cli role's own arguments (everything from the first argument this
    // parser does not know, when the cli word came before it).
    std::vector<std::string> cli_args;
};

// The status of a usage error, as the cli's and the relay's usage errors
// end too.
inline constexpr int kUsageError = 2;

// The end of the process without running a role: help (status 0, text on
// standard output) or a usage error (kUsageError, text on standard error).
struct EarlyExit {
    int status = 0;
    std::string out;
    std::string err;
};

struct Parsed {
    std::optional<CommandLine> run;
    std::optional<EarlyExit> exit;
};

// `args` are the arguments after the program path.
Parsed parse_command_line(const std::vector<std::string>& args);

// The 37-line help text.
std::string help_text();

// The help text of one role (its synopsis, what it does, its flags); the
// desktop role's is help_text(), the cli's is the cli's own manual.
std::string role_help_text(Role role);

// "pelunox <version>\n", the answer of --version in every role.
std::string version_text();

// "0".."65535" with an optional leading "+".
std::optional<std::uint16_t> parse_port(std::string_view text);

// The argument between double quotes with backslash, quote and control
// characters escaped.
std::string quote_arg(std::string_view text);

}  // namespace pelunox::main
