/*
 * Repeats the system's write on the unwritten rest until none is left.
 */
#include "core/fd_write.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace pelunox {

bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        // Retrying after 0 could loop forever, since the text would not shrink.
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace pelunox
