#pragma once
// The Word 2007+ reader: a WordprocessingML package into a Document with
// its body, footnotes, endnotes and the names of its embedded files.

#include <string>
#include <string_view>

#include "dedevi/error.hpp"
#include "dedevi/model/document.hpp"
#include "dedevi/package/relationships.hpp"

namespace pelunox::dedevi::formats::docx {

Expected<Document> parse(std::string_view bytes);

// The part of that relationship type related to `source`, else the
// fallback name beside it (with a warning when a target does not resolve).
std::string typed_part_path(const Relationships& rels, std::string_view source, std::string_view type,
                            std::string_view fallback);

}  // namespace pelunox::dedevi::formats::docx
