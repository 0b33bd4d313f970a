// The Persian entity recognizer on arbitrary text: entities come in order,
// never overlap, and each one's text is the stretch its span names.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "durizodod/entity.hpp"
#include "fuzz_input.hpp"

namespace entity = pelunox::durizodod::entity;
namespace fuzz = pelunox::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const entity::EntityRecognizer recognizer;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    uint64_t last_end = 0;
    for (const auto& e : recognizer.detect(text)) {
        fuzz::check(e.span.start >= last_end, "entities come in order without overlap");
        fuzz::check(e.span.start < e.span.end && e.span.end <= text.size(), "a span lies in the text");
        fuzz::check(e.text == text.substr(e.span.start, e.span.end - e.span.start), "an entity is its span's text");
        last_end = e.span.end;
    }
    for (size_t k = 0; k < entity::kKindCount; ++k)
        (void)entity::validate_entity(static_cast<entity::EntityKind>(k), text);
    return 0;
}
