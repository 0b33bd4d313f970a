#pragma once
// Word tokens for ranking: the text cut at every character that is not a
// letter or digit of any script, pieces shorter than two bytes dropped, the
// rest lower-cased, stop words dropped and each piece stemmed.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::memory {

// Tokens in text order, repetitions kept.
std::vector<std::string> tokenize(std::string_view text);
// The same tokens handed to `visit` one by one, without collecting them.
void for_each_token(std::string_view text, const std::function<void(std::string&&)>& visit);

// A light English suffix stripper for one lower-cased token (lengths in
// bytes): tokens with an ASCII digit stay; "ies" becomes "y" and "ches",
// "shes", "xes", "ses" lose "es" (from 5 bytes); tokens of up to 3 bytes
// stay; a final "s" goes unless the token ends in "ss", "us" or "is";
// "ing" goes from 7 bytes and "ed" from 6.
std::string stem(std::string_view token);

// Full Unicode lower-casing (root locale).
std::string lower_case(std::string_view text);

// Whether the lower-cased token is one of the 69 stop words.
bool is_stop_word(std::string_view token);

}  // namespace pelunox::memory
