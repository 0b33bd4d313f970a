/*
 * Moves a document of a workspace into that workspace's dated archive folder and records the move
 * in a room's note. archive_file works in a fixed order: it finds the workspace, judges the source
 * path, asks the permit, holds the source's folder open and judges it again, then tries target
 * names until one is free. The move starts from the held folder, so the folder that was judged is
 * the one moved from. The index line is added only after the move, and a failure there does not
 * change the result.
 */
#include "groups/office/archive.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/path_within.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "groups/group_store.hpp"
#include "groups/office/when.hpp"
#include "stores/ids.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::groups::office {

namespace {

namespace fs = std::filesystem;

// The index note is found by this title alone, so a room whose note was renamed gets a new one at
// the next filing.
constexpr std::string_view kIndexTitle = "File archive";

// Taken sends archive_file on to the next name; Failed ends the filing with the error text.
enum class Placed { Done, Taken, Failed };

std::string errno_message(int err)
{
    return std::strerror(err);
}

// Copies src to a new file at dst, refusing an existing dst.
Placed copy_exclusive(const fs::path& src, const fs::path& dst, std::string& error)
{
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = errno_message(errno);
        return Placed::Failed;
    }
    struct stat st {};
    ::fstat(in, &st);
    // O_EXCL makes checking and creating one step, so a name taken meanwhile gives EEXIST here and
    // no file is overwritten.
    int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        int err = errno;
        ::close(in);
        if (err == EEXIST)
            return Placed::Taken;
        error = errno_message(err);
        return Placed::Failed;
    }
    char buf[1 << 16];
    bool good = true;
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno_message(errno);
            good = false;
            break;
        }
        if (n == 0)
            break;
        // write may take less than asked: of 65536 bytes read, 40000 written leaves 25536 for the
        // next round.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                error = errno_message(errno);
                good = false;
                break;
            }
            done += w;
        }
        if (!good)
            break;
    }
    // The copy must be on disk before the source is removed, or a power loss could cost both.
    if (good && ::fsync(out) != 0) {
        error = errno_message(errno);
        good = false;
    }
    ::close(out);
    ::close(in);
    if (!good) {
        ::unlink(dst.c_str());
        return Placed::Failed;
    }
    ::unlink(src.c_str());  // a source that stays is left as it is
    return Placed::Done;
}

// Moves the name `name` of the held folder `dir` to dst unless dst exists.
Placed move_no_replace(int dir, const std::string& name, const fs::path& dst, std::string& error)
{
    // The cheapest way comes first: a rename in one step, then a hard link, which also refuses an
    // existing name, and last a copy. A target on another file system (EXDEV) goes straight to the
    // copy.
    if (::renameat2(dir, name.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0)
        return Placed::Done;
    int err = errno;
    if (err == EEXIST)
        return Placed::Taken;
    if (err == EINVAL || err == ENOSYS) {
        // A file system without the flag: link, then drop the old name.
        if (::linkat(dir, name.c_str(), AT_FDCWD, dst.c_str(), 0) == 0) {
            ::unlinkat(dir, name.c_str(), 0);
            return Placed::Done;
        }
        err = errno;
        if (err == EEXIST)
            return Placed::Taken;
    }
    // Through the held folder's own entry: that very folder.
    return copy_exclusive(fmt::format("/proc/self/fd/{}/{}", dir, name), dst, error);
}

// A folder held open, closed when it goes.
struct HeldFolder {
    int fd = -1;
    ~HeldFolder()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Where the folder open on `fd` really lies: the kernel's name for it.
fs::path held_location(int fd)
{
    char buf[4096];
    const std::string link = fmt::format("/proc/self/fd/{}", fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    // readlink adds no terminator and cuts a longer name silently, so a full buffer counts as
    // failure. The empty path makes archive_file refuse the source.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf || buf[0] != '/')
        return {};
    return fs::path(std::string(buf, static_cast<size_t>(n)));
}

std::optional<std::string> resolve_workspace(Locked<GroupStore>& groups, const ArchiveRequest& r)
{
    if (!unicode_trim(r.workspace_id).empty())
        return r.workspace_id;
    if (!r.group_id)
        return std::nullopt;
    auto group = groups.lock()->get(*r.group_id);
    if (!group)
        return std::nullopt;
    return group->workspace;
}

void add_index_line(Locked<GroupStore>& groups, const std::string& group_id, const std::string& category,
                    const std::string& file_name, const fs::path& target, const std::string& by)
{
    // One lock covers both reading and saving, so that a line added by another holder between the
    // two is not lost.
    auto store = groups.lock();
    std::string note_id, title(kIndexTitle), content;
    // A deleted index note is not listed, so the next filing starts a fresh one.
    for (const auto& n : store->list_notes(group_id))
        if (n.title == kIndexTitle) {
            note_id = n.id;
            content = n.content;
            break;
        }
    if (note_id.empty())
        note_id = stores::new_id();
    if (!content.empty() && content.back() != '\n')
        content += '\n';
    content += fmt::format("{} | {} | {} \u2192 {}\n", local_minute_stamp(std::chrono::system_clock::now()), category,
                           file_name, target.string());
    (void)store->save_note(group_id, note_id, title, content, by, "updated");  // the document stays filed
}

}  // namespace

std::string archive_category(std::string_view category)
{
    std::string_view c = unicode_trim(category);
    // A leading "/" would make the category an absolute path, and joining that to the archive
    // folder would drop the workspace in front of it.
    while (!c.empty() && c.front() == '/')
        c.remove_prefix(1);
    while (!c.empty() && c.back() == '/')
        c.remove_suffix(1);
    if (c.empty() || c.front() == '\\' || (c.size() >= 2 && c[1] == ':'))
        return "misc";
    size_t start = 0;
    // Runs one past the last character so that the final part is looked at too. Only a whole part
    // ".." is refused: "a/../b" gives "misc", while "a..b" stays.
    for (size_t i = 0; i <= c.size(); ++i) {
        if (i == c.size() || c[i] == '/' || c[i] == '\\') {
            if (c.substr(start, i - start) == "..")
                return "misc";
            start = i + 1;
        }
    }
    return std::string(c);
}

Result<std::string> archive_file(Locked<GroupStore>& groups, Locked<stores::WorkspaceStore>& workspaces,
                                 const ArchiveRequest& r)
{
    std::string source(unicode_trim(r.source));
    if (source.empty())
        return fail(std::string("source path is required"));
    const std::string category = archive_category(r.category);

    std::string root;
    if (auto ws_id = resolve_workspace(groups, r))
        if (auto ws = workspaces.lock()->get_workspace(*ws_id))
            root = ws->path;
    if (root.empty())
        return fail(std::string("archive needs a workspace (unknown workspace id and no group room to inherit it "
                                "from) \u2014 refusing to file into the process directory"));
    const fs::path ws_path(root);

    fs::path src(source);
    if (!src.is_absolute())
        src = ws_path / src;
    std::error_code ec;
    if (!fs::is_regular_file(src, ec))
        return fail("file not found: " + src.string());

    // Only a document of the workspace, not one already filed.
    const fs::path real_src = fs::canonical(src, ec);
    const fs::path real_ws = fs::canonical(ws_path, ec);
    // canonical gives an empty path on error, and that is refused like a place outside.
    if (real_src.empty() || real_ws.empty() || !path_is_under(real_ws, real_src))
        return fail("source must lie inside the workspace folder: " + src.string());
    if (path_is_under(real_ws / "archive", real_src))
        return fail("source is already in the archive: " + src.string());
    if (r.permit)
        if (auto refused = r.permit(src))
            return fail(std::move(*refused));
    // The source's folder held, and judged where it really lies: a folder
    // of the path turned into a link meanwhile moves nothing from elsewhere.
    HeldFolder from;
    // O_PATH gives a handle to the folder without opening it for reading, which is enough for
    // renameat2 and linkat.
    from.fd = ::open(src.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const std::string from_name = src.filename().string();
    const fs::path from_real = from.fd >= 0 ? held_location(from.fd) : fs::path();
    if (from_real.empty() || !path_is_under(real_ws, from_real / from_name) ||
        path_is_under(real_ws / "archive", from_real / from_name))
        return fail("source must lie inside the workspace folder: " + src.string());

    const fs::path dir = ws_path / "archive" / fs::path(category) / local_month(std::chrono::system_clock::now());
    fs::create_directories(dir, ec);
    if (ec)
        return fail("cannot create archive dir: " + ec.message());

    // Only the new name is made valid UTF-8; from_name keeps the raw bytes, without which the
    // source might not be found.
    std::string name = utf8_lossy(src.filename().string());
    if (name.empty())
        name = "file";
    const fs::path name_path(name);
    // Only the last extension is split off: "plan.tar.gz" becomes "plan.tar - 1.gz" when its own
    // name is taken.
    const std::string stem = name_path.stem().string();
    const std::string ext = name_path.extension().string();

    fs::path target;
    for (unsigned n = 0;; ++n) {
        if (n > 100'000)
            return fail(std::string("cannot copy into archive: no free name"));
        target = dir / (n == 0 ? name : fmt::format("{} - {}{}", stem, n, ext));
        // Looks at the name itself, so a link that points nowhere also counts as taken. This only
        // saves attempts; the move is what keeps an existing file from being replaced.
        if (fs::exists(fs::symlink_status(target, ec)))
            continue;
        std::string error;
        Placed placed = move_no_replace(from.fd, from_name, target, error);
        if (placed == Placed::Done)
            break;
        if (placed == Placed::Failed)
            return fail("cannot copy into archive: " + error);
    }

    if (r.group_id)
        add_index_line(groups, *r.group_id, category, name, target, r.by);
    return fmt::format("\U0001F5C4\uFE0F Archived `{}` \u2192 `{}`", category, target.string());
}

}  // namespace pelunox::groups::office
