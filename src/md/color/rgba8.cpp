/*
 * Reads colours from hex text and blends them channel by channel in float. The three blending
 * methods limit the factor once and then pass each channel through the same helper, so they round
 * alike.
 */
#include "md/color/rgba8.hpp"

#include <algorithm>
#include <cmath>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"

namespace pelunox::md::color {

namespace {

// x + (y - x) * t in single precision, each step rounded on its own (this
// file is compiled without contraction), then rounded half away from zero.
std::uint8_t blend_channel(std::uint8_t x, std::uint8_t y, float t)
{
    // From 0 to 255 at t = 0.5, the sum is 127.5 and the result 128.
    const float fx = static_cast<float>(x);
    const float diff = static_cast<float>(y) - fx;
    const float prod = diff * t;
    const float sum = fx + prod;
    const float rounded = std::round(sum);
    return static_cast<std::uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
}

float clamp_factor(float t)
{
    // Tested first because std::clamp would hand a NaN back, and converting that to an integer
    // later is undefined.
    if (std::isnan(t))
        return 0.0f;
    return std::clamp(t, 0.0f, 1.0f);
}

}  // namespace

std::optional<Rgba8> Rgba8::from_hex_str(std::string_view text)
{
    std::string_view t = unicode_trim(text);
    if (!t.empty() && t.front() == '#')
        t.remove_prefix(1);
    // Checking all digits here lets the lambdas below use the values without a test for negatives.
    for (char c : t)
        if (hex_digit_value(c) < 0)
            return std::nullopt;
    auto pair = [&](size_t i) { return static_cast<std::uint8_t>(hex_digit_value(t[i]) * 16 + hex_digit_value(t[i + 1])); };
    // Times 17 doubles the digit: 8 gives 8 * 16 + 8 = 136, and f gives 255.
    auto single = [&](size_t i) { return static_cast<std::uint8_t>(hex_digit_value(t[i]) * 17); };
    switch (t.size()) {
    case 3: return Rgba8{single(0), single(1), single(2), 255};
    case 6: return Rgba8{pair(0), pair(2), pair(4), 255};
    case 8: return Rgba8{pair(0), pair(2), pair(4), pair(6)};
    default: return std::nullopt;
    }
}

Rgba8 Rgba8::mix(Rgba8 other, float t) const
{
    t = clamp_factor(t);
    return {blend_channel(r, other.r, t), blend_channel(g, other.g, t), blend_channel(b, other.b, t),
            blend_channel(a, other.a, t)};
}

Rgba8 Rgba8::darken(float t) const
{
    t = clamp_factor(t);
    return {blend_channel(r, 0, t), blend_channel(g, 0, t), blend_channel(b, 0, t), a};
}

Rgba8 Rgba8::lighten(float t) const
{
    t = clamp_factor(t);
    return {blend_channel(r, 255, t), blend_channel(g, 255, t), blend_channel(b, 255, t), a};
}

}  // namespace pelunox::md::color
