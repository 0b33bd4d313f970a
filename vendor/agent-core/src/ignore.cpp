#include "agent-core/src/ignore.hpp"

#include <pwd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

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

bool in_class(std::string_view name, unsigned char c)
{
    if (name == "alnum")
        return std::isalnum(c);
    if (name == "alpha")
        return std::isalpha(c);
    if (name == "blank")
        return c == ' ' || c == '\t';
    if (name == "cntrl")
        return std::iscntrl(c);
    if (name == "digit")
        return std::isdigit(c);
    if (name == "graph")
        return std::isgraph(c);
    if (name == "lower")
        return std::islower(c);
    if (name == "print")
        return std::isprint(c);
    if (name == "punct")
        return std::ispunct(c);
    if (name == "space")
        return std::isspace(c);
    if (name == "upper")
        return std::isupper(c);
    if (name == "xdigit")
        return std::isxdigit(c);
    return false;
}

// The bracket expression opening at p[at] (a "["), matched against one
// byte: whether it matches, and the index of its closing "]"; nothing when
// the bracket is never closed.
struct Bracket {
    bool matches = false;
    size_t close = 0;
};

std::optional<Bracket> bracket_at(std::string_view p, size_t at, unsigned char c)
{
    size_t j = at + 1;
    bool negated = j < p.size() && (p[j] == '!' || p[j] == '^');
    if (negated)
        ++j;
    bool found = false;
    bool first = true;
    while (j < p.size()) {
        auto lo = static_cast<unsigned char>(p[j]);
        if (lo == ']' && !first)
            return Bracket{found != negated, j};
        first = false;
        if (lo == '[' && j + 1 < p.size() && p[j + 1] == ':') {
            size_t end = p.find(":]", j + 2);
            if (end != std::string_view::npos) {
                found = found || in_class(p.substr(j + 2, end - j - 2), c);
                j = end + 2;
                continue;
            }
        }
        if (lo == '\\' && j + 1 < p.size())
            lo = static_cast<unsigned char>(p[++j]);
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
            size_t h = j + 2;
            if (p[h] == '\\' && h + 1 < p.size())
                ++h;
            auto hi = static_cast<unsigned char>(p[h]);
            found = found || (c >= lo && c <= hi);
            j = h + 1;
            continue;
        }
        found = found || c == lo;
        ++j;
    }
    return std::nullopt;
}

enum class Wild { NoMatch, Match, AbortAll, AbortToDoubleStar };

// The results a star's search has already worked out, by pattern and text
// position: a match from there depends on nothing else. Without them a rule
// of many "**" segments costs a power of the path's length on a path it does
// not match (a few hundred bytes of rule took seconds).
class WildMemo {
public:
    WildMemo(size_t pattern, size_t text) : cells_(2 * (pattern + 2) * (text + 2)), width_(text + 2) {}
    // 0 when not worked out yet, else the result plus one: of the pattern
    // from `pi` on, or (`star`) of the star run ending at `pi` taking the
    // text from `ti` on. The table is made when a star first searches,
    // which most matches never do.
    signed char& at(size_t pi, size_t ti, bool star = false)
    {
        size_t cell = (star ? cells_ / 2 : 0) + pi * width_ + ti;
        if (cells_ > kTableCells)
            return large_[cell];
        if (table_.empty())
            table_.assign(cells_, 0);
        return table_[cell];
    }

private:
    static constexpr size_t kTableCells = size_t{1} << 23;
    size_t cells_;
    size_t width_;
    std::vector<signed char> table_;
    std::unordered_map<size_t, signed char> large_;  // a rule and a path too long for the table
};

Wild wild(std::string_view p, size_t pi, std::string_view t, size_t ti, WildMemo& memo);
Wild remembered(std::string_view p, size_t pi, std::string_view t, size_t ti, WildMemo& memo);

// The star run ending at `pi` (a "**" segment when `doubled`) against the
// text from `ti` on: the rest of the pattern from each place the star may
// stop, the first that decides. Every place it passes gets the same
// answer, so each is worked out once: a rule of many stars costs the
// pattern's length times the text's, not that times the text's again.
Wild star_from(std::string_view p, size_t pi, bool doubled, std::string_view t, size_t ti, WildMemo& memo)
{
    const size_t from = ti;
    // The character the rest of the pattern must start with, when it is a
    // plain one: the star stops only before it.
    const bool plain_next = pi + 1 < p.size() && p[pi + 1] != '*' && p[pi + 1] != '?' && p[pi + 1] != '[' &&
                            p[pi + 1] != '\\';
    Wild result;
    for (;; ++ti) {
        if (signed char known = memo.at(pi, ti, true); known != 0) {
            result = static_cast<Wild>(known - 1);
            break;
        }
        Wild r = plain_next && ti < t.size() && t[ti] != p[pi + 1] ? Wild::NoMatch : remembered(p, pi + 1, t, ti, memo);
        if (r != Wild::NoMatch && (!doubled || r != Wild::AbortToDoubleStar)) {
            result = r;
            break;
        }
        if (ti >= t.size()) {
            result = Wild::AbortAll;
            break;
        }
        if (!doubled && t[ti] == '/') {
            result = Wild::AbortToDoubleStar;
            break;
        }
    }
    for (size_t i = from; i <= ti; ++i)
        memo.at(pi, i, true) = static_cast<signed char>(static_cast<int>(result) + 1);
    return result;
}

Wild remembered(std::string_view p, size_t pi, std::string_view t, size_t ti, WildMemo& memo)
{
    signed char& slot = memo.at(pi, ti);
    if (slot == 0)
        slot = static_cast<signed char>(static_cast<int>(wild(p, pi, t, ti, memo)) + 1);
    return static_cast<Wild>(slot - 1);
}

// git's wildcard match with "/" as the separator. The two abort results end
// the search early: once a "*" ran out of text nothing later can match, and
// once a single "*" met a "/" only an earlier "**" can help.
Wild wild(std::string_view p, size_t pi, std::string_view t, size_t ti, WildMemo& memo)
{
    for (; pi < p.size(); ++pi, ++ti) {
        auto pc = static_cast<unsigned char>(p[pi]);
        if (ti >= t.size() && pc != '*')
            return Wild::AbortAll;
        auto tc = ti < t.size() ? static_cast<unsigned char>(t[ti]) : 0;
        switch (pc) {
        case '\\':
            if (pi + 1 < p.size())
                pc = static_cast<unsigned char>(p[++pi]);
            if (tc != pc)
                return Wild::NoMatch;
            break;
        case '?':
            if (tc == '/')
                return Wild::NoMatch;
            break;
        case '[': {
            if (tc == '/')
                return Wild::NoMatch;
            auto b = bracket_at(p, pi, tc);
            if (!b)
                return Wild::AbortAll;  // never closed: the pattern matches nothing
            if (!b->matches)
                return Wild::NoMatch;
            pi = b->close;
            break;
        }
        case '*': {
            size_t first_star = pi;
            while (pi + 1 < p.size() && p[pi + 1] == '*')
                ++pi;
            bool doubled = false;
            if (pi > first_star) {
                bool at_start = first_star == 0 || p[first_star - 1] == '/';
                bool at_end = pi + 1 == p.size() || p[pi + 1] == '/';
                doubled = at_start && at_end;
                // "**/" also matches no folder at all.
                if (doubled && pi + 1 < p.size() && remembered(p, pi + 2, t, ti, memo) == Wild::Match)
                    return Wild::Match;
            }
            if (pi + 1 == p.size()) {
                if (!doubled && t.substr(ti).find('/') != std::string_view::npos)
                    return Wild::AbortToDoubleStar;
                return Wild::Match;
            }
            return star_from(p, pi, doubled, t, ti, memo);
        }
        default:
            if (tc != pc)
                return Wild::NoMatch;
        }
    }
    return ti >= t.size() ? Wild::Match : Wild::NoMatch;
}

bool pattern_matches(const IgnorePattern& p, std::string_view path, bool is_folder)
{
    if (p.dir_only && !is_folder)
        return false;
    if (!p.base.empty()) {
        if (path.size() <= p.base.size() || !path.starts_with(p.base) || path[p.base.size()] != '/')
            return false;
        path.remove_prefix(p.base.size() + 1);
    }
    if (p.anchored)
        return IgnoreFilter::glob_match(p.pattern, path);
    size_t slash = path.rfind('/');
    return IgnoreFilter::glob_match(p.pattern, slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Trailing blanks go unless a backslash quotes the last one; a trailing
// carriage return (a file with CRLF line ends) goes too.
std::string_view without_trailing_blanks(std::string_view line)
{
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        size_t slashes = 0;
        while (slashes + 1 < line.size() && line[line.size() - 2 - slashes] == '\\')
            ++slashes;
        if (slashes % 2 == 1)
            break;  // quoted: it stays, with its backslash
        line.remove_suffix(1);
    }
    return line;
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
        line = without_trailing_blanks(line);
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
        p.pattern = std::string(line);
        p.anchored = rooted || p.pattern.find('/') != std::string::npos;
        p.base = std::string(prefix);
        patterns.push_back(std::move(p));
    }
}

std::optional<bool> IgnoreFilter::last_match(const std::vector<IgnorePattern>& patterns, std::string_view path,
                                             bool is_folder)
{
    for (auto p = patterns.rbegin(); p != patterns.rend(); ++p)
        if (pattern_matches(*p, path, is_folder))
            return !p->negated;
    return std::nullopt;
}

bool IgnoreFilter::is_ignored_here(const std::vector<IgnorePattern>& patterns, std::string_view path, bool is_folder)
{
    for (auto p = patterns.rbegin(); p != patterns.rend(); ++p)
        if (pattern_matches(*p, path, is_folder))
            return !p->negated;
    return false;
}

bool IgnoreFilter::is_ignored_by_patterns(const std::vector<IgnorePattern>& patterns, std::string_view path,
                                          bool is_folder)
{
    if (patterns.empty())
        return false;
    for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
        if (slash > 0 && is_ignored_here(patterns, path.substr(0, slash), true))
            return true;
    return is_ignored_here(patterns, path, is_folder);
}

bool IgnoreFilter::glob_match(std::string_view g, std::string_view t)
{
    // The usual rules ("name", "*.ext") without the general matcher: a
    // plain name is compared as it is, and a single leading "*" before
    // plain text matches any text without "/" that ends with it.
    auto special = [](char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; };
    bool plain_tail = true;
    for (size_t i = 1; i < g.size() && plain_tail; ++i)
        plain_tail = !special(g[i]);
    if (plain_tail && (g.empty() || !special(g.front())))
        return g == t;
    if (plain_tail && g.size() > 1 && g.front() == '*') {
        std::string_view tail = g.substr(1);
        return t.ends_with(tail) && t.substr(0, t.size() - tail.size()).find('/') == std::string_view::npos;
    }
    WildMemo memo(g.size(), t.size());
    return wild(g, 0, t, 0, memo) == Wild::Match;
}

std::optional<std::filesystem::path> IgnoreFilter::user_file(const std::optional<std::string>& configured,
                                                             const std::filesystem::path& workdir)
{
    auto env = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v && *v ? std::optional<std::string>(v) : std::nullopt;
    };
    if (configured && !configured->empty()) {
        std::string path = *configured;
        if (path.front() == '~') {
            const size_t slash = std::min(path.find('/'), path.size());
            const std::string user = path.substr(1, slash - 1);
            std::optional<std::string> home;
            if (user.empty()) {
                home = env("HOME");
            } else {
                struct passwd entry {};
                struct passwd* found = nullptr;
                std::vector<char> buffer(16384);
                if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
                    found->pw_dir)
                    home = found->pw_dir;
            }
            if (!home)
                return std::nullopt;  // git cannot name it either: no file
            path = *home + path.substr(slash);
        }
        const std::filesystem::path named(path);
        return named.is_absolute() ? named : workdir / named;
    }
    if (auto xdg = env("XDG_CONFIG_HOME"))
        return std::filesystem::path(*xdg) / "git" / "ignore";
    if (auto home = env("HOME"))
        return std::filesystem::path(*home) / ".config" / "git" / "ignore";
    return std::nullopt;
}

IgnoreFilter IgnoreFilter::load_exclude(const std::filesystem::path& common_dir,
                                        const std::optional<std::filesystem::path>& user_file)
{
    std::vector<IgnorePattern> patterns;
    if (user_file) {
        // Outside the working folder, wherever the user keeps it: read as
        // the file it names (through a link too, as git reads it).
        std::ifstream in(*user_file, std::ios::binary);
        std::error_code ec;
        if (in && std::filesystem::is_regular_file(*user_file, ec)) {
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            extend_from_bytes_with_prefix(patterns, bytes, "");
        }
    }
    if (auto git = beneath::open_root(common_dir)) {
        if (auto sub = beneath::open_subdir(git->get(), "info", false))
            if (auto bytes = beneath::read_file_at(sub->get(), "exclude"))
                extend_from_bytes_with_prefix(patterns, *bytes, "");
    }
    return IgnoreFilter(std::move(patterns));
}

void IgnoreFilter::add_folder_rules(int dir, std::string_view prefix)
{
    auto st = beneath::stat_at(dir, ".gitignore");
    if (st && S_ISREG(st->st_mode))
        if (auto bytes = beneath::read_file_at(dir, ".gitignore"))
            extend_from_bytes_with_prefix(patterns_, *bytes, prefix);
}

IgnoreFilter IgnoreFilter::load(const std::filesystem::path& workdir, const std::filesystem::path& common_dir,
                                const std::optional<std::filesystem::path>& user_file)
{
    IgnoreFilter filter = load_exclude(common_dir, user_file);
    auto root = beneath::open_root(workdir);
    if (!root)
        return filter;
    // As git does: a folder's ".gitignore" is read before anything in the
    // folder is decided, and a folder the rules exclude is not entered, so
    // the ignore files inside it are never read. Nor are those of a nested
    // repository, nor one that is a link (git refuses those too). Passing
    // over unreadable entries, the walk itself never fails.
    (void)beneath::walk(
        root->get(), beneath::OnUnreadable::PassOver, beneath::Stat::TypeOnly,
        [&](const beneath::WalkEntry& e) -> Result<beneath::Visit> {
            if (!S_ISDIR(e.st.st_mode) || e.name == ".git" || filter.is_ignored_here(e.rel, true))
                return beneath::Visit::Skip;
            std::string dot_git = std::string(e.name) + "/.git";
            if (beneath::stat_at(e.dir, dot_git))
                return beneath::Visit::Skip;  // a repository of its own
            return beneath::Visit::Enter;
        },
        [&](int dir, const std::string& rel) { filter.add_folder_rules(dir, rel); });
    return filter;
}

}  // namespace pelunox::agent_core
