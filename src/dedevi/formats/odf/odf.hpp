#pragma once
// The OpenDocument reader: text documents, spreadsheets and presentations.
// The body of content.xml decides which of the three a package holds,
// whatever its file name says.

#include <string_view>

#include "dedevi/error.hpp"
#include "dedevi/model/document.hpp"

namespace pelunox::dedevi::formats::odf {

Expected<Document> parse(std::string_view bytes);

}  // namespace pelunox::dedevi::formats::odf
