// The CSV reader on any bytes, under a conversion budget as the entry
// points install it: a document, a resource limit, or a refusal that says
// what is wrong (a quote never closed, no record that could be read),
// nothing else.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dedevi/conversion.hpp"
#include "dedevi/formats/csv/reader.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pelunox::dedevi;
    conversion::Budget budget;
    auto document = csv::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    pelunox::fuzz::check(
        document || document.error().is_limit() ||
            (document.error().kind() == ConvertError::Kind::Malformed && !document.error().detail().empty()),
        "the CSV reader fails only at a limit or saying what is malformed");
    return 0;
}
