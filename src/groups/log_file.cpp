/*
 * Appends single lines to a room's log files and reads them back, either one line from a known
 * byte offset or the whole file. append_line can report where its line begins, which is the offset
 * read_line_at expects later. No state is kept between calls. A line passed in must hold no "\n"
 * of its own, since that byte alone separates lines.
 */
#include "groups/log_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "stores/files.hpp"

namespace pelunox::groups {

namespace {

std::string sys_text(int err)
{
    return std::strerror(err);
}

}  // namespace

Result<void> append_line(const std::filesystem::path& path, std::string_view line, std::string_view open_what,
                         std::string_view write_what, std::uint64_t* line_start)
{
    (void)stores::create_private_dir(path.parent_path());
    // Read access is there for the one-byte check of the file's end below.
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(fmt::format("{}: {}", open_what, sys_text(errno)));
    std::string buf;
    buf.reserve(line.size() + 2);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            buf.push_back('\n');
    }
    buf.append(line);
    buf.push_back('\n');
    ssize_t n;
    do {
        n = ::write(fd, buf.data(), buf.size());
    } while (n < 0 && errno == EINTR);
    // Saved at once, as lseek and close may overwrite errno.
    int err = errno;
    // An O_APPEND write leaves the descriptor's offset at the end of what it
    // wrote, wherever other writers' lines went meanwhile.
    const off_t end = n > 0 ? ::lseek(fd, 0, SEEK_CUR) : -1;
    ::close(fd);
    if (n < 0)
        return fail(fmt::format("{}: {}", write_what, sys_text(err)));
    // The partial line stays in the file; the next append finds no "\n" at the end and puts one
    // first.
    if (static_cast<size_t>(n) != buf.size())
        return fail(fmt::format("{}: short write", write_what));
    // Counted back from the end, which leaves out a "\n" put in front. A torn file of 10 bytes and
    // a line of 5 give a write of 7, end 17 and start 17 - 5 - 1 = 11.
    if (line_start)
        *line_start = end >= 0 ? static_cast<std::uint64_t>(end) - line.size() - 1 : 0;
    stores::passed_write_point(stores::WritePoint::durable, path);
    return ok();
}

std::optional<std::string> read_line_at(const std::filesystem::path& path, std::uint64_t offset)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string line;
    char chunk[8192];
    bool ended = false;
    while (!ended) {
        // `line` grows by each chunk, so its size is also how far the reading has come.
        ssize_t n = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(offset + line.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::string_view got(chunk, static_cast<size_t>(n));
        if (auto nl = got.find('\n'); nl != std::string_view::npos) {
            got = got.substr(0, nl);
            ended = true;
        }
        line.append(got);
    }
    ::close(fd);
    // A "\n" right at the offset is an empty line, while nothing read at all means no line. A last
    // line without its "\n" is still returned.
    if (!ended && line.empty())
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::vector<std::string> read_lines(const std::filesystem::path& path)
{
    std::vector<std::string> out;
    auto text = stores::read_text_file(path);
    if (!text || !*text)
        return out;
    std::string_view all = **text;
    size_t start = 0;
    while (start < all.size()) {
        size_t nl = all.find('\n', start);
        size_t end = nl == std::string_view::npos ? all.size() : nl;
        std::string_view line = all.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            out.emplace_back(line);
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }
    return out;
}

}  // namespace pelunox::groups
