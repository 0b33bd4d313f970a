#pragma once
// Turns the body bytes of a streamed reply into trimmed text lines. Bytes
// are decoded as UTF-8 across chunk boundaries: an incomplete character at
// the end of a chunk waits for the next one, and every invalid sequence
// becomes U+FFFD. Lines end at a line feed; each is trimmed of white space
// (so CR LF ends a line too) and empty lines are skipped.

#include <string>
#include <string_view>

#include "core/text/unicode.hpp"
#include "llm/text.hpp"

namespace pelunox::llm::stream {

class LineDecoder {
public:
    // Decodes a chunk and calls on_line(std::string_view) for every line it
    // completes. The view is valid only during the call.
    template <typename OnLine>
    void push(std::string_view bytes, OnLine&& on_line)
    {
        decode(bytes);
        size_t start = 0;
        for (;;) {
            size_t nl = text_.find('\n', scan_);
            if (nl == std::string::npos) {
                scan_ = text_.size();
                break;
            }
            std::string_view line = unicode_trim(std::string_view(text_).substr(start, nl - start));
            if (!line.empty())
                on_line(line);
            start = nl + 1;
            scan_ = start;
        }
        if (start > 0) {
            text_.erase(0, start);
            scan_ -= start;
        }
    }

    // The trimmed text after the last line feed (an unterminated last line);
    // a character left incomplete at the end becomes U+FFFD. Empties the
    // decoder.
    std::string finish();

private:
    void decode(std::string_view bytes);

    std::string pending_;  // bytes of an incomplete character
    std::string text_;     // decoded text after the last complete line
    size_t scan_ = 0;      // text_ before this offset has no line feed
};

}  // namespace pelunox::llm::stream
