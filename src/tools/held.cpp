/*
 * Turns a path into something a file tool may use: a judged descriptor for reading, or a judged
 * folder descriptor plus a name for writing. A path is first mapped through the session's view,
 * then opened, then judged through the descriptor, so the verdict concerns the object opened and
 * not the text of the path. A write goes through place_judged, whose Place is then handed to one
 * of the replace functions. Refusals and system errors both travel back as NotHeld, with one of
 * its two fields filled.
 */
#include "tools/held.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "guard/act.hpp"
#include "guard/guard.hpp"
#include "platform/private_files.hpp"
#include "tools/codec.hpp"
#include "tools/manager_folders.hpp"
#include "tools/session_temp.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace sfs = std::filesystem;

// The refusal wins and drops the prefix. Otherwise the two parts are joined with nothing between
// them, so the prefix must bring its own separator.
std::string NotHeld::answer(std::string_view prefix) const
{
    if (!refused.empty())
        return refused;
    return fmt::format("{}{}", prefix, error.message());
}

namespace {

// Must be called before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// As the kernel, which gives up after 40 links.
constexpr int kMaxLinks = 40;

}  // namespace

namespace held {

namespace {

// Keeps the permission bits together with setuid, setgid and sticky: st_mode 0100755 gives 0755. A
// link or folder lying there lends no mode, and the default for new files is used.
mode_t mode_for(const Place& place)
{
    if (place.existing && S_ISREG(place.existing->st_mode))
        return place.existing->st_mode & 07777;
    return platform::held::new_file_mode();
}

}  // namespace

tl::expected<void, std::error_code> replace(const Place& place, std::string_view content)
{
    return platform::held::replace(place.folder.get(), place.name, mode_for(place), content);
}

tl::expected<uint64_t, std::error_code> replace_from(const Place& place, int from)
{
    return platform::held::replace_from(place.folder.get(), place.name, mode_for(place), from);
}

}  // namespace held

namespace {

NotHeld os_failure(std::error_code ec) { return NotHeld{{}, ec}; }

// The folder `folder` held, each missing folder on the way made in the one
// above it, held and judged before anything is made in it.
Holding<platform::UniqueFd> folder_made(const Tools& t, const sfs::path& folder, int depth = 0)
{
    // The whole path is tried first, and recursion climbs only while folders are missing. With
    // only /a present, /a/b/c climbs to /a, then makes b in it and c in b as the calls return.
    platform::UniqueFd fd(held::open_at(AT_FDCWD, folder, O_PATH | O_DIRECTORY));
    // Any error but ENOENT ends the climb, so a denied folder is reported and not taken for a
    // missing one.
    if (fd || errno != ENOENT || depth > 256)
        return fd ? Holding<platform::UniqueFd>(std::move(fd)) : tl::unexpected(os_failure(last_error()));
    const sfs::path name = folder.filename();
    // The climb ends where no name is left to create, as with a trailing slash or a missing single
    // relative name.
    if (!folder.has_parent_path() || name.empty() || name == "." || name == "..")
        return tl::unexpected(os_failure(std::make_error_code(std::errc::no_such_file_or_directory)));
    auto above = folder_made(t, folder.parent_path(), depth + 1);
    if (!above)
        return above;
    if (auto refused = t.judge_held(above->get(), folder.parent_path(), true, /*within=*/true))
        return tl::unexpected(NotHeld{*refused, {}});
    // EEXIST is accepted because another process may have made the folder since the first open.
    // The open that follows takes only a real folder, so a link put there under that name fails.
    if (::mkdirat(above->get(), name.c_str(), 0777) != 0 && errno != EEXIST)
        return tl::unexpected(os_failure(last_error()));
    platform::UniqueFd made(held::open_at(above->get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW));
    if (!made)
        return tl::unexpected(os_failure(last_error()));
    return made;
}

}  // namespace

std::optional<std::string> Tools::judge_held(int fd, const sfs::path& path, bool write, bool within) const
{
    auto why = ManagerFolders::judging(data_root(), ctx.working_dir).judge(fd, write, within);
    if (!why)
        return std::nullopt;
    // The path serves only to word the refusal; the verdict came from the descriptor.
    return guard::refusal(write ? guard::Act::write(path) : guard::Act::read(path), *why);
}

Holding<Opened> Tools::open_judged(const sfs::path& given, int flags, bool write) const
{
    sfs::path path = in_session_view(session_id, given, ctx.working_dir);
    // Never blocked by a FIFO nor made the terminal of the manager.
    if ((flags & O_PATH) == 0)
        flags |= O_NONBLOCK | O_NOCTTY;
    Opened o;
    o.fd.reset(held::open_at(AT_FDCWD, path, flags));
    // A temporary file of the session's own first; a name the session has
    // none of reads the user's file of that name, outside the workspace like
    // any other of the user's files and judged so (a write never goes there).
    if (!o.fd && errno == ENOENT && !write && path != given) {
        // From here the path is the one given, so the judgement below names the file really
        // opened.
        path = given;
        o.fd.reset(held::open_at(AT_FDCWD, path, flags));
    }
    if (!o.fd)
        return tl::unexpected(os_failure(last_error()));
    if (auto refused = judge_held(o.fd.get(), path, write))
        return tl::unexpected(NotHeld{*refused, {}});
    if (::fstat(o.fd.get(), &o.st) != 0)
        return tl::unexpected(os_failure(last_error()));
    o.real = fd_location(o.fd.get());
    return o;
}

Holding<Place> Tools::place_judged(const sfs::path& path, bool follow, bool make_folders) const
{
    sfs::path target = path;
    // Each pass either follows one link or returns. A link's target goes through the session's
    // view again, since it may name a temporary file too.
    for (int links = 0;; ++links) {
        target = in_session_view(session_id, target, ctx.working_dir);
        Place p;
        const sfs::path name = target.filename();
        if (name.empty() || name == "." || name == "..")
            return tl::unexpected(os_failure(std::make_error_code(std::errc::is_a_directory)));
        // A bare name such as a.txt has no parent path, so its folder is ".".
        const sfs::path folder = target.has_parent_path() ? target.parent_path() : sfs::path(".");
        if (make_folders) {
            auto made = folder_made(*this, folder);
            if (!made)
                return tl::unexpected(std::move(made.error()));
            p.folder = std::move(*made);
        } else {
            p.folder.reset(held::open_at(AT_FDCWD, folder, O_PATH | O_DIRECTORY));
            if (!p.folder)
                return tl::unexpected(os_failure(last_error()));
        }
        p.name = name.string();
        struct stat st {};
        if (::fstatat(p.folder.get(), p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            struct statfs sf {};
            if (S_ISLNK(st.st_mode) && follow && ::fstatfs(p.folder.get(), &sf) == 0 && sf.f_type == PROC_SUPER_MAGIC)
                // A magic link's text names no place to follow.
                return tl::unexpected(os_failure(std::make_error_code(std::errc::too_many_symbolic_link_levels)));
            if (S_ISLNK(st.st_mode) && follow) {
                // The count starts at 0, so 40 links are followed and the 41st fails.
                if (links >= kMaxLinks)
                    return tl::unexpected(os_failure(std::make_error_code(std::errc::too_many_symbolic_link_levels)));
                std::string to(4096, '\0');
                ssize_t n = ::readlinkat(p.folder.get(), p.name.c_str(), to.data(), to.size());
                // readlinkat cuts long text silently, so a result that fills all 4096 bytes is
                // treated as too long.
                if (n <= 0 || static_cast<size_t>(n) >= to.size())
                    return tl::unexpected(
                        os_failure(n < 0 ? last_error() : std::make_error_code(std::errc::filename_too_long)));
                to.resize(static_cast<size_t>(n));
                const sfs::path here = fd_location(p.folder.get());
                if (here.empty())
                    return tl::unexpected(os_failure(std::make_error_code(std::errc::no_such_file_or_directory)));
                // A relative link counts from the folder it lies in: ../a.txt found in /w/docs
                // becomes /w/docs/../a.txt.
                target = sfs::path(to).is_absolute() ? sfs::path(to) : here / to;
                continue;
            }
            // With follow off this can be the link itself, which the later rename replaces while
            // its target stays untouched.
            p.existing = st;
        }
        // The folder is judged as what the new file lies in, what is there
        // now as what is changed.
        if (auto refused = judge_held(p.folder.get(), path, true, /*within=*/true))
            return tl::unexpected(NotHeld{*refused, {}});
        if (p.existing) {
            // O_PATH with O_NOFOLLOW opens a link itself, matching the unfollowed stat above. If
            // the entry has vanished since then, the call fails instead of passing unjudged.
            platform::UniqueFd there(held::open_at(p.folder.get(), p.name, O_PATH | O_NOFOLLOW));
            if (!there)
                return tl::unexpected(os_failure(last_error()));
            if (auto refused = judge_held(there.get(), path, true))
                return tl::unexpected(NotHeld{*refused, {}});
        }
        const sfs::path here = fd_location(p.folder.get());
        // Built from the folder's location, so it is also filled for a file that does not exist
        // yet.
        p.real = here / p.name;
        return p;
    }
}

}  // namespace pelunox::tools
