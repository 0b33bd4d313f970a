/*
 * Turns the process arguments into either a role to run with its options or an early exit with a
 * status and text. The parser walks the arguments once from left to right: role words only raise
 * flags, options fill the command line, and the first help, version or bad argument ends the walk.
 * The role is chosen from the flags after the walk, or at once when the cli's own arguments begin.
 * The help and version texts are built here too, and nothing is printed: the caller gets the
 * strings.
 */
#include "main/command_line.hpp"
#include "core/text/quote.hpp"
#include "core/version.hpp"
#include "maker_addresses/addresses.hpp"

#include <fmt/format.h>

namespace pelunox::main {

namespace {

// The host `pelunox upgrade` asks, as the maker's addresses give it.
std::string update_service_host()
{
    std::string base = maker_addresses::service_base();
    // Skips the three characters of "://" along with the scheme; an address without a scheme is
    // kept from its start.
    if (auto scheme = base.find("://"); scheme != std::string::npos)
        base.erase(0, scheme + 3);
    // Without a slash `find` gives npos and the whole rest is returned. A port stays in the
    // result: "h:81/p" gives "h:81".
    return base.substr(0, base.find('/'));
}

// An absolute URL: a scheme (letter, then letters, digits, "+", "-", ".")
// followed by "://" (deep links the system hands to the desktop role).
bool is_absolute_url(std::string_view a)
{
    // The first "://" ends the scheme, so a later one inside the address does not matter. At
    // position 0 there is no scheme at all, and `a[0]` below would not be a letter.
    auto pos = a.find("://");
    if (pos == std::string_view::npos || pos == 0)
        return false;
    // The cast matters: the character functions are undefined for a negative `char`, which a
    // non-ASCII byte can be.
    if (!std::isalpha(static_cast<unsigned char>(a[0])))
        return false;
    for (size_t i = 1; i < pos; ++i) {
        char c = a[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
            return false;
    }
    // Blanks are refused in the whole argument, not just the scheme, so a phrase that merely
    // begins with an address is not taken for a deep link.
    for (char c : a)
        if (c == ' ' || c == '\t' || c == '\n')
            return false;
    return true;
}

}  // namespace

std::string quote_arg(std::string_view text) { return quoted_literal(text); }

// Leading zeros are accepted and so is 0 itself; a sign alone, a minus, a blank or any other
// non-digit gives nothing.
std::optional<std::uint16_t> parse_port(std::string_view t)
{
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    // The length is counted after the plus is dropped and includes leading zeros: ten digits such
    // as "0000008090" pass, eleven do not.
    if (t.empty() || t.size() > 10)
        return std::nullopt;
    unsigned long v = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + static_cast<unsigned long>(c - '0');
        // Testing after each digit keeps `v` small enough that the next multiplication cannot
        // overflow. For "65536" it goes 6, 65, 655, 6553, 65536 and stops there; "65535" passes.
        if (v > 65535)
            return std::nullopt;
    }
    return static_cast<std::uint16_t>(v);
}

std::string help_text()
{
    // Built anew on each call, because the upgrade line contains the host computed at run time.
    const std::string lines[] = {
        "NAME",
        "\tpelunox — the PeluNox AI IDE in your terminal",
        "",
        "SYNOPSIS",
        "\tpelunox [web | cli | manager | stop | upgrade] [flags]",
        "",
        "MODES",
        "\t(no mode)          the desktop app (tray icon + OS notifications)",
        "\tweb                attach a browser to the background manager",
        "\tmanager            headless workflow manager (connectors + scheduler + engine);",
        "\t                   runs in the background, serving the API + frontend on :8090",
        "\tstop               stop the running background manager",
        fmt::format("\tupgrade            check {} for a newer build and install it", update_service_host()),
        "\tcli                full-screen terminal interface (no args = chat TUI)",
        "\tcli \"<prompt>\"     one-shot terminal AI (streamed)",
        "",
        "BACKGROUND MANAGER",
        "\tDesktop EMBEDS the manager in-process (the browser engine is a",
        "\tnative webview of the app: sidebar / hidden / window modes) and",
        "\tkeeps running in the tray after the window closes. web/cli attach",
        "\tto it, or start a detached headless manager when none is running.",
        "\t`pelunox stop` (or the tray \"Quit\") stops the manager. Set",
        "\tPELUNOX_USE_DAEMON=1 to restore the detached-manager topology.",
        "",
        "CLI FLAGS",
        "\t--model M --provider P --api-key K --api-base URL",
        "\t--dir PATH --guard allow|confirm|deny",
        "",
        "WEB FLAGS",
        "\t--hostname HOST  interface to bind (default 127.0.0.1;",
        "\t                 0.0.0.0 = all interfaces, auto-detected IPs printed)",
        "\t--port PORT      backend port (default 8090)",
        "\t--no-browser     do not auto-open a browser tab",
        "\t--version        print the version (every mode answers it)",
        "",
        "Run `pelunox MODE --help` for a mode's own text, `pelunox cli --help` for the cli's.",
        "Inside the TUI type `/help`.",
    };
    std::string out;
    for (const auto& l : lines) {
        out += l;
        out += '\n';
    }
    return out;
}

std::string version_text() { return "pelunox " + std::string(program_version()) + "\n"; }

// The switch has no default and names every role; the return after it only serves a value outside
// the enumeration. Every text ends in a newline, so it can be written out as it is.
std::string role_help_text(Role role)
{
    switch (role) {
    case Role::Desktop:
    case Role::Cli: return help_text();
    case Role::Manager:
        return "Usage: pelunox manager [--hostname HOST] [--port PORT]\n"
               "\n"
               "Runs the background manager in the foreground: it serves the HTTP API and the\n"
               "web interface on HOST:PORT (default 127.0.0.1:8090) and runs every background\n"
               "service until SIGINT or SIGTERM. One manager per data folder and port; a second\n"
               "one refuses to start.\n"
               "\n"
               "  --hostname HOST  interface to bind (0.0.0.0 needs PELUNOX_SERVER_PASSWORD)\n"
               "  --port PORT      port to serve on (default 8090)\n"
               "  --version        print the version\n"
               "\n"
               "The data folder is PELUNOX_DATA_DIR when set, else $XDG_DATA_HOME/pelunox\n"
               "(~/.local/share/pelunox); its log is manager.log there, or the journal when the\n"
               "manager runs under systemd (systemctl --user start pelunox).\n";
    case Role::Web:
        return "Usage: pelunox web [--hostname HOST] [--port PORT] [--no-browser]\n"
               "\n"
               "Attaches to the data folder's background manager, on the port its lock records,\n"
               "or to the one of HOST:PORT (default 127.0.0.1:8090), starting a detached one when\n"
               "none runs, and opens the web interface in your browser.\n"
               "\n"
               "  --hostname HOST  interface to bind (0.0.0.0 needs PELUNOX_SERVER_PASSWORD)\n"
               "  --port PORT      backend port (default 8090)\n"
               "  --no-browser     do not open a browser tab\n"
               "  --version        print the version\n";
    case Role::Stop:
        return "Usage: pelunox stop [--port PORT]\n"
               "\n"
               "Stops the data folder's background manager, the one holding its lock, on the\n"
               "port the lock records (else PORT, default 8090), and everything it runs, and\n"
               "waits until it has gone. A manager of another data folder is never stopped:\n"
               "when none runs for this one, it says so and stops nothing.\n"
               "\n"
               "  --port PORT  the manager's port when the lock names none (default 8090)\n"
               "  --version    print the version\n";
    case Role::Upgrade:
        return fmt::format("Usage: pelunox upgrade\n"
                           "\n"
                           "Asks {} whether a newer build exists and installs it: on Linux the\n"
                           "Debian package (dpkg -i, then apt-get -f install), an RPM or an AppImage.\n"
                           "\n"
                           "  --version  print the version\n",
                           update_service_host());
    }
    return help_text();
}

// Each return sets exactly one of `run` and `exit`. Errors are found in argument order, so a bad
// port before --version gives the error, and one after it is never looked at.
Parsed parse_command_line(const std::vector<std::string>& args)
{
    Parsed p;
    CommandLine cl;
    // Flags rather than one role, so that the order of the words does not matter: "web manager"
    // and "manager web" both run the manager.
    bool web = false, cli = false, manager = false, stop = false, upgrade = false;
    // The role the words so far name, for the help that follows them: the
    // one that would run.
    auto named = [&]() -> std::optional<Role> {
        // This order must match the chain after the loop, or the help would describe another role
        // than the one that runs. The cli is absent because help is only handled here while `cli`
        // is unset.
        if (manager)
            return Role::Manager;
        if (upgrade)
            return Role::Upgrade;
        if (web)
            return Role::Web;
        if (stop)
            return Role::Stop;
        return std::nullopt;
    };
    // An index rather than an iterator loop, as the options with a value step over it themselves.
    for (size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        if (a == "web" || a == "--web") {
            web = true;
        } else if (a == "cli" || a == "--cli") {
            cli = true;
        } else if (a == "manager" || a == "--manager") {
            manager = true;
        } else if (a == "stop" || a == "--stop") {
            stop = true;
        } else if (a == "upgrade" || a == "--upgrade") {
            upgrade = true;
        } else if (a == "--hostname") {
            if (i + 1 >= args.size()) {
                p.exit = EarlyExit{kUsageError, "", "error: --hostname requires a value\n"};
                return p;
            }
            cl.host = args[++i];
        } else if (a == "--port") {
            if (i + 1 >= args.size()) {
                p.exit = EarlyExit{kUsageError, "", "error: --port requires a value\n"};
                return p;
            }
            auto port = parse_port(args[++i]);
            if (!port) {
                // `i` already points at the value, so the message quotes what was refused and not
                // the option.
                p.exit = EarlyExit{kUsageError, "", "error: invalid port " + quote_arg(args[i]) + "\n"};
                return p;
            }
            cl.port = *port;
            // Set even when the value equals the default, which `port` alone could not tell apart.
            cl.port_given = true;
        } else if (a == "--no-browser") {
            cl.open_browser = false;
        } else if ((a == "-h" || a == "--help") && !cli) {
            // Only the words before the help flag count: "web --help" gives the web text, "--help
            // web" the general one.
            auto role = named();
            p.exit = EarlyExit{0, role ? role_help_text(*role) : help_text(), ""};
            return p;
        } else if ((a == "-V" || a == "--version") && !cli) {
            p.exit = EarlyExit{0, version_text(), ""};
            return p;
        } else if (is_absolute_url(a) && !cli) {
            // A deep link the system hands to the desktop role.
            continue;
        } else if (cli) {
            // After the cli word, help asks for the cli's own manual and an
            // address is part of the prompt.
            cl.role = Role::Cli;
            // The cli's arguments start at this one and take in all that follow, even words known
            // here: "cli --port 9000 fix --web" sets the port and passes on "fix" and "--web".
            cl.cli_args.assign(args.begin() + static_cast<long>(i), args.end());
            p.run = std::move(cl);
            return p;
        } else {
            // Reached only while no cli word has been seen, so a prompt placed before that word is
            // an error.
            p.exit = EarlyExit{kUsageError, "", "error: unknown argument " + quote_arg(a) + " (try --help)\n"};
            return p;
        }
    }
    // The cli wins over every other word; with no role word, also when only deep links were given,
    // the desktop runs. `cli_args` is empty on this path.
    if (cli)
        cl.role = Role::Cli;
    else if (manager)
        cl.role = Role::Manager;
    else if (upgrade)
        cl.role = Role::Upgrade;
    else if (web)
        cl.role = Role::Web;
    else if (stop)
        cl.role = Role::Stop;
    else
        cl.role = Role::Desktop;
    p.run = std::move(cl);
    return p;
}

}  // namespace pelunox::main
