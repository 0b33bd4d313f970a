#include "models/data_dir.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "core/json/json.hpp"
#include "core/log.hpp"
#include "core/text/ascii.hpp"

namespace fs = std::filesystem;

namespace pelunox::models {

namespace {

fs::path home_dir()
{
    if (const char* h = std::getenv("HOME"); h && *h)
        return h;
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return found->pw_dir;
    return {};
}

bool is_installed_copy(const fs::path& exe_dir)
{
    std::error_code ec;
    if (fs::exists(exe_dir / "uninstall.exe", ec))
        return true;
    const std::string d = exe_dir.string();
    return d.starts_with("/usr/") || d.starts_with("/opt/");
}

// Writes the two bytes "ok" to the probe file and removes it again.
bool probe_writable(const fs::path& dir)
{
    fs::path probe = dir / (".pelunox-write-probe-" + std::to_string(getpid()));
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, "ok", 2) == 2;
    ok = ::close(fd) == 0 && ok;
    std::error_code ec;
    fs::remove(probe, ec);
    return ok;
}

}  // namespace

fs::path current_exe()
{
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path{} : p;
}

fs::path default_user_data_dir()
{
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/')
        return fs::path(x) / "PeluNox";
    fs::path home = home_dir();
    if (!home.empty())
        return home / ".local" / "share" / "PeluNox";
    return fs::path(".") / ".pelunox";
}

fs::path resolve_data_dir()
{
    if (const char* v = std::getenv("PELUNOX_DATA_DIR"); v && !ascii_blank(v))
        return fs::path(v);

    fs::path exe = current_exe();
    if (exe.empty() || !exe.has_parent_path())
        return default_user_data_dir();
    fs::path exe_dir = exe.parent_path();
    if (is_installed_copy(exe_dir))
        return default_user_data_dir();

    fs::path candidate = exe_dir / "data";
    std::error_code ec;
    fs::create_directories(candidate, ec);
    if (!ec && fs::is_directory(candidate, ec) && probe_writable(candidate))
        return candidate;

    log::raw("PeluNox: the folder of the executable (" + exe_dir.string() +
             "/) is not writable \xE2\x80\x94 using the per-user data location instead of the portable " +
             to_compact_json(Json(candidate.string())));
    return default_user_data_dir();
}

}  // namespace pelunox::models
