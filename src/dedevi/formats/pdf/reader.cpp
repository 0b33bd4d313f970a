/*
 * Both entry points, one for bytes in memory and one for a descriptor with its size, run the
 * extractor and hand its outcome to markdown_of. A failed extraction goes through convert_error
 * and ends there, while a successful one may still become an error when its Markdown holds nothing
 * but whitespace. No state is kept between calls.
 */
#include "dedevi/formats/pdf/reader.hpp"

#include <fmt/format.h>

#include "dedevi/formats/pdf/extractor.hpp"
#include "dedevi/log.hpp"

namespace pelunox::dedevi::pdf {

namespace {

constexpr std::string_view kLogTarget = "dedevi::formats::pdf";

// True for an empty text too, so empty Markdown counts as no text.
bool all_blank(std::string_view text)
{
    for (char c : text)
        if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'))
            return false;
    return true;
}

ConvertError convert_error(ExtractError error)
{
    switch (error.kind) {
    case ExtractError::Kind::Io:
        return ConvertError::io(error.io);
    case ExtractError::Kind::Parse:
        return ConvertError::malformed(error.message);
    case ExtractError::Kind::Encrypted:
        return ConvertError::encrypted();
    case ExtractError::Kind::InvalidStructure:
        return ConvertError::malformed("invalid PDF structure");
    case ExtractError::Kind::NotPdf:
        return ConvertError::malformed("not a PDF: " + error.message);
    case ExtractError::Kind::Limit:
        // A Limit error must carry its limit, which is dereferenced unchecked and moved out of the
        // by-value parameter.
        return std::move(*error.limit);
    case ExtractError::Kind::Unavailable:
        return ConvertError::unsupported(error.message);
    }
    return ConvertError::malformed(error.message);
}

}  // namespace

namespace {

Expected<std::string> markdown_of(tl::expected<Findings, ExtractError> found)
{
    if (!found)
        return failure(convert_error(std::move(found.error())));
    // Both warnings come before the text is looked at, so they are logged even when the conversion
    // then fails.
    if (!found->ocr_pages.empty())
        logging::warn(kLogTarget, fmt::format("{} of {} pages need OCR and were not extracted",
                                              found->ocr_pages.size(), found->page_count));
    if (found->broken_encodings)
        logging::warn(kLogTarget, "broken font encodings detected; extracted text may be garbled");
    if (found->markdown && !all_blank(*found->markdown)) {
        std::string text = std::move(*found->markdown);
        // "abc" becomes "abc\n"; a text already ending in one or more newlines stays as it is.
        if (!text.ends_with('\n'))
            text.push_back('\n');
        return text;
    }
    return failure(ConvertError::unsupported(fmt::format("PDF has no extractable text ({}, {} pages): OCR is required",
                                                         classification_name(found->classification),
                                                         found->page_count)));
}

}  // namespace

Expected<std::string> to_markdown(std::string_view bytes) { return markdown_of(extract(bytes)); }

Expected<std::string> to_markdown_file(int fd, size_t size) { return markdown_of(extract_file(fd, size)); }

}  // namespace pelunox::dedevi::pdf
