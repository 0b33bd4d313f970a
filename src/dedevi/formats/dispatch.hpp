#pragma once
// From a format to its reader. The readers land in later work; until then
// every format answers Unsupported.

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
}  // namespace pdf

}  // namespace pelunox::dedevi
