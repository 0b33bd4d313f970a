#include "plugins/say.hpp"

#include <unistd.h>

#include <string>

namespace pelunox::plugins {

namespace {
void write_line(int fd, std::string_view line)
{
    std::string s(line);
    s += '\n';
    const char* p = s.data();
    size_t left = s.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}
}  // namespace

void say_out(std::string_view line) { write_line(STDERR_FILENO, line); }
void say_err(std::string_view line) { write_line(STDERR_FILENO, line); }

}  // namespace pelunox::plugins
