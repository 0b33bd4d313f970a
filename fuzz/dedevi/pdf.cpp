// The PDF reader on any bytes: poppler runs inside the converter, so it is
// fuzzed through our entry point. Markdown or a ConvertError, nothing else.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dedevi/conversion.hpp"
#include "dedevi/formats/pdf/reader.hpp"
#include "fuzz_input.hpp"

// fontconfig keeps a few lookups for the life of the process when poppler
// asks it for a font a document does not embed; they are fontconfig's, not
// leaks of the reader.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pelunox::dedevi;
    conversion::Budget budget;
    (void)pdf::to_markdown(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
