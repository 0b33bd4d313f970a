#include "dedevi/formats/pdf/bidi.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/text/utf8.hpp"
#include "dedevi/shared/icu.hpp"

namespace pelunox::dedevi::pdf {

namespace {

bool presentation_form(char32_t c) { return (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC); }

bool right_to_left_letter(char32_t c)
{
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC) ||
           (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// Decodes one UTF-8 sequence at `i` (the input is valid UTF-8).
char32_t next_char(std::string_view s, size_t& i)
{
    const unsigned char b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    ++i;
    for (; extra > 0 && i < s.size(); --extra, ++i)
        c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

// Well-formed text is converted here, a character at a time; text with an
// ill-formed sequence is left to ICU, which puts U+FFFD where it belongs.
std::u16string to_utf16(const icu_lib::Basic& icu, std::string_view text)
{
    // A UTF-8 text never has fewer bytes than UTF-16 units.
    std::u16string out(text.size(), u'\0');
    char16_t* const start = out.data();
    char16_t* at = start;
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    bool well_formed = true;
    for (size_t i = 0; i < size && well_formed;) {
        const unsigned char b = bytes[i];
        if (b < 0x80) {
            *at++ = b;
            ++i;
            continue;
        }
        // Two bytes (Arabic, Hebrew, Greek, Cyrillic...), the most of it.
        if (b >= 0xC2 && b <= 0xDF && i + 1 < size && (bytes[i + 1] & 0xC0) == 0x80) {
            *at++ = static_cast<char16_t>(((b & 0x1F) << 6) | (bytes[i + 1] & 0x3F));
            i += 2;
            continue;
        }
        // Three (the presentation forms some producers give), short of
        // overlong ones and surrogates.
        if ((b & 0xF0) == 0xE0 && i + 2 < size && (bytes[i + 1] & 0xC0) == 0x80 && (bytes[i + 2] & 0xC0) == 0x80) {
            const char16_t c =
                static_cast<char16_t>(((b & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F));
            if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
                *at++ = c;
                i += 3;
                continue;
            }
        }
        const Utf8Char c = utf8_decode(text, i);
        well_formed = c.valid;
        if (!well_formed)
            break;
        i += c.size;
        if (c.code < 0x10000) {
            *at++ = static_cast<char16_t>(c.code);
        } else {
            *at++ = static_cast<char16_t>(0xD7C0 + (c.code >> 10));
            *at++ = static_cast<char16_t>(0xDC00 | (c.code & 0x3FF));
        }
    }
    out.resize(static_cast<size_t>(at - start));
    if (well_formed)
        return out;
    out.assign(text.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    icu.from_utf8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length, text.data(),
                  static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
    return out;
}

std::string to_utf8(const icu_lib::Basic& icu, const std::u16string& text)
{
    // Three bytes at most for each unit (a pair of surrogates takes four).
    std::string out(text.size() * 3, '\0');
    auto* const start = reinterpret_cast<unsigned char*>(out.data());
    unsigned char* at = start;
    bool well_formed = true;
    for (size_t i = 0; i < text.size() && well_formed; ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            *at++ = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            *at++ = static_cast<unsigned char>(0xC0 | (c >> 6));
            *at++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c < 0xD800 || c > 0xDFFF) {
            *at++ = static_cast<unsigned char>(0xE0 | (c >> 12));
            *at++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *at++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            const char32_t code = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            *at++ = static_cast<unsigned char>(0xF0 | (code >> 18));
            *at++ = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
            *at++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            *at++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
            ++i;
        } else {
            well_formed = false;  // a lone surrogate
        }
    }
    out.resize(static_cast<size_t>(at - start));
    if (well_formed)
        return out;
    out.assign(text.size() * 3 + 1, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    icu.to_utf8(out.data(), static_cast<int32_t>(out.size()), &length, reinterpret_cast<const UChar*>(text.data()),
                static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
    return out;
}

bool has_presentation_forms(const std::u16string& text)
{
    for (char16_t c : text)
        if (presentation_form(c))
            return true;
    return false;
}

// The letters of one presentation form as ICU unshapes it: one letter, or
// two for a lam-alef ligature; 0 when ICU gives anything else. ICU reads
// each form on its own, whatever stands around it, so each form is asked
// for once and kept (the same few dozen forms come back on every line).
// Threads that ask at once store the same.
uint32_t unshaped_form(const icu_lib::Basic& icu, char16_t form)
{
    // The forms of both blocks in one table: U+FB50..U+FDFF, U+FE70..U+FEFC.
    constexpr size_t kFirstBlock = 0xFDFF - 0xFB50 + 1;
    static std::atomic<uint32_t> known[kFirstBlock + (0xFEFC - 0xFE70 + 1)];
    std::atomic<uint32_t>& slot = known[form <= 0xFDFF ? form - 0xFB50 : kFirstBlock + (form - 0xFE70)];
    // The letters, the second in the high half, with bit 31 set once asked
    // for (no letter ICU gives has it set).
    constexpr uint32_t kAsked = 0x80000000u;
    uint32_t k = slot.load(std::memory_order_relaxed);
    if (k == 0) {
        UChar out[4] = {};
        UErrorCode status = U_ZERO_ERROR;
        const UChar in = form;
        const int32_t length =
            icu.shape_arabic(&in, 1, out, 4, U_SHAPE_LETTERS_UNSHAPE | U_SHAPE_LENGTH_GROW_SHRINK, &status);
        k = kAsked;
        if (U_SUCCESS(status) && (length == 1 || length == 2) && out[0] &&
            !(length == 2 && (!out[1] || out[1] & 0x8000)))
            k |= out[0] | (length == 2 ? static_cast<uint32_t>(out[1]) << 16 : 0);
        slot.store(k, std::memory_order_relaxed);
    }
    return k & ~kAsked;
}

// Lam-alef ligatures grow into two letters; the result never more than
// doubles. Each form becomes the letters ICU unshapes it to on its own;
// a form ICU gives nothing plain for leaves the line to ICU whole.
std::u16string unshape16(const icu_lib::Basic& icu, const std::u16string& text)
{
    if (!has_presentation_forms(text))
        return text;
    std::u16string out(text.size() * 2, u'\0');
    char16_t* const first = out.data();
    char16_t* at = first;
    bool plain = true;
    for (size_t i = 0; i < text.size() && plain; ++i) {
        const char16_t c = text[i];
        if (!presentation_form(c)) {
            *at++ = c;
            continue;
        }
        const uint32_t letters = unshaped_form(icu, c);
        plain = letters != 0;
        *at++ = static_cast<char16_t>(letters & 0xFFFF);
        if (letters >> 16)
            *at++ = static_cast<char16_t>(letters >> 16);
    }
    if (plain) {
        out.resize(static_cast<size_t>(at - first));
        return out;
    }
    out.assign(text.size() * 2 + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        icu.shape_arabic(reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                         reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                         U_SHAPE_LETTERS_UNSHAPE | U_SHAPE_LENGTH_GROW_SHRINK, &status);
    if (U_FAILURE(status))
        return text;
    out.resize(static_cast<size_t>(length));
    return out;
}

bool arabic_mark(char16_t c) { return (c >= 0x064B && c <= 0x065F) || c == 0x0670 || (c >= 0x06D6 && c <= 0x06ED); }

bool arabic_letter(char16_t c)
{
    return c >= 0x0620 && c <= 0x06FF && !arabic_mark(c) && !(c >= 0x0660 && c <= 0x0669);
}

// A mark above the last letter of a word (the hamza of "بودجهٔ") may be
// drawn a little to the right of the letter and come as a word of its
// own: in reading order it then starts the next word, before the letter it
// belongs to. Such a mark goes back after that letter, in the word before;
// a line without one is kept as it is.
bool stray_mark_at(const std::u16string& text, size_t i)
{
    return text[i] == u' ' && i > 0 && i + 2 < text.size() && arabic_letter(text[i - 1]) && arabic_mark(text[i + 1]) &&
           arabic_letter(text[i + 2]);
}

std::u16string seat_stray_marks(const std::u16string& text)
{
    size_t first = 0;
    while (first < text.size() && !stray_mark_at(text, first))
        ++first;
    if (first == text.size())
        return text;
    std::u16string out;
    out.reserve(text.size());
    out.append(text, 0, first);
    for (size_t i = first; i < text.size(); ++i) {
        if (stray_mark_at(text, i)) {
            out.push_back(text[i + 2]);
            out.push_back(text[i + 1]);
            i += 2;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

// The brackets whose pairs a line is read for, each with its partner: the
// one Unicode's mirroring gives it, the same glyph turned round.
char16_t partner(char16_t c)
{
    switch (c) {
    case u'(': return u')';
    case u')': return u'(';
    case u'[': return u']';
    case u']': return u'[';
    case u'{': return u'}';
    case u'}': return u'{';
    case u'\u00AB': return u'\u00BB';
    case u'\u00BB': return u'\u00AB';
    case u'\u2039': return u'\u203A';
    case u'\u203A': return u'\u2039';
    default: return 0;
    }
}

bool opening(char16_t c) { return c == u'(' || c == u'[' || c == u'{' || c == u'\u00AB' || c == u'\u2039'; }

// A pair of brackets in a line in visual order, by their indexes, the
// left one first. `reversed`: the left one is a closing one (")...("),
// the characters of reading order drawn right to left.
struct Pair {
    size_t left = 0, right = 0;
    bool reversed = false;
};

// Whether a bracket stands at the left of what it encloses, as the page
// shows it: glued to the text at its right with a space, a mark or the
// line's start at its left, or the other way round. Where both sides or neither
// touch text, its glyph tells: an opening one stands at the left.
bool left_side(const std::u16string& text, size_t i)
{
    // A sentence's mark or another bracket beside it is no text of its own.
    auto blank = [&](size_t k) {
        if (k >= text.size())
            return true;
        const char16_t c = text[k];
        return c == u' ' || c == u'.' || c == u',' || c == u':' || c == u';' || c == u'!' || c == u'?' ||
               c == u'\u060C' || c == u'\u061B' || c == u'\u061F' || c == u'\u06D4' || partner(c) != 0;
    };
    const bool before = blank(i - 1 < text.size() ? i - 1 : text.size());
    const bool after = blank(i + 1);
    if (before != after)
        return before;
    return opening(text[i]);
}

// The line's pairs, nested ones too, in the order they close: a bracket
// at the left of its text with the next one of its kind at the right of
// its own, so that a bracket left open at the line's end or closed from
// the line before stays alone ("( ... )( ..." read as a lone one and a
// pair, whichever way its glyphs were mapped).
std::vector<Pair> bracket_pairs(const std::u16string& text)
{
    std::vector<size_t> open;
    std::vector<Pair> out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t other = partner(text[i]);
        if (!other)
            continue;
        const bool left = left_side(text, i);
        if (!left && !open.empty() && (text[open.back()] == other || text[open.back()] == text[i])) {
            out.push_back({open.back(), i, !opening(text[open.back()])});
            open.pop_back();
        } else if (left) {
            open.push_back(i);
        } else {
            open.clear();
        }
    }
    return out;
}

// A character's bidirectional class; those of the Basic Multilingual Plane
// as ICU gave them the first time each was asked for (a line asks for
// each of its characters several times, a document for the same few
// hundred letters over and over).
UCharDirection direction_of(const icu_lib::Basic& icu, UChar32 c)
{
    // The class plus one, 0 while not asked for yet; threads that ask at
    // once store the same.
    static std::atomic<uint8_t> known[0x10000];
    if (c < 0 || c > 0xFFFF)
        return icu.char_direction(c);
    std::atomic<uint8_t>& slot = known[c];
    uint8_t k = slot.load(std::memory_order_relaxed);
    if (k == 0) {
        k = static_cast<uint8_t>(icu.char_direction(c) + 1);
        slot.store(k, std::memory_order_relaxed);
    }
    return static_cast<UCharDirection>(k - 1);
}

enum class Strong { None, Left, Right, Number };

Strong strength(const icu_lib::Basic& icu, char16_t c)
{
    if (c < 0x80)
        return (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? Strong::Left
               : c >= '0' && c <= '9'                 ? Strong::Number
                                                      : Strong::None;
    switch (direction_of(icu, c)) {
    case U_LEFT_TO_RIGHT: return Strong::Left;
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC: return Strong::Right;
    case U_EUROPEAN_NUMBER:
    case U_ARABIC_NUMBER: return Strong::Number;
    default: return Strong::None;
    }
}

// Whether a pair the right way round in a right-to-left line belongs to
// the right-to-left text, as the bidirectional algorithm pairs brackets
// in reading order: it holds right-to-left letters or only digits, or it
// holds left-to-right text after right-to-left text (the line's start
// counts as such), which in visual order stands at the pair's right.
// Null when it holds nothing strong: it goes with what surrounds it.
std::optional<bool> pair_is_right_to_left(const icu_lib::Basic& icu, const std::u16string& text, const Pair& pair)
{
    bool left = false, number = false;
    for (size_t i = pair.left + 1; i < pair.right; ++i)
        switch (strength(icu, text[i])) {
        case Strong::Right: return true;
        case Strong::Left: left = true; break;
        case Strong::Number: number = true; break;
        case Strong::None: break;
        }
    if (!left)
        return number ? std::optional<bool>(true) : std::nullopt;
    for (size_t i = pair.right + 1; i < text.size(); ++i)
        if (const Strong s = strength(icu, text[i]); s != Strong::None)
            return s != Strong::Left;
    return true;
}

// The stretches of a right-to-left line, in visual order, that are Latin
// code set left to right among its words ("\mbox{}", "\section{title}"):
// a word with no space in it, its sentence marks at either end aside,
// whose strong characters are all Latin letters, that starts with a
// letter or with a sign other than a bracket, whose brackets all pair
// within it (or that starts with a backslash), and that has a sign at an
// end for the algorithm to take for the right-to-left text's. Such signs belong to the Latin text; a
// bracket around the word ("(XeLaTeX)") or opened in it and closed
// outside belongs to the right-to-left text and is left to the pairs.
std::vector<std::pair<size_t, size_t>> latin_code(const icu_lib::Basic& icu, const std::u16string& text)
{
    auto sentence = [](char16_t c) {
        return c == u'.' || c == u',' || c == u':' || c == u';' || c == u'!' || c == u'?' || c == u'\u060C' ||
               c == u'\u061B' || c == u'\u061F' || c == u'\u06D4';
    };
    std::vector<std::pair<size_t, size_t>> out;
    std::vector<char16_t> open;  // the brackets open in the word, its room kept from word to word
    for (size_t i = 0; i < text.size();) {
        if (text[i] == u' ') {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && text[end] != u' ')
            ++end;
        size_t from = i, to = end;
        i = end;
        while (from < to && sentence(text[from]))
            ++from;
        while (to > from && sentence(text[to - 1]))
            --to;
        // A backslash and the sign after it are a command of their own
        // ("\,", "\;") even where that sign would end a sentence.
        if (to - from == 1 && text[from] == u'\\' && to < end)
            ++to;
        if (from == to || partner(text[from]))
            continue;
        bool letters = false, other = false;
        open.clear();
        bool balanced = true;
        for (size_t k = from; k < to && balanced && !other; ++k) {
            const char16_t c = text[k];
            if (const char16_t mate = partner(c)) {
                if (opening(c))
                    open.push_back(c);
                else if (open.empty() || open.back() != mate)
                    balanced = false;
                else
                    open.pop_back();
                continue;
            }
            switch (strength(icu, c)) {
            case Strong::Left: letters = true; break;
            case Strong::Right: other = true; break;
            case Strong::Number: other = c >= 0x80; break;
            case Strong::None: break;
            }
        }
        // A word that starts with a backslash is a command ("\[", "\,"),
        // whatever signs follow it.
        const bool command = text[from] == u'\\' && to - from >= 2;
        if (other || !(command || (letters && balanced && open.empty())))
            continue;
        if (strength(icu, text[from]) == Strong::Left && strength(icu, text[to - 1]) == Strong::Left)
            continue;
        out.emplace_back(from, to);
    }
    return out;
}

// The dot leaders of a right-to-left line (". . . ."), from its first
// dot to its last: they part a contents line's title from its page, so
// that Latin text at the title's end and the page's digits, which the
// algorithm reads as one left-to-right run with the dots, stay apart.
std::vector<std::pair<size_t, size_t>> leaders(const std::u16string& text)
{
    constexpr size_t kFewestDots = 4;
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'.')
            continue;
        size_t last = i, dots = 1;
        while (last + 2 < text.size() && text[last + 1] == u' ' && text[last + 2] == u'.') {
            last += 2;
            ++dots;
        }
        if (dots >= kFewestDots)
            out.emplace_back(i, last + 1);
        i = last;
    }
    return out;
}

bool inside(const std::vector<std::pair<size_t, size_t>>& spans, size_t at)
{
    for (const auto& [from, to] : spans)
        if (at >= from && at < to)
            return true;
    return false;
}

// What the brackets of a right-to-left line say of the way its producer
// mapped their glyphs: pairs that read ")...(" were given the characters
// of reading order, pairs of right-to-left text that read "(...)" the
// characters their glyphs show (drawn mirrored, as the script wants).
BracketEvidence evidence_of(const icu_lib::Basic& icu, const std::u16string& text,
                            const std::vector<std::pair<size_t, size_t>>& code, const std::vector<Pair>& pairs)
{
    BracketEvidence out;
    for (const Pair& pair : pairs) {
        if (inside(code, pair.left))
            continue;
        if (pair.reversed)
            ++out.as_read;
        else if (pair_is_right_to_left(icu, text, pair).value_or(false))
            ++out.drawn;
    }
    return out;
}

struct BidiClose {
    const icu_lib::Basic* icu;
    void operator()(UBiDi* bidi) const { icu->bidi_close(bidi); }
};

bool right_to_left_class(const icu_lib::Basic& icu, UChar32 c)
{
    const UCharDirection d = direction_of(icu, c);
    return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}

bool sentence_mark(UChar32 c)
{
    return c == '.' || c == ',' || c == ':' || c == ';' || c == '!' || c == '?' || c == 0x061F || c == 0x060C ||
           c == 0x06D4;
}

// The base direction of a line in visual order. A sentence's closing mark
// after right-to-left text is drawn at the paragraph's end: at the left of
// a right-to-left paragraph, at the right of a left-to-right one. Without
// such a mark, the direction of most strong letters, left to right on a
// tie.
bool base_right_to_left(const icu_lib::Basic& icu, const std::u16string& text)
{
    // The characters at either end past the spaces, read where they stand.
    const size_t size = text.size();
    auto next = [&](size_t& i) {
        UChar32 c;
        U16_NEXT(text.data(), i, size, c);
        return c;
    };
    auto previous = [&](size_t& i) {
        UChar32 c;
        U16_PREV(text.data(), 0, i, c);
        return c;
    };
    size_t from = 0, to = size;
    UChar32 first = 0, last = 0;
    while (from < to) {
        size_t at = from;
        first = next(at);
        if (!icu.isspace(first))
            break;
        from = at;
    }
    while (to > from) {
        size_t at = to;
        last = previous(at);
        if (!icu.isspace(last))
            break;
        to = at;
    }
    if (from < to) {
        size_t after_first = from, before_last = to;
        next(after_first);
        previous(before_last);
        // Two characters at least between the spaces.
        if (after_first < to) {
            size_t at = after_first;
            if (sentence_mark(first) && right_to_left_class(icu, next(at)))
                return true;
            at = before_last;
            if (sentence_mark(last) && right_to_left_class(icu, previous(at)))
                return false;
        }
    }
    size_t left = 0, right = 0;
    for (size_t i = 0; i < size;) {
        const UCharDirection d = direction_of(icu, next(i));
        if (d == U_LEFT_TO_RIGHT)
            ++left;
        else if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC)
            ++right;
    }
    return right > left;
}

// Whether the strong character a line in visual order ends in at its right
// is a right-to-left letter or an Arabic-Indic or Persian digit: where it
// is read first among text written right to left ("۱.۳ کلاف AMS-LaTeX",
// drawn with the number at the right).
bool ends_right_to_left(const icu_lib::Basic& icu, const std::u16string& text)
{
    for (size_t i = text.size(); i > 0; --i) {
        const char16_t c = text[i - 1];
        if ((c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9))
            return true;
        switch (strength(icu, c)) {
        case Strong::Right: return true;
        case Strong::Left: return false;
        default: break;
        }
    }
    return false;
}

// Whether every character of a line is a right-to-left letter, a mark on
// one, or a neutral (a space, a sign, a separator): the classes the
// algorithm resolves to the right-to-left level of a line read right to
// left. Digits, left-to-right letters, controls of direction and breaks
// of segment or paragraph are left to the algorithm.
bool one_right_to_left_level(const icu_lib::Basic& icu, const std::u16string& text)
{
    for (const char16_t c : text) {
        if (c < 0x80) {
            if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
                return false;
            if (c >= '0' && c <= '9')
                return false;
            if (c < 0x20 || c == 0x7F)  // tabs, breaks and controls
                return false;
            continue;
        }
        switch (direction_of(icu, c)) {
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_DIR_NON_SPACING_MARK:
        case U_EUROPEAN_NUMBER_SEPARATOR:
        case U_EUROPEAN_NUMBER_TERMINATOR:
        case U_COMMON_NUMBER_SEPARATOR:
        case U_OTHER_NEUTRAL:
        case U_WHITE_SPACE_NEUTRAL: break;
        default: return false;
        }
    }
    return true;
}

// A line's working room in to_logical, kept from line to line.
struct Scratch {
    std::vector<size_t> held;
    std::vector<uint8_t> around;
    std::u16string marked;
    std::vector<int32_t> map;
    std::u16string logical;
};

bool has_stray_mark(const std::u16string& text)
{
    for (size_t i = 0; i < text.size(); ++i)
        if (stray_mark_at(text, i))
            return true;
    return false;
}

}  // namespace

bool needs_reordering(std::string_view text)
{
    // Bytes below 0xD6 (ASCII, continuation bytes, leads of U+0000..U+057F)
    // never start a right-to-left character; ASCII is passed eight bytes at
    // a time.
    for (size_t i = 0; i < text.size();) {
        i = pelunox::ascii_run_end(text, i);
        if (i >= text.size())
            break;
        if (static_cast<unsigned char>(text[i]) < 0xD6) {
            ++i;
            continue;
        }
        if (right_to_left_letter(next_char(text, i)))
            return true;
    }
    return false;
}

// The line's UTF-16 text and what is found in it, each found once when
// first asked for.
struct VisualLine::Parts {
    const icu_lib::Basic* icu = nullptr;
    std::u16string text;
    std::optional<bool> ends_right_to_left;
    std::optional<std::vector<std::pair<size_t, size_t>>> code;
    std::optional<std::vector<Pair>> pairs;
    std::optional<BracketEvidence> evidence;

    const std::vector<std::pair<size_t, size_t>>& latin() { return code ? *code : *(code = latin_code(*icu, text)); }
    const std::vector<Pair>& brackets() { return pairs ? *pairs : *(pairs = bracket_pairs(text)); }
    const BracketEvidence& own_evidence()
    {
        return evidence ? *evidence : *(evidence = evidence_of(*icu, text, latin(), brackets()));
    }
};

VisualLine::VisualLine(std::string_view visual) : visual_(visual), needs_(pdf::needs_reordering(visual))
{
    if (!needs_)
        return;
    if (const icu_lib::Basic* icu = icu_lib::basic()) {
        parts_ = std::make_unique<Parts>();
        parts_->icu = icu;
        parts_->text = to_utf16(*icu, visual);
    }
}

bool VisualLine::reads_right_to_left() const
{
    if (!parts_)
        return false;
    if (!base_right_to_left_)
        base_right_to_left_ = base_right_to_left(*parts_->icu, parts_->text);
    return *base_right_to_left_;
}

VisualLine::~VisualLine() = default;

const VisualLine::Parts& VisualLine::parts() const { return *parts_; }

bool VisualLine::right_to_left(Direction direction) const
{
    if (direction == Direction::LeftToRight || direction == Direction::RightToLeft)
        return direction == Direction::RightToLeft;
    if (reads_right_to_left() || direction != Direction::AmidRightToLeft)
        return reads_right_to_left();
    Parts& p = *parts_;
    return p.ends_right_to_left ? *p.ends_right_to_left : *(p.ends_right_to_left = ends_right_to_left(*p.icu, p.text));
}

BracketEvidence VisualLine::bracket_evidence(Direction direction) const
{
    if (!parts_)
        return {};
    const Direction by = direction == Direction::AmidRightToLeft ? direction : Direction::ByLetters;
    return right_to_left(by) ? parts_->own_evidence() : BracketEvidence{};
}

bool reads_right_to_left(std::string_view visual) { return VisualLine(visual).reads_right_to_left(); }

BracketEvidence bracket_evidence(std::string_view visual, Direction direction)
{
    return VisualLine(visual).bracket_evidence(direction);
}

LogicalText to_logical(std::string_view visual, Direction direction, Mirroring mirroring)
{
    return VisualLine(visual).to_logical(direction, mirroring);
}

namespace {

using Spans = std::vector<std::pair<size_t, size_t>>;

// A pair of brackets that belongs to right-to-left text must stay with it,
// which the algorithm, run on visual order, cannot tell: it sees ")...("
// (reading order's characters) as no pair at all, and the brackets around
// Latin text ("(XeLaTeX)", drawn so) as part of the Latin run. Such
// brackets are held to the right-to-left direction by a mark on each side
// (a line that has such marks of its own is left as it is), taken out
// again once it is in reading order, so that the pair keeps its place and
// order around digits or Latin text ("۱۴۰۲ (۱۴۰۲/۱۲/۲۸)،"). Dot leaders are
// held so as well; Latin code among the words is held to the left-to-right
// direction the same way, by a mark at each of its ends.
//
// The places held (into `held`) and the spans of Latin code.
const Spans& held_places(VisualLine::Parts& p, bool rtl, bool drawn, std::vector<size_t>& held)
{
    static const Spans kNoCode;
    held.clear();
    const std::u16string& text = p.text;
    if (!rtl || text.find(u'\u200F') != std::u16string::npos || text.find(u'\u200E') != std::u16string::npos)
        return kNoCode;
    const Spans& code = p.latin();
    for (const auto& [from, to] : leaders(text)) {
        held.push_back(from);
        held.push_back(to - 1);
    }
    for (const Pair& pair : p.brackets())
        if (inside(code, pair.left))
            continue;
        else if (drawn ? !pair.reversed && pair_is_right_to_left(*p.icu, text, pair).value_or(false) : pair.reversed) {
            held.push_back(pair.left);
            held.push_back(pair.right);
        }
    return code;
}

// The text with its marks (into `scratch.marked`): a right-to-left mark on
// both sides of each held character, a left-to-right one at each end of
// each code span.
void mark_held(const std::u16string& text, const std::vector<size_t>& held, const Spans& code, Scratch& scratch)
{
    constexpr uint8_t kHold = 1, kStarts = 2, kEnds = 4;
    std::vector<uint8_t>& around = scratch.around;
    around.assign(text.size(), 0);
    for (size_t i : held)
        around[i] |= kHold;
    for (const auto& [from, to] : code) {
        around[from] |= kStarts;
        around[to - 1] |= kEnds;
    }
    std::u16string& marked = scratch.marked;
    marked.clear();
    marked.reserve(text.size() + 2 * held.size() + 2 * code.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t a = around[i];
        if (a & kHold)
            marked += u'\u200F';
        if (a & kStarts)
            marked += u'\u200E';
        marked += text[i];
        if (a & kEnds)
            marked += u'\u200E';
        if (a & kHold)
            marked += u'\u200F';
    }
}

// Where each character of the visual text goes in reading order (into
// `map`), digits kept in the order they are drawn in, with the levels the
// algorithm gave (null for one right-to-left level throughout); false when
// the algorithm failed.
bool visual_map(const icu_lib::Basic& icu, const std::u16string& input, bool rtl, std::vector<int32_t>& map,
                const UBiDiLevel*& levels)
{
    map.resize(input.size());
    levels = nullptr;
    // A line read right to left with nothing in it but right-to-left
    // letters, their marks and neutrals sits at one odd level throughout:
    // its reading order is its visual order turned round, without running
    // the algorithm.
    if (rtl && one_right_to_left_level(icu, input)) {
        for (size_t i = 0; i < map.size(); ++i)
            map[i] = static_cast<int32_t>(map.size() - 1 - i);
        return true;
    }
    UErrorCode status = U_ZERO_ERROR;
    // One object per thread, its room grown to the longest line it met.
    thread_local std::unique_ptr<UBiDi, BidiClose> bidi;
    if (!bidi) {
        bidi = std::unique_ptr<UBiDi, BidiClose>(icu.bidi_open_sized(0, 0, &status), BidiClose{&icu});
        if (!bidi || U_FAILURE(status)) {
            bidi.reset();
            return false;
        }
        icu.bidi_set_reordering_mode(bidi.get(), UBIDI_REORDER_INVERSE_NUMBERS_AS_L);
    }
    icu.bidi_set_para(bidi.get(), reinterpret_cast<const UChar*>(input.data()), static_cast<int32_t>(input.size()),
                      rtl ? 1 : 0, nullptr, &status);
    levels = U_SUCCESS(status) ? icu.bidi_get_levels(bidi.get(), &status) : nullptr;
    if (U_SUCCESS(status) && !input.empty())
        icu.bidi_get_visual_map(bidi.get(), map.data(), &status);
    return !(U_FAILURE(status) || (!levels && !input.empty()));
}

// The text in reading order (into `logical`), the marks taken out again. A
// producer that gave the characters its glyphs show drew the brackets of
// right-to-left text mirrored: they are turned back into the ones the
// author typed.
void reading_order(const std::u16string& input, const std::vector<int32_t>& map, const UBiDiLevel* levels, bool marks,
                   bool drawn, std::u16string& logical)
{
    logical.resize(input.size());
    char16_t* const first = logical.data();
    char16_t* at = first;
    bool surrogates = false;
    for (const int32_t from : map) {
        if (from < 0 || static_cast<size_t>(from) >= input.size())
            continue;
        const char16_t c = input[static_cast<size_t>(from)];
        if ((c == u'\u200F' || c == u'\u200E') && marks)
            continue;
        surrogates = surrogates || (c >= 0xD800 && c <= 0xDFFF);
        const char16_t other = drawn && (!levels || (levels[from] & 1)) ? partner(c) : 0;
        *at++ = other ? other : c;
    }
    logical.resize(static_cast<size_t>(at - first));
    // A character past the first plane in text read right to left comes
    // out of the map as its two halves turned round: they are put back.
    for (size_t i = 0; surrogates && i + 1 < logical.size(); ++i) {
        const char16_t a = logical[i], b = logical[i + 1];
        const bool lead_a = a >= 0xD800 && a <= 0xDBFF, trail_a = a >= 0xDC00 && a <= 0xDFFF;
        const bool lead_b = b >= 0xD800 && b <= 0xDBFF, trail_b = b >= 0xDC00 && b <= 0xDFFF;
        if (lead_a && trail_b) {
            ++i;
        } else if (trail_a && lead_b) {
            std::swap(logical[i], logical[i + 1]);
            ++i;
        }
    }
}

}  // namespace

LogicalText VisualLine::to_logical(Direction direction, Mirroring mirroring) const
{
    if (!needs_)
        return {std::string(visual_), false};
    if (!parts_)
        return {std::string(visual_), direction == Direction::RightToLeft};
    Parts& p = *parts_;
    const icu_lib::Basic* icu = p.icu;
    const bool rtl = right_to_left(direction);
    // The line's own brackets say how its glyphs were mapped, when they
    // say anything; else the caller's word (its page's lines) holds.
    if (rtl) {
        const BracketEvidence& own = p.own_evidence();
        if (own.as_read != own.drawn)
            mirroring = own.as_read > own.drawn ? Mirroring::AsRead : Mirroring::Drawn;
    }
    const bool drawn = mirroring == Mirroring::Drawn;
    // The working room of a line (held brackets, marks, the map, the text
    // in reading order) is the thread's, grown to the longest line it met.
    thread_local Scratch scratch;
    const Spans& code = held_places(p, rtl, drawn, scratch.held);
    const bool marks = !scratch.held.empty() || !code.empty();
    if (marks)
        mark_held(p.text, scratch.held, code, scratch);
    const std::u16string& input = marks ? scratch.marked : p.text;
    const UBiDiLevel* levels = nullptr;
    if (!visual_map(*icu, input, rtl, scratch.map, levels))
        return {unshape(visual_), rtl};
    std::u16string& logical = scratch.logical;
    reading_order(input, scratch.map, levels, marks, drawn, logical);
    if (has_presentation_forms(logical))
        logical = unshape16(*icu, logical);
    if (has_stray_mark(logical))
        logical = seat_stray_marks(logical);
    return {to_utf8(*icu, logical), rtl};
}

std::string unshape(std::string_view text)
{
    const icu_lib::Basic* icu = needs_reordering(text) ? icu_lib::basic() : nullptr;
    if (!icu)
        return std::string(text);
    return to_utf8(*icu, unshape16(*icu, to_utf16(*icu, text)));
}

}  // namespace pelunox::dedevi::pdf
