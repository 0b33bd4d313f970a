/*
 * Carries out one file node of a workflow and turns each outcome, failures included, into one
 * text. exec_file_op checks the kind and the required settings, finds the workspace folder and
 * tests the target against it; only then does it touch the target on disk, so a new operation
 * belongs below that test. Bounded reads, atomic replacement and the inside test come from
 * workspace_caps, while appending, searching and listing are done by the helpers here. No state is
 * kept between calls.
 */
#include "workflow_engine/file_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "stores/workspace_store.hpp"
#include "unicode/case.hpp"
#include "workflow_engine/ops.hpp"
#include "workspace_caps/safe_files.hpp"

namespace pelunox::workflow_engine {

namespace {

namespace sfs = std::filesystem;

// exec_file_op tells these kinds apart one by one and treats the last one left as the delete, so a
// kind added here without a branch of its own there would have its target removed.
constexpr std::array<std::string_view, 7> kFileKinds = {"act.file.read",   "act.file.write", "act.file.edit",
                                                        "act.file.append", "act.file.search", "act.file.list",
                                                        "act.file.delete"};

// For messages and results only: a file name may hold bytes that are not UTF-8, so disk calls get
// the path itself, not this text.
std::string shown(const sfs::path& p) { return utf8_lossy(p.native()); }

// The checks for an empty setting run on the text after substitution, so a template that comes out
// empty counts as missing.
std::string templated(const models::Node& node, const ContextBag& context, const char* key)
{
    return context.substitute(node_text(node, key));
}

// `limit` counts only as a JSON whole number of zero or more.
std::uint64_t line_limit(const models::Node& node)
{
    const Json* limit = node_setting(node, "limit");
    if (!limit || !limit->is_number_integer())
        return kDefaultReadLines;
    // The unsigned case goes first because a value above the signed 64-bit range would not survive
    // the signed read below. A limit of -5, 2.5 or "10" gives 2000 lines.
    if (limit->is_number_unsigned())
        return limit->get<std::uint64_t>();
    auto value = limit->get<std::int64_t>();
    return value < 0 ? kDefaultReadLines : static_cast<std::uint64_t>(value);
}

// Text of at most `limit` lines comes back byte for byte, with its own line ends. Longer text is
// rebuilt from its first lines, joined by a bare newline. With a limit of 2, "a\nb\n" is returned
// as it is, while "a\nb\nc" gives "a\nb (truncated to first 2 lines)".
std::string read_lines(const std::string& text, std::uint64_t limit)
{
    std::vector<std::string_view> lines;
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
        // One line beyond the limit proves the text too long, so the rest of it need not be split.
        if (lines.size() > limit)
            break;
    }
    if (lines.size() <= limit)
        return text;
    std::string out;
    for (std::uint64_t i = 0; i < limit; ++i) {
        if (i > 0)
            out += '\n';
        out += lines[i];
    }
    out += fmt::format(" (truncated to first {} lines)", limit);
    return out;
}

// Adds to the file in place, so a failure halfway leaves the part already written.
Result<void> append_text(const sfs::path& file, std::string_view text)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a link. O_CREAT creates a
    // missing file, even for empty text.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return fail(std::string(std::strerror(errno)));
    // One write may take fewer bytes than asked, so the loop drops what was taken and goes on with
    // the rest. EINTR means nothing was taken yet, and the same call is repeated.
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, as close may overwrite errno.
            int err = errno;
            ::close(fd);
            return fail(std::string(std::strerror(err)));
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0)
        return fail(std::string(std::strerror(errno)));
    return ok();
}

// Depth first, the folder pushed last taken first; folders (not links) are
// searched, never listed. The listing's entry types spare a look at each
// entry; only an entry of unknown type is looked at (without following it).
std::string search_names(const sfs::path& start, const std::string& query)
{
    // Name and query are both lower-cased, so "REP" finds "report.txt". Only the entry's own name
    // is compared, not the folders above it.
    const std::string needle = unicode::lower_case(query);
    std::vector<std::string> stack{start.native()};
    std::vector<std::string> found;
    while (!stack.empty() && found.size() < kFileSearchResults) {
        std::string folder = std::move(stack.back());
        stack.pop_back();
        // A folder that cannot be opened is passed over; a start that is a plain file therefore
        // ends in "no matches".
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            continue;
        // An empty path setting makes the start the workspace folder with a trailing slash, which
        // must not be doubled in the results.
        const std::string prefix = folder.ends_with('/') ? folder : folder + '/';
        while (found.size() < kFileSearchResults) {
            const dirent* item = ::readdir(dir);
            if (!item)
                break;
            std::string_view name(item->d_name);
            if (name == "." || name == "..")
                continue;
            bool is_folder = item->d_type == DT_DIR;
            if (item->d_type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(::dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                is_folder = S_ISDIR(st.st_mode);
            }
            if (is_folder) {
                // Since links are not entered, a link back to a parent folder cannot make the walk
                // endless.
                stack.push_back(prefix + item->d_name);
                continue;
            }
            if (unicode::lower_case(utf8_lossy(name)).find(needle) != std::string::npos)
                found.push_back(utf8_lossy(prefix + item->d_name));
        }
        ::closedir(dir);
    }
    if (found.empty())
        return fmt::format("no matches for '{}' under {}", query, shown(start));
    std::string out;
    for (const auto& line : found) {
        if (!out.empty())
            out += '\n';
        out += line;
    }
    return out;
}

// Links are followed for the target but not for its entries: a link to a folder is listed without
// the trailing slash.
std::string list_folder(const sfs::path& target)
{
    std::error_code ec;
    auto status = sfs::status(target, ec);
    if (ec || !sfs::exists(status))
        return fmt::format("path not found: {}", shown(target));
    if (!sfs::is_directory(status))
        return fmt::format("file: {}", shown(target));
    sfs::directory_iterator it(target, ec), end;
    if (ec)
        return fmt::format("cannot read directory: {}", shown(target));
    std::vector<std::string> names;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        auto entry = it->symlink_status(type_ec);
        std::string name = shown(it->path().filename());
        if (!type_ec && sfs::is_directory(entry))
            name += '/';
        names.push_back(std::move(name));
    }
    // A failed increment leaves the iterator at its end, so only this test tells a listing cut
    // short from a full one. The names gathered so far are dropped.
    if (ec)
        return fmt::format("cannot read directory: {}", shown(target));
    if (names.empty())
        return "(empty directory)";
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& name : names) {
        if (!out.empty())
            out += '\n';
        out += name;
    }
    return out;
}

// The run's workspace folder, or none when the workspace is unknown or has
// no folder.
std::optional<sfs::path> workspace_folder(const EngineHandle& app, const std::string& workspace)
{
    auto record = app.workspaces().lock()->get_workspace(workspace);
    if (!record || record->path.empty())
        return std::nullopt;
    return sfs::path(record->path);
}

}  // namespace

bool is_file_kind(std::string_view kind)
{
    return std::find(kFileKinds.begin(), kFileKinds.end(), kind) != kFileKinds.end();
}

std::string exec_file_op(const EngineHandle& app, const std::string& workspace, const models::Node& node,
                         const ContextBag& context)
{
    const std::string& kind = node.kind;
    if (!is_file_kind(kind))
        return fmt::format("unknown file op {}", kind);
    const std::string path = templated(node, context, "path");
    // For these two an empty path means the workspace folder itself, which is what the join below
    // yields.
    const bool path_optional = kind == "act.file.list" || kind == "act.file.search";
    if (path.empty() && !path_optional)
        return fmt::format("{}: path is required", kind);
    std::string old_string, new_string, query;
    if (kind == "act.file.edit") {
        old_string = templated(node, context, "old_string");
        new_string = templated(node, context, "new_string");
        // An empty text would be found at position 0, and the edit would insert new_string at the
        // start of the file.
        if (old_string.empty())
            return "act.file.edit: old_string is required";
    }
    if (kind == "act.file.search") {
        query = templated(node, context, "query");
        if (query.empty())
            return "act.file.search: query is required";
    }

    auto root = workspace_folder(app, workspace);
    if (!root)
        return fmt::format("{}: the workspace '{}' has no folder, and files are only reached inside one", kind,
                           workspace);
    const sfs::path given(path);
    const sfs::path target = given.is_absolute() ? given : *root / given;
    // Has to stay ahead of every branch below; create_directories, for one, could otherwise make
    // folders outside the workspace. With the root /ws, "a.txt" becomes /ws/a.txt, while an
    // absolute path is kept as given and must pass the same test.
    if (!workspace_caps::inside_workspace(*root, target))
        return fmt::format("{} {}: lies outside the workspace folder {} and was not touched", kind, shown(target),
                           shown(*root));

    if (kind == "act.file.read") {
        auto text = workspace_caps::read_text_bounded(target);
        if (!text)
            return fmt::format("act.file.read {}: {}", shown(target), text.error().message());
        return read_lines(*text, line_limit(node));
    }
    if (kind == "act.file.write" || kind == "act.file.append") {
        const std::string content = templated(node, context, "content");
        std::error_code ignored;
        // A failure here is not reported by itself: if the folder is still missing, the write that
        // follows fails and its error is the answer.
        sfs::create_directories(target.parent_path(), ignored);
        auto written = kind == "act.file.write" ? workspace_caps::replace_file(target, content)
                                                : append_text(target, content);
        if (!written)
            return fmt::format("{} {}: {}", kind, shown(target), written.error().message());
        return fmt::format("{} {} bytes to {}", kind == "act.file.write" ? "wrote" : "appended", content.size(),
                           path);
    }
    if (kind == "act.file.edit") {
        auto text = workspace_caps::read_text_bounded(target);
        if (!text)
            return fmt::format("act.file.edit {}: {}", shown(target), text.error().message());
        // Only the first match is replaced: in "a b a", changing "a" to "c" gives "c b a". An
        // empty new_string deletes the match.
        size_t at = text->find(old_string);
        if (at == std::string::npos)
            return fmt::format("act.file.edit: old_string not found in {}", path);
        text->replace(at, old_string.size(), new_string);
        auto written = workspace_caps::replace_file(target, *text);
        if (!written)
            return fmt::format("act.file.edit {}: {}", shown(target), written.error().message());
        return fmt::format("edited {}", path);
    }
    if (kind == "act.file.search")
        return search_names(target, query);
    if (kind == "act.file.list")
        return list_folder(target);
    // act.file.delete: files only; a folder fails to be removed.
    if (::unlink(target.c_str()) != 0)
        return fmt::format("act.file.delete {}: {}", shown(target), std::strerror(errno));
    // unlink acts on the name itself, so for a link the link goes and the file it points to stays.
    return fmt::format("deleted {}", path);
}

}  // namespace pelunox::workflow_engine
