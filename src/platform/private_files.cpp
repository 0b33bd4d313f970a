#include "platform/private_files.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace pelunox::platform {

namespace fs = std::filesystem;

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

}  // namespace pelunox::platform
