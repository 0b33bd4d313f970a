#include "computer_use/image.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "loadable/once.hpp"

namespace pelunox::computer_use {

namespace {

struct PngLib {
    int (*write_to_memory)(png_imagep, void*, png_alloc_size_t*, int, const void*, png_int_32, const void*);
    void (*image_free)(png_imagep);
};

constexpr loadable::Provider kPng[] = {{"libpng16.so.16", "libpng16-16"}};

const Result<const PngLib*>& png_lib()
{
    return loadable::once<PngLib>("the PNG library", "libpng16.so.16", kPng, [](loadable::Binder& b, PngLib& p) {
        b(p.write_to_memory, "png_image_write_to_memory");
        b(p.image_free, "png_image_free");
    });
}

// For each output index along one axis: the first input index and the
// weights (fixed point, summing to 1 << kWeightBits) of the inputs it covers.
constexpr int kWeightBits = 14;

struct Taps {
    std::vector<uint32_t> first;
    std::vector<std::vector<int32_t>> weights;
};

Taps triangle_taps(uint32_t in, uint32_t out)
{
    Taps t;
    t.first.resize(out);
    t.weights.resize(out);
    double ratio = static_cast<double>(in) / static_cast<double>(out);
    double support = std::max(1.0, ratio);
    for (uint32_t o = 0; o < out; ++o) {
        double center = (o + 0.5) * ratio;
        int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(center - support)));
        int64_t hi = std::min<int64_t>(static_cast<int64_t>(in) - 1, static_cast<int64_t>(std::ceil(center + support)));
        std::vector<double> w;
        double sum = 0;
        for (int64_t i = lo; i <= hi; ++i) {
            double d = std::abs((i + 0.5 - center) / support);
            double v = d < 1.0 ? 1.0 - d : 0.0;
            w.push_back(v);
            sum += v;
        }
        if (sum <= 0) {
            w.assign(w.size(), 0.0);
            w[static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(center) - lo, 0, hi - lo))] = 1.0;
            sum = 1.0;
        }
        // Rounded weights, the rounding error put on the largest one so the
        // sum stays exact (a flat colour stays that colour).
        std::vector<int32_t> fixed(w.size());
        int32_t total = 0;
        size_t biggest = 0;
        for (size_t k = 0; k < w.size(); ++k) {
            fixed[k] = static_cast<int32_t>(std::lround(w[k] / sum * (1 << kWeightBits)));
            total += fixed[k];
            if (fixed[k] > fixed[biggest])
                biggest = k;
        }
        fixed[biggest] += (1 << kWeightBits) - total;
        t.first[o] = static_cast<uint32_t>(lo);
        t.weights[o] = std::move(fixed);
    }
    return t;
}

uint8_t to_byte(int32_t fixed)
{
    int32_t v = (fixed + (1 << (kWeightBits - 1))) >> kWeightBits;
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

std::pair<uint32_t, uint32_t> reduced_size(uint32_t width, uint32_t height, uint32_t long_side)
{
    uint32_t longest = std::max(width, height);
    if (longest <= long_side)
        return {width, height};
    double s = static_cast<double>(long_side) / static_cast<double>(longest);
    auto side = [s](uint32_t v) {
        double r = std::round(static_cast<double>(v) * s);
        return static_cast<uint32_t>(std::clamp(r, 1.0, 4294967295.0));
    };
    return {side(width), side(height)};
}

Rgba resize_triangle(const Rgba& image, uint32_t width, uint32_t height)
{
    if (width == image.width && height == image.height)
        return image;
    Taps horizontal = triangle_taps(image.width, width);
    Taps vertical = triangle_taps(image.height, height);
    // Rows first (contiguous, so the inner loop vectorises), into bytes of
    // `height` rows at the input's width; then the columns of each row.
    const size_t in_row = static_cast<size_t>(image.width) * 4;
    std::vector<uint8_t> mid(in_row * height);
    std::vector<int32_t> acc(in_row);
    for (uint32_t y = 0; y < height; ++y) {
        std::fill(acc.begin(), acc.end(), 0);
        const auto& weights = vertical.weights[y];
        for (size_t k = 0; k < weights.size(); ++k) {
            const int32_t w = weights[k];
            const uint8_t* src = image.pixels.data() + (vertical.first[y] + k) * in_row;
            for (size_t i = 0; i < in_row; ++i)
                acc[i] += w * src[i];
        }
        uint8_t* out = mid.data() + y * in_row;
        for (size_t i = 0; i < in_row; ++i)
            out[i] = to_byte(acc[i]);
    }
    Rgba result{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = mid.data() + y * in_row;
        uint8_t* out = result.pixels.data() + static_cast<size_t>(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            int32_t a[4] = {0, 0, 0, 0};
            const uint8_t* p = row + static_cast<size_t>(horizontal.first[x]) * 4;
            for (int32_t w : horizontal.weights[x]) {
                a[0] += w * p[0];
                a[1] += w * p[1];
                a[2] += w * p[2];
                a[3] += w * p[3];
                p += 4;
            }
            for (int c = 0; c < 4; ++c)
                out[static_cast<size_t>(x) * 4 + c] = to_byte(a[c]);
        }
    }
    return result;
}

Result<std::string> encode_png(const Rgba& image)
{
    auto lib = png_lib();
    if (!lib)
        return fail(fmt::format("encode failed: {}", lib.error().message()));
    png_image info{};
    info.version = PNG_IMAGE_VERSION;
    info.width = image.width;
    info.height = image.height;
    info.format = PNG_FORMAT_RGBA;
    info.flags = PNG_IMAGE_FLAG_FAST;
    png_alloc_size_t size = 0;
    // First the size, then the bytes.
    if (!(*lib)->write_to_memory(&info, nullptr, &size, 0, image.pixels.data(), 0, nullptr))
        return fail(fmt::format("encode failed: {}", info.message));
    std::string out(size, '\0');
    if (!(*lib)->write_to_memory(&info, out.data(), &size, 0, image.pixels.data(), 0, nullptr))
        return fail(fmt::format("encode failed: {}", info.message));
    out.resize(size);
    (*lib)->image_free(&info);
    return out;
}

std::optional<std::pair<uint32_t, uint32_t>> png_dims(std::string_view b)
{
    static constexpr unsigned char kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() < 24 || !std::equal(kSignature, kSignature + 8, reinterpret_cast<const unsigned char*>(b.data())) ||
        b.substr(12, 4) != "IHDR")
        return std::nullopt;
    auto be32 = [&](size_t at) {
        auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])); };
        return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
    };
    return std::make_pair(be32(16), be32(20));
}

}  // namespace pelunox::computer_use
