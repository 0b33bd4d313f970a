#include "dedevi/formats/pdf/bidi.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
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

std::u16string to_utf16(const icu_lib::Functions& icu, std::string_view text)
{
    std::u16string out(text.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    icu.from_utf8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length, text.data(),
                  static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
    return out;
}

std::string to_utf8(const icu_lib::Functions& icu, const std::u16string& text)
{
    std::string out(text.size() * 3 + 1, '\0');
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

// Lam-alef ligatures grow into two letters; the result never more than
// doubles.
std::u16string unshape16(const icu_lib::Functions& icu, const std::u16string& text)
{
    if (!has_presentation_forms(text))
        return text;
    std::u16string out(text.size() * 2 + 1, u'\0');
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

bool arabic_letter(char16_t c) { return c >= 0x0620 && c <= 0x06FF && !arabic_mark(c) && !(c >= 0x0660 && c <= 0x0669); }

// A mark above the last letter of a word (the hamza of "بودجهٔ") may be
// drawn a little to the right of the letter and come as a word of its
// own: in reading order it then starts the next word, before the letter it
// belongs to. Such a mark goes back after that letter, in the word before.
std::u16string seat_stray_marks(std::u16string text)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u' ' && i > 0 && i + 2 < text.size() && arabic_letter(text[i - 1]) &&
            arabic_mark(text[i + 1]) && arabic_letter(text[i + 2])) {
            out.push_back(text[i + 2]);
            out.push_back(text[i + 1]);
            i += 2;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

// The brackets of a line in visual order that pair up the wrong way round,
// ")" before "(": a pair drawn right to left, whose characters are those of
// reading order. Their indexes, each pair's two together; pairs the right
// way round ("(" before ")") are passed over, nested ones too.
std::vector<size_t> reversed_pairs(const std::u16string& text)
{
    auto partner = [](char16_t c) -> char16_t {
        switch (c) {
        case u'(': return u')';
        case u')': return u'(';
        case u'[': return u']';
        case u']': return u'[';
        case u'{': return u'}';
        case u'}': return u'{';
        default: return 0;
        }
    };
    std::vector<size_t> open, out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t other = partner(text[i]);
        if (!other)
            continue;
        if (!open.empty() && text[open.back()] == other) {
            if (text[i] == u'(' || text[i] == u'[' || text[i] == u'{') {
                out.push_back(open.back());
                out.push_back(i);
            }
            open.pop_back();
        } else {
            open.push_back(i);
        }
    }
    return out;
}

struct BidiClose {
    const icu_lib::Functions* icu;
    void operator()(UBiDi* bidi) const { icu->bidi_close(bidi); }
};

bool right_to_left_class(const icu_lib::Functions& icu, UChar32 c)
{
    const UCharDirection d = icu.char_direction(c);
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
bool base_right_to_left(const icu_lib::Functions& icu, const std::u16string& text)
{
    std::vector<UChar32> chars;
    for (size_t i = 0; i < text.size();) {
        UChar32 c;
        U16_NEXT(text.data(), i, text.size(), c);
        chars.push_back(c);
    }
    auto trimmed = [&](size_t from, size_t to) {
        while (from < to && icu.isspace(chars[from]))
            ++from;
        while (to > from && icu.isspace(chars[to - 1]))
            --to;
        return std::pair{from, to};
    };
    const auto [first, end] = trimmed(0, chars.size());
    if (end - first >= 2) {
        if (sentence_mark(chars[first]) && right_to_left_class(icu, chars[first + 1]))
            return true;
        if (sentence_mark(chars[end - 1]) && right_to_left_class(icu, chars[end - 2]))
            return false;
    }
    size_t left = 0, right = 0;
    for (UChar32 c : chars) {
        const UCharDirection d = icu.char_direction(c);
        if (d == U_LEFT_TO_RIGHT)
            ++left;
        else if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC)
            ++right;
    }
    return right > left;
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

LogicalText to_logical(std::string_view visual, Direction direction)
{
    if (!needs_reordering(visual))
        return {std::string(visual), false};
    const icu_lib::Functions* icu = icu_lib::functions();
    if (!icu)
        return {std::string(visual), direction == Direction::RightToLeft};
    const std::u16string text = to_utf16(*icu, visual);
    const bool rtl =
        direction == Direction::ByLetters ? base_right_to_left(*icu, text) : direction == Direction::RightToLeft;
    // Visual to logical; digits keep the order they are drawn in. The
    // extractor gives the characters the producer mapped the glyphs to,
    // already those of reading order: a pair drawn right to left comes as
    // ")...(", which the algorithm cannot pair. Such brackets are held to
    // the right-to-left direction they were drawn in by a mark on each
    // side (a line that has such marks of its own is left as it is), taken
    // out again once it is in reading order, so that the pair keeps
    // its place and order around digits or Latin text ("۱۴۰۲ (۱۴۰۲/۱۲/۲۸)،").
    const std::vector<size_t> pairs =
        text.find(u'\u200F') == std::u16string::npos ? reversed_pairs(text) : std::vector<size_t>();
    std::u16string marked;
    if (!pairs.empty()) {
        std::vector<bool> held(text.size(), false);
        for (size_t i : pairs)
            held[i] = true;
        marked.reserve(text.size() + 2 * pairs.size());
        for (size_t i = 0; i < text.size(); ++i) {
            if (held[i])
                marked += u'\u200F';
            marked += text[i];
            if (held[i])
                marked += u'\u200F';
        }
    }
    const std::u16string& input = pairs.empty() ? text : marked;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, BidiClose> bidi(icu->bidi_open_sized(static_cast<int32_t>(input.size()), 0, &status),
                                           BidiClose{icu});
    if (!bidi || U_FAILURE(status))
        return {unshape(visual), rtl};
    icu->bidi_set_reordering_mode(bidi.get(), UBIDI_REORDER_INVERSE_NUMBERS_AS_L);
    icu->bidi_set_para(bidi.get(), reinterpret_cast<const UChar*>(input.data()), static_cast<int32_t>(input.size()),
                       rtl ? 1 : 0, nullptr, &status);
    if (U_FAILURE(status))
        return {unshape(visual), rtl};
    std::u16string logical(input.size() * 2 + 4, u'\0');
    const int32_t length = icu->bidi_write_reordered(bidi.get(), reinterpret_cast<UChar*>(logical.data()),
                                                     static_cast<int32_t>(logical.size()), 0, &status);
    if (U_FAILURE(status))
        return {unshape(visual), rtl};
    logical.resize(static_cast<size_t>(length));
    if (!pairs.empty())
        std::erase(logical, u'\u200F');
    return {to_utf8(*icu, seat_stray_marks(unshape16(*icu, logical))), rtl};
}

std::string unshape(std::string_view text)
{
    const icu_lib::Functions* icu = needs_reordering(text) ? icu_lib::functions() : nullptr;
    if (!icu)
        return std::string(text);
    return to_utf8(*icu, unshape16(*icu, to_utf16(*icu, text)));
}

}  // namespace pelunox::dedevi::pdf
