#pragma once
// A real git repository in a temporary folder, driven by Debian's git: every
// command runs with a fixed identity, dates that advance by one minute per
// command, and no user or system configuration, so ids come out the same on
// every run. `fsck` checks the repository with `git fsck --strict`.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace pelunox::test {

struct GitOutput {
    int status = -1;
    std::string out;
    std::string err;
};

class GitRepo {
public:
    // A fresh repository on branch "main" (`init = false` leaves the folder
    // empty).
    explicit GitRepo(bool init = true);

    // The working directory (the repository's folder).
    const std::filesystem::path& path() const { return repo_; }

    // Runs git in the repository folder, feeding `input` on its standard
    // input; never throws.
    GitOutput run(const std::vector<std::string>& args, const std::string& input = {}) const;
    // Runs git and answers its standard output; throws std::runtime_error with
    // the command and its error output when git fails.
    std::string git(const std::vector<std::string>& args, const std::string& input = {}) const;
    // The same, with the output's final line feed removed.
    std::string git_line(const std::vector<std::string>& args) const;

    // Writes a file below the repository folder, creating its folders.
    void write(const std::string& relative, const std::string& content) const;
    // Writes the files, stages everything and commits; answers the new HEAD.
    std::string commit(const std::string& message, std::initializer_list<std::pair<std::string, std::string>> files = {}) const;
    // `git rev-parse --verify` of the revision.
    std::string rev(const std::string& revision) const;

    // Empty when `git fsck --strict` finds nothing; else its report.
    std::string fsck() const;

    // The fixed home every command runs with.
    const std::filesystem::path& home() const { return home_; }
    // Every later command runs with the variable set to the value, or
    // without it (nullopt), over the fixed environment: for a test of the
    // user's and the system's configuration. `pin_autocrlf(false)` drops
    // the core.autocrlf=false every command is otherwise given.
    void set_env(const std::string& name, std::optional<std::string> value);
    void pin_autocrlf(bool pin) { pin_autocrlf_ = pin; }

private:
    TempDir dir_;
    std::filesystem::path repo_ = dir_.path() / "repo";
    std::filesystem::path home_ = dir_.path() / "home";
    mutable long tick_ = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> env_;
    bool pin_autocrlf_ = true;
};

}  // namespace pelunox::test
