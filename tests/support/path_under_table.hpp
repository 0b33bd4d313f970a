#pragma once
// The rows every path-under-a-folder judgement is tried with, and the small
// real tree they are spelled in. A caller's test runs each row through its
// own entry (a route, a tool, an install, a builder) and states what its
// purpose expects: most ask "may I act on this path inside the folder",
// lexically or after links are followed, and some count the folder itself
// in, some out.
//
//   <base>/box/                 the folder
//   <base>/box/in.txt
//   <base>/box/sub/deep.txt
//   <base>/box/out -> ../outside              a link inside that leads out
//   <base>/boxc/secret.txt                    a sibling sharing the prefix
//   <base>/Box/in.txt                         the same name in another case
//   <base>/outside/secret.txt
//   <base>/into -> box/sub                    a link outside that leads in

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace pelunox::test {

// Where a row's path lies, judged by its text or by where it really leads.
enum class Lies { Folder, Inside, Outside };

struct PathRow {
    const char* what;
    // The path as spelled from <base>, made absolute by joining <base>
    // unless `relative`.
    std::string spelled;
    // The same path as spelled from the folder, for an entry that takes
    // names inside it; empty when the row has none.
    std::string from_folder;
    Lies lexical;
    Lies real;
    bool relative = false;
};

inline const std::vector<PathRow>& path_rows()
{
    static const std::vector<PathRow> rows = {
        {"the folder itself", "box", ".", Lies::Folder, Lies::Folder},
        {"the folder with a trailing separator", "box/", "./", Lies::Folder, Lies::Folder},
        {"a file inside", "box/in.txt", "in.txt", Lies::Inside, Lies::Inside},
        {"a folder inside with a trailing separator", "box/sub/", "sub/", Lies::Inside, Lies::Inside},
        {"a file two levels down", "box/sub/deep.txt", "sub/deep.txt", Lies::Inside, Lies::Inside},
        {"'..' that stays inside", "box/sub/../in.txt", "sub/../in.txt", Lies::Inside, Lies::Inside},
        {"'..' that escapes", "box/../outside/secret.txt", "../outside/secret.txt", Lies::Outside, Lies::Outside},
        {"'..' into a sibling sharing the prefix", "box/sub/../../boxc/secret.txt", "sub/../../boxc/secret.txt",
         Lies::Outside, Lies::Outside},
        {"a sibling sharing the prefix", "boxc/secret.txt", "../boxc/secret.txt", Lies::Outside, Lies::Outside},
        {"the folder's name in another case", "Box/in.txt", "../Box/in.txt", Lies::Outside, Lies::Outside},
        {"a link inside that leads out", "box/out/secret.txt", "out/secret.txt", Lies::Inside, Lies::Outside},
        {"a link outside that leads in", "into/deep.txt", "../into/deep.txt", Lies::Outside, Lies::Inside},
        {"the parent", ".", "..", Lies::Outside, Lies::Outside},
        {"an empty path", "", "", Lies::Outside, Lies::Outside, true},
        {"a relative path", "box/in.txt", "", Lies::Outside, Lies::Outside, true},
    };
    return rows;
}

class PathTree {
public:
    // In a temporary folder of its own.
    PathTree() : dir_(std::make_unique<TempDir>()) { lay(std::filesystem::canonical(dir_->path())); }

    // In `base` (made if missing), where a caller's entry dictates the
    // folder's place: the folder is then <base>/box.
    explicit PathTree(const std::filesystem::path& base)
    {
        std::filesystem::create_directories(base);
        lay(std::filesystem::canonical(base));
    }

    const std::filesystem::path& base() const { return base_; }
    std::filesystem::path folder() const { return base_ / "box"; }

    // The row's path as the caller is handed it.
    std::filesystem::path path(const PathRow& row) const
    {
        return row.relative ? std::filesystem::path(row.spelled) : base_ / row.spelled;
    }

private:
    void lay(const std::filesystem::path& base)
    {
        namespace fs = std::filesystem;
        base_ = base;
        write_text(base_ / "box/in.txt", "in\n");
        write_text(base_ / "box/sub/deep.txt", "deep\n");
        write_text(base_ / "boxc/secret.txt", "sibling\n");
        write_text(base_ / "Box/in.txt", "other case\n");
        write_text(base_ / "outside/secret.txt", "secret\n");
        fs::create_directory_symlink("../outside", base_ / "box/out");
        fs::create_directory_symlink("box/sub", base_ / "into");
    }

    std::unique_ptr<TempDir> dir_;
    std::filesystem::path base_;
};

}  // namespace pelunox::test
