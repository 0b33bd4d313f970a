/*
 * Scores how alike two texts are by the words they share, ignoring order, case and repetition.
 */
#include "wisdom/scribe/similarity.hpp"

#include <set>
#include <string>

#include <unicode/uchar.h>

#include "core/text/utf8.hpp"
#include "unicode/case.hpp"

namespace pelunox::wisdom::scribe {

namespace {

std::set<std::string> jaccard_tokens(std::string_view text)
{
    std::set<std::string> out;
    std::string piece;
    auto flush = [&] {
        if (!piece.empty()) {
            std::string lower = unicode::lower_case(piece);
            // The length is in bytes: "go" is dropped, while a two-letter Cyrillic word takes 4
            // bytes and stays.
            if (lower.size() > 2)
                out.insert(std::move(lower));
            piece.clear();
        }
    };
    for (size_t at = 0; at < text.size();) {
        auto ch = utf8_decode(text, at);
        // Invalid UTF-8 ends a piece just as punctuation does.
        if (ch.valid && u_isalnum(static_cast<UChar32>(ch.code)))
            piece.append(text.substr(at, ch.size));
        else
            flush();
        at += ch.size;
    }
    // Text ending in a letter or digit leaves a last piece the loop has not flushed.
    flush();
    return out;
}

}  // namespace

float token_jaccard(std::string_view a, std::string_view b)
{
    auto ta = jaccard_tokens(a);
    auto tb = jaccard_tokens(b);
    if (ta.empty() || tb.empty())
        return 0.0f;
    size_t common = 0;
    for (const auto& t : ta)
        common += tb.count(t);
    // Shared tokens are counted once: sets of 4 and 2 with 2 in common give 4, so 0.5.
    size_t all = ta.size() + tb.size() - common;
    return static_cast<float>(common) / static_cast<float>(all);
}

}  // namespace pelunox::wisdom::scribe
