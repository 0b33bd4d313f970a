#include "condense/src/core/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace pelunox::condense::folders {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return std::nullopt;
    std::filesystem::path p(v);
    if (!p.is_absolute())
        return std::nullopt;
    return p;
}

}  // namespace

std::optional<std::filesystem::path> home_dir()
{
    if (auto h = absolute_env("HOME"))
        return h;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> config_dir()
{
    if (auto d = absolute_env("XDG_CONFIG_HOME"))
        return d;
    if (auto h = home_dir())
        return *h / ".config";
    return std::nullopt;
}

std::optional<std::filesystem::path> local_data_dir()
{
    if (auto d = absolute_env("XDG_DATA_HOME"))
        return d;
    if (auto h = home_dir())
        return *h / ".local" / "share";
    return std::nullopt;
}

}  // namespace pelunox::condense::folders
