#include "md/render/style.hpp"

#include <fmt/format.h>

namespace pelunox::md::render {

std::string Style::sgr(std::initializer_list<std::string_view> codes, std::optional<Rgba8> colour) const
{
    if (!enabled)
        return {};
    std::string parts;
    for (std::string_view c : codes) {
        if (!parts.empty())
            parts += ';';
        parts += c;
    }
    if (colour) {
        if (!parts.empty())
            parts += ';';
        parts += fmt::format("38;2;{};{};{}", colour->r, colour->g, colour->b);
    }
    if (parts.empty())
        return {};
    return "\x1b[" + parts + "m";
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
