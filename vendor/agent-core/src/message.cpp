/*
 * Splits and cleans commit-message bytes with three independent functions that share no state. Two
 * of them return copies, while message_lines returns views into the caller's buffer, so that
 * buffer must outlive the lines. Trailer parsing goes through git2().
 */
#include "agent-core/src/message.hpp"

#include <git2.h>

#include "core/text/utf8.hpp"

namespace pelunox::agent_core {

std::string lossy_text(std::string_view bytes)
{
    bool ascii = true;
    // Pure ASCII is already valid UTF-8, so such input is copied whole and skips the decoding
    // loop.
    for (unsigned char c : bytes)
        ascii &= c < 0x80;
    if (ascii)
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        Utf8Char ch = utf8_decode(bytes, i);
        if (ch.valid)
            out.append(bytes.substr(i, ch.size));
        else
            utf8_append(out, 0xFFFD);
        i += ch.size;
    }
    return out;
}

std::vector<std::string_view> message_lines(std::string_view message)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (true) {
        size_t nl = message.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(message.substr(start));
            return lines;
        }
        std::string_view line = message.substr(start, nl - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        // With "a\r\nb" the first pass yields "a" and restarts at 3, and the second yields "b".
        start = nl + 1;
    }
}

std::vector<Trailer> message_trailers(std::string_view message)
{
    // libgit2 reads a C string; a NUL byte ends the message for it.
    std::string text(message.substr(0, message.find('\0')));
    git_message_trailer_array arr{};
    std::vector<Trailer> out;
    if (git2().message_trailers(&arr, text.c_str()) != 0)
        return out;
    // The array owns its strings, so they are copied before the free below.
    for (size_t i = 0; i < arr.count; ++i)
        out.push_back(Trailer{arr.trailers[i].key, arr.trailers[i].value});
    git2().message_trailer_array_free(&arr);
    return out;
}

}  // namespace pelunox::agent_core
