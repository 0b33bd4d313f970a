/*
 * Walks folders for glob, text search and size totals, and carries out the stat, mkdir, delete,
 * append, copy and move calls of Tools. The walks go from one open folder descriptor to the next
 * and ask the PassOver callbacks about a folder before they enter it. The Tools methods resolve
 * the path, pass it through a read or write gate, and then have it judged as an open descriptor or
 * a held place. pass_over joins the two halves by turning the manager's folders and the guard's
 * secrets into the callbacks that the walks consult. Successful answers go through hide_secrets
 * before they are returned.
 */
#include "tools/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "guard/guard.hpp"
#include "platform/process.hpp"
#include "tools/codec.hpp"
#include "tools/held.hpp"
#include "tools/manager_folders.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace fs {

namespace sfs = std::filesystem;

namespace {

using platform::UniqueFd;

// `name` in the folder `dir`, without following a link there.
UniqueFd open_in(int dir, const std::string& name, int flags)
{
    // RESOLVE_BENEATH has the kernel refuse a name that would lead out of `dir`, and O_NOFOLLOW
    // refuses a link as the last part.
    return UniqueFd(held::open_at(dir, name, flags | O_NOFOLLOW, RESOLVE_BENEATH));
}

// What a link in `dir` leads to, opened (no magic link on the way).
UniqueFd open_link(int dir, const std::string& name, int flags) { return UniqueFd(held::open_at(dir, name, flags)); }

// Without a `place` callback nothing is passed over.
bool passed(const PassOver& over, int fd) { return over.place && over.place(fd); }

}  // namespace

// Lists a folder without "." and "..", in whatever order the system gives. nullopt means that the
// folder could not be opened for reading, while an empty folder gives an empty list.
std::optional<std::vector<Entry>> list_held(int dir)
{
    // The walks hold folders as O_PATH descriptors, which cannot be read from, so "." is opened
    // again for reading. `dir` itself stays open and remains the caller's.
    int readable = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0)
        return std::nullopt;
    DIR* d = ::fdopendir(readable);
    // fdopendir takes over the descriptor only when it succeeds. After a failure it must be closed
    // here, while on success closedir closes it.
    if (!d) {
        ::close(readable);
        return std::nullopt;
    }
    std::vector<Entry> out;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        Entry entry{std::string(name)};
        unsigned char type = e->d_type;
        // Some filesystems do not report a type in the listing, so the entry is asked itself,
        // without following a link. Whatever is neither a folder nor a link counts as a plain
        // file.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        entry.folder = type == DT_DIR;
        entry.link = type == DT_LNK;
        out.push_back(std::move(entry));
    }
    ::closedir(d);
    return out;
}

static void glob_rec(int dir, const std::string& root, const std::string& rel, std::string_view pattern,
                     std::vector<std::string>& results, int depth, const PassOver& over)
{
    // Both bounds are tested once for each folder, before it is listed. The second one holds as
    // soon as `results` has kGlobMatchCap paths.
    if (depth > kGlobMaxDepth || results.size() > kGlobMatchCap - 1)
        return;
    auto entries = list_held(dir);
    if (!entries)
        return;
    for (const auto& entry : *entries) {
        const std::string& name = entry.name;
        if (name.starts_with("."))
            continue;
        std::string child = rel.empty() ? name : rel + "/" + name;
        if (entry.folder) {
            // The descriptor that is judged is also the one that is walked, so swapping the name
            // for another folder in between changes nothing.
            UniqueFd sub = open_in(dir, name, O_PATH | O_DIRECTORY);
            if (!sub || passed(over, sub.get()))
                continue;
            glob_rec(sub.get(), root, child, pattern, results, depth + 1, over);
        } else if (glob_match(pattern, child)) {
            // A link is listed, not entered, unless it leads into the
            // manager's own places.
            if (entry.link) {
                // A link that cannot be opened, such as one whose target is gone, leads nowhere to
                // be judged and is still listed.
                UniqueFd to = open_link(dir, name, O_PATH);
                if (to && passed(over, to.get()))
                    continue;
            }
            results.push_back((sfs::path(root) / child).string());
        }
    }
}

// Starts the walk at `folder` while paths are still counted from `root`: with root /w and folder
// /w/src, the first `rel` is "src". When both are the same the relative path is ".", which becomes
// an empty prefix so that names do not begin with "./".
void glob_walk(const sfs::path& root, const sfs::path& folder, std::string_view pattern,
               std::vector<std::string>& results, int depth, const PassOver& over)
{
    UniqueFd dir(held::open_at(AT_FDCWD, folder, O_PATH | O_DIRECTORY));
    if (!dir || passed(over, dir.get()))
        return;
    sfs::path rel = folder.lexically_relative(root);
    std::string r = rel.empty() || rel == "." ? std::string() : rel.generic_string();
    glob_rec(dir.get(), root.string(), r, pattern, results, depth, over);
}

namespace {

// Reads a regular file of at most kSearchMaxFileBytes; false when it is
// larger, unreadable or not UTF-8.
bool read_small_text(int fd, std::string& out)
{
    auto text = held::read_all(fd, kSearchMaxFileBytes);
    if (!text)
        return false;
    out = std::move(*text);
    return utf8_valid(out);
}

// Names that a search leaves out, whether they belong to folders or files. Only entries met during
// the walk are tested, so a search started in a folder called "build" does look inside it.
bool skipped_name(std::string_view name)
{
    return name.starts_with(".") || name == "dist" || name == "Pods" || name == "build" || name == "target" ||
           name == "vendor" || name == "node_modules";
}

// What one search carries through all its folders. `hits` and `budget` are references to the
// caller's variables, so every level counts against the same totals, and `query`, `expression` and
// `over` must outlive the walk. A null `expression` means a plain text search.
struct SearchState {
    std::string_view query;
    const re2::RE2* expression;
    size_t limit;
    std::vector<SearchHit>& hits;
    size_t& budget;
    std::set<std::pair<dev_t, ino_t>> seen_dirs;
    const PassOver& over;
};

// Appends the hits of one file's text; false when the limit was reached.
bool scan_text(SearchState& s, const std::string& shown, std::string_view text)
{
    uint64_t line_no = 1;
    size_t counted_to = 0;  // newlines before this offset are in line_no
    // Counts only the newlines since the last call, so numbering a whole file costs one pass over
    // it. Offsets must therefore never go backwards from one call to the next.
    auto line_at = [&](size_t start) {
        line_no += static_cast<uint64_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted_to),
                                                    text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
        counted_to = start;
    };
    auto emit = [&](size_t ls, size_t le) {
        line_at(ls);
        s.hits.push_back(SearchHit{shown, line_no, std::string(text.substr(ls, le - ls))});
        return s.hits.size() < s.limit;
    };
    auto bounds = [&](size_t pos, size_t& ls, size_t& le, size_t& next) {
        size_t prev = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
        ls = prev == std::string_view::npos ? 0 : prev + 1;
        size_t nl = text.find('\n', pos);
        le = nl == std::string_view::npos ? text.size() : nl;
        next = nl == std::string_view::npos ? text.size() : nl + 1;
        if (nl != std::string_view::npos && le > ls && text[le - 1] == '\r')
            --le;
    };
    if (!s.expression) {
        // Hits are single lines, so a query that contains a newline cannot match. Returning true
        // lets the walk go on.
        if (s.query.find('\n') != std::string_view::npos)
            return true;
        size_t from = 0;
        while (from < text.size()) {
            const void* found = ::memmem(text.data() + from, text.size() - from, s.query.data(), s.query.size());
            if (!found)
                return true;
            size_t pos = static_cast<size_t>(static_cast<const char*>(found) - text.data());
            size_t ls, le, next;
            bounds(pos, ls, le, next);
            if (pos + s.query.size() > le) {
                // The match reaches into the line's ending; try further on.
                from = pos + 1;
                // With the query "\r" and the text "foo\r\nbar", the match at 3 ends at 4, beyond
                // `le` 3. `from` becomes 4, past the end of the line, so the scan moves on to
                // `next`, which is 5.
                if (from > le) {
                    from = next;
                }
                continue;
            }
            if (!emit(ls, le))
                return false;
            // Going on from the next line gives each line at most one hit, however often the query
            // occurs in it.
            from = next;
        }
        return true;
    }
    size_t ls = 0;
    while (ls < text.size()) {
        size_t nl = text.find('\n', ls);
        size_t le = nl == std::string_view::npos ? text.size() : nl;
        size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
        // The pattern sees one line at a time, without its ending, so `^` and `$` stand for the
        // ends of the line and "foo$" also matches in a file with "\r\n" endings.
        size_t shown_end = (nl != std::string_view::npos && le > ls && text[le - 1] == '\r') ? le - 1 : le;
        if (re2::RE2::PartialMatch(re2::StringPiece(text.data() + ls, shown_end - ls), *s.expression)) {
            if (!emit(ls, shown_end))
                return false;
        }
        ls = next;
    }
    return true;
}

// Searches `dir` and everything below it. False means that the limit or the file budget is used up
// and ends the whole walk through every level. True means to go on, also when this folder was
// skipped or could not be listed.
bool search_rec(SearchState& s, int dir, const std::string& rel_prefix)
{
    if (s.hits.size() >= s.limit || s.budget == 0)
        return false;
    struct stat dst{};
    if (::fstat(dir, &dst) == 0) {
        // A link back to a folder already walked would loop for ever.
        if (!s.seen_dirs.insert({dst.st_dev, dst.st_ino}).second)
            return true;
    }
    auto listed = list_held(dir);
    if (!listed)
        return true;
    std::vector<Entry> entries = std::move(*listed);
    // Hits stop at a limit, so a fixed order of names decides which ones are kept, rather than the
    // order in which the system lists them.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::string text;
    for (const auto& entry : entries) {
        if (s.hits.size() >= s.limit || s.budget == 0)
            return false;
        const std::string& name = entry.name;
        if (skipped_name(name))
            continue;
        std::string rel = rel_prefix.empty() ? name : rel_prefix + "/" + name;
        // A link is followed, to a folder or a file, and judged by what it
        // leads to; anything else is opened in this folder, unfollowed.
        UniqueFd fd = entry.link ? open_link(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY)
                                 : open_in(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (!fd)
            continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            continue;
        // Links and folders are judged by where the open descriptor lies. A plain file is checked
        // by its device and inode instead, with the numbers fstat has just given.
        if (entry.link || S_ISDIR(st.st_mode) ? passed(s.over, fd.get())
                                              : s.over.identity && s.over.identity(st.st_dev, st.st_ino))
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (!search_rec(s, fd.get(), rel))
                return false;
            continue;
        }
        // Spent on every file that gets this far, also on those that turn out to be too large or
        // not UTF-8, so the budget bounds the reads tried and not just the files searched.
        --s.budget;
        if (!read_small_text(fd.get(), text))
            continue;
        // The whole text is judged before any line of it is scanned, so a file that is passed over
        // adds no hits and cannot show by a match what it holds.
        if (s.over.text && s.over.text(text))
            continue;
        if (!scan_text(s, rel, text))
            return false;
    }
    return true;
}

}  // namespace

// Appends to `hits` and takes from `budget`, both owned by the caller. Paths in the hits are
// relative to `root`, even when the walk starts in a folder below it.
void search_walk(const sfs::path& folder, const sfs::path& root, std::string_view query, const re2::RE2* expression,
                 size_t limit, std::vector<SearchHit>& hits, size_t& budget, const PassOver& over)
{
    SearchState s{query, expression, limit, hits, budget, {}, over};
    sfs::path rel = folder.lexically_relative(root);
    std::string prefix = rel.empty() || rel == "." ? std::string() : rel.string();
    UniqueFd dir(held::open_at(AT_FDCWD, folder, O_PATH | O_DIRECTORY));
    if (!dir || passed(over, dir.get()))
        return;
    search_rec(s, dir.get(), prefix);
}

// Adds up what lies below `dir`. `entries` runs through all levels and is compared with the limit
// before each entry, so the walk stops in the middle of a folder once the limit is reached.
static void measure_rec(int dir, uint64_t limit, MeasureResult& r, uint64_t& entries, const PassOver& over)
{
    if (entries >= limit)
        return;
    auto listed = list_held(dir);
    if (!listed)
        return;
    for (const auto& entry : *listed) {
        if (entries >= limit)
            return;
        if (entry.folder) {
            UniqueFd sub = open_in(dir, entry.name, O_PATH | O_DIRECTORY);
            if (!sub || passed(over, sub.get()))
                continue;
            ++entries;
            ++r.dirs;
            measure_rec(sub.get(), limit, r, entries, over);
            continue;
        }
        if (entry.link) {
            // Counted, not followed; unless it leads into the manager's own.
            UniqueFd to = open_link(dir, entry.name, O_PATH);
            // A link adds to `entries` but not to `files`, `dirs` or `bytes`. One that cannot be
            // opened is counted as well, as it leads into none of the places passed over.
            if (!to || !passed(over, to.get()))
                ++entries;
            continue;
        }
        ++entries;
        ++r.files;
        struct stat st {};
        // Adds the file's length, not the disk space it takes up. A file that cannot be asked
        // stays in the count and adds no bytes.
        if (::fstatat(dir, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            r.bytes += static_cast<uint64_t>(st.st_size);
    }
}

// Totals for everything below `path`, without counting `path` itself. If it cannot be opened or is
// passed over, the counts stay at zero.
MeasureResult measure_walk(const sfs::path& path, uint64_t limit, const PassOver& over)
{
    MeasureResult r;
    uint64_t entries = 0;
    UniqueFd dir(held::open_at(AT_FDCWD, path, O_PATH | O_DIRECTORY));
    if (dir && !passed(over, dir.get()))
        measure_rec(dir.get(), limit, r, entries, over);
    // Reaching the limit is what counts as partial, also when the last entry counted was the last
    // one there.
    r.partial = entries >= limit;
    return r;
}

// The part after the last dot, with ASCII letters in lower case: "A.TAR.GZ" gives "gz". A name
// without a dot, one whose only dot comes first like ".profile", and one that ends in a dot all
// give an empty string.
std::string path_ext(const sfs::path& path)
{
    std::string name = path.filename().string();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    std::string ext = name.substr(dot + 1);
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (codec::lossy_utf8(ext) != ext)
        return {};
    return ext;
}

}  // namespace fs

namespace {

// For answers only: bytes that are not UTF-8 are replaced, so the result may no longer name the
// file. Calls to the system use the path itself.
std::string shown(const std::filesystem::path& p) { return codec::lossy_utf8(p.string()); }

// The first `n` characters of a text, without a mark.
std::string_view first_chars(std::string_view s, size_t n)
{
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut never
        // falls inside one. For "héllo" and `n` 2 the result is "hé", which is three bytes.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            continue;
        if (chars == n)
            return s.substr(0, i);
        ++chars;
    }
    return s;
}

std::string os_error(const std::error_code& ec) { return "Error: " + ec.message(); }

// A file that holds a secret hidden from the model stays where it is: a
// copy under another name would hand it, in the clear, to whatever the
// model runs next.
std::optional<std::string> secret_refusal(const Tools& tools, const std::filesystem::path& path, int fd,
                                          bool source_changes)
{
    // Without a guard or without secrets there is nothing to find, and the file is not read at
    // all.
    if (!tools.guard || tools.guard->secrets().empty())
        return std::nullopt;
    std::optional<std::string> rule;
    if (fd >= 0) {
        // Read from the descriptor that will be copied, in pieces, each with
        // the end of the one before: no secret is longer than the guard
        // keeps, so none falls between two pieces.
        constexpr size_t piece = size_t(1) << 20;
        std::string window;
        std::vector<char> buffer(piece);
        for (off_t at = 0; !rule;) {
            // pread leaves the descriptor's own offset where it was, so the copy made from it
            // afterwards is not shifted by this scan.
            const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            at += got;
            window.append(buffer.data(), static_cast<size_t>(got));
            rule = tools.secret_in_text(window);
            // Trimmed only after the scan. The tail that stays lets a secret begun in one piece be
            // found whole with the next, and keeps the window to at most kMaxSecretBytes plus one
            // piece.
            if (window.size() > guard::kMaxSecretBytes)
                window.erase(0, window.size() - guard::kMaxSecretBytes);
        }
    } else {
        rule = tools.secret_in_file(path);
    }
    if (!rule)
        return std::nullopt;
    // A move takes the source away and is refused as a write to it, while a copy is refused as a
    // read.
    return guard::refusal(source_changes ? guard::Act::write(path) : guard::Act::read(path),
                          fmt::format("it holds a secret the guard hides from the model (rule \"{}\")", *rule));
}

}  // namespace

// What the walks pass over: the manager's own places, and with `texts` the
// files that hold a secret hidden from the model.
static fs::PassOver pass_over(const Tools& t, bool texts)
{
    fs::PassOver over;
    // The callbacks outlive this function, so they share ownership of one ManagerFolders, which is
    // worked out once for the whole walk.
    auto folders = std::make_shared<const ManagerFolders>(ManagerFolders::judging(t.data_root(), t.ctx.working_dir));
    over.place = [folders](int fd) { return folders->judge(fd, false).has_value(); };
    over.identity = [folders](uint64_t dev, uint64_t ino) { return folders->closed_identity(dev, ino); };
    // `text` stays unset when there are no secrets, and search_rec then skips the test for each
    // file.
    if (texts && t.guard && !t.guard->secrets().empty())
        over.text = [t](std::string_view text) { return t.secret_in_text(text).has_value(); };
    return over;
}

// Everything that is not a folder is reported as "file". A folder gets size 0 and an empty
// extension, and a time before 1970 is shown as 0.
std::string Tools::fs_stat(const std::string& path) const
{
    auto p = resolve_path(path);
    if (auto refused = gate_read(p))
        return *refused;
    // O_PATH is enough to ask for the metadata and needs no permission to read the file's content.
    auto held = open_judged(p, O_PATH);
    if (!held)
        return held.error().answer("Error: ");
    const struct stat& st = held->st;
    bool dir = S_ISDIR(st.st_mode);
    int64_t modified = std::max<int64_t>(0, static_cast<int64_t>(st.st_mtim.tv_sec));
    return hide_secrets(fmt::format("path: {}\nkind: {}\nsize: {}\nmodified: {}\next: {}", shown(p),
                                    dir ? "dir" : "file", dir ? 0 : static_cast<uint64_t>(st.st_size), modified,
                                    dir ? std::string() : fs::path_ext(p)));
}

std::string Tools::fs_measure(const std::string& path) const
{
    auto p = resolve_path(path);
    if (auto refused = gate_read(p))
        return *refused;
    // Opened only to learn of a refusal. Any other error does not end the call here, as
    // measure_walk opens the path itself and gives zero counts when it cannot.
    if (auto held = open_judged(p, O_PATH); !held && !held.error().refused.empty())
        return held.error().refused;
    auto m = fs::measure_walk(p, fs::kMeasureEntryLimit, pass_over(*this, false));
    return hide_secrets(fmt::format("path: {}\nbytes: {}\nfiles: {}\ndirs: {}\npartial: {}", shown(p), m.bytes,
                                    m.files, m.dirs, m.partial ? "true" : "false"));
}

// A missing or blank path means the folder that resolve_path gives for ".".
static std::filesystem::path search_root(const Tools& t, const std::optional<std::string>& path)
{
    if (path && !ascii_blank(*path))
        return t.resolve_path(*path);
    return t.resolve_path(".");
}

std::string Tools::fs_glob(const std::string& pattern, const std::optional<std::string>& path) const
{
    auto root = search_root(*this, path);
    if (auto refused = gate_read(root))
        return *refused;
    if (auto held = open_judged(root, O_PATH); !held && !held.error().refused.empty())
        return held.error().refused;
    std::vector<std::string> found;
    fs::glob_walk(root, root, pattern, found, 0, pass_over(*this, false));
    // The walk collects paths in the order the system lists them, so they are sorted to give the
    // same answer for the same files.
    std::sort(found.begin(), found.end());
    if (found.empty())
        return hide_secrets(fmt::format("No files match `{}` under {}", pattern, shown(root)));
    for (auto& f : found)
        f = codec::lossy_utf8(f);
    return hide_secrets(fmt::format("{}", fmt::join(found, "\n")));
}

// Searches for plain text or, with `regex`, for an RE2 pattern, and answers with one line per hit.
// Files that hold a secret are passed over whole: masking the answer alone would still let a match
// tell something about the secret.
std::string Tools::fs_search(const std::string& query, bool regex, const std::optional<std::string>& path) const
{
    if (ascii_blank(query))
        return "fs search: empty query";
    auto root = search_root(*this, path);
    if (auto refused = gate_read(root))
        return *refused;
    if (auto held = open_judged(root, O_PATH); !held && !held.error().refused.empty())
        return held.error().refused;
    std::unique_ptr<re2::RE2> expression;
    if (regex) {
        RE2::Options o;
        // A bad pattern is reported in the answer, so RE2 need not log it as well.
        o.set_log_errors(false);
        expression = std::make_unique<re2::RE2>(query, o);
        if (!expression->ok())
            return "fs search: bad regex: " + expression->error();
    }
    std::vector<fs::SearchHit> hits;
    size_t budget = fs::kSearchFileBudget;
    // `expression` is still null for a plain query, which makes scan_text compare bytes instead of
    // matching a pattern.
    fs::search_walk(root, root, query, expression.get(), fs::kSearchHitLimit, hits, budget, pass_over(*this, true));
    if (hits.empty())
        return hide_secrets(fmt::format("No matches for `{}` under {}", query, shown(root)));
    // Gives "1 match" or "2 matches". The note on truncation appears as soon as the limit is
    // reached, since the walk stops there without knowing whether more would follow.
    std::string out = fmt::format("{} match{} for `{}`{}\n", hits.size(), hits.size() == 1 ? "" : "es", query,
                                  hits.size() >= fs::kSearchHitLimit ? " (truncated)" : "");
    for (const auto& h : hits) {
        std::string_view line = h.text;
        size_t a = 0, b = line.size();
        while (a < b && std::isspace(static_cast<unsigned char>(line[a])))
            ++a;
        while (b > a && std::isspace(static_cast<unsigned char>(line[b - 1])))
            --b;
        // The line is trimmed first and then cut to 200 characters, so deep indentation does not
        // use up the space for the text.
        out += fmt::format("- `{}:{}`  {}\n", codec::lossy_utf8(h.path), h.line, first_chars(line.substr(a, b - a), 200));
    }
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back())))
        out.pop_back();
    return hide_secrets(std::move(out));
}

std::string Tools::fs_mkdir(const std::string& path) const
{
    auto p = resolve_path(path);
    if (auto refused = gate_write(p))
        return *refused;
    // Made folder by folder, each in the one above it, held.
    auto place = place_judged(p / "x", /*follow=*/false, /*make_folders=*/true);
    if (!place)
        return place.error().answer("Error: ");
    return hide_secrets("Created directory " + shown(p));
}

std::string Tools::fs_delete(const std::string& path) const
{
    auto p = resolve_path(path);
    if (auto refused = gate_write(p))
        return *refused;
    // Links are not followed, so deleting a link removes the link and leaves its target.
    auto place = place_judged(p, /*follow=*/false, /*make_folders=*/false);
    if (!place)
        return place.error().answer("Error: ");
    // With flags 0, unlinkat removes a name but not a folder. A folder or a missing name comes
    // back as the system's error.
    if (::unlinkat(place->folder.get(), place->name.c_str(), 0) != 0)
        return "Error: " + std::error_code(errno, std::generic_category()).message();
    return hide_secrets("Deleted " + shown(p));
}

// Adds `content` to the end of a file, making the file and its folders if needed. Secrets are
// restored before that, so a refusal there leaves nothing new on disk.
std::string Tools::fs_append(const std::string& path, const std::string& content) const
{
    auto p = resolve_path(path);
    if (auto refused = gate_write(p))
        return *refused;
    std::string text = content;
    if (auto refused = restore_secrets(text))
        return "Error appending: " + *refused;
    auto place = place_judged(p, /*follow=*/true, /*make_folders=*/true);
    if (!place)
        return place.error().answer("Error: ");
    emit_tool_running("fs", path);
    platform::UniqueFd fd(held::open_at(place->folder.get(), place->name,
                                        O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        return "Error: " + std::error_code(errno, std::generic_category()).message();
    // The opened file is judged before the first byte goes in, as the place was judged before this
    // open.
    if (auto refused = judge_held(fd.get(), p, true))
        return *refused;
    size_t done = 0;
    // write may take fewer bytes than it was given: if it takes 4 of 10, the next round goes on
    // with the remaining 6. After an error, the bytes already written stay in the file.
    while (done < text.size()) {
        ssize_t w = ::write(fd.get(), text.data() + done, text.size() - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return "Error: " + std::error_code(errno, std::generic_category()).message();
        }
        done += static_cast<size_t>(w);
    }
    return hide_secrets(fmt::format("Appended {} bytes to {}", text.size(), shown(p)));
}

std::string Tools::fs_copy(const std::string& src, const std::string& dst) const
{
    const auto s = resolve_path(src), d = resolve_path(dst);
    if (auto refused = gate_read(s))
        return *refused;
    if (auto refused = gate_write(d))
        return *refused;
    // The source opened once, judged, and copied from that descriptor.
    auto from = open_judged(s, O_RDONLY);
    if (!from)
        return from.error().answer("Error: ");
    // Folders get an error of their own. Other things that are not regular files, such as devices
    // and FIFOs, are refused as an invalid argument.
    if (S_ISDIR(from->st.st_mode))
        return "Error: " + std::make_error_code(std::errc::is_a_directory).message();
    if (!S_ISREG(from->st.st_mode))
        return "Error: " + std::make_error_code(std::errc::invalid_argument).message();
    // Comes before place_judged, so a refused copy makes no folders at the destination.
    if (auto refused = secret_refusal(*this, s, from->fd.get(), false))
        return *refused;
    auto to = place_judged(d, /*follow=*/true, /*make_folders=*/true);
    if (!to)
        return to.error().answer("Error: ");
    if (to->existing && S_ISDIR(to->existing->st_mode))
        return "Error: " + std::make_error_code(std::errc::is_a_directory).message();
    // Copies from the descriptor that was judged and scanned above, so renaming or replacing the
    // source in the meantime cannot bring in another file.
    auto copied = held::replace_from(*to, from->fd.get());
    if (!copied)
        return os_error(copied.error());
    return hide_secrets(fmt::format("Copied {} bytes {} -> {}", *copied, shown(s), shown(d)));
}

// Both ends pass the write gate, because a move removes the name at the source as well as setting
// one at the destination.
std::string Tools::fs_move(const std::string& src, const std::string& dst) const
{
    const auto s = resolve_path(src), d = resolve_path(dst);
    if (auto refused = gate_write(s))
        return *refused;
    if (auto refused = gate_write(d))
        return *refused;
    // The name itself moves (a link as a link), from its held folder to the
    // other held folder.
    auto from = place_judged(s, /*follow=*/false, /*make_folders=*/false);
    if (!from)
        return from.error().answer("Error: ");
    // Tested before the destination is placed, so moving something that does not exist makes no
    // folders there.
    if (!from->existing)
        return "Error: " + std::make_error_code(std::errc::no_such_file_or_directory).message();
    if (S_ISREG(from->existing->st_mode)) {
        platform::UniqueFd fd(held::open_at(from->folder.get(), from->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
        if (fd)
            if (auto refused = secret_refusal(*this, s, fd.get(), true))
                return *refused;
    }
    auto to = place_judged(d, /*follow=*/false, /*make_folders=*/true);
    if (!to)
        return to.error().answer("Error: ");
    // renameat replaces an existing file at the destination in one step. It cannot cross
    // filesystems, and then the system's error is returned, as no copy is tried instead.
    if (::renameat(from->folder.get(), from->name.c_str(), to->folder.get(), to->name.c_str()) != 0)
        return "Error: " + std::error_code(errno, std::generic_category()).message();
    return hide_secrets(fmt::format("Moved {} -> {}", shown(s), shown(d)));
}

}  // namespace pelunox::tools
