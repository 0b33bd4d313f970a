/*
 * Lets tests change process-wide state and the file system and have it put back when a scope ends,
 * also when a failed assertion returns early. The classes do their work in constructor and
 * destructor, so a named object must live as long as the change is needed. The environment and the
 * current folder are shared by all threads, so overrides should not overlap between threads.
 */
#pragma once
// Helpers of the condenser tests: environment overrides that undo
// themselves, temporary folders and the recorded tool outputs.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace condense_test {

// Sets the variable, or removes it when given no value, and restores the earlier state. Nested
// overrides of one name undo correctly because they end in reverse order.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name)
    {
        // Copied at once, since the pointer from getenv may not survive the setenv below.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would restore the old value a second time, possibly over a newer one.
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    // The pointer is kept, not the text, so the name must outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so it needs a writable string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "condense-test-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir()
    {
        // With an error code the removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& text)
{
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string fixture(const std::string& name)
{
    return read_file(std::filesystem::path(CONDENSE_FIXTURES) / name);
}

// Runs the block with the process's current directory set to `dir`.
class CurrentDir {
public:
    explicit CurrentDir(const std::filesystem::path& dir) : old_(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~CurrentDir() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

}  // namespace condense_test
