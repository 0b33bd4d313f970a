#pragma once
// A forward-only reader of the large XML parts of a workbook (worksheets,
// shared strings): start tags, end tags and text, one at a time, without a
// tree, so a sheet of millions of cells costs no memory per node. Names are
// matched by local name; the five predefined entities and character
// references are decoded, other references stay as written; comments,
// processing instructions and declarations are skipped. Input that is not
// well formed ends the stream early rather than failing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelunox::dedevi::sheet {

class XmlStream {
public:
    enum class Event { Start, End, Text, Done };

    // UTF-8 text; a UTF-16 part is decoded first (see decode_part).
    explicit XmlStream(std::string_view text) : text_(text) {}

    Event next();

    // Start and End: the local name. A self-closing tag gives Start, then End.
    std::string_view name() const { return name_; }
    // Start: the decoded value of the first attribute with this local name.
    std::optional<std::string> attr(std::string_view local) const;
    // The same without a copy where the value holds no reference; a value
    // that does is decoded into `scratch`, which the view then points into.
    std::optional<std::string_view> attr_view(std::string_view local, std::string& scratch) const;
    // Text: the decoded text (character data or CDATA).
    const std::string& text() const { return text_buffer_; }
    // The text and everything below the current Start element, decoded,
    // leaving the stream after its End.
    std::string element_text();
    // Skips to the End of the current Start element.
    void skip_element();

private:
    std::optional<std::string_view> raw_attr(std::string_view local) const;

    std::string_view text_;
    size_t pos_ = 0;
    std::string_view name_;
    std::string_view attrs_;
    bool pending_end_ = false;
    std::string text_buffer_;
};

// The part's bytes as UTF-8: UTF-16 by its byte order mark, else as is.
std::string_view decode_part(std::string_view bytes, std::string& storage);
// `raw` with the predefined entities and character references decoded.
void append_decoded(std::string_view raw, std::string& out);

}  // namespace pelunox::dedevi::sheet
