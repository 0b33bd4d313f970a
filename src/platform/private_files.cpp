#include "platform/private_files.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace pelunox::platform {

namespace fs = std::filesystem;

namespace {

std::atomic<int> g_user_umask{-1};

}  // namespace

bool make_private_dir(const fs::path& dir)
{
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return true;
    if (dir.has_parent_path())
        fs::create_directories(dir.parent_path(), ec);
    // mkdir's mode passes the umask, which only takes rights away.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return fs::is_directory(dir, ec);
}

void keep_files_private()
{
    const mode_t started_with = ::umask(077);
    int mask = static_cast<int>(started_with);
    const std::string name(kUserUmaskVariable);
    if (const char* handed = std::getenv(name.c_str())) {
        char* end = nullptr;
        long value = std::strtol(handed, &end, 8);
        if (end != handed && *end == '\0' && value >= 0 && value <= 0777)
            mask = static_cast<int>(value);
        ::unsetenv(name.c_str());
    }
    // A second call (a test that plays the manager twice) keeps the first
    // mask: the process's own is 077 by then.
    int unset = -1;
    g_user_umask.compare_exchange_strong(unset, mask);
}

int user_umask() { return g_user_umask.load(std::memory_order_relaxed); }

}  // namespace pelunox::platform
