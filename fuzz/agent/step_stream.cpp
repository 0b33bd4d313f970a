// The live reader of a model's step text, fed whole and in the pieces a
// stream arrives in: every delta it shows of a UTF-8 text is UTF-8, however
// the text was cut.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "agent/output/output_stream_parser.hpp"
#include "core/text/utf8.hpp"
#include "fuzz_input.hpp"

namespace streaming = pelunox::agent::streaming;
namespace fuzz = pelunox::fuzz;

namespace {

void show(const std::vector<std::string_view>& pieces, bool utf8)
{
    streaming::StepStreamParser parser;
    auto take = [&](const std::vector<streaming::StreamDelta>& deltas) {
        for (const auto& d : deltas) {
            fuzz::check(!d.text.empty(), "a delta is never empty");
            if (utf8)
                fuzz::check(pelunox::utf8_well_formed(d.text), "a delta of UTF-8 text is UTF-8");
        }
    };
    for (auto piece : pieces) {
        take(parser.feed(piece));
        (void)parser.take_new_file_writes();
    }
    take(parser.finish());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    bool utf8 = pelunox::utf8_well_formed(text);
    show(fuzz::chunks(text, {}), utf8);
    show(fuzz::chunks(text, text), utf8);
    return 0;
}
