#pragma once
// Finglish (Persian written in Latin letters) to Persian script: whole words
// through a fixed dictionary, other words letter by letter.

#include <optional>
#include <string>
#include <string_view>

namespace pelunox::durizodod::finglish {

// Converts every run of ASCII letters and apostrophes; everything else
// (spaces, digits, punctuation, Persian text) is copied unchanged.
std::string to_persian(std::string_view text);

// One word: the dictionary value of its lower-cased form, else the letter
// rules.
std::string convert_word(std::string_view word);

namespace dict {
// The Persian value of a lower-case Finglish word.
std::optional<std::string_view> lookup(std::string_view word);
}  // namespace dict

}  // namespace pelunox::durizodod::finglish
