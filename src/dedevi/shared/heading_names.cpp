#include "dedevi/shared/heading_names.hpp"

#include <array>
#include <string>

#include <unicode/unistr.h>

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

}  // namespace

std::optional<uint8_t> level_of_style_name(std::string_view name)
{
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size())));
    text.trim();
    if (text.isEmpty())
        return std::nullopt;
    const UChar32 last = text.char32At(text.length() - 1);
    const std::optional<uint8_t> level = digit(static_cast<char32_t>(last));
    if (!level || *level < 1)
        return std::nullopt;
    icu::UnicodeString word = text.tempSubString(0, text.moveIndex32(text.length(), -1));
    if (word.isEmpty())
        return std::nullopt;
    const UChar32 before = word.char32At(word.length() - 1);
    if (digit(static_cast<char32_t>(before)))
        return std::nullopt;  // "Heading 10" is no level
    word.trim();
    word.foldCase();
    std::string folded;
    word.toUTF8String(folded);
    for (std::string_view known : kHeadingWords) {
        icu::UnicodeString k = icu::UnicodeString::fromUTF8(icu::StringPiece(known.data(), int32_t(known.size())));
        k.foldCase();
        std::string k8;
        k.toUTF8String(k8);
        if (folded == k8)
            return level;
    }
    return std::nullopt;
}

}  // namespace pelunox::dedevi::headings
