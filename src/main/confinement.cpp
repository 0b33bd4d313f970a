#include "main/confinement.hpp"

#include <string>
#include <vector>

#include <fmt/ranges.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include <re2/re2.h>

#include "bridge_config/config.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/test_hooks.hpp"
#include "guard/guard.hpp"
#include "main/automation_port.hpp"
#include "platform/confine.hpp"
#include "protect/protect.hpp"
#include "stores/files.hpp"

namespace pelunox::main {

namespace fs = std::filesystem;

std::vector<fs::path> build_caches(const fs::path& home)
{
    std::vector<fs::path> out;
    for (const char* c : {".cache", ".npm", ".cargo", ".rustup", ".local/share/pnpm", ".pnpm-store", ".yarn",
                          ".bun", ".deno", ".m2", ".gradle", ".nuget/packages", ".pub-cache", ".ccache", "go",
                          ".local/share/virtualenvs", ".pyenv", ".nvm"})
        out.push_back(home / c);
    return out;
}

std::optional<fs::path> literal_path_of(std::string_view pattern)
{
    std::string_view p = pattern;
    if (!p.empty() && p.front() == '^')
        p.remove_prefix(1);
    if (!p.empty() && p.back() == '$')
        p.remove_suffix(1);
    std::string out;
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\' && i + 1 < p.size() && std::string_view("./-_ ").find(p[i + 1]) != std::string_view::npos) {
            out += p[++i];
            continue;
        }
        if (std::string_view("\\[](){}*+?|^$").find(c) != std::string_view::npos)
            return std::nullopt;
        // A lone "." of an expression matches any character; in a path it
        // is most often meant as itself.
        out += c;
    }
    if (out.empty() || out.front() != '/')
        return std::nullopt;
    return fs::path(out);
}

// Whether a command rule of the guard's may refuse the program `name` for
// some arguments and let it run with others. A rule that matches the name
// alone refuses it whatever follows; one anchored at the start of the line
// with a literal beginning that the line "<name> ..." cannot start with
// never matches it; any other may.
bool arguments_matter(const guard::Guard& g, const std::string& name)
{
    const std::string line = name + " ";
    for (const auto* rules : {&g.deny(), &g.confirm()})
        for (const auto& r : *rules) {
            if (re2::RE2::PartialMatch(name, *r))
                continue;
            const std::string& p = r->pattern();
            std::string literal;
            for (size_t i = 1; p.starts_with('^') && i < p.size(); ++i) {
                const char c = p[i];
                const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ' ';
                const bool optional = i + 1 < p.size() && (p[i + 1] == '?' || p[i + 1] == '*' || p[i + 1] == '{');
                if (!plain || optional)
                    break;
                literal += c;
            }
            const size_t n = std::min(literal.size(), line.size());
            if (literal.empty() || literal.compare(0, n, line, 0, n) == 0)
                return true;
        }
    return false;
}

void confine_model_processes(const std::filesystem::path& data_dir, std::uint16_t port, guard::LiveGuard guard)
{
    platform::confine::Policy policy;
    policy.hidden.push_back(data_dir);
    if (auto key = protect::key_file_path()) {
        policy.hidden.push_back(key->parent_path());
        // The key's folder (the API credential's too) is the user's alone.
        (void)stores::tighten_private_tree(key->parent_path());
    }
    // The skills' folders (one per company) stay reachable: the model runs
    // their commands and writes new skills there.
    policy.kept = [ai = data_dir / "config" / "ai"] {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(ai, ec)) {
            auto name = e.path().filename().string();
            std::error_code kind;
            if ((name == "skills" || name.starts_with("skills-")) && e.is_directory(kind))
                out.push_back(e.path());
        }
        return out;
    };
    // Every port the manager listens on: its own, the local relay's (one
    // set later is closed when the relay starts, see close_ports), and the
    // block its services take theirs from.
    policy.ports.push_back(port);
    policy.ports.push_back(bridge_config::BridgeConfig::load(data_dir).local_port);
    policy.port_range = platform::service_ports();
    // The desktop window's automation, when it is on, drives the page that
    // holds the interface's key: the model may not reach it.
    if (auto automation = desktop_automation_port())
        policy.ports.push_back(*automation);
    // The desktop: the runtime folder (the session bus, the user's service
    // manager, a Wayland display) and the X display's sockets.
    if (auto run = paths::runtime_dir())
        policy.covered.push_back(*run);
    policy.covered.emplace_back(fmt::format("/run/user/{}", ::getuid()));
    policy.covered.emplace_back("/tmp/.X11-unix");
    policy.covered.emplace_back("/tmp/.ICE-unix");
    if (auto home = paths::home_folder())
        policy.writable = build_caches(*home);
    if (guard) {
        policy.secret_files = [guard] {
            std::vector<fs::path> out;
            if (auto g = guard.load())
                for (const auto& rule : g->deny_paths())
                    if (auto p = literal_path_of(rule->pattern()))
                        out.push_back(*p);
            return out;
        };
        platform::confine::set_exec_judge(
            [guard](const std::vector<std::string>& argv, const std::string& judged) -> std::optional<std::string> {
                auto g = guard.load();
                if (!g)
                    return std::nullopt;
                return g->judge_program(argv, judged);
            },
            // A change of the rules makes a new guard.
            [guard] { return std::shared_ptr<const void>(guard.load()); },
            [guard](const std::string& name) {
                auto g = guard.load();
                return g && arguments_matter(*g, name);
            });
    }
    // For the tests of a set-up whose test children never answer.
    if (const char* stall = test_hook("PELUNOX_TEST_CONFINE_STALL"); stall && std::string_view(stall) == "1")
        platform::confine::detail::stall_probe_for_tests(true);
    // For the tests of a system that refuses this user a namespace of its own.
    if (const char* no_ns = test_hook("PELUNOX_TEST_CONFINE_NO_USERNS"); no_ns && std::string_view(no_ns) == "1")
        platform::confine::detail::refuse_user_namespaces_for_tests(true);
    // And for those of a kernel without Landlock.
    if (const char* no_ll = test_hook("PELUNOX_TEST_CONFINE_NO_LANDLOCK"); no_ll && std::string_view(no_ll) == "1")
        platform::confine::detail::refuse_landlock_for_tests(true);
    // Built off the start: the first confined spawn waits for it.
    platform::confine::configure_later(policy, [](const platform::confine::Status& s) {
        if (s.active)
            log::linef("confine",
                       "the model's processes are confined (Landlock ABI {}): {} folders hidden, ports {} and {} to {} "
                       "closed",
                       s.landlock_abi, s.hidden.size(), fmt::join(s.ports, ", "), s.port_range.first,
                       s.port_range.last);
        else
            log::linef("confine", "the model's processes are not confined: {}", s.reason);
    });
}

}  // namespace pelunox::main
