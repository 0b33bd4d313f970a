#pragma once
// git for the review and diff commands of both interfaces, started with an
// argument list (no shell) in the run's working directory. Its exit status
// is checked, so a folder outside a repository is reported as such and
// never as "no changes"; changes are taken against HEAD, so staged changes
// count (against the empty tree on a branch without commits).

#include <optional>
#include <string>
#include <vector>

namespace pelunox::cli::screen {

struct GitRun {
    bool started = false;
    int status = -1;
    std::string out;
    std::string err;
};

GitRun run_git(const std::string& cwd, const std::vector<std::string>& args);

// What a review sends to the model, or the message to show instead.
struct ReviewInput {
    std::string status;  // `git status --short`, trimmed
    std::string diff;    // the diff with its stat, untrimmed
    std::optional<std::string> message;
};
ReviewInput review_input(const std::string& cwd);

// The diff command's text: the first 400 lines of the diff, or why there is
// none.
std::string diff_text(const std::string& cwd);

}  // namespace pelunox::cli::screen
