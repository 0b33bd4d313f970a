// The git tool's network operations (push, pull, fetch, clone): git's own
// command line run through the shell tool, so the guard's command checks,
// secret handling and output condensing apply. Names given by the model are
// never read as options: a value that begins with "-" is refused and the
// positional arguments follow "--".

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "http/model_fetch.hpp"
#include "tools/exec.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace {

constexpr uint64_t kNetworkSeconds = 120;

struct Positional {
    std::string_view what;  // "remote", "branch", "url", "destination"
    std::string value;      // trimmed; empty when absent
};

// The refusal of a value that git would read as an option, or that no
// command line can carry.
std::optional<std::string> option_like(const std::vector<Positional>& parts)
{
    for (const auto& p : parts) {
        if (!p.value.empty() && p.value.front() == '-')
            return fmt::format("Error: git {} must not begin with \"-\": {}", p.what, p.value);
        if (p.value.find('\0') != std::string::npos)
            return fmt::format("Error: git {} must not hold a NUL byte", p.what);
    }
    return std::nullopt;
}

// " -- 'a' 'b'" for the present parts; empty when none is present.
std::string positional_tail(const std::vector<Positional>& parts)
{
    std::string out;
    for (const auto& p : parts)
        if (!p.value.empty())
            out += " " + exec::shell_escape(p.value);
    return out.empty() ? out : " --" + out;
}

std::string trim_copy(std::string_view text) { return std::string(unicode_trim(text)); }

}  // namespace

std::string Tools::git_remote_bash(const std::string& args, const std::optional<std::filesystem::path>& folder) const
{
    std::string trimmed = trim_copy(args);
    if (trimmed.empty())
        return "Error: git args empty";
    std::string command = "git " + trimmed;
    if (folder) {
        const std::string dir = folder->string();
        if (dir.find('\0') != std::string::npos)
            return "Error: the folder's path holds a NUL byte";
        command = fmt::format("git -C {} {}", exec::shell_escape(dir), trimmed);
    }
    return run_bash_sync(command, kNetworkSeconds);
}

std::string Tools::git_pull(const std::string& path, const std::string& remote, const std::string& branch) const
{
    std::vector<Positional> parts{{"remote", trim_copy(remote)}, {"branch", trim_copy(branch)}};
    if (auto refused = option_like(parts))
        return *refused;
    auto [folder, failed] = git_target_dir(path);
    if (failed)
        return "Error: " + *failed;
    return git_remote_bash("pull" + positional_tail(parts), folder);
}

std::string Tools::git_push(const std::string& path, const std::string& remote, const std::string& branch,
                            bool set_upstream) const
{
    std::vector<Positional> parts{{"remote", trim_copy(remote)}, {"branch", trim_copy(branch)}};
    if (auto refused = option_like(parts))
        return *refused;
    auto [folder, failed] = git_target_dir(path);
    if (failed)
        return "Error: " + *failed;
    return git_remote_bash(std::string("push") + (set_upstream ? " -u" : "") + positional_tail(parts), folder);
}

std::string Tools::git_fetch(const std::string& path, const std::string& remote) const
{
    std::vector<Positional> parts{{"remote", trim_copy(remote)}};
    if (auto refused = option_like(parts))
        return *refused;
    auto [folder, failed] = git_target_dir(path);
    if (failed)
        return "Error: " + *failed;
    return git_remote_bash("fetch" + positional_tail(parts), folder);
}

std::string Tools::git_clone(const std::string& url, const std::string& path) const
{
    std::vector<Positional> parts{{"url", trim_copy(url)}, {"destination", trim_copy(path)}};
    if (parts[0].value.empty())
        return "Error: git clone requires a url";
    if (auto refused = option_like(parts))
        return *refused;
    // The model names the remote: it is reached as the model's fetches are.
    if (auto refused = http::model_refusal_blocking(parts[0].value))
        return "Error: refused to clone " + parts[0].value + ": " + *refused;
    return git_remote_bash("clone" + positional_tail(parts), ctx.working_dir);
}

}  // namespace pelunox::tools
