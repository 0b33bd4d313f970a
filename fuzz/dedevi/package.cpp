// ZIP packages and compound files over any bytes: every part and stream is
// read under the caps, XML parts parsed, relationships followed.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dedevi/package/archive.hpp"
#include "dedevi/package/relationships.hpp"
#include "fuzz_input.hpp"

// Opens the same bytes twice, first as a compound file and then as a package. The two attempts are
// independent: a failed compound open does not end the run, while a failed package open does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pelunox::dedevi;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto file = ole::CompoundFile::open(bytes)) {
        for (const auto& name : file->root_children())
            if (auto stream = binary::read_ole_stream(*file, name))
                pelunox::fuzz::check(stream->size() <= limits::max_entry_bytes, "a stream stays under the cap");
    }
    (void)archive::probe_ole(bytes);
    auto package = Package::open(bytes);
    if (!package)
        return 0;
    for (const auto& name : package->entry_names()) {
        // The read is tried on every entry, whatever its extension; the result has two layers, and
        // both must hold a value before relationships are read.
        auto part = package->optional_xml_part(name);
        if (name.ends_with(".rels") && part && *part) {
            auto rels = relationships::read_rels(*package, name);
            if (rels)
                for (const auto& [id, rel] : rels->iter())
                    (void)relationships::rel_target_bytes(*package, *rels, "word/document.xml", id);
        }
    }
    // Checked after the loop, so that the total takes in the reads made above.
    pelunox::fuzz::check(package->decompressed_total() <= limits::max_total_bytes, "the package budget holds");
    return 0;
}
