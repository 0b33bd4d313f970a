#pragma once
// From a format to its reader: each format's parser gives the document
// model, but PDF, whose reader writes its Markdown straight from the page
// layout (and answers Unsupported to `parse`).

#include <string>
#include <string_view>

#include "dedevi/error.hpp"
#include "dedevi/format.hpp"
#include "dedevi/model/document.hpp"

namespace pelunox::dedevi {

namespace formats {
Expected<Document> parse(std::string_view bytes, Format format);
}  // namespace formats

namespace pdf {
// PDF writes Markdown itself.
Expected<std::string> to_markdown(std::string_view bytes);
// The first `size` bytes of the open file `fd` (its header checked by the
// caller), read by poppler from the file as it needs them.
Expected<std::string> to_markdown_file(int fd, size_t size);
}  // namespace pdf

}  // namespace pelunox::dedevi
