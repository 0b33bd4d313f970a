#include "cli/app/theme.hpp"

#include <cstdlib>
#include <vector>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::cli::app {

namespace {

std::optional<uint8_t> rgb_piece(std::string_view p)
{
    p = unicode_trim(p);
    if (!p.empty() && p[0] == '+')
        p.remove_prefix(1);
    if (p.empty())
        return std::nullopt;
    unsigned v = 0;
    for (char c : p) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 255)
            return std::nullopt;
    }
    return static_cast<uint8_t>(v);
}

Rgb from_env(const char* name, Rgb fallback)
{
    const char* v = std::getenv(name);
    if (!v || !utf8_well_formed(v))
        return fallback;
    return parse_rgb(v).value_or(fallback);
}

}  // namespace

std::optional<Rgb> parse_rgb(std::string_view value)
{
    std::vector<uint8_t> nums;
    size_t at = 0;
    while (true) {
        size_t end = value.find(';', at);
        std::string_view piece = value.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (auto n = rgb_piece(piece))
            nums.push_back(*n);
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    if (nums.size() != 3)
        return std::nullopt;
    return Rgb{nums[0], nums[1], nums[2]};
}

Theme Theme::load()
{
    Theme t;
    t.accent = from_env("PELUNOX_ACCENT_RGB", t.accent);
    t.muted = from_env("PELUNOX_MUTED_RGB", t.muted);
    t.warn = from_env("PELUNOX_WARN_RGB", t.warn);
    t.text = from_env("PELUNOX_TEXT_RGB", t.text);
    t.border = from_env("PELUNOX_BORDER_RGB", t.border);
    t.label = from_env("PELUNOX_LABEL_RGB", t.label);
    t.success = from_env("PELUNOX_SUCCESS_RGB", t.success);
    t.highlight = from_env("PELUNOX_WARN_RGB", t.highlight);
    t.bg = from_env("PELUNOX_BG_RGB", t.bg);
    t.panel = from_env("PELUNOX_PANEL_RGB", t.panel);
    return t;
}

}  // namespace pelunox::cli::app
