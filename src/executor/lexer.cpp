/*
 * Turns the text of one expression into a flat list of tokens, and gives those tokens a readable
 * debug form and an equality. The scan in `tokenize` runs once from left to right: each branch
 * recognises a token by its first character or two, consumes it and moves the index past it.
 * String literals go to `read_string`, which hands back the position where the scan resumes, and
 * runs of digits go to `read_number`. The first failure ends the scan and is returned in place of
 * the tokens. No state is kept between calls, and tokens own their text, so the input need not
 * outlive them.
 */
#include "executor/lexer.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/text/quote.hpp"
#include "core/text/unicode.hpp"
#include "executor/unicode.hpp"

namespace pelunox::executor {

namespace {

bool is_quote(char32_t c) { return c == U'\'' || c == U'"' || c == U'`'; }
bool is_prefix(char32_t c) { return c == U'f' || c == U'F' || c == U'r' || c == U'R'; }

// Expects a character already accepted by `is_hex_digit`. It makes no check itself: whatever is
// not 0-9 or a-f is counted from 'A', so 'F' gives 15.
uint32_t hex_value(char32_t c)
{
    if (c >= U'0' && c <= U'9')
        return c - U'0';
    if (c >= U'a' && c <= U'f')
        return c - U'a' + 10;
    return c - U'A' + 10;
}

// Reads exactly four hex digits, so "00e9" gives 233. Fewer than four characters left, or one that
// is no hex digit, gives nothing.
std::optional<uint32_t> hex4(std::u32string_view chars, size_t pos)
{
    if (pos + 4 > chars.size())
        return std::nullopt;
    uint32_t v = 0;
    for (size_t i = pos; i < pos + 4; ++i) {
        if (!unicode::is_hex_digit(chars[i]))
            return std::nullopt;
        v = v * 16 + hex_value(chars[i]);
    }
    return v;
}

std::string_view kind_name(Tok::Kind k)
{
    switch (k) {
    case Tok::Kind::Int: return "Int";
    case Tok::Kind::Float: return "Float";
    case Tok::Kind::Str: return "Str";
    case Tok::Kind::FStr: return "FStr";
    case Tok::Kind::Name: return "Name";
    case Tok::Kind::Op: return "Op";
    case Tok::Kind::LParen: return "LParen";
    case Tok::Kind::RParen: return "RParen";
    case Tok::Kind::LBracket: return "LBracket";
    case Tok::Kind::RBracket: return "RBracket";
    case Tok::Kind::LBrace: return "LBrace";
    case Tok::Kind::RBrace: return "RBrace";
    case Tok::Kind::Comma: return "Comma";
    case Tok::Kind::Colon: return "Colon";
    case Tok::Kind::Dot: return "Dot";
    }
    return "?";
}

// Reads a run of digits and points as a number token.
Result<Tok> read_number(std::u32string_view run)
{
    std::string ascii;
    ascii.reserve(run.size());
    size_t points = 0;
    for (char32_t c : run) {
        // The number of points picks the kind: "12" is an Int, "1.5" a Float, and "1.2.3" fails as
        // a bad float.
        points += c == U'.';
        ascii.push_back(static_cast<char>(c));
    }
    if (points == 0) {
        int64_t v = 0;
        auto [p, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
        // The whole run must be consumed and fit in 64 signed bits. 9223372036854775808 is
        // therefore an error and does not turn into a Float.
        if (ec != std::errc() || p != ascii.data() + ascii.size())
            return fail("Bad int");
        return Tok::make_int(v);
    }
    if (points > 1)
        return fail("Bad float");
    double v = 0.0;
    auto [p, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
    // The parser stores no value when out of range, so the digits decide. With 400 nines and ".0"
    // the first nonzero digit stands before the point, giving infinity; with "0.", 400 zeros and a
    // 1 it stands after, giving zero.
    if (ec == std::errc::result_out_of_range) {
        // Too large is infinity, too small is zero, as a decimal reader rounds.
        bool large = ascii.find_first_not_of("0.") < ascii.find('.');
        return Tok::make_float(large ? HUGE_VAL : 0.0);
    }
    if (ec != std::errc() || p != ascii.data() + ascii.size())
        return fail("Bad float");
    return Tok::make_float(v);
}

}  // namespace

std::string debug_quote(std::string_view text)
{
    return quoted_literal(text, {.invalid = QuoteRules::Invalid::replaced});
}

std::string float_debug(double v)
{
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    char buf[64];
    double a = std::fabs(v);
    // Zero is kept out of the exponent form and prints as "0.0". The limits also keep the fixed
    // form short enough for `buf`, since a very large or very small value would need hundreds of
    // characters.
    if (a != 0.0 && (a >= 1e16 || a < 1e-4)) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string s(buf, r.ptr);
        size_t e = s.find('e');
        std::string mant = s.substr(0, e);
        // The library writes at least two exponent digits and a plus sign. Going through an
        // integer drops both, so "1e+16" becomes "1e16" and "1.5e-07" becomes "1.5e-7".
        int exp = std::stoi(s.substr(e + 1));
        return fmt::format("{}e{}", mant, exp);
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos)
        s += ".0";
    return s;
}

std::string Tok::debug() const
{
    switch (kind) {
    case Kind::Int: return fmt::format("Int({})", int_value);
    case Kind::Float: return fmt::format("Float({})", float_debug(float_value));
    case Kind::Str:
    case Kind::FStr:
    case Kind::Name:
    case Kind::Op: return fmt::format("{}({})", kind_name(kind), debug_quote(text));
    default: return std::string(kind_name(kind));
    }
}

// Only the payload that belongs to the kind is compared. A Str and an FStr with the same text
// differ, and a Float holding NaN is unequal even to itself.
bool operator==(const Tok& a, const Tok& b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case Tok::Kind::Int: return a.int_value == b.int_value;
    case Tok::Kind::Float: return a.float_value == b.float_value;
    case Tok::Kind::Str:
    case Tok::Kind::FStr:
    case Tok::Kind::Name:
    case Tok::Kind::Op: return a.text == b.text;
    default: return true;
    }
}

Result<StringLiteral> read_string(std::u32string_view chars, size_t start)
{
    size_t n = chars.size();
    size_t pos = start;
    bool fstring = false, raw = false;
    // A prefix counts only as a single letter before ' or ", not before a backtick. In `tokenize`,
    // rf"a" thus becomes the Name rf followed by a plain Str.
    if (pos + 1 < n && is_prefix(chars[pos]) && (chars[pos + 1] == U'\'' || chars[pos + 1] == U'"')) {
        fstring = chars[pos] == U'f' || chars[pos] == U'F';
        raw = !fstring;
        ++pos;
    } else if (pos >= n || !is_quote(chars[pos])) {
        return fail("Expected string quote");
    }
    char32_t q = chars[pos++];
    bool triple = false;
    // Two equal quotes are either an empty literal or the start of a triple one, and the third
    // character decides. For "" at position 0, `pos` is 1 here and the end is 2.
    if (pos < n && chars[pos] == q) {
        if (pos + 1 < n && chars[pos + 1] == q) {
            triple = true;
            pos += 2;
        } else {
            return StringLiteral{{}, pos + 1, fstring};
        }
    }
    std::string out;
    size_t i = pos;
    while (i < n) {
        char32_t c = chars[i];
        // A backslash that is the very last character is taken as ordinary content, and the
        // literal then fails as unterminated.
        if (c == U'\\' && i + 1 < n) {
            char32_t e = chars[i + 1];
            // Raw text keeps the backslash and the character after it, but still takes them as a
            // pair, so an escaped quote does not close the literal.
            if (raw) {
                unicode::append(out, c);
                unicode::append(out, e);
                i += 2;
                continue;
            }
            switch (e) {
            case U'"': out += '"'; i += 2; continue;
            case U'\'': out += '\''; i += 2; continue;
            case U'\\': out += '\\'; i += 2; continue;
            // Only the one digit is consumed: "\012" gives a NUL character followed by "12".
            case U'0': out += '\0'; i += 2; continue;
            case U'n': out += '\n'; i += 2; continue;
            case U'r': out += '\r'; i += 2; continue;
            case U't': out += '\t'; i += 2; continue;
            case U'x':
                // The two digits name a code point, not a raw byte: \x41 is 4 * 16 + 1 = 65, the
                // letter A. If either digit is missing or wrong, the backslash and x stay as text
                // and the scan goes on right after them.
                if (i + 3 < n && unicode::is_hex_digit(chars[i + 2]) && unicode::is_hex_digit(chars[i + 3])) {
                    unicode::append(out, hex_value(chars[i + 2]) * 16 + hex_value(chars[i + 3]));
                    i += 4;
                } else {
                    out += "\\x";
                    i += 2;
                }
                continue;
            case U'u':
                if (auto d = lexer::decode_unicode_escape(chars, i)) {
                    unicode::append(out, d->first);
                    i = d->second;
                } else {
                    out += "\\u";
                    i += 2;
                }
                continue;
            // An unknown escape keeps its backslash, so "\d" stays two characters. An escaped
            // backtick also keeps it, yet does not close a backtick literal, because both
            // characters are consumed here.
            default:
                unicode::append(out, c);
                unicode::append(out, e);
                i += 2;
                continue;
            }
        }
        if (c == q) {
            if (!triple)
                return StringLiteral{std::move(out), i + 1, fstring};
            // Inside a triple literal, one or two quotes in a row are content. The first three in
            // a row close it, and `end` then lies three past `i`.
            if (i + 2 < n && chars[i + 1] == q && chars[i + 2] == q)
                return StringLiteral{std::move(out), i + 3, fstring};
        }
        unicode::append(out, c);
        ++i;
    }
    return fail("Unterminated string literal");
}

namespace lexer {

// The caller must have seen the backslash and the u, since neither is checked here. A result spans
// 6 characters, or 12 for a surrogate pair.
std::optional<std::pair<char32_t, size_t>> decode_unicode_escape(std::u32string_view chars, size_t pos)
{
    auto hi = hex4(chars, pos + 2);
    if (!hi)
        return std::nullopt;
    if (*hi < 0xD800 || *hi > 0xDFFF)
        return std::pair<char32_t, size_t>(*hi, pos + 6);
    // A low surrogate cannot come first, and a high one is valid only with a low one directly
    // after it. Otherwise `read_string` keeps the escape as written.
    if (*hi >= 0xDC00)
        return std::nullopt;
    if (pos + 7 >= chars.size() || chars[pos + 6] != U'\\' || chars[pos + 7] != U'u')
        return std::nullopt;
    auto lo = hex4(chars, pos + 8);
    if (!lo || *lo < 0xDC00 || *lo > 0xDFFF)
        return std::nullopt;
    // Each half carries ten bits. For D83D and DE00 this is 0x10000 + 0x3D * 0x400 + 0x200 =
    // 0x1F600.
    char32_t cp = 0x10000 + (*hi - 0xD800) * 0x400 + (*lo - 0xDC00);
    return std::pair<char32_t, size_t>(cp, pos + 12);
}

bool is_identifier(std::string_view text)
{
    if (text.empty())
        return false;
    bool ascii = true;
    for (char c : text)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // A text of ASCII bytes alone is judged without decoding; a single byte from 0x80 up sends the
    // whole text through the Unicode path.
    if (ascii) {
        auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
        if (!letter(text[0]))
            return false;
        for (char c : text.substr(1))
            if (!letter(c) && !(c >= '0' && c <= '9'))
                return false;
        return true;
    }
    std::u32string chars = unicode::decode(text);
    if (!(unicode::is_alphabetic(chars[0]) || chars[0] == U'_'))
        return false;
    for (size_t i = 1; i < chars.size(); ++i)
        if (!(unicode::is_alphanumeric(chars[i]) || chars[i] == U'_'))
            return false;
    return true;
}

// The decoded characters are a temporary that lives until the inner call has returned, which is
// long enough because the tokens copy what they need.
Result<std::vector<Tok>> tokenize(std::string_view text) { return tokenize(unicode::decode(text)); }

Result<std::vector<Tok>> tokenize(std::u32string_view chars)
{
    std::vector<Tok> out;
    size_t n = chars.size();
    size_t i = 0;
    while (i < n) {
        char32_t c = chars[i];
        if (is_unicode_space(c)) {
            ++i;
            continue;
        }
        // This has to come before the name branch, which would otherwise take the prefix letter as
        // a Name of its own.
        if (is_prefix(c) && i + 1 < n && (chars[i + 1] == U'\'' || chars[i + 1] == U'"')) {
            auto lit = TRY(read_string(chars, i));
            out.push_back(Tok::make(lit.is_fstring ? Tok::Kind::FStr : Tok::Kind::Str, std::move(lit.text)));
            i = lit.end;
            continue;
        }
        if (is_quote(c)) {
            auto lit = TRY(read_string(chars, i));
            out.push_back(Tok::make(Tok::Kind::Str, std::move(lit.text)));
            i = lit.end;
            continue;
        }
        if (unicode::is_digit(c)) {
            size_t j = i;
            // Points are taken greedily, so "1.2.3" reaches `read_number` whole and fails there.
            // Signs and exponents are not part of the run: "-1" is an Op and an Int, and "1e5" is
            // Int(1) and the Name e5.
            while (j < n && (unicode::is_digit(chars[j]) || chars[j] == U'.'))
                ++j;
            out.push_back(TRY(read_number(chars.substr(i, j - i))));
            i = j;
            continue;
        }
        if (unicode::is_alphabetic(c) || c == U'_') {
            size_t j = i + 1;
            while (j < n && (unicode::is_alphanumeric(chars[j]) || chars[j] == U'_'))
                ++j;
            out.push_back(Tok::make(Tok::Kind::Name, unicode::encode(chars.substr(i, j - i))));
            i = j;
            continue;
        }
        // Pairs are tried before single characters, or "<=" would split into two operators. "***"
        // becomes "**" and then "*".
        if (i + 1 < n) {
            char32_t d = chars[i + 1];
            bool two = (d == U'=' && (c == U'=' || c == U'!' || c == U'<' || c == U'>')) ||
                       (c == U'*' && d == U'*') || (c == U'/' && d == U'/');
            if (two) {
                out.push_back(Tok::make(Tok::Kind::Op, unicode::encode(chars.substr(i, 2))));
                i += 2;
                continue;
            }
        }
        // Only one-character tokens get this far, and the increment after the switch steps over
        // them. Brackets are not matched here, so ")(" gives two tokens without an error.
        switch (c) {
        case U'!': case U'%': case U'*': case U'+': case U'-': case U'/': case U'<': case U'=': case U'>':
            out.push_back(Tok::make(Tok::Kind::Op, std::string(1, static_cast<char>(c))));
            break;
        case U'(': out.push_back(Tok::make(Tok::Kind::LParen)); break;
        case U')': out.push_back(Tok::make(Tok::Kind::RParen)); break;
        case U'[': out.push_back(Tok::make(Tok::Kind::LBracket)); break;
        case U']': out.push_back(Tok::make(Tok::Kind::RBracket)); break;
        case U'{': out.push_back(Tok::make(Tok::Kind::LBrace)); break;
        case U'}': out.push_back(Tok::make(Tok::Kind::RBrace)); break;
        case U',': out.push_back(Tok::make(Tok::Kind::Comma)); break;
        case U':': out.push_back(Tok::make(Tok::Kind::Colon)); break;
        case U'.': out.push_back(Tok::make(Tok::Kind::Dot)); break;
        default: {
            std::string msg = "Unexpected character: ";
            unicode::append(msg, c);
            return fail(std::move(msg));
        }
        }
        ++i;
    }
    return out;
}

}  // namespace lexer

}  // namespace pelunox::executor
