// read_file, read_document and list_directory, with the pager and the table
// of contents.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "dedevi/convert.hpp"
#include "dedevi/format.hpp"
#include "dedevi_child/convert.hpp"
#include "tools/codec.hpp"
#include "tools/doc_cache.hpp"
#include "tools/files.hpp"
#include "tools/fs.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace files {

namespace {

constexpr uint64_t kMaxLineChars = 2000;
constexpr uint64_t kBudgetBytes = 51'200;
constexpr size_t kTocMax = 200;
constexpr size_t kTocTextChars = 120;

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }
    return lines;
}

// Byte length of the first `n` characters (or the whole text).
size_t prefix_bytes(std::string_view s, uint64_t n, bool& longer)
{
    uint64_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            continue;
        if (chars == n) {
            longer = true;
            return i;
        }
        ++chars;
    }
    longer = false;
    return s.size();
}

constexpr std::array<std::string_view, 25> kKeywords = {
    "fn",     "pub",    "mod",    "use",     "def",     "sub",      "enum",      "impl",      "type",
    "func",   "main",   "trait",  "class",   "const",   "async",    "struct",    "export",    "import",
    "static", "define", "package", "function", "interface", "namespace", "procedure"};

bool keyword(std::string_view w) { return std::find(kKeywords.begin(), kKeywords.end(), w) != kKeywords.end(); }

std::vector<std::string_view> words(std::string_view s, size_t max)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size() && out.size() < max) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
            ++i;
        size_t b = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])))
            ++i;
        if (i > b)
            out.push_back(s.substr(b, i - b));
    }
    return out;
}

}  // namespace

std::string file_read_lines(std::string_view text, uint64_t offset, uint64_t limit)
{
    auto lines = split_lines(text);
    uint64_t total = lines.size();
    if (offset != 1 && total < offset)
        return fmt::format("Error: offset {} is out of range for this file ({} lines)", offset, total);
    std::string body;
    uint64_t shown = 0, budget = 0;
    std::string footer;
    for (uint64_t n = offset; n <= total; ++n) {
        if (shown >= limit) {
            footer = fmt::format("(Showing lines {}-{} of {}. Use offset={} to continue.)", offset,
                                 offset + limit - 1, total, offset + limit);
            break;
        }
        std::string_view line = lines[n - 1];
        bool longer = false;
        size_t cut = prefix_bytes(line, kMaxLineChars, longer);
        std::string shown_text = longer ? fmt::format("{}... (line truncated to {} chars)", line.substr(0, cut),
                                                      kMaxLineChars)
                                        : std::string(line);
        budget += shown_text.size() + 1;
        if (budget > kBudgetBytes) {
            footer = fmt::format("(Output capped at {} KB. Showing lines {}-{}. Use offset={} to continue.)", 50,
                                 offset, offset + shown - 1, offset + shown);
            break;
        }
        body += fmt::format("{}: {}\n", n, shown_text);
        ++shown;
    }
    if (footer.empty())
        footer = fmt::format("(End of file - total {} lines)", total);
    body = std::string(ascii_trim_end(body));
    return body.empty() ? footer : body + "\n\n" + footer;
}

std::string file_toc(std::string_view text)
{
    auto lines = split_lines(text);
    std::vector<std::pair<size_t, std::string>> entries;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view raw = lines[i];
        std::string_view t = ascii_trim(raw);
        if (t.empty())
            continue;
        size_t hashes = 0;
        while (hashes < t.size() && t[hashes] == '#')
            ++hashes;
        if (hashes >= 1 && hashes <= 6 && hashes < t.size() && t[hashes] == ' ') {
            entries.emplace_back(i + 1, std::string(t));
            continue;
        }
        if (t.starts_with("//") || t.starts_with("#") || t.starts_with("--"))
            continue;
        auto w = words(t, 2);
        bool decl = false;
        if (!w.empty()) {
            if (w[0] == "private" || w[0] == "internal" || w[0] == "protected")
                decl = w.size() > 1 && keyword(w[1]);
            else
                decl = keyword(w[0]);
        }
        if (!decl) {
            bool indented = std::isspace(static_cast<unsigned char>(raw[0]));
            std::string_view r = raw;
            while (!r.empty() && std::isspace(static_cast<unsigned char>(r.back())))
                r.remove_suffix(1);
            decl = !indented && !r.empty() && r.back() == '{';
        }
        if (decl && entries.size() < kTocMax) {
            bool longer = false;
            size_t cut = prefix_bytes(t, kTocTextChars, longer);
            entries.emplace_back(i + 1, std::string(t.substr(0, cut)));
        }
    }
    std::string out = fmt::format(
        "Table of contents ({} lines, {} entries).\nUse read_file with offset=<line> to jump to an entry; or "
        "workspace_search('<keyword>') to find a line when a symbol is not listed.\n",
        lines.size(), entries.size());
    for (const auto& [n, t] : entries)
        out += fmt::format("{:>6}  {}\n", n, t);
    return std::string(ascii_trim_end(out));
}

}  // namespace files

namespace {

// The whole of a held file, checked to be UTF-8; the error names what went
// wrong.
Result<std::string> read_utf8(const Opened& file)
{
    if (!S_ISREG(file.st.st_mode))
        return fail("it is not a regular file");
    auto text = held::read_all(file.fd.get());
    if (!text)
        return fail(text.error().message());
    if (codec::lossy_utf8(*text) != *text)
        return fail("stream did not contain valid UTF-8");
    return std::move(*text);
}

std::string page(const std::string& text, uint64_t offset, uint64_t limit, bool toc)
{
    if (toc)
        return files::file_toc(text);
    return files::file_read_lines(text, std::max<uint64_t>(offset, 1), limit == 0 ? 2000 : limit);
}

std::string directory_given(const std::string& path)
{
    return fmt::format(
        "Error reading file: \"{}\" is a directory, not a file. Use list_directory(\"{}\") to see its contents.", path,
        path);
}

}  // namespace

std::string Tools::read_file(const std::string& path, uint64_t offset, uint64_t limit, bool toc) const
{
    if (ascii_blank(path))
        return "Error: read_file was called with an empty `path` argument. Send the tool call again with a real file "
               "path.";
    auto p = resolve_path(path);
    if (auto refused = gate_read(p))
        return *refused;
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec))
        return directory_given(path);
    auto file = open_judged(p, O_RDONLY);
    if (!file)
        return file.error().answer("Error reading file: ");
    if (S_ISDIR(file->st.st_mode))
        return directory_given(path);
    auto text = read_utf8(*file);
    if (!text)
        return "Error reading file: " + text.error().message();
    return page(hide_secrets(std::move(*text)), offset, limit, toc);
}

std::string Tools::read_document(const std::string& path, uint64_t offset, uint64_t limit, bool toc) const
{
    auto p = resolve_path(path);
    if (auto refused = gate_read(p))
        return *refused;
    auto file = open_judged(p, O_RDONLY);
    if (!file && !file.error().refused.empty())
        return file.error().refused;
    if (!file || !S_ISREG(file->st.st_mode))
        return fmt::format("Error reading document: file not found: {}", path);
    const struct stat& st = file->st;
    const files::FileStamp stamp{static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                                 static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec,
                                 static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_dev),
                                 static_cast<uint64_t>(st.st_ino)};
    // The cache holds unmasked text: every answer is masked with this turn's
    // guard, whichever turn converted the file.
    const std::string key = p.string();
    auto& cache = files::DocumentCache::shared();
    if (auto cached = cache.get(key, stamp))
        return page(hide_secrets(std::move(*cached)), offset, limit, toc);
    std::string text;
    if (dedevi::format_from_path(p)) {
        // Converted from the descriptor judged above, never from the name.
        auto converted = dedevi_child::to_markdown(file->fd.get(), p, interrupt.get());
        if (!converted)
            return fmt::format(
                "Error converting document {}: {} (fall back to read_file / run_bash if it is plain text)", p.string(),
                converted.error().message());
        text = std::move(*converted);
    } else {
        auto read = read_utf8(*file);
        if (!read)
            return fmt::format("Error reading file: {} (fall back to read_file / run_bash if it is plain text)",
                               read.error().message());
        text = std::move(*read);
    }
    cache.put(key, stamp, text);
    return page(hide_secrets(std::move(text)), offset, limit, toc);
}

std::string Tools::list_directory(const std::string& path) const
{
    auto p = resolve_path(path);
    if (auto refused = gate_read(p))
        return *refused;
    auto held = open_judged(p, O_PATH);
    if (!held) {
        if (!held.error().refused.empty())
            return held.error().refused;
        return "Path not found: " + path;
    }
    if (!S_ISDIR(held->st.st_mode))
        return hide_secrets("File: " + codec::lossy_utf8(p.string()));
    auto names = fs::list_held(held->fd.get());
    if (!names)
        return "Error listing directory";
    std::vector<std::string> shown;
    for (const auto& e : *names)
        shown.push_back(codec::lossy_utf8(e.name) + (e.folder ? "/" : ""));
    std::sort(shown.begin(), shown.end());
    if (shown.empty())
        return "(empty directory)";
    return hide_secrets(fmt::format("{}", fmt::join(shown, "\n")));
}

}  // namespace pelunox::tools
