#include "core/log.hpp"

#include <unistd.h>

#include <string>

namespace pelunox::log {

namespace {
void write_all(const std::string& s)
{
    const char* p = s.data();
    size_t left = s.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}
}  // namespace

void line(std::string_view source, std::string_view text)
{
    std::string s;
    s.reserve(source.size() + text.size() + 4);
    if (!source.empty()) {
        s += '[';
        s += source;
        s += "] ";
    }
    s += text;
    s += '\n';
    write_all(s);
}

void raw(std::string_view text)
{
    std::string s(text);
    if (s.empty() || s.back() != '\n')
        s += '\n';
    write_all(s);
}

}  // namespace pelunox::log
