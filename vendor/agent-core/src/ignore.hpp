#pragma once
// IgnoreFilter: which paths of a working folder git's ignore files exclude,
// in the engine's own dialect of the format. The rules come from the git
// folder's "info/exclude" and every ".gitignore" of the working folder; the
// last rule that matches a path decides. The same filter serves snapshots,
// file lists and the in-app status, so they agree on what is ignored.
//
// The dialect, where it parts from git: "*" and "?" also match "/", there is
// no "**" and no backslash escape (but for a leading "\#" or "\!"), a rule
// naming folders ("build/") also matches a file of that name, and every rule
// of a nested ".gitignore" is bound to that file's folder.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::agent_core {

struct IgnorePattern {
    std::string pattern;   // glob text with its file's folder prefix joined in front
    bool negated = false;  // the rule began with "!": a match un-ignores
    bool dir_only = false;  // the rule ended with "/": it names folders
    bool anchored = false;  // matched against the whole path, not the last component
    friend bool operator==(const IgnorePattern&, const IgnorePattern&) = default;
};

class IgnoreFilter {
public:
    IgnoreFilter() = default;
    explicit IgnoreFilter(std::vector<IgnorePattern> patterns) : patterns_(std::move(patterns)) {}

    // "info/exclude" of `git_dir`, then every ".gitignore" below `workdir`
    // in ascending path order, each bound to its folder. Unreadable files
    // and folders are passed over; never fails.
    static IgnoreFilter load(const std::filesystem::path& workdir, const std::filesystem::path& git_dir);

    // Appends the rules of one ignore file, bound to `prefix` ("" for the
    // working folder and for "info/exclude", else "a/b").
    static void extend_from_bytes_with_prefix(std::vector<IgnorePattern>& patterns, std::string_view bytes,
                                              std::string_view prefix);
    // Whether `path` ("/"-separated, relative) is ignored by the rules.
    static bool is_ignored_by_patterns(const std::vector<IgnorePattern>& patterns, std::string_view path,
                                       bool is_folder);
    // Byte-wise wildcard match of the whole subject ("*", "?", "[...]").
    static bool glob_match(std::string_view pattern, std::string_view subject);

    bool is_ignored(std::string_view path, bool is_folder) const
    {
        return is_ignored_by_patterns(patterns_, path, is_folder);
    }
    const std::vector<IgnorePattern>& patterns() const { return patterns_; }

private:
    std::vector<IgnorePattern> patterns_;
};

}  // namespace pelunox::agent_core
