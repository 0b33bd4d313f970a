#include "models/data_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "core/json/json.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/text/ascii.hpp"
#include "core/text/quote.hpp"

namespace fs = std::filesystem;

namespace pelunox::models {

namespace {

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

// The data folder of a portable copy, when writable: created when missing.
bool usable_portable_folder(const fs::path& candidate)
{
    std::error_code ec;
    fs::create_directories(candidate, ec);
    return !ec && fs::is_directory(candidate, ec) && probe_writable(candidate);
}

// A word of a POSIX shell command: in single quotes, a quote written '\''.
// A path with control characters is shown escaped instead (not a command to
// paste, but no line of the log broken by it).
std::string shell_word(const std::string& text)
{
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        return quoted_literal(text);
    return *shell_quoted(text);  // a NUL is a control character
}

}  // namespace

std::string move_command(const fs::path& from, const fs::path& to)
{
    return "mv -T -- " + shell_word(from.string()) + " " + shell_word(to.string());
}

fs::path current_exe()
{
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path{} : p;
}

fs::path default_user_data_dir()
{
    if (auto data_home = paths::data_home())
        return *data_home / "pelunox";
    return fs::path(".") / ".pelunox";
}

fs::path resolve_data_dir()
{
    if (const char* v = std::getenv("PELUNOX_DATA_DIR"); v && !ascii_blank(v))
        return fs::path(v);

    fs::path exe = current_exe();
    if (exe.empty() || !exe.has_parent_path())
        return default_user_data_dir();
    const fs::path exe_dir = exe.parent_path();
    const fs::path beside = exe_dir / "data";
    std::error_code ec;

    // A portable copy: the user asked for its data beside it.
    if (fs::exists(exe_dir / kPortableMarker, ec)) {
        if (usable_portable_folder(beside))
            return beside;
        log::raw("PeluNox: the folder of the executable (" + exe_dir.string() +
                 "/) is not writable \xE2\x80\x94 using the per-user data location instead of the portable " +
                 to_compact_json(Json(beside.string())));
        return default_user_data_dir();
    }

    // A data folder left beside the executable by an earlier version keeps
    // being used, so that nothing seems lost; the user is told once per
    // process how to move it: with a command that renames the folder itself
    // and refuses a target that holds anything (`mv -T`), never one that
    // moves it into the per-user folder as a folder of that one.
    if (fs::is_directory(beside, ec) && probe_writable(beside)) {
        static std::once_flag told;
        std::call_once(told, [&] {
            const fs::path home = default_user_data_dir();
            const bool occupied = fs::exists(home, ec) && !fs::is_empty(home, ec);
            log::raw("PeluNox: using the data folder beside the executable, " + beside.string() +
                     ", as earlier versions did. To keep it where a user's data goes, stop PeluNox (pelunox stop) "
                     "and move it: " +
                     move_command(beside, home) +
                     (occupied ? " (it refuses while " + quoted_literal(home.string()) +
                                     " holds anything: move that folder aside first)"
                               : std::string()) +
                     ". To keep it beside the executable, create an empty file " +
                     quoted_literal((exe_dir / kPortableMarker).string()) + ".");
        });
        return beside;
    }
    return default_user_data_dir();
}

}  // namespace pelunox::models
