// The terminal Markdown engine over any text: parsing and rendering never
// fail, the output ends with one line feed, without colour it holds no
// escape character, and a stream cut anywhere renders as the whole text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.hpp"
#include "md/parse/block.hpp"
#include "md/render/render.hpp"
#include "md/stream/stream_renderer.hpp"

namespace {

namespace fuzz = pelunox::fuzz;
namespace md = pelunox::md;

std::vector<md::stream::Chunk> streamed(const md::render::Style& style, size_t width,
                                        const std::vector<std::string_view>& pieces)
{
    md::stream::StreamRenderer r(style, width, {"mermaid"});
    std::vector<md::stream::Chunk> out;
    for (std::string_view piece : pieces)
        for (auto& c : r.push(piece))
            out.push_back(std::move(c));
    for (auto& c : r.finish())
        out.push_back(std::move(c));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const size_t width = in.byte() % 100;
    const uint8_t flags = in.byte();
    const std::string_view seed = in.until('\x01');
    const std::string_view text = in.rest();

    md::render::Style style;
    style.enabled = (flags & 1) != 0;
    style.accent = {1, 2, 3, 255};

    const std::string out = md::render::render(md::parse::parse(text), style, width);
    fuzz::check(!out.empty() && out.back() == '\n', "the rendering ends with a line feed");
    fuzz::check(out.size() < 2 || out[out.size() - 2] != '\n', "the rendering ends with exactly one line feed");
    if (!style.enabled)
        fuzz::check(out.find('\x1b') == std::string::npos, "no escape character without colour");

    const auto whole = streamed(style, width, {text});
    fuzz::check(streamed(style, width, fuzz::chunks(text, seed)) == whole,
                "a stream cut anywhere gives the chunks of one push");
    return 0;
}
