#pragma once
// Word tokens for ranking: the text cut at every character that is not a
// letter or digit of any script, pieces shorter than two bytes dropped, the
// rest lower-cased, stop words dropped and each piece stemmed.

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pelunox::memory {

// Tokens in text order, repetitions kept.
std::vector<std::string> tokenize(std::string_view text);

// The same tokens handed to `visit(std::string_view)` one by one without
// collecting them. A token's view is valid only during its call; nothing is
// allocated for ASCII text once this thread's buffers have grown.
template <typename Visit>
void for_each_token(std::string_view text, Visit&& visit);

// A light English suffix stripper for one lower-cased token (lengths in
// bytes): tokens with an ASCII digit stay; "ies" becomes "y" and "ches",
// "shes", "xes", "ses" lose "es" (from 5 bytes); tokens of up to 3 bytes
// stay; a final "s" goes unless the token ends in "ss", "us" or "is";
// "ing" goes from 7 bytes and "ed" from 6.
std::string stem(std::string_view token);
// stem without allocating: a prefix of `token`, or `buffer` holding the
// stem when it is not one.
std::string_view stem_into(std::string_view token, std::string& buffer);


// Whether the lower-cased token is one of the 69 stop words.
bool is_stop_word(std::string_view token);

// ---- implementation of for_each_token ----

using TokenSink = void (*)(void* context, std::string_view token);
void for_each_token_to(std::string_view text, TokenSink sink, void* context);

template <typename Visit>
void for_each_token(std::string_view text, Visit&& visit)
{
    using V = std::remove_reference_t<Visit>;
    for_each_token_to(
        text, [](void* context, std::string_view token) { (*static_cast<V*>(context))(token); },
        const_cast<void*>(static_cast<const void*>(&visit)));
}

}  // namespace pelunox::memory
