/*
 * Finds the user's base folders from the environment, with the password database as a fallback for
 * the home folder, and prepares the program's private runtime folder. The lookups only build paths
 * and touch no folder; private_runtime_dir alone creates one and checks it.
 */
#include "core/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pelunox::paths {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_variable(const char* name)
{
    if (const char* value = std::getenv(name); value && *value == '/')
        return fs::path(value);
    return std::nullopt;
}

std::optional<fs::path> xdg(const char* name, const char* under_home)
{
    if (auto set = absolute_variable(name))
        return set;
    if (auto home = home_folder())
        return *home / under_home;
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> home_folder()
{
    // Unlike the XDG variables, a relative value is accepted here.
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home);
    // sysconf gives -1 when it has no fixed limit, hence the fallback size.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // A missing entry also returns 0, with `found` left null. The strings lie in `buffer`, so the
    // path must be built before it goes.
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> data_home() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> config_home() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> cache_home() { return xdg("XDG_CACHE_HOME", ".cache"); }
std::optional<fs::path> state_home() { return xdg("XDG_STATE_HOME", ".local/state"); }
std::optional<fs::path> runtime_dir() { return absolute_variable("XDG_RUNTIME_DIR"); }

Result<fs::path> private_runtime_dir()
{
    auto xdg = runtime_dir();
    fs::path dir = xdg ? *xdg / "pelunox" : fs::path("/tmp/pelunox-" + std::to_string(::getuid()));
    // An existing folder is fine here because the checks below judge it. The parent must already
    // exist.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot create " + dir.string() + ": " + std::strerror(errno));
    struct stat st {};
    // lstat looks at a link itself, so a link to a folder fails the S_ISDIR test; stat would
    // follow it.
    if (::lstat(dir.c_str(), &st) != 0)
        return fail("cannot read " + dir.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return fail(dir.string() + " is not a folder of this user");
    // Comes after the owner check, so only this user's folder is changed: 0755 & 077 is 055, which
    // leads to 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return fail("cannot make " + dir.string() + " private: " + std::strerror(errno));
    return dir;
}

}  // namespace pelunox::paths
