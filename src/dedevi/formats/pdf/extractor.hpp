#pragma once
// The PDF text extractor: checks the "%PDF-" header itself, hands the bytes
// (or the open file) to poppler (libpelunox-pdf.so, opened on the first PDF), lays the words
// of every page out as Markdown and reports what it found: pages without
// text (for OCR), broken font encodings and a classification.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

#include "dedevi/error.hpp"
#include "dedevi/formats/pdf/layout.hpp"

namespace pelunox::dedevi::pdf {

// Pages a document may have. poppler needs about half a millisecond for
// even an empty page, so a file of 100,000 empty pages would hold a
// conversion for most of a minute.
inline constexpr unsigned max_pages = 5000;

struct Findings {
    std::optional<std::string> markdown;
    std::vector<unsigned> ocr_pages;  // 1-based
    unsigned page_count = 0;
    bool broken_encodings = false;
    Classification classification = Classification::TextBased;
};

struct ExtractError {
    enum class Kind { Io, Parse, Encrypted, InvalidStructure, NotPdf, Limit, Unavailable };
    Kind kind = Kind::Parse;
    std::string message;
    std::error_code io;
    std::optional<ConvertError> limit;  // Limit: the conversion's limit
};

tl::expected<Findings, ExtractError> extract(std::string_view bytes);
// The first `size` bytes of the open file `fd`, whose first bytes hold the
// header, read from the file as they are needed.
tl::expected<Findings, ExtractError> extract_file(int fd, size_t size);

// For a process that ends once its conversion is out: what poppler's
// reading of a document freed stays with the heap for the layout after it
// instead of going back to the system. Not undone.
void keep_memory_until_exit();

// The "%PDF-" header within the first 1024 bytes, where readers look for it.
bool has_pdf_header(std::string_view bytes);

}  // namespace pelunox::dedevi::pdf
