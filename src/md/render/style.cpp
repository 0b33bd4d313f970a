#include "md/render/style.hpp"

#include <algorithm>


namespace pelunox::md::render {

namespace {

// Writes a channel value in decimal at `at`; returns the new end.
char* put_channel(char* at, unsigned v)
{
    if (v >= 100)
        *at++ = static_cast<char>('0' + v / 100);
    if (v >= 10)
        *at++ = static_cast<char>('0' + v / 10 % 10);
    *at++ = static_cast<char>('0' + v % 10);
    return at;
}

}  // namespace

std::string Style::sgr(std::initializer_list<std::string_view> codes, std::optional<Rgba8> colour) const
{
    if (!enabled)
        return {};
    // Written into a buffer and copied out once: this runs for every styled
    // run of a document. Longer code lists than fit take the string path.
    constexpr size_t kOpen = 2;
    char buf[64];
    size_t codes_size = 0;
    for (std::string_view c : codes)
        codes_size += c.size() + 1;
    if (codes_size + 24 > sizeof buf) {
        std::string out = "\x1b[";
        for (std::string_view c : codes) {
            if (out.size() > kOpen)
                out += ';';
            out += c;
        }
        if (colour) {
            if (out.size() > kOpen)
                out += ';';
            out += "38;2;" + std::to_string(colour->r) + ";" + std::to_string(colour->g) + ";" +
                   std::to_string(colour->b);
        }
        if (out.size() == kOpen)
            return {};
        return out + "m";
    }
    char* at = buf;
    *at++ = '\x1b';
    *at++ = '[';
    for (std::string_view c : codes) {
        if (at - buf > static_cast<std::ptrdiff_t>(kOpen))
            *at++ = ';';
        at = std::copy(c.begin(), c.end(), at);
    }
    if (colour) {
        if (at - buf > static_cast<std::ptrdiff_t>(kOpen))
            *at++ = ';';
        at = std::copy_n("38;2;", 5, at);
        at = put_channel(at, colour->r);
        *at++ = ';';
        at = put_channel(at, colour->g);
        *at++ = ';';
        at = put_channel(at, colour->b);
    }
    if (at - buf == static_cast<std::ptrdiff_t>(kOpen))
        return {};
    *at++ = 'm';
    return std::string(buf, static_cast<size_t>(at - buf));
}

std::string combine(std::string_view outer, std::string_view inner)
{
    if (outer.empty())
        return std::string(inner);
    if (inner.empty())
        return std::string(outer);
    auto codes = [](std::string_view s) {
        while (s.starts_with("\x1b["))
            s.remove_prefix(2);
        while (s.ends_with('m'))
            s.remove_suffix(1);
        return s;
    };
    std::string out = "\x1b[";
    out += codes(outer);
    out += ';';
    out += codes(inner);
    out += 'm';
    return out;
}

std::string hyperlink_open(std::string_view url)
{
    std::string out = "\x1b]8;;";
    out += url;
    out += "\x1b\\";
    return out;
}

bool hyperlink_allowed(std::string_view url)
{
    if (url.size() > kMaxHyperlinkBytes)
        return false;
    if (!(url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:")))
        return false;
    for (char c : url)
        if (c < 0x21 || c > 0x7E)
            return false;
    return true;
}

}  // namespace pelunox::md::render
