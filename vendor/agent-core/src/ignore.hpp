#pragma once
// IgnoreFilter: which paths of a working folder git's ignore files exclude,
// by git's rules. The rules come from the user's own ignore file
// (core.excludesFile, else git's default one), the git folder's
// "info/exclude" and every ".gitignore" of the working folder, in that order
// of rising precedence, each ".gitignore" bound to its own folder; the last
// rule that matches a path decides, and a path inside an excluded folder
// stays excluded. The same filter serves snapshots, file
// lists and the in-app status, so they agree on what is ignored.
//
// A pattern with a "/" before its end is matched against the path below its
// file's folder, any other against the last component; "*", "?" and "[...]"
// never match "/", "**" between slashes matches any number of folders, a
// backslash quotes the next character, a trailing "/" names folders only and
// a leading "!" re-includes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::agent_core {

struct IgnorePattern {
    std::string pattern;   // glob text, relative to `base`
    bool negated = false;  // the rule began with "!": a match un-ignores
    bool dir_only = false;  // the rule ended with "/": it names folders
    bool anchored = false;  // matched against the path below `base`, not the last component
    std::string base;      // the folder of its ignore file ("" for the top and "info/exclude")
    friend bool operator==(const IgnorePattern&, const IgnorePattern&) = default;
};

class IgnoreFilter {
public:
    IgnoreFilter() = default;
    explicit IgnoreFilter(std::vector<IgnorePattern> patterns) : patterns_(std::move(patterns)) {}

    // The user's ignore file as git finds it: `configured` (core.excludesFile
    // as the config gives it, "~" and "~user" at its start expanded, a
    // relative one taken below `workdir`, where git runs), else
    // $XDG_CONFIG_HOME/git/ignore, else ~/.config/git/ignore; none when
    // neither can be named (no home).
    static std::optional<std::filesystem::path> user_file(const std::optional<std::string>& configured,
                                                          const std::filesystem::path& workdir);
    // The rules of `user_file` (a missing or unreadable one adds none), then
    // "info/exclude" of `common_dir` (the repository's own git folder, which
    // a linked worktree shares), then every ".gitignore" below `workdir` in
    // ascending path order, each bound to its folder. Unreadable files and
    // folders are passed over; never fails.
    static IgnoreFilter load(const std::filesystem::path& workdir, const std::filesystem::path& common_dir,
                             const std::optional<std::filesystem::path>& user_file = std::nullopt);
    // The user's file and "info/exclude" alone: a walk that reads each
    // folder's ".gitignore" itself (add_folder_rules) as it enters the
    // folder, before deciding anything in it, starts from this.
    static IgnoreFilter load_exclude(const std::filesystem::path& common_dir,
                                     const std::optional<std::filesystem::path>& user_file = std::nullopt);
    // Appends the rules of the ".gitignore" in the open folder `dir` (one
    // that is a regular file; anything else, or one that cannot be read,
    // adds nothing), bound to `prefix` as in extend_from_bytes_with_prefix.
    void add_folder_rules(int dir, std::string_view prefix);

    // Appends the rules of one ignore file, bound to `prefix` ("" for the
    // working folder and for "info/exclude", else "a/b").
    static void extend_from_bytes_with_prefix(std::vector<IgnorePattern>& patterns, std::string_view bytes,
                                              std::string_view prefix);
    // Whether `path` ("/"-separated, relative) is ignored by the rules: the
    // path itself, or any folder above it.
    static bool is_ignored_by_patterns(const std::vector<IgnorePattern>& patterns, std::string_view path,
                                       bool is_folder);
    // The same for the path alone, its folders taken as not ignored (a walk
    // that never enters an ignored folder asks this).
    static bool is_ignored_here(const std::vector<IgnorePattern>& patterns, std::string_view path, bool is_folder);
    // What the last rule that matches the path alone says: true for a rule
    // that matches it, false for one that re-includes it ("!"), none when no
    // rule matches.
    static std::optional<bool> last_match(const std::vector<IgnorePattern>& patterns, std::string_view path,
                                          bool is_folder);
    // git's wildcard match of the whole subject with "/" as the separator:
    // "*", "?" and "[...]" stop at "/", "**" crosses it, "\" quotes.
    static bool glob_match(std::string_view pattern, std::string_view subject);

    bool is_ignored(std::string_view path, bool is_folder) const
    {
        return is_ignored_by_patterns(patterns_, path, is_folder);
    }
    bool is_ignored_here(std::string_view path, bool is_folder) const
    {
        return is_ignored_here(patterns_, path, is_folder);
    }
    const std::vector<IgnorePattern>& patterns() const { return patterns_; }

private:
    std::vector<IgnorePattern> patterns_;
};

}  // namespace pelunox::agent_core
