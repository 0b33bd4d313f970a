#include "git_internal/helper_run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "platform/model_helpers.hpp"
#include "platform/process.hpp"

namespace pelunox::git_internal {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kHelper = "pelunox-git";

bool runnable(const stdfs::path& path)
{
    std::error_code ec;
    return stdfs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// The helper command: the one PELUNOX_GIT_HELPER names, else beside the
// executable or in its library folder (an installed copy).
std::optional<stdfs::path> find_helper()
{
    if (const char* set = std::getenv("PELUNOX_GIT_HELPER"); set && *set)
        return runnable(set) ? std::optional<stdfs::path>(set) : std::nullopt;
    std::error_code ec;
    const stdfs::path self = stdfs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::nullopt;
    const stdfs::path here = self.parent_path();
    for (const stdfs::path& candidate : {here / kHelper, here.parent_path() / "lib" / "pelunox" / kHelper})
        if (runnable(candidate))
            return candidate;
    return std::nullopt;
}

// Looked up once: the executable and its folder stay where they are.
const std::optional<stdfs::path>& helper_command()
{
    static const std::optional<stdfs::path> found = find_helper();
    return found;
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

Result<std::string> run_in_helper(const Json& request, const HelperRun& run)
{
    const auto& helper = helper_command();
    if (!helper)
        return fail(fmt::format("the git helper command {} was not found beside the executable", kHelper));
    platform::SpawnOptions o;
    o.program = helper->string();
    o.cwd = run.cwd ? *run.cwd : stdfs::path("/");
    o.stdin_mode = platform::Stdio::Pipe;
    o.confined = true;
    o.model_session = run.session;
    for (const auto& name : platform::model_env_removed())
        o.env_remove.push_back(name);
    platform::CaptureOptions c;
    // Where the confinement cannot keep the manager's folders from the
    // helper, the programs a repository names (filters, hooks) are refused
    // in it as the manager refuses them.
    if (auto why = platform::unconfined_refusal()) {
        Json told = request;
        told["unconfined"] = *why;
        c.stdin_data = told.dump();
    } else {
        c.stdin_data = request.dump();
    }
    c.timeout = run.timeout;
    // An answer is kept whole, as the engine gives it.
    c.keep_head = size_t{1} << 30;
    c.cancelled = run.cancelled;
    c.trees = run.trees;
    auto r = platform::run_captured(o, c);
    if (!r)
        return fail(r.error().message());
    if (r->timed_out)
        return fail(fmt::format("the git helper did not finish within {} seconds",
                                std::chrono::duration_cast<std::chrono::seconds>(run.timeout).count()));
    if (!r->status)
        return fail("the git helper was stopped");
    if (r->status->code != 0) {
        std::string why = trimmed(r->err.text());
        return fail(
            fmt::format("the git helper failed (exit status {}){}", r->status->code, why.empty() ? "" : ": " + why));
    }
    return r->out.text();
}

std::optional<stdfs::path> own_folder(const stdfs::path& target)
{
    platform::UniqueFd held(::open(target.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held)
        return std::nullopt;
    std::error_code ec;
    const stdfs::path real = stdfs::read_symlink("/proc/self/fd/" + std::to_string(held.get()), ec);
    if (ec)
        return std::nullopt;
    const stdfs::path parent = stdfs::weakly_canonical(target.parent_path(), ec);
    if (ec || real != parent / target.filename())
        return std::nullopt;
    return real;
}

}  // namespace pelunox::git_internal
