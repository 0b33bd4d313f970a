#include "tools/fs.hpp"

#include <fcntl.h>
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
#include "tools/codec.hpp"
#include "tools/manager_folders.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace fs {

namespace sfs = std::filesystem;

// Whether the walk passes over the entry of a folder whose real location
// is `folder_real`: a link is followed to where it leads.
static bool passed_over(const PassOver& over, const sfs::path& folder_real, const sfs::directory_entry& entry)
{
    if (!over.place)
        return false;
    std::error_code ec;
    return over.place(entry.is_symlink(ec) ? real_location(entry.path()) : folder_real / entry.path().filename());
}

static void glob_rec(const std::string& root, const std::string& rel, std::string_view pattern,
                     std::vector<std::string>& results, int depth, const PassOver& over)
{
    if (depth > kGlobMaxDepth || results.size() > kGlobMatchCap - 1)
        return;
    std::error_code ec;
    sfs::path folder = rel.empty() ? sfs::path(root) : sfs::path(root) / rel;
    sfs::directory_iterator it(folder, ec), end;
    if (ec)
        return;
    const sfs::path folder_real = over.place ? real_location(folder) : sfs::path();
    for (; it != end; it.increment(ec)) {
        if (ec)
            break;
        const auto& entry = *it;
        std::string name = entry.path().filename().string();
        if (name.starts_with(".") || passed_over(over, folder_real, entry))
            continue;
        std::string child = rel.empty() ? name : rel + "/" + name;
        std::error_code e2;
        bool link = entry.is_symlink(e2);
        bool dir = !link && entry.is_directory(e2);
        if (dir) {
            glob_rec(root, child, pattern, results, depth + 1, over);
        } else if (glob_match(pattern, child)) {
            results.push_back((sfs::path(root) / child).string());
        }
    }
}

void glob_walk(const sfs::path& root, const sfs::path& folder, std::string_view pattern,
               std::vector<std::string>& results, int depth, const PassOver& over)
{
    std::error_code ec;
    sfs::path rel = folder.lexically_relative(root);
    std::string r = rel.empty() || rel == "." ? std::string() : rel.generic_string();
    glob_rec(root.string(), r, pattern, results, depth, over);
}

namespace {

// Reads a regular file of at most kSearchMaxFileBytes; false when it is
// larger, unreadable or not UTF-8.
bool read_small_text(const sfs::path& path, std::string& out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kSearchMaxFileBytes;
    if (ok) {
        out.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < out.size()) {
            ssize_t r = ::read(fd, out.data() + got, out.size() - got);
            if (r < 0) {
                ok = false;
                break;
            }
            if (r == 0)
                break;
            got += static_cast<size_t>(r);
        }
        out.resize(got);
    }
    ::close(fd);
    return ok && utf8_valid(out);
}

bool skipped_name(std::string_view name)
{
    return name.starts_with(".") || name == "dist" || name == "Pods" || name == "build" || name == "target" ||
           name == "vendor" || name == "node_modules";
}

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
                if (from > le) {
                    from = next;
                }
                continue;
            }
            if (!emit(ls, le))
                return false;
            from = next;
        }
        return true;
    }
    size_t ls = 0;
    while (ls < text.size()) {
        size_t nl = text.find('\n', ls);
        size_t le = nl == std::string_view::npos ? text.size() : nl;
        size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
        size_t shown_end = (nl != std::string_view::npos && le > ls && text[le - 1] == '\r') ? le - 1 : le;
        if (re2::RE2::PartialMatch(re2::StringPiece(text.data() + ls, shown_end - ls), *s.expression)) {
            if (!emit(ls, shown_end))
                return false;
        }
        ls = next;
    }
    return true;
}

bool search_rec(SearchState& s, const sfs::path& folder, const sfs::path& root, const std::string& rel_prefix)
{
    if (s.hits.size() >= s.limit || s.budget == 0)
        return false;
    struct stat dst{};
    if (::stat(folder.c_str(), &dst) == 0) {
        // A link back to a folder already walked would loop for ever.
        if (!s.seen_dirs.insert({dst.st_dev, dst.st_ino}).second)
            return true;
    }
    std::error_code ec;
    std::vector<sfs::directory_entry> entries;
    for (sfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().native() < b.path().filename().native();
    });
    const sfs::path folder_real = s.over.place ? real_location(folder) : sfs::path();
    std::string text;
    for (const auto& entry : entries) {
        if (s.hits.size() >= s.limit || s.budget == 0)
            return false;
        std::string name = entry.path().filename().string();
        if (skipped_name(name) || passed_over(s.over, folder_real, entry))
            continue;
        std::string rel = rel_prefix.empty() ? name : rel_prefix + "/" + name;
        std::error_code e2;
        if (entry.is_directory(e2)) {
            if (!search_rec(s, entry.path(), root, rel))
                return false;
            continue;
        }
        --s.budget;
        if (!read_small_text(entry.path(), text))
            continue;
        if (s.over.text && s.over.text(text))
            continue;
        if (!scan_text(s, rel, text))
            return false;
    }
    return true;
}

}  // namespace

void search_walk(const sfs::path& folder, const sfs::path& root, std::string_view query, const re2::RE2* expression,
                 size_t limit, std::vector<SearchHit>& hits, size_t& budget, const PassOver& over)
{
    SearchState s{query, expression, limit, hits, budget, {}, over};
    sfs::path rel = folder.lexically_relative(root);
    std::string prefix = rel.empty() || rel == "." ? std::string() : rel.string();
    search_rec(s, folder, root, prefix);
}

static void measure_rec(const sfs::path& folder, uint64_t limit, MeasureResult& r, uint64_t& entries,
                        const PassOver& over)
{
    if (entries >= limit)
        return;
    std::error_code ec;
    const sfs::path folder_real = over.place ? real_location(folder) : sfs::path();
    for (sfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (entries >= limit)
            return;
        if (passed_over(over, folder_real, *it))
            continue;
        ++entries;
        std::error_code e2;
        if (it->is_symlink(e2))
            continue;
        if (it->is_directory(e2)) {
            ++r.dirs;
            measure_rec(it->path(), limit, r, entries, over);
        } else {
            ++r.files;
            auto size = it->file_size(e2);
            if (!e2)
                r.bytes += size;
        }
    }
}

MeasureResult measure_walk(const sfs::path& path, uint64_t limit, const PassOver& over)
{
    MeasureResult r;
    uint64_t entries = 0;
    measure_rec(path, limit, r, entries, over);
    r.partial = entries >= limit;
    return r;
}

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

std::string shown(const std::filesystem::path& p) { return codec::lossy_utf8(p.string()); }

// The first `n` characters of a text, without a mark.
std::string_view first_chars(std::string_view s, size_t n)
{
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            continue;
        if (chars == n)
            return s.substr(0, i);
        ++chars;
    }
    return s;
}

std::string os_error(const std::error_code& ec) { return "Error: " + ec.message(); }

// The two paths of a copy or a move, both past the guard (the source is read
// by a copy and changed by a move), with the target's folder made.
struct Transfer {
    std::filesystem::path from;
    std::filesystem::path to;
    std::optional<std::string> refused;  // the tool's whole answer
};

Transfer prepare_transfer(const Tools& tools, const std::string& src, const std::string& dst, bool source_changes)
{
    Transfer t{tools.resolve_path(src), tools.resolve_path(dst), std::nullopt};
    t.refused = source_changes ? tools.gate_write(t.from) : tools.gate_read(t.from);
    if (!t.refused)
        t.refused = tools.gate_write(t.to);
    // A file that holds a secret hidden from the model stays where it is:
    // a copy under another name would hand it, in the clear, to whatever
    // the model runs next.
    if (!t.refused)
        if (auto rule = tools.secret_in_file(t.from))
            t.refused =
                guard::refusal(source_changes ? guard::Act::write(t.from) : guard::Act::read(t.from),
                               fmt::format("it holds a secret the guard hides from the model (rule \"{}\")", *rule));
    if (t.refused)
        return t;
    std::error_code ec;
    if (t.to.has_parent_path())
        std::filesystem::create_directories(t.to.parent_path(), ec);
    return t;
}

}  // namespace

// What the walks pass over: the manager's own places, and with `texts` the
// files that hold a secret hidden from the model.
static fs::PassOver pass_over(const Tools& t, bool texts)
{
    fs::PassOver over;
    over.place = [folders = ManagerFolders::of(t.data_root(), t.ctx.working_dir)](const std::filesystem::path& real) {
        return folders.closed(real);
    };
    if (texts && t.guard && !t.guard->secrets().empty())
        over.text = [t](std::string_view text) { return t.secret_in_text(text).has_value(); };
    return over;
}

std::string Tools::fs_stat(const std::string& path) const
{
    auto p = resolve_path(path);
    if (auto refused = gate_read(p))
        return *refused;
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0)
        return "Error: " + std::error_code(errno, std::generic_category()).message();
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
    auto m = fs::measure_walk(p, fs::kMeasureEntryLimit, pass_over(*this, false));
    return hide_secrets(fmt::format("path: {}\nbytes: {}\nfiles: {}\ndirs: {}\npartial: {}", shown(p), m.bytes,
                                    m.files, m.dirs, m.partial ? "true" : "false"));
}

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
    std::vector<std::string> found;
    fs::glob_walk(root, root, pattern, found, 0, pass_over(*this, false));
    std::sort(found.begin(), found.end());
    if (found.empty())
        return hide_secrets(fmt::format("No files match `{}` under {}", pattern, shown(root)));
    for (auto& f : found)
        f = codec::lossy_utf8(f);
    return hide_secrets(fmt::format("{}", fmt::join(found, "\n")));
}

std::string Tools::fs_search(const std::string& query, bool regex, const std::optional<std::string>& path) const
{
    if (ascii_blank(query))
        return "fs search: empty query";
    auto root = search_root(*this, path);
    if (auto refused = gate_read(root))
        return *refused;
    std::unique_ptr<re2::RE2> expression;
    if (regex) {
        RE2::Options o;
        o.set_log_errors(false);
        expression = std::make_unique<re2::RE2>(query, o);
        if (!expression->ok())
            return "fs search: bad regex: " + expression->error();
    }
    std::vector<fs::SearchHit> hits;
    size_t budget = fs::kSearchFileBudget;
    fs::search_walk(root, root, query, expression.get(), fs::kSearchHitLimit, hits, budget, pass_over(*this, true));
    if (hits.empty())
        return hide_secrets(fmt::format("No matches for `{}` under {}", query, shown(root)));
    std::string out = fmt::format("{} match{} for `{}`{}\n", hits.size(), hits.size() == 1 ? "" : "es", query,
                                  hits.size() >= fs::kSearchHitLimit ? " (truncated)" : "");
    for (const auto& h : hits) {
        std::string_view line = h.text;
        size_t a = 0, b = line.size();
        while (a < b && std::isspace(static_cast<unsigned char>(line[a])))
            ++a;
        while (b > a && std::isspace(static_cast<unsigned char>(line[b - 1])))
            --b;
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
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    if (ec)
        return os_error(ec);
    return hide_secrets("Created directory " + shown(p));
}

std::string Tools::fs_delete(const std::string& path) const
{
    auto p = resolve_path(path);
    if (auto refused = gate_write(p))
        return *refused;
    if (::unlink(p.c_str()) != 0)
        return "Error: " + std::error_code(errno, std::generic_category()).message();
    return hide_secrets("Deleted " + shown(p));
}

std::string Tools::fs_append(const std::string& path, const std::string& content) const
{
    auto p = resolve_path(path);
    if (auto refused = gate_write(p))
        return *refused;
    std::string text = content;
    if (auto refused = restore_secrets(text))
        return "Error appending: " + *refused;
    std::error_code ec;
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path(), ec);
    emit_tool_running("fs", path);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return "Error: " + std::error_code(errno, std::generic_category()).message();
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0) {
            int err = errno;
            ::close(fd);
            return "Error: " + std::error_code(err, std::generic_category()).message();
        }
        done += static_cast<size_t>(w);
    }
    ::close(fd);
    return hide_secrets(fmt::format("Appended {} bytes to {}", text.size(), shown(p)));
}

std::string Tools::fs_copy(const std::string& src, const std::string& dst) const
{
    auto [s, d, refused] = prepare_transfer(*this, src, dst, /*source_changes=*/false);
    if (refused)
        return *refused;
    std::error_code ec;
    if (std::filesystem::is_directory(s, ec))
        return "Error: " + std::make_error_code(std::errc::is_a_directory).message();
    ec.clear();
    std::filesystem::copy_file(s, d, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        return os_error(ec);
    auto size = std::filesystem::file_size(d, ec);
    return hide_secrets(fmt::format("Copied {} bytes {} -> {}", ec ? 0 : size, shown(s), shown(d)));
}

std::string Tools::fs_move(const std::string& src, const std::string& dst) const
{
    auto [s, d, refused] = prepare_transfer(*this, src, dst, /*source_changes=*/true);
    if (refused)
        return *refused;
    std::error_code ec;
    std::filesystem::rename(s, d, ec);
    if (ec)
        return os_error(ec);
    return hide_secrets(fmt::format("Moved {} -> {}", shown(s), shown(d)));
}

}  // namespace pelunox::tools
