// The XML parser over any bytes: it either fails or gives a tree whose
// queries all run; text queries agree with each other.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dedevi/package/xml.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pelunox::dedevi;
    auto doc = xml::parse_xml(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc)
        return 0;
    size_t text_bytes = 0;
    for (const Node* node : doc->descendant_nodes())
        if (!node->is_element())
            text_bytes += node->text.size();
    pelunox::fuzz::check(doc->text().size() == text_bytes, "text() is the sum of the text nodes");
    for (const Element* e : doc->descendant_elems()) {
        if (e->name == "AlternateContent")
            (void)mc::alternate_branch(*e, {"urn:x"});
        for (const auto& a : e->attrs)
            pelunox::fuzz::check(e->attr_any(a.name).has_value(), "every attribute is found by its name");
    }
    return 0;
}
