#pragma once
// The colour type of the terminal theme: four 8-bit channels, read from hex
// text and blended exactly (the same bytes on every machine).

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelunox::md::color {

struct Rgba8 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    bool operator==(const Rgba8&) const = default;

    // "#rrggbb", "rrggbbaa" or "rgb" (each digit doubled), trimmed, one
    // optional "#".
    static std::optional<Rgba8> from_hex_str(std::string_view text);

    // Every channel, alpha included, moved toward `other` by t in [0, 1].
    Rgba8 mix(Rgba8 other, float t) const;
    // The colour channels moved toward black / white; alpha kept.
    Rgba8 darken(float t) const;
    Rgba8 lighten(float t) const;
};

}  // namespace pelunox::md::color
