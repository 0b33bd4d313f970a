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

    // Why a file tool's act on `path` is refused, naming whose folder it is;
    // nothing when the path is not the manager's. A write is refused too on a
    // folder that holds one of the manager's (moving it would carry that
    // along).
    std::optional<std::string> reason(const std::filesystem::path& path, bool write) const;

    // Whether a real location lies in one of the manager's folders (for the
    // tools that walk a tree: what they must pass over).
    bool closed(const std::filesystem::path& real) const;

    const std::vector<Closed>& folders() const { return closed_; }
    const std::vector<std::filesystem::path>& open_inside() const { return open_; }

private:
    const Closed* holding(const std::filesystem::path& real) const;

    std::vector<Closed> closed_;
    std::vector<std::filesystem::path> open_;  // the skills' folders (real locations)
};

}  // namespace pelunox::tools
