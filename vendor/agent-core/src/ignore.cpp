#include "agent-core/src/ignore.hpp"

#include <algorithm>

#include "agent-core/src/beneath.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::agent_core {
namespace {

// The bytes as text, every invalid UTF-8 sequence replaced by U+FFFD.
std::string ignore_file_text(std::string_view bytes)
{
    if (utf8_well_formed(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        Utf8Char c = utf8_decode(bytes, at);
        if (c.valid)
            out.append(bytes.substr(at, c.size));
        else
            utf8_append(out, U'\uFFFD');
        at += c.size;
    }
    return out;
}

// The bracket expression at pattern[at] (a "["), matched against one byte:
// nothing when there is none there, else whether it matches and where the
// pattern goes on after it.
struct Bracket {
    bool present = false;
    bool matches = false;
    size_t end = 0;  // just past the closing "]"
};

Bracket bracket_at(std::string_view pattern, size_t at, unsigned char byte)
{
    size_t close = pattern.find(']', at + 1);
    if (close == std::string_view::npos || close == at + 1)
        return {};
    std::string_view set = pattern.substr(at + 1, close - at - 1);
    bool negated = set.front() == '!' || set.front() == '^';
    if (negated)
        set.remove_prefix(1);
    bool found = false;
    for (size_t i = 0; i < set.size();) {
        auto lo = static_cast<unsigned char>(set[i]);
        if (i + 2 < set.size() && set[i + 1] == '-') {
            auto hi = static_cast<unsigned char>(set[i + 2]);
            found = found || (byte >= lo && byte <= hi);
            i += 3;
        } else {
            found = found || byte == lo;
            i += 1;
        }
    }
    return {true, found != negated, close + 1};
}

bool has_glob_bytes(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

bool pattern_matches(const IgnorePattern& p, std::string_view path, bool is_folder)
{
    if (!is_folder && p.dir_only) {
        if (path == p.pattern || (path.starts_with(p.pattern) && path.size() > p.pattern.size() &&
                                  path[p.pattern.size()] == '/'))
            return true;
        if (p.anchored)
            return false;
        size_t start = 0;
        while (start <= path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string_view::npos)
                end = path.size();
            if (path.substr(start, end - start) == p.pattern)
                return true;
            start = end + 1;
        }
        return false;
    }
    if (p.anchored) {
        if (IgnoreFilter::glob_match(p.pattern, path))
            return true;
        return !has_glob_bytes(p.pattern) && path.size() > p.pattern.size() && path.starts_with(p.pattern) &&
               path[p.pattern.size()] == '/';
    }
    size_t slash = path.rfind('/');
    return IgnoreFilter::glob_match(p.pattern, slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Component-wise byte order of "/"-separated paths.
bool path_less(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    for (;;) {
        if (i >= a.size() || j >= b.size())
            return i >= a.size() && j < b.size();
        size_t ea = a.find('/', i), eb = b.find('/', j);
        if (ea == std::string::npos)
            ea = a.size();
        if (eb == std::string::npos)
            eb = b.size();
        int cmp = std::string_view(a).substr(i, ea - i).compare(std::string_view(b).substr(j, eb - j));
        if (cmp != 0)
            return cmp < 0;
        i = ea + 1;
        j = eb + 1;
    }
}

}  // namespace

void IgnoreFilter::extend_from_bytes_with_prefix(std::vector<IgnorePattern>& patterns, std::string_view bytes,
                                                 std::string_view prefix)
{
    std::string text = ignore_file_text(bytes);
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        line = unicode_trim(line);
        if (line.empty() || line.front() == '#')
            continue;
        IgnorePattern p;
        if (line.front() == '!') {
            p.negated = true;
            line.remove_prefix(1);
            if (line.empty())
                continue;
        }
        if (line.size() >= 2 && line[0] == '\\' && (line[1] == '#' || line[1] == '!'))
            line.remove_prefix(1);
        if (line.ends_with('/')) {
            p.dir_only = true;
            while (line.ends_with('/'))
                line.remove_suffix(1);
            if (line.empty())
                continue;
        }
        bool rooted = false;
        if (line.starts_with('/')) {
            rooted = true;
            while (line.starts_with('/'))
                line.remove_prefix(1);
            if (line.empty())
                continue;
        }
        p.pattern = prefix.empty() ? std::string(line) : std::string(prefix) + "/" + std::string(line);
        p.anchored = rooted || p.pattern.find('/') != std::string::npos;
        patterns.push_back(std::move(p));
    }
}

bool IgnoreFilter::is_ignored_by_patterns(const std::vector<IgnorePattern>& patterns, std::string_view path,
                                          bool is_folder)
{
    bool ignored = false;
    for (const IgnorePattern& p : patterns)
        if (pattern_matches(p, path, is_folder))
            ignored = !p.negated;
    return ignored;
}

bool IgnoreFilter::glob_match(std::string_view g, std::string_view t)
{
    size_t i = 0, j = 0;
    size_t star_i = std::string_view::npos, star_j = 0;
    while (j < t.size()) {
        if (i < g.size()) {
            if (g[i] == '[') {
                Bracket b = bracket_at(g, i, static_cast<unsigned char>(t[j]));
                if (b.present && b.matches) {
                    i = b.end;
                    ++j;
                    continue;
                }
            }
            if (g[i] == '?' || g[i] == t[j]) {
                ++i;
                ++j;
                continue;
            }
            if (g[i] == '*') {
                while (i < g.size() && g[i] == '*')
                    ++i;
                if (i == g.size())
                    return true;
                star_i = i;
                star_j = j;
                continue;
            }
        }
        if (star_i == std::string_view::npos)
            return false;
        j = ++star_j;
        i = star_i;
    }
    while (i < g.size() && g[i] == '*')
        ++i;
    return i == g.size();
}

IgnoreFilter IgnoreFilter::load(const std::filesystem::path& workdir, const std::filesystem::path& git_dir)
{
    std::vector<IgnorePattern> patterns;
    if (auto git = beneath::open_root(git_dir)) {
        if (auto sub = beneath::open_subdir(git->get(), "info", false))
            if (auto bytes = beneath::read_file_at(sub->get(), "exclude"))
                extend_from_bytes_with_prefix(patterns, *bytes, "");
    }
    auto root = beneath::open_root(workdir);
    if (!root)
        return IgnoreFilter(std::move(patterns));
    std::vector<std::string> found;
    // Only the rules of "info/exclude" prune this walk: a folder that a
    // ".gitignore" excludes is still searched for ignore files. A
    // ".gitignore" that is a link is not read (git refuses those too).
    // Passing over unreadable entries, the walk itself never fails.
    (void)beneath::walk(root->get(), beneath::OnUnreadable::PassOver, beneath::Stat::TypeOnly,
                        [&](const beneath::WalkEntry& e) -> Result<beneath::Visit> {
                            if (!S_ISDIR(e.st.st_mode)) {
                                if (e.name == ".gitignore" && S_ISREG(e.st.st_mode))
                                    found.push_back(e.rel);
                                return beneath::Visit::Skip;
                            }
                            if (e.name == ".git" || is_ignored_by_patterns(patterns, e.rel, true))
                                return beneath::Visit::Skip;
                            return beneath::Visit::Enter;
                        });
    std::sort(found.begin(), found.end(), path_less);
    for (const std::string& rel : found) {
        size_t slash = rel.rfind('/');
        std::string prefix = slash == std::string::npos ? std::string() : rel.substr(0, slash);
        auto parent = beneath::open_parent(root->get(), rel, false);
        if (!parent || !*parent)
            continue;
        if (auto bytes = beneath::read_file_at((*parent)->get(), ".gitignore"))
            extend_from_bytes_with_prefix(patterns, *bytes, prefix);
    }
    return IgnoreFilter(std::move(patterns));
}

}  // namespace pelunox::agent_core
