#pragma once
// Small fixtures shared by the tests: whole-file reads and writes, a
// temporary folder removed at the end, and an environment variable set for
// the scope of a test. Their bodies are compiled once, in temp_dir.cpp.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace pelunox::test {

// The whole file as bytes (empty when it cannot be read).
std::string read_text(const std::filesystem::path& p);

// Replaces the file with the bytes, creating its folder.
void write_text(const std::filesystem::path& p, const std::string& s);

class TempDir {
public:
    TempDir();
    // One made in `under` instead of the system's temporary folder.
    explicit TempDir(const std::filesystem::path& under);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A folder outside the system's temporary folder (the test's working
// folder, in the build tree): for a place that counts as outside a
// workspace, which the temporary folder does not.
std::filesystem::path outside_the_temp_folder();

class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    void set(const std::optional<std::string>& value);

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace pelunox::test
