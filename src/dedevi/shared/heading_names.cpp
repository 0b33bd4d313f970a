#include "dedevi/shared/heading_names.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <unicode/utf16.h>

#include "dedevi/shared/icu.hpp"

namespace pelunox::dedevi::headings {

namespace {

// The word before the level, case-folded.
constexpr std::array<std::string_view, 26> kHeadingWords = {
    "heading",   "überschrift", "titre",    "titolo",     "título",      "titulo",   "kop",
    "rubrik",    "overskrift",  "otsikko",  "nagłówek",   "заголовок",   "nadpis",   "címsor",
    "başlık",    "επικεφαλίδα", "عنوان",    "見出し",     "标题",        "標題",     "제목",
    "כותרת",     "antraštė",    "virsraksts", "pealkiri", "naslov",
};

// ASCII, Arabic-Indic and Extended Arabic-Indic digits.
std::optional<uint8_t> digit(char32_t c)
{
    if (c >= U'0' && c <= U'9')
        return static_cast<uint8_t>(c - U'0');
    if (c >= 0x0660 && c <= 0x0669)
        return static_cast<uint8_t>(c - 0x0660);
    if (c >= 0x06F0 && c <= 0x06F9)
        return static_cast<uint8_t>(c - 0x06F0);
    return std::nullopt;
}

bool ascii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// What ICU trims as white space (U+0020 and its white space), within ASCII.
bool ascii_space(UChar32 c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F); }

std::u16string ascii_fold(std::u16string_view s)
{
    std::u16string out(s);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

std::u16string widened(std::string_view s) { return std::u16string(s.begin(), s.end()); }

std::u16string to_utf16(const icu_lib::Functions& icu, std::string_view s)
{
    std::u16string out(s.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    icu.from_utf8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length, s.data(),
                  static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
    return out;
}

std::u16string icu_fold(const icu_lib::Functions& icu, std::u16string_view s)
{
    std::u16string out(s.size() * 3 + 4, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = icu.fold_case(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                         reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()),
                                         U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status))
        return std::u16string(s);
    out.resize(static_cast<size_t>(length));
    return out;
}

// The text without the white space at its ends, whole characters at a time.
template <typename Space>
std::u16string_view trimmed(std::u16string_view s, Space space)
{
    int32_t end = static_cast<int32_t>(s.size());
    while (end > 0) {
        int32_t i = end;
        UChar32 c;
        U16_PREV(s.data(), 0, i, c);
        if (!space(c))
            break;
        end = i;
    }
    int32_t start = 0;
    while (start < end) {
        int32_t i = start;
        UChar32 c;
        U16_NEXT(s.data(), i, end, c);
        if (!space(c))
            break;
        start = i;
    }
    return s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

// The level of a name in UTF-16; `widen` turns the known words into
// UTF-16 (none when a word cannot match), `fold` folds case.
template <typename Space, typename Widen, typename Fold>
std::optional<uint8_t> level_of(std::u16string_view name, Space space, Widen widen, Fold fold)
{
    const std::u16string_view text = trimmed(name, space);
    if (text.empty())
        return std::nullopt;
    // A level is one digit, a single UTF-16 unit.
    const std::optional<uint8_t> level = digit(text.back());
    if (!level || *level < 1)
        return std::nullopt;
    const std::u16string_view word = text.substr(0, text.size() - 1);
    if (word.empty())
        return std::nullopt;
    if (digit(word.back()))
        return std::nullopt;  // "Heading 10" is no level
    const std::u16string folded = fold(trimmed(word, space));
    for (std::string_view known : kHeadingWords) {
        const std::optional<std::u16string> k = widen(known);
        if (k && fold(*k) == folded)
            return level;
    }
    return std::nullopt;
}

}  // namespace

// ASCII names are compared without ICU: for ASCII its white space is the
// set above and its case folding that of A-Z, and a known word that is not
// ASCII folds to letters that are not either.
std::optional<uint8_t> level_of_style_name(std::string_view name)
{
    if (ascii(name))
        return level_of(
            widened(name), ascii_space,
            [](std::string_view known) {
                return ascii(known) ? std::optional<std::u16string>(widened(known)) : std::nullopt;
            },
            ascii_fold);
    const icu_lib::Functions* icu = icu_lib::functions();
    if (!icu)
        return std::nullopt;
    return level_of(
        to_utf16(*icu, name), [icu](UChar32 c) { return c == 0x20 || icu->is_whitespace(c); },
        [icu](std::string_view known) { return std::optional<std::u16string>(to_utf16(*icu, known)); },
        [icu](std::u16string_view s) { return icu_fold(*icu, s); });
}

}  // namespace pelunox::dedevi::headings
