#include "core/log.hpp"

#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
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

void line_limited(std::string_view source, std::string_view text)
{
    struct Seen {
        std::chrono::steady_clock::time_point window;
        int written = 0;
        long left_out = 0;
    };
    static std::mutex& m = *new std::mutex;
    static auto& seen = *new std::map<std::string, Seen, std::less<>>;
    const auto now = std::chrono::steady_clock::now();
    std::string key;
    key.reserve(source.size() + text.size() + 1);
    key.append(source).append(1, '\0').append(text);
    long left_out = 0;
    {
        std::lock_guard lock(m);
        // Lines from long ago are forgotten rather than kept for ever.
        if (seen.size() > 512)
            std::erase_if(seen, [&](const auto& s) { return now - s.second.window > std::chrono::minutes(1); });
        Seen& s = seen[key];
        if (now - s.window > std::chrono::minutes(1)) {
            left_out = s.left_out;
            s = Seen{now, 0, 0};
        }
        if (s.written >= kRepeatsPerMinute) {
            ++s.left_out;
            return;
        }
        ++s.written;
    }
    if (left_out > 0)
        line(source, std::string(text) + " (and " + std::to_string(left_out) + " times more in the minute before)");
    else
        line(source, text);
}

void raw(std::string_view text)
{
    std::string s(text);
    if (s.empty() || s.back() != '\n')
        s += '\n';
    write_all(s);
}

}  // namespace pelunox::log
