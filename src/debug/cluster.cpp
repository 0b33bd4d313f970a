/*
 * Reduces a message to a form that ignores case, the width of blanks and the values of digits,
 * then hashes it with its kind and context into the signature that findings are grouped by.
 */
#include "debug/cluster.hpp"

#include <openssl/sha.h>

#include <array>

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "unicode/case.hpp"

namespace pelunox::debug {

std::string normalize_text(std::string_view text)
{
    const std::string lowered = unicode::lower_case(unicode_trim(text));
    std::string out;
    out.reserve(lowered.size());
    bool after_space = false;
    for (size_t i = 0; i < lowered.size();) {
        Utf8Char c = utf8_decode(lowered, i);
        if (c.valid && is_unicode_space(c.code)) {
            if (!after_space)
                out += ' ';
            after_space = true;
        } else {
            after_space = false;
            if (c.code >= '0' && c.code <= '9')
                out += '#';
            else
                out.append(lowered, i, c.size);
        }
        i += c.size;
    }
    return out;
}

// Kind and context go in as given, so a digit in the context still separates two findings.
// Signatures are stored and compared across runs: a change to this recipe makes known issues look
// new.
std::string normalize_signature(std::string_view kind, std::string_view text, std::string_view context)
{
    std::string input;
    input.reserve(kind.size() + text.size() + context.size() + 2);
    input.append(kind);
    input += '|';
    input += normalize_text(text);
    input += '|';
    input.append(context);
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
    std::string hex;
    hex.reserve(24);
    for (size_t i = 0; i < 12; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

}  // namespace pelunox::debug
