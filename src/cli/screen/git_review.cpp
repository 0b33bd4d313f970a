/*
 * Runs git as a child process and turns its output into review material or display text.
 * review_input and diff_text each run a cheap git command first, so that a failing repository is
 * told apart from an empty result, and then take the same diff against the base that diff_base
 * picks. Each git call goes through run_git, whose result keeps a failed launch apart from a
 * non-zero exit.
 */
#include "cli/screen/git_review.hpp"

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "platform/process.hpp"

namespace pelunox::cli::screen {

namespace {

constexpr const char* kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

std::string git_failure(const std::string& cwd, const GitRun& run)
{
    // No process ran in this case, so there is no stderr text to quote.
    if (!run.started)
        return "not a git repository (or git missing) at " + cwd;
    std::string why(unicode_trim(run.err));
    return "not a git repository (or git failed) at " + cwd + (why.empty() ? "" : ":\n" + why);
}

// HEAD, or the empty tree when the branch has no commit yet.
std::string diff_base(const std::string& cwd)
{
    // With -q, a HEAD that names no commit gives a non-zero exit and no error text, so the status
    // alone decides.
    GitRun head = run_git(cwd, {"rev-parse", "--verify", "-q", "HEAD"});
    return head.started && head.status == 0 ? "HEAD" : kEmptyTree;
}

}  // namespace

GitRun run_git(const std::string& cwd, const std::vector<std::string>& args)
{
    platform::SpawnOptions opts;
    opts.program = "git";
    // -C has to come before the subcommand: {"status", "--short"} runs as git -C cwd status
    // --short.
    opts.args = {"-C", cwd};
    opts.args.insert(opts.args.end(), args.begin(), args.end());
    // A credential prompt would wait on the terminal, so git is told to fail instead.
    opts.env_set.emplace_back("GIT_TERMINAL_PROMPT", "0");
    opts.env_set.emplace_back("GIT_PAGER", "cat");
    platform::CaptureOptions cap;
    cap.timeout = std::chrono::seconds(60);
    GitRun out;
    auto ran = platform::run_captured(opts, cap);
    if (!ran)
        return out;
    out.started = true;
    // A child without an exit code gets -1, which callers testing for 0 treat as failure.
    out.status = ran->status ? ran->status->code : -1;
    out.out = utf8_lossy(ran->out.text());
    out.err = utf8_lossy(ran->err.text());
    return out;
}

ReviewInput review_input(const std::string& cwd)
{
    ReviewInput in;
    GitRun status = run_git(cwd, {"status", "--short"});
    if (!status.started || status.status != 0) {
        in.message = git_failure(cwd, status);
        return in;
    }
    in.status = std::string(unicode_trim(status.out));
    if (in.status.empty()) {
        in.message = "no uncommitted changes to review";
        return in;
    }
    GitRun diff = run_git(cwd, {"diff", diff_base(cwd), "--stat", "-p"});
    if (!diff.started || diff.status != 0) {
        in.message = git_failure(cwd, diff);
        return in;
    }
    in.diff = std::move(diff.out);
    // Untracked files appear in the status but not in git diff, so a non-empty status can come
    // with a blank diff.
    if (unicode_blank(in.diff))
        in.message = "changed files (no textual diff):\n" + in.status;
    return in;
}

std::string diff_text(const std::string& cwd)
{
    GitRun probe = run_git(cwd, {"rev-parse", "--git-dir"});
    if (!probe.started || probe.status != 0)
        return git_failure(cwd, probe);
    GitRun diff = run_git(cwd, {"diff", diff_base(cwd), "--stat", "-p"});
    if (!diff.started || diff.status != 0)
        return git_failure(cwd, diff);
    std::string out;
    size_t lines = 0, at = 0;
    const std::string& d = diff.out;
    // Joins lines without a final newline: "a\nb\n" gives "a\nb", because at then equals d.size()
    // and the loop ends.
    while (at < d.size() && lines < 400) {
        size_t end = d.find('\n', at);
        if (end == std::string::npos)
            end = d.size();
        if (lines > 0)
            out += '\n';
        out.append(d, at, end - at);
        ++lines;
        at = end + 1;
    }
    if (lines == 0)
        return "No changes (working tree is clean).";
    return out;
}

}  // namespace pelunox::cli::screen
