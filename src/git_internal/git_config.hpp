#pragma once
// A repository's configuration as git reads it for a command run in it:
// the system file (GIT_CONFIG_SYSTEM, else /etc/gitconfig; none under
// GIT_CONFIG_NOSYSTEM), the user's (GIT_CONFIG_GLOBAL, else
// $XDG_CONFIG_HOME/git/config, or ~/.config/git/config, then ~/.gitconfig),
// the repository's own, and the worktree's (config.worktree, where
// extensions.worktreeConfig is on), then GIT_CONFIG_COUNT's pairs; each
// file's include.path and includeIf.<condition>.path (gitdir:, gitdir/i:,
// onbranch:) read where they stand. A later value of a key wins.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::git_internal {

// Values by "section.key" (both lower case; a subsection keeps its case:
// "remote.origin.url"), the last one read winning.
using ConfigValues = std::map<std::string, std::string>;

// The files in git's order, for the git folder (a worktree's own) and the
// common folder holding the repository's config.
std::vector<std::filesystem::path> config_files(const std::filesystem::path& git_dir,
                                                const std::filesystem::path& common_dir, bool worktree_config);

// Everything git reads for a command in the repository of that git folder.
ConfigValues read_repository_config(const std::filesystem::path& git_dir, const std::filesystem::path& common_dir);

// The text of one file read as git reads a config file, without includes
// (what the repository's own config says of its format).
ConfigValues parse_config_text(std::string_view text);

// git's wildmatch of a path against a pattern as includeIf uses it: "*"
// and "?" within one folder name, "**" across folders, classes "[...]".
bool config_path_matches(std::string_view pattern, std::string_view path, bool ignore_case);

// A line of one of git's own files (config, HEAD, a ref, a .git file)
// without its line end and the spaces and tabs around it.
std::string trimmed(std::string text);

}  // namespace pelunox::git_internal
