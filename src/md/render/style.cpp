#include "md/render/style.hpp"


namespace pelunox::md::render {

namespace {

void append_channel(std::string& out, unsigned v)
{
    if (v >= 100)
        out += static_cast<char>('0' + v / 100);
    if (v >= 10)
        out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

}  // namespace

std::string Style::sgr(std::initializer_list<std::string_view> codes, std::optional<Rgba8> colour) const
{
    if (!enabled)
        return {};
    // Written in place: this runs for every styled run of a document.
    constexpr size_t kOpen = 2;
    std::string out;
    out.reserve(32);
    out += "\x1b[";
    for (std::string_view c : codes) {
        if (out.size() > kOpen)
            out += ';';
        out += c;
    }
    if (colour) {
        if (out.size() > kOpen)
            out += ';';
        out += "38;2;";
        append_channel(out, colour->r);
        out += ';';
        append_channel(out, colour->g);
        out += ';';
        append_channel(out, colour->b);
    }
    if (out.size() == kOpen)
        return {};
    out += 'm';
    return out;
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
