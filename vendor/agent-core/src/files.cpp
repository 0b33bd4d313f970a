/*
 * Reads small text files whole and writes files by filling a temporary sibling and renaming it
 * over the target. Both functions report failure through their return value, and a failed write
 * removes its temporary file, leaving the old target in place.
 */
#include "agent-core/src/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::agent_core {

std::optional<std::string> read_trimmed_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // An empty file does not count as a read error: inserting an empty buffer sets the fail bit on
    // ss, not on in.
    if (in.bad() || !utf8_well_formed(text))
        return std::nullopt;
    return std::string(unicode_trim(text));
}

Result<void> write_file_replacing(const std::filesystem::path& path, std::string_view bytes)
{
    auto failed = [&](const std::string& why) {
        return fail(Error(why).with_context("failed to write " + path.string()));
    };
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return failed(ec.message());
    static std::atomic<unsigned> counter{0};
    // The temporary name stays in the target's folder because rename cannot cross file systems.
    // Process id and counter keep concurrent writers apart.
    std::filesystem::path tmp = path;
    tmp += ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return failed(std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::string why = std::strerror(errno);
            ::close(fd);
            std::filesystem::remove(tmp, ec);
            return failed(why);
        }
        done += static_cast<size_t>(n);
    }
    // A close can report a delayed write error, so it is checked before the rename makes the bytes
    // visible.
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        std::string why = std::strerror(errno);
        std::filesystem::remove(tmp, ec);
        return failed(why);
    }
    return ok();
}

}  // namespace pelunox::agent_core
