/*
 * Makes new files private to their owner by default and lets one thread at a time step out of
 * that. keep_files_private tightens the process's mask and stores the earlier one, which
 * UserFilesScope later reads to set its own thread's mask, putting the previous state back on
 * destruction. Two thread-local values carry what nested scopes share.
 */
#include "platform/private_files.hpp"

#include <sched.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace pelunox::platform {

namespace fs = std::filesystem;

namespace {

// -1 means no mask has been kept yet.
std::atomic<int> g_user_umask{-1};

// Stays true for the thread's life, since a later scope has no need to unshare again.
thread_local bool t_own_folder_attributes = false;
thread_local std::optional<mode_t> t_work_mask;

}  // namespace

bool make_private_dir(const fs::path& dir)
{
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return true;
    if (dir.has_parent_path())
        fs::create_directories(dir.parent_path(), ec);
    // mkdir's mode passes the umask, which only takes rights away.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    // EEXIST also covers a folder made by someone else since the first check, so this tells a
    // folder from a file of that name.
    return fs::is_directory(dir, ec);
}

void keep_files_private()
{
    const mode_t started_with = ::umask(077);
    int mask = static_cast<int>(started_with);
    const std::string name(kUserUmaskVariable);
    if (const char* handed = std::getenv(name.c_str())) {
        char* end = nullptr;
        long value = std::strtol(handed, &end, 8);
        // Octal: "022" is accepted, while "", "9", "22x" and "1000" leave the process's own mask
        // in place.
        if (end != handed && *end == '\0' && value >= 0 && value <= 0777)
            mask = static_cast<int>(value);
        ::unsetenv(name.c_str());
    }
    // A second call (a test that plays the manager twice) keeps the first
    // mask: the process's own is 077 by then.
    int unset = -1;
    g_user_umask.compare_exchange_strong(unset, mask);
}

int user_umask() { return g_user_umask.load(std::memory_order_relaxed); }

UserFilesScope::UserFilesScope(const std::optional<std::string>& shared_repository)
{
    if (!t_own_folder_attributes) {
        // Threads of a process share one umask until CLONE_FS is unshared. On failure held_ stays
        // false, so the destructor restores nothing.
        if (::unshare(CLONE_FS) != 0)
            return;  // the process's mask stands, private as it is
        t_own_folder_attributes = true;
    }
    held_ = true;
    // umask can be read only by setting it; 077 is a private interim value until the final mask is
    // set below.
    saved_mask_ = ::umask(077);
    saved_work_ = t_work_mask;
    const int kept = user_umask();
    const mode_t user = kept >= 0 ? static_cast<mode_t>(kept) : saved_mask_;
    const std::optional<mode_t> git =
        shared_repository ? shared_repository_mask(*shared_repository, user) : std::nullopt;
    ::umask(git.value_or(user));
    // With user mask 022 and "group", the thread's mask becomes 002 and the work mask 022. Equal
    // masks clear it, hiding an outer scope's value until this one ends.
    t_work_mask = git && *git != user ? std::optional<mode_t>(user) : std::nullopt;
}

UserFilesScope::~UserFilesScope()
{
    if (!held_)
        return;
    ::umask(saved_mask_);
    t_work_mask = saved_work_;
}

std::optional<mode_t> UserFilesScope::work_mask() { return t_work_mask; }

std::optional<mode_t> shared_repository_mask(std::string_view value, mode_t user_mask)
{
    std::string v;
    for (char c : value)
        v += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Clears the owner and group bits, so 077 becomes 007.
    if (v == "group" || v == "true" || v == "1")
        return user_mask & ~mode_t(0770);
    // Others gain read and search but not write: 077 becomes 002.
    if (v == "all" || v == "world" || v == "everybody" || v == "2")
        return user_mask & ~mode_t(0775);
    if (v.size() > 1 && v[0] == '0') {
        char* end = nullptr;
        const long mode = std::strtol(v.c_str(), &end, 8);
        // A mode that denies its owner reading or writing is refused.
        if (end && *end == '\0' && mode > 0 && mode <= 0777 && (mode & 0600) == 0600) {
            // The mode itself, folders searchable where they are readable.
            const mode_t wanted = static_cast<mode_t>(mode) | ((static_cast<mode_t>(mode) & 0444) >> 2);
            // "0640" gains search bits to become 0750, giving mask 027; the user's mask plays no
            // part here.
            return ~wanted & 0777;
        }
    }
    return std::nullopt;
}

}  // namespace pelunox::platform
