// The two files of a workspace index folder read from any bytes: the input
// is tried as "chunks.dat" and as "manifest.json". Whatever reads back is
// written and read again to the same records.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "workspace_index/index_files.hpp"

namespace wi = pelunox::workspace_index;
namespace fuzz = pelunox::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (auto chunks = wi::parse_chunks(bytes)) {
        auto again = wi::parse_chunks(wi::serialize_chunks(*chunks));
        fuzz::check(again.has_value(), "written chunks read back");
        fuzz::check(again->size() == chunks->size(), "the chunk count survives writing");
        for (size_t i = 0; i < chunks->size(); ++i)
            fuzz::check((*again)[i].rel_path == (*chunks)[i].rel_path && (*again)[i].text() == (*chunks)[i].text() &&
                            (*again)[i].start_line == (*chunks)[i].start_line,
                        "a chunk survives writing");
    }
    if (auto metas = wi::parse_manifest(bytes)) {
        auto again = wi::parse_manifest(wi::serialize_manifest(*metas));
        fuzz::check(again.has_value() && *again == *metas, "the manifest survives writing");
    }
    return 0;
}
