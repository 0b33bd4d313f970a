#pragma once
// How the tests look at an app's skill folder from outside: every file with
// its bytes, and what Debian's git sees of the folder against a checkpoint.

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.hpp"

namespace pelunox::test {

// Every regular file below the folder (".git" left out), by relative path,
// with its content.
inline std::map<std::string, std::string> files_of(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            out[fs::relative(it->path(), folder).string()] = read_text(it->path());
    }
    return out;
}

// Debian's git in the folder, without user or system configuration, with
// `index` as its index file; its standard output and error output.
inline std::string git_in(const std::filesystem::path& folder, const std::filesystem::path& index,
                          const std::string& args)
{
    const std::string command = "env -u GIT_DIR GIT_CONFIG_NOSYSTEM=1 HOME=/nonexistent GIT_INDEX_FILE='" +
                                index.string() + "' git -C '" + folder.string() + "' -c core.quotepath=off " + args +
                                " 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
            out.append(buf, n);
        ::pclose(pipe);
    }
    return out;
}

// What Debian's git sees of the folder against the commit: the checkpoints
// live on the folder's own branch, so the commit is read into a scratch
// index (`index`, outside the folder) and the porcelain status (every
// recorded file "A ", changes in the second column, untracked files "??")
// and the diff of the files against it are given.
inline std::string git_view(const std::filesystem::path& folder, const std::filesystem::path& index,
                            const std::string& commit)
{
    git_in(folder, index, "read-tree " + commit);
    return "status:\n" + git_in(folder, index, "status --porcelain --untracked-files=all") + "diff:\n" +
           git_in(folder, index, "diff");
}

}  // namespace pelunox::test
