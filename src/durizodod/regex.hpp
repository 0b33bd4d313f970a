#pragma once
// A compiled regular expression over UTF-8 text with Unicode-aware classes:
// \d is any decimal digit, \w any word character (letters, marks, decimal
// digits, connector punctuation and the zero-width joiners), \s any
// White_Space character and \b a boundary between \w and non-\w. Matching
// is leftmost-first; matches are found left to right without overlapping.
// Invalid UTF-8 in the text never matches and never fails the search.
//
// A compiled expression is read-only and can be shared between threads.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "regex/regex.hpp"

namespace pelunox::durizodod {

// The system's regular expressions (regex::Regex) with the classes above and
// a match limit far above anything the fixed expressions need on real text.
class Regex {
public:
    static Result<Regex> compile(std::string_view pattern);

    // Calls `on_match(start, end)` with the byte offsets of each match. A
    // position where a limit is hit is passed over with one line on stderr.
    void for_each_match(std::string_view text,
                        const std::function<void(size_t start, size_t end)>& on_match) const;

    // The pattern as given to the engine (after class translation).
    const std::string& engine_pattern() const { return engine_->pattern(); }

private:
    std::shared_ptr<const regex::Regex> engine_;
};

// Rewrites \w, \W, \b, \B and \s, \S (inside and outside brackets) into
// explicit Unicode property classes, so the engine's own ASCII or
// Perl-flavoured definitions play no part. Other escapes stay as written.
std::string translate_classes(std::string_view pattern);

}  // namespace pelunox::durizodod
