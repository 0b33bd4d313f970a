#pragma once
// The manager's own folders and files, which the model's file tools (they
// run inside the manager, with all its rights) never read or write under any
// policy: the data folder (its sealed provider keys, its guard rules, its
// browser profiles), the folder of the protection key and the API
// credential, the browser's throwaway profiles, the guard's policy file
// wherever it lies, and its own process's entries under /proc (its
// environment, its memory, its open files). The skills' folders inside the data folder stay open to
// the tools, as they are to the model's commands, but only for what really
// lies inside them: a link there that leads out of its skills folder leads
// into the manager's data and is refused like any other way in.
//
// Every path is judged where it really leads: each symbolic link on the way
// is followed, a dangling one too (writing through it would make its target).
// What a tool has opened is judged by what it is: the kernel's name for it
// and its identity (device and inode) against the manager's folders and
// files and every folder between it and the root, so that a link flipped
// after the check, a hard link or a folder moved elsewhere leads nowhere. A
// running process's entries under /proc (the manager's, any of its threads,
// any other program's) are never the model's files.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelunox::tools {

// Where `path` really leads: made absolute, then every symbolic link along
// it followed (a dangling one to where it points), "." and ".." resolved.
std::filesystem::path real_location(const std::filesystem::path& path);

class ManagerFolders {
public:
    struct Closed {
        std::filesystem::path path;  // a real location
        std::string whose;           // "the manager's own data", ...
    };

    // The folders of the manager whose data folder is `data_dir`. A turn's
    // working folder inside the data folder (a subagent's worktree) is open
    // to its tools, as it is to its commands, unless it is or holds the
    // manager's configuration.
    static ManagerFolders of(const std::filesystem::path& data_dir,
                             const std::optional<std::filesystem::path>& working_dir = std::nullopt);
    // As of(), with the identities of the folders and of the files in them
    // that judge() and closed_identity() compare with (a scan of the
    // folders, which reason() does not need).
    static ManagerFolders judging(const std::filesystem::path& data_dir,
                                  const std::optional<std::filesystem::path>& working_dir = std::nullopt);

    // Why a file tool's act on `path` is refused, naming whose folder it is;
    // nothing when the path is not the manager's. A write is refused too on a
    // folder that holds one of the manager's (moving it would carry that
    // along).
    std::optional<std::string> reason(const std::filesystem::path& path, bool write) const;

    // Whether a real location lies in one of the manager's folders (for the
    // tools that walk a tree: what they must pass over).
    bool closed(const std::filesystem::path& real) const;

    // Why a file tool may not act on what `fd` (any open descriptor, O_PATH
    // too) is: judged by the kernel's name for it and by its identity and
    // that of each folder above it. For a write, a folder that holds one of
    // the manager's is refused too, unless the act is `within` it (a file
    // made in it).
    std::optional<std::string> judge(int fd, bool write, bool within = false) const;

    // Whether the file of that device and inode is one of the manager's
    // files or folders themselves (a hard link to one too).
    bool closed_identity(uint64_t dev, uint64_t ino) const
    {
        return closed_by_id(Id{static_cast<dev_t>(dev), static_cast<ino_t>(ino)}) != nullptr;
    }

    const std::vector<Closed>& folders() const { return closed_; }
    const std::vector<std::filesystem::path>& open_inside() const { return open_; }

private:
    struct Id {
        dev_t dev = 0;
        ino_t ino = 0;
        bool operator==(const Id&) const = default;
    };
    const Closed* holding(const std::filesystem::path& real) const;
    const Closed* closed_by_id(Id id) const;
    // The folder of the manager's that holds another name of the regular
    // file `st` (one with more than one name): any file under the manager's
    // folders, however deep, known by its identity.
    const Closed* linked_closed(const struct stat& st) const;
    bool open_by_id(Id id) const;
    std::string said(const std::filesystem::path& real, const std::string& whose, const std::filesystem::path& folder,
                     bool write) const;
    void note_identities();
    // The regular files directly in `sub` of the folder open on `folder`.
    void note_files(int folder, const char* sub, size_t index);

    std::vector<Closed> closed_;
    std::vector<std::filesystem::path> open_;        // the skills' folders (real locations)
    std::vector<std::pair<Id, size_t>> closed_ids_;  // (identity, index into closed_)
    std::vector<Id> open_ids_;
    std::vector<std::pair<Id, size_t>> holder_ids_;  // the folders above each closed one
    std::optional<Id> temp_id_;
    std::vector<dev_t> closed_devices_;  // where the manager's folders lie
};

// The kernel's name of what `fd` is open on (readlink of its /proc/self/fd
// entry); empty when it has none that is a path (a pipe, a socket, a file
// removed since).
std::filesystem::path fd_location(int fd);

}  // namespace pelunox::tools
