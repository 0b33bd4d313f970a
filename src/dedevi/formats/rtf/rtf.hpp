#pragma once
// The RTF reader: paragraphs, headings, lists, tables, footnotes and
// endnotes, bookmarks, hyperlink fields and embedded pictures of a Rich Text
// Format document, in one forward pass after the prelude tables are read.

#include <cstddef>
#include <string_view>

#include "dedevi/error.hpp"
#include "dedevi/model/document.hpp"

namespace pelunox::dedevi::formats::rtf {

// Open groups past this end the conversion with a resource-limit error:
// each one holds a saved character state.
inline constexpr size_t kMaxGroupDepth = 100000;

Expected<Document> parse(std::string_view bytes);

}  // namespace pelunox::dedevi::formats::rtf
