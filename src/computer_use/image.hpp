#pragma once
// The screenshot image: 8-bit RGBA pixels, the reduction of a large screen
// to at most 1568 pixels on its long side with a triangle (bilinear)
// filter, and PNG encoding through the system's libpng (bound at first use).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace pelunox::computer_use {

inline constexpr uint32_t kShotLongSide = 1568;

struct Rgba {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4 bytes, rows top-down
};

// The size after the reduction rule: unchanged when the long side is at
// most `long_side`, else both sides scaled by long_side / max(w, h),
// rounded (halves away from zero) and at least 1.
std::pair<uint32_t, uint32_t> reduced_size(uint32_t width, uint32_t height, uint32_t long_side = kShotLongSide);

// The image resized to exactly width x height with a triangle filter whose
// support widens with the reduction (each output pixel averages the input
// pixels it covers).
Rgba resize_triangle(const Rgba& image, uint32_t width, uint32_t height);

// The PNG file of the image; "encode failed: ..." on failure.
Result<std::string> encode_png(const Rgba& image);

// (width, height) of a PNG file's IHDR chunk.
std::optional<std::pair<uint32_t, uint32_t>> png_dims(std::string_view bytes);

}  // namespace pelunox::computer_use
