#pragma once
// Tokens of one code-action expression text, and the reader of one string
// literal. Positions and lengths count characters (Unicode scalar values).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace pelunox::executor {

struct Tok {
    enum class Kind : uint8_t {
        Int, Float, Str, FStr, Name, Op,
        LParen, RParen, LBracket, RBracket, LBrace, RBrace, Comma, Colon, Dot,
    };

    Kind kind = Kind::Int;
    int64_t int_value = 0;
    double float_value = 0.0;
    std::string text;  // Str, FStr, Name and Op payloads

    static Tok make_int(int64_t v) { return Tok{Kind::Int, v, 0.0, {}}; }
    static Tok make_float(double v) { return Tok{Kind::Float, 0, v, {}}; }
    static Tok make(Kind k, std::string text = {}) { return Tok{k, 0, 0.0, std::move(text)}; }

    // The form shown in parser messages: Int(42), Str("a"), Op("+"), RParen.
    std::string debug() const;

    // Same variant and, for payload variants, the same payload.
    friend bool operator==(const Tok& a, const Tok& b);
};

// A decoded string literal and where it ended.
struct StringLiteral {
    std::string text;      // decoded content (UTF-8)
    size_t end = 0;        // position just after the closing quote(s)
    bool is_fstring = false;
};

// Reads the string literal whose first character (a prefix letter f, F, r, R
// or the opening quote) is at `start`. Errors: "Expected string quote",
// "Unterminated string literal".
Result<StringLiteral> read_string(std::u32string_view chars, size_t start);

// Float text of the token debug form: shortest round trip with at least one
// fractional digit, exponent form at or above 1e16 and below 1e-4.
std::string float_debug(double v);

// A text quoted for debug forms: double quotes, backslash escapes.
std::string debug_quote(std::string_view text);

namespace lexer {

Result<std::vector<Tok>> tokenize(std::string_view text);
Result<std::vector<Tok>> tokenize(std::u32string_view chars);

// A non-empty text whose first character is alphabetic or "_" and whose
// other characters are alphanumeric or "_".
bool is_identifier(std::string_view text);

// Decodes the \u escape whose backslash is at `pos` (with a following
// low-surrogate escape for a high surrogate). Returns the code point and the
// position after the escape, or nothing when the escape is invalid.
std::optional<std::pair<char32_t, size_t>> decode_unicode_escape(std::u32string_view chars, size_t pos);

}  // namespace lexer

}  // namespace pelunox::executor
