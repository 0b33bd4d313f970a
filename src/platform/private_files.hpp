#pragma once
// A folder that only its owner may open: the data folder the manager makes
// for itself; and the file mode mask that keeps whatever else the manager
// makes its owner's alone.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelunox::platform {

// Makes `dir` when it is missing: its missing parents as usual, the folder
// itself 0700. An existing folder is left as it is. False when it is not a
// folder afterwards.
bool make_private_dir(const std::filesystem::path& dir);

// The variable through which a manager that starts a manager in its place
// hands on the mask the user started the first one with (its own is 077).
inline constexpr std::string_view kUserUmaskVariable = "PELUNOX_USER_UMASK";

// Sets this process's mask to 077, so that every folder and file it makes
// is its owner's alone, and keeps the mask it had (or the one named by
// kUserUmaskVariable, which is then removed from the environment) for the
// processes it starts. Called once, early, while the process has one thread.
void keep_files_private();

// The mask to give a process this one starts: the one this process was
// started with, or -1 when keep_files_private was never called (the mask is
// then inherited unchanged). Safe between fork and exec.
int user_umask();

// Held while this thread writes the user's own files (a repository's working
// folder and git folder, a workspace): the thread's mask is the one the user
// started the manager with (or, where none was kept, the process's own) for
// as long as the scope lives, every other thread keeping the process's 077.
// The thread's folder attributes are unshared from the process's for that,
// once (so its mask is its own; its current folder stays where it was).
// `shared_repository`, where given, is the repository's core.sharedRepository:
// the mask it gives (shared_repository_mask) is what the thread's writes take
// instead, and the working folder's writes, which ask work_mask(), take the
// user's alone, as git's do. Where the thread cannot have
// its own mask, nothing changes. Scopes nest.
class UserFilesScope {
public:
    explicit UserFilesScope(const std::optional<std::string>& shared_repository = std::nullopt);
    UserFilesScope(const UserFilesScope&) = delete;
    UserFilesScope& operator=(const UserFilesScope&) = delete;
    ~UserFilesScope();

    // The mask a file in the working folder takes on this thread where it
    // differs from the thread's mask (a shared git folder's); none else, the
    // thread's mask serving both.
    static std::optional<mode_t> work_mask();

private:
    bool held_ = false;
    mode_t saved_mask_ = 0;
    std::optional<mode_t> saved_work_;
};

// The mask git's core.sharedRepository value gives files it writes in the
// git folder of a user whose mask is `user_mask`: group ("group", "true",
// "1") and everybody ("all", "world", "everybody", "2") open them to the
// group or to all as git's own writes do, an octal mode ("0660") makes them
// that mode (folders searchable where readable); none for "umask", "false",
// "0" or a value git does not know.
std::optional<mode_t> shared_repository_mask(std::string_view value, mode_t user_mask);

}  // namespace pelunox::platform
