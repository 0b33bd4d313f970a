/*
 * Flattens git's configuration into one table of "section.key" values in which a later setting
 * replaces an earlier one. read_repository_config first learns from the shared config file whether
 * a worktree's file counts, then sends each file in turn through Reader. Reader takes the settings
 * line by line from each_value and follows an include at the point where it stands. All of them
 * write into the same table, so the order of reading decides which value wins, and the
 * environment's settings are applied last. Conditional includes are decided by the glob matcher,
 * which config_path_matches also offers to callers.
 */
#include "git_internal/git_config.hpp"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>

#include "agent-core/src/repo.hpp"
#include "core/text/ascii.hpp"

namespace pelunox::git_internal {

namespace fs = std::filesystem;

namespace {

// How deep includes may nest, as git stops a loop of them.
constexpr int kIncludeDepth = 10;

// `out` is replaced only when the file opens; after a false return it still holds what it held
// before.
bool read_whole(const fs::path& file, std::string& out)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// An unset variable and an empty one both come back as "", so callers cannot tell them apart.
std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool truthy(std::string_view value)
{
    const std::string v = ascii_lower(value);
    return v == "true" || v == "yes" || v == "on" || v == "1" || v.empty();
}

// Each "section.key" and value of the text, in order.
void each_value(std::string_view text, const std::function<void(const std::string&, const std::string&)>& visit)
{
    std::string section;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        std::string t = trimmed(line);
        if (t.empty() || t[0] == '#' || t[0] == ';')
            continue;
        if (t[0] == '[') {
            const size_t close = t.find(']');
            if (close == std::string::npos)
                continue;
            std::string inner = t.substr(1, close - 1);
            const size_t quote = inner.find('"');
            if (quote == std::string::npos) {
                // [section.sub] is the old form of [section "sub"], lower-cased.
                section = ascii_lower(trimmed(inner));
            } else {
                // The quoted part keeps its case: [Remote "Origin"] gives the section
                // "remote.Origin". That matters for includeIf, whose condition is a subsection
                // holding a path.
                std::string sub = inner.substr(quote + 1);
                if (!sub.empty() && sub.back() == '"')
                    sub.pop_back();
                std::string unescaped;
                // A backslash gives way to the character after it, so a\\b becomes a\b; one at the
                // very end has nothing to escape and stays.
                for (size_t i = 0; i < sub.size(); ++i)
                    unescaped += sub[i] == '\\' && i + 1 < sub.size() ? sub[++i] : sub[i];
                section = ascii_lower(trimmed(inner.substr(0, quote))) + "." + unescaped;
            }
            // A setting may follow its header on the same line, as in "[core] bare = true", so the
            // rest of the line goes on to be read as one.
            t = trimmed(t.substr(close + 1));
            if (t.empty())
                continue;
        }
        const size_t eq = t.find('=');
        std::string key = ascii_lower(trimmed(eq == std::string::npos ? t : t.substr(0, eq)));
        std::string value = eq == std::string::npos ? "true" : trimmed(t.substr(eq + 1));
        if (const size_t comment = value.find_first_of("#;");
            comment != std::string::npos && value.find('"') == std::string::npos)
            value = trimmed(value.substr(0, comment));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        visit(section + "." + key, value);
    }
}

// Only a leading "~/" is expanded: with HOME as "/home/u", "~/x" becomes "/home/u/x". Without HOME
// the text stays as it is.
std::string home_path(const std::string& text)
{
    if (text.starts_with("~/")) {
        const std::string home = env("HOME");
        return home.empty() ? text : home + text.substr(1);
    }
    return text;
}

// On true, `p` has moved past the closing bracket and `matched` holds the verdict. On false
// neither has been touched, so the caller can still treat the bracket as a plain character.
bool match_class(std::string_view& p, char c, bool icase, bool& matched)
{
    // p starts just after '['.
    bool negate = false;
    size_t i = 0;
    if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
        negate = true;
        ++i;
    }
    bool hit = false;
    const char lc = icase ? static_cast<char>(ascii_lower(std::string(1, c))[0]) : c;
    // A "]" in first place is a member and not the end, so "[]a]" matches "]" or "a".
    for (bool first = true; i < p.size() && (first || p[i] != ']'); first = false) {
        char lo = p[i];
        char hi = lo;
        // "a-f" is taken as a range in one step of three characters; a "-" right before the
        // closing bracket is a plain member, so "[a-]" matches "a" or "-".
        if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
            hi = p[i + 2];
            i += 3;
        } else {
            ++i;
        }
        if (icase) {
            lo = static_cast<char>(ascii_lower(std::string(1, lo))[0]);
            hi = static_cast<char>(ascii_lower(std::string(1, hi))[0]);
        }
        hit = hit || (lc >= lo && lc <= hi);
    }
    if (i >= p.size())
        return false;  // no closing bracket: not a class
    p.remove_prefix(i + 1);
    matched = hit != negate;
    return true;
}

// Matches the whole of `s`, not a part of it. Each star tries the rest of the pattern by recursion
// at every position it may reach, while other characters are consumed in step by the loop.
bool wildmatch(std::string_view p, std::string_view s, bool icase)
{
    while (!p.empty()) {
        if (p.starts_with("**")) {
            std::string_view rest = p.substr(2);
            if (rest.starts_with("/")) {
                // "**/": no folder or any number of them.
                rest.remove_prefix(1);
                if (wildmatch(rest, s, icase))
                    return true;
                for (size_t i = 0; i < s.size(); ++i)
                    if (s[i] == '/' && wildmatch(rest, s.substr(i + 1), icase))
                        return true;
                return false;
            }
            for (size_t i = 0; i <= s.size(); ++i)
                if (wildmatch(rest, s.substr(i), icase))
                    return true;
            return false;
        }
        const char c = p[0];
        if (c == '*') {
            std::string_view rest = p.substr(1);
            for (size_t i = 0;; ++i) {
                if (wildmatch(rest, s.substr(i), icase))
                    return true;
                // A single star may stop before a slash but not pass it, so "a*c" matches "abc"
                // and not "a/c".
                if (i >= s.size() || s[i] == '/')
                    return false;
            }
        }
        if (s.empty())
            return false;
        if (c == '?') {
            if (s[0] == '/')
                return false;
        } else if (c == '[') {
            std::string_view after = p.substr(1);
            bool matched = false;
            if (s[0] != '/' && match_class(after, s[0], icase, matched)) {
                if (!matched)
                    return false;
                // The class has already been skipped as a whole, so the loop restarts without the
                // shared one-character step at its end.
                p = after;
                s.remove_prefix(1);
                continue;
            }
            if (s[0] != '[')
                return false;
        } else {
            char a = c, b = s[0];
            if (c == '\\' && p.size() > 1) {
                a = p[1];
                // Drops the backslash here; the step at the end of the loop then drops the escaped
                // character, so "\*" matches just a star.
                p.remove_prefix(1);
            }
            if (icase) {
                a = static_cast<char>(ascii_lower(std::string(1, a))[0]);
                b = static_cast<char>(ascii_lower(std::string(1, b))[0]);
            }
            if (a != b)
                return false;
        }
        p.remove_prefix(1);
        s.remove_prefix(1);
    }
    return s.empty();
}

// Reads files into the table it refers to, which must outlive it; `git_dir` serves only to decide
// conditions.
struct Reader {
    fs::path git_dir;
    ConfigValues& out;

    // The branch name after the 16 characters of the prefix: "ref: refs/heads/main" gives "main".
    // A detached HEAD holds an id instead and gives "", with which no onbranch condition holds.
    std::string branch() const
    {
        std::string head;
        if (!read_whole(git_dir / "HEAD", head))
            return {};
        head = trimmed(head);
        return head.starts_with("ref: refs/heads/") ? head.substr(16) : std::string();
    }

    // Whether includeIf's condition holds, for the file holding it.
    bool holds(const std::string& condition, const fs::path& from) const
    {
        const bool icase = condition.starts_with("gitdir/i:");
        if (icase || condition.starts_with("gitdir:")) {
            std::string pattern = condition.substr(icase ? 9 : 7);
            pattern = home_path(pattern);
            if (pattern.starts_with("./"))
                pattern = (from.parent_path() / pattern.substr(2)).string();
            else if (!pattern.starts_with("/"))
                pattern = "**/" + pattern;
            if (pattern.ends_with("/"))
                pattern += "**";
            std::error_code ec;
            const fs::path real = fs::weakly_canonical(git_dir, ec);
            // Both the given path and the one with links resolved are tried, so a pattern may name
            // either. If resolving fails, the given path is used for both.
            for (const fs::path& dir : {git_dir, ec ? git_dir : real})
                if (config_path_matches(pattern, dir.lexically_normal().string(), icase))
                    return true;
            return false;
        }
        if (condition.starts_with("onbranch:")) {
            std::string pattern = condition.substr(9);
            if (pattern.ends_with("/"))
                pattern += "**";
            const std::string name = branch();
            return !name.empty() && config_path_matches(pattern, name, false);
        }
        return false;
    }

    // A file that cannot be read is passed over silently. The first file has depth 0, so includes
    // down to depth 10 are read, and a file that includes itself ends there.
    void file(const fs::path& path, int depth)
    {
        std::string text;
        if (depth > kIncludeDepth || !read_whole(path, text))
            return;
        each_value(text, [&](const std::string& key, const std::string& value) {
            // Stored before any include is followed. An included file is read right here, so it
            // overrides the lines above the include and is overridden by those below.
            out[key] = value;
            std::string condition;
            if (key == "include.path") {
            } else if (key.starts_with("includeif.") && key.ends_with(".path") && key.size() > 15) {
                // Cuts the 10 characters of "includeif." and the 5 of ".path":
                // "includeif.onbranch:dev.path" leaves "onbranch:dev".
                condition = key.substr(10, key.size() - 15);
                if (!holds(condition, path))
                    return;
            } else {
                return;
            }
            fs::path included(home_path(value));
            // A relative path counts from the folder of the file naming it, not from the process's
            // working folder.
            if (included.is_relative())
                included = path.parent_path() / included;
            file(included, depth + 1);
        });
    }
};

}  // namespace

ConfigValues parse_config_text(std::string_view text)
{
    ConfigValues out;
    each_value(text, [&](const std::string& key, const std::string& value) { out[key] = value; });
    return out;
}

bool config_path_matches(std::string_view pattern, std::string_view path, bool ignore_case)
{
    return wildmatch(pattern, path, ignore_case);
}

// Keeps the order git_config_files gives, which callers depend on because the last file read wins.
std::vector<fs::path> config_files(const fs::path& git_dir, const fs::path& common_dir, bool worktree_config)
{
    std::vector<fs::path> out;
    for (const agent_core::ConfigFile& file : agent_core::git_config_files(git_dir, common_dir, worktree_config))
        out.push_back(file.path);
    return out;
}

ConfigValues read_repository_config(const fs::path& git_dir, const fs::path& common_dir)
{
    ConfigValues out;
    Reader reader{git_dir, out};
    // The repository's own file says whether a worktree's file is read.
    std::string own;
    // Only this file's own text is parsed for the switch; its includes are not followed at this
    // point.
    const bool worktree_config = read_whole(common_dir / "config", own) &&
                                 [&] {
                                     auto values = parse_config_text(own);
                                     auto it = values.find("extensions.worktreeconfig");
                                     return it != values.end() && truthy(it->second);
                                 }();
    for (const fs::path& file : config_files(git_dir, common_dir, worktree_config))
        reader.file(file, 0);
    // Settings given through the environment come last, as git reads them.
    const std::string count_text = env("GIT_CONFIG_COUNT");
    if (!count_text.empty()) {
        char* end = nullptr;
        const long count = std::strtol(count_text.c_str(), &end, 10);
        // A count with other text after the number, such as "2x", yields no settings, nor does a
        // negative one. The limit of 1000 bounds the loop whatever the count says.
        for (long i = 0; end && *end == '\0' && i < count && i < 1000; ++i) {
            const std::string key = env(("GIT_CONFIG_KEY_" + std::to_string(i)).c_str());
            // The first and last dots enclose the subsection: "Remote.Origin.URL" becomes
            // "remote.Origin.url", the same form each_value produces, so it replaces the file's
            // value. An unset key has no dot and is skipped.
            const size_t dot = key.find('.'), last = key.rfind('.');
            if (dot == std::string::npos)
                continue;
            // Section and key lower case, a subsection as it is written.
            std::string name = dot == last ? ascii_lower(key)
                                           : ascii_lower(key.substr(0, dot)) + key.substr(dot, last - dot) +
                                                 ascii_lower(key.substr(last));
            out[name] = env(("GIT_CONFIG_VALUE_" + std::to_string(i)).c_str());
        }
    }
    return out;
}

// Removing a trailing "\r" lets files with Windows line endings read the same; at the front only
// spaces and tabs are removed.
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    return text.substr(start);
}

}  // namespace pelunox::git_internal
