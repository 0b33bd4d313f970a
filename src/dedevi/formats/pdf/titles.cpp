#include "core/text/utf8.hpp"
#include "dedevi/formats/pdf/layout.hpp"
#include "dedevi/formats/pdf/layout_parts.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <optional>

namespace pelunox::dedevi::pdf {

namespace {

// The bytes of the space at `at` (a blank, a tab, a no-break or other
// fixed-width space), 0 for other text.
size_t space_at(std::string_view text, size_t at)
{
    const auto byte = [&](size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0; };
    if (byte(0) == ' ' || byte(0) == '\t')
        return 1;
    if (byte(0) == 0xC2 && byte(1) == 0xA0)  // U+00A0
        return 2;
    if (byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) <= 0x8A || byte(2) == 0xAF))  // U+2000..U+200A, U+202F
        return 3;
    return 0;
}

// The end of the section number `text` starts with at `at` ("2.1", "2.1.",
// an appendix's "A" or "A.1", "Appendix A"), when a space follows it;
// `at` when it starts with none.
size_t past_number(std::string_view text, size_t at)
{
    constexpr std::string_view kAppendix = "Appendix";
    size_t from = at;
    if (text.substr(at).starts_with(kAppendix) && space_at(text, at + kAppendix.size()) > 0)
        from = at + kAppendix.size() + space_at(text, at + kAppendix.size());
    // Section numbers may be written in Persian or Arabic-Indic digits
    // ("۲.۱ مبانی"), two bytes each, and with the Arabic decimal separator.
    auto digit_or_dot = [&](size_t k) -> size_t {
        if ((text[k] >= '0' && text[k] <= '9') || text[k] == '.')
            return 1;
        const auto lead = static_cast<unsigned char>(text[k]);
        const auto next = k + 1 < text.size() ? static_cast<unsigned char>(text[k + 1]) : 0;
        const bool eastern = (lead == 0xDB && next >= 0xB0 && next <= 0xB9) ||  // U+06F0..U+06F9
                             (lead == 0xD9 && next >= 0xA0 && next <= 0xAB);    // U+0660..U+066B
        return eastern ? 2 : 0;
    };
    size_t end = from;
    if (end < text.size() && text[end] >= 'A' && text[end] <= 'Z' &&
        (space_at(text, end + 1) > 0 || (end + 1 < text.size() && text[end + 1] == '.')))
        ++end;
    else if (from > at && !(end < text.size() && text[end] >= '0' && text[end] <= '9'))
        return at;  // "Appendix" is a number's word only before one
    while (end < text.size())
        if (const size_t step = digit_or_dot(end))
            end += step;
        else
            break;
    // A program's changed section, starred by the listing of its changes
    // ("110*. Packed data.").
    if (end > from && text.substr(end).starts_with("*."))
        end += 2;
    return end > from && space_at(text, end) > 0 ? end : at;
}

// A character of a title beyond ASCII as it is compared, 0 for one left
// out. An outline's titles and the page's text spell some alike letters
// apart: Arabic-Indic and Persian digits, a heh with the hamza above
// (U+06C0) or a heh and the mark (U+0647 U+0654), Arabic and Persian
// yeh and kaf; the marks set over or under letters and joiners, direction
// marks, punctuation and symbols ("(\u223C)", quotes, dashes) are left out.
char32_t plain_title_letter(char32_t c)
{
    if (c >= 0x0660 && c <= 0x0669)
        return U'0' + (c - 0x0660);
    if (c >= 0x06F0 && c <= 0x06F9)
        return U'0' + (c - 0x06F0);
    switch (c) {
    case 0x06C0:
    case 0x06D5: return 0x0647;  // heh
    case 0x064A:
    case 0x0649:
    case 0x06CC: return 0x06CC;  // yeh
    case 0x0643: return 0x06A9;  // kaf
    default: break;
    }
    // A heading sets a name's letter in mathematics' italic where its
    // entry has the letter itself ("𝜀-pTEX", "ε-pTeX"): the mathematical
    // letters and digits of every style are their plain ones.
    if (c >= 0x1D400 && c <= 0x1D6A3) {
        const char32_t k = (c - 0x1D400) % 52;
        return k < 26 ? U'a' + k : U'a' + (k - 26);
    }
    if (c >= 0x1D6A8 && c <= 0x1D7C9) {
        const char32_t k = (c - 0x1D6A8) % 58;
        constexpr char32_t kSymbols[] = {0x2202, 0x03F5, 0x03D1, 0x03F0, 0x03D5, 0x03F1, 0x03D6};
        if (k < 25)
            return k == 17 ? 0x0398 : 0x0391 + k;  // the capital theta symbol stands where U+03A2 is none
        if (k == 25)
            return 0;  // nabla
        if (k < 51)
            return 0x03B1 + (k - 26);
        return kSymbols[k - 51];
    }
    if (c >= 0x1D7CE && c <= 0x1D7FF)
        return U'0' + (c - 0x1D7CE) % 10;
    // Full-width digits and Latin letters are their ASCII ones; the other
    // full-width and half-width forms are punctuation, as the middle dot.
    if (c >= 0xFF10 && c <= 0xFF19)
        return U'0' + (c - 0xFF10);
    if (c >= 0xFF21 && c <= 0xFF3A)
        return U'a' + (c - 0xFF21);
    if (c >= 0xFF41 && c <= 0xFF5A)
        return U'a' + (c - 0xFF41);
    if ((c >= 0xFF01 && c <= 0xFF65) || c == 0x30FB)
        return 0;
    const bool left_out = (c >= 0x0080 && c <= 0x00BF) || c == 0x00D7 || c == 0x00F7 || (c >= 0x02B0 && c <= 0x036F) ||
                          c == 0x060C || c == 0x061B || c == 0x061F || (c >= 0x064B && c <= 0x065F) ||
                          (c >= 0x066A && c <= 0x066D) || c == 0x0670 || c == 0x06D4 || (c >= 0x06D6 && c <= 0x06ED) ||
                          (c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) ||
                          (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE30 && c <= 0xFE4F) || c == 0xFEFF || c == 0xFFFD;
    return left_out ? 0 : c;
}

// The letter a Latin letter with diacritics or a stroke is written with
// where a bookmark's text has lost them: Vietnamese ("Tựa đề", its
// bookmark "Tua de"), Turkish's dotless i ("Dosyaları", "Dosyalari"),
// Polish's, Croatian's and Norwegian's letters with a stroke ("ł", "đ",
// "ø"); 0 for any other.
char32_t latin_letter_base(char32_t c)
{
    switch (c) {
    case 0x00D8:
    case 0x00F8: return U'o';
    case 0x0110:
    case 0x0111: return U'd';
    case 0x0126:
    case 0x0127: return U'h';
    case 0x0131: return U'i';
    case 0x0141:
    case 0x0142: return U'l';
    default: break;
    }
    // U+0180 to U+024F (Vietnamese's horned "ơ" and "ư" among them) and
    // U+1E00 to U+1EFF; a dot where the letter is its own.
    constexpr std::string_view kExtendedB = "................................oo.............uu..............."
                                            ".............aaiioouuuuuuuuuu.aaaa....ggkkoooo..j...gg..nnaa...."
                                            "aaaaeeeeiiiioooorrrruuuusstt..hh......aaeeooooooooyy............"
                                            "................";
    constexpr std::string_view kAdditional = "aabbbbbbccddddddddddeeeeeeeeeeffgghhhhhhhhhhiiiikkkkkkllllllllmm"
                                             "mmmmnnnnnnnnoooooooopppprrrrrrrrssssssssssttttttttuuuuuuuuuuvvvv"
                                             "wwwwwwwwwwxxxxyyzzzzzzhtwy......aaaaaaaaaaaaaaaaaaaaaaaaeeeeeeee"
                                             "eeeeeeeeiiiioooooooooooooooooooooooouuuuuuuuuuuuuuyyyyyyyy......";
    char base = '.';
    if (c >= 0x0180 && c < 0x0250)
        base = kExtendedB[c - 0x0180];
    else if (c >= 0x1E00 && c < 0x1F00)
        base = kAdditional[c - 0x1E00];
    return base == '.' ? 0 : static_cast<char32_t>(base);
}

// TeX's logos set the "e" of "LaTeX2e" and "e-TeX" as an epsilon
// ("LATEX 2ε", "ε-TEX"), plain or mathematical, and that of "XeTeX" as a
// reversed E ("XƎTEX"), where their outline entries spell the letter. A
// Latin letter with its accent in one character ("\u00E4") is compared as
// its letter (latin_letter_base for those past U+017F and those with a
// stroke): a page may set the accent apart, as a mark after the letter
// ("a\u0308"), which is left out.
char32_t title_letter(char32_t c)
{
    // U+00C0 to U+017F; a dot where the letter is its own.
    constexpr std::string_view kLatinBases = "aaaaaa.ceeeeiiii.nooooo..uuuuy..aaaaaa.ceeeeiiii.nooooo..uuuuy.y"
                                             "aaaaaaccccccccdd..eeeeeeeeeegggggggghh..iiiiiiiii...jjkk.llllll."
                                             "...nnnnnn...oooooo..rrrrrrsssssssstttt..uuuuuuuuuuuuwwyyyzzzzzz.";
    const char32_t k = plain_title_letter(c);
    if (k >= 0xC0 && k < 0x180 && kLatinBases[k - 0xC0] != '.')
        return static_cast<char32_t>(kLatinBases[k - 0xC0]);
    if (const char32_t base = latin_letter_base(k))
        return base;
    return k == 0x03B5 || k == 0x03F5 || k == 0x018E || k == 0x01DD ? U'e' : k;
}

// The end of the part's label in words `text` starts with at `at`, an
// ordinal before the word for part ("Deuxième partie", "PREMIÈRE PARTIE"),
// as French books set it over the part's title; `at` where it starts with
// none.
size_t past_worded_part_label(std::string_view text, size_t at)
{
    const size_t blank = text.find(' ', at);
    if (blank == std::string_view::npos)
        return at;
    const std::string_view ordinal = text.substr(at, blank - at);
    std::string_view rest = text.substr(blank + 1);
    size_t end = at;
    for (std::string_view word : {"partie", "Partie", "PARTIE"})
        if (rest.starts_with(word) && (rest.size() == word.size() || space_at(rest, word.size()) > 0))
            end = blank + 1 + word.size();
    if (end == at)
        return at;
    if (ordinal == "Première" || ordinal == "PREMIÈRE")
        return end;
    // "Deuxième", "Vingt-et-unième": letters or hyphens before the ending.
    for (std::string_view ending : {"ième", "IÈME"})
        if (ordinal.size() > ending.size() + 2 && ordinal.ends_with(ending) &&
            std::all_of(ordinal.begin(), ordinal.end() - static_cast<std::ptrdiff_t>(ending.size()),
                        [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }))
            return end;
    return at;
}

// The end of the chapter's label `text` starts with at `at` and the
// blanks and colon after it: "Chapter 3", "CHAPTER IV", "Part II",
// "Appendix B", "Kapitel 2", "第1章", "第十二章"
// (a part's, a section's or a lesson's too), "الفصل الأول", "Deuxième
// partie"; `at` where it starts with none.
size_t past_chapter_label(std::string_view text, size_t at)
{
    auto blanks = [&](size_t k) {
        while (k < text.size() && (space_at(text, k) > 0 || text[k] == ':'))
            k += space_at(text, k) > 0 ? space_at(text, k) : 1;
        return k;
    };
    auto starts = [&](size_t k, std::string_view word) { return text.substr(k).starts_with(word); };
    for (const std::string_view word : {"Chapter", "CHAPTER", "Part", "PART", "Appendix", "APPENDIX", "Kapitel",
                                        "KAPITEL", "Teil", "TEIL", "Anhang", "ANHANG", "Chapitre", "CHAPITRE"})
        if (starts(at, word) && space_at(text, at + word.size()) > 0) {
            size_t k = at + word.size() + space_at(text, at + word.size());
            const size_t from = k;
            while (k < text.size() && ((text[k] >= '0' && text[k] <= '9') || std::strchr("IVXLCivxlc", text[k])))
                ++k;
            // An appendix is lettered ("Appendix B").
            const bool appendix = word[1] == 'p' || word[1] == 'P' || word[1] == 'n' || word[1] == 'N';
            if (k == from && appendix && k < text.size() && text[k] >= 'A' && text[k] <= 'Z')
                ++k;
            if (k > from && (k == text.size() || space_at(text, k) > 0 || text[k] == ':' || text[k] == '.'))
                return blanks(k < text.size() && text[k] == '.' ? k + 1 : k);
            return at;
        }
    constexpr std::string_view kOrdinal = "\u7B2C";  // 第
    if (starts(at, kOrdinal)) {
        // Some producers space the number out between the two signs
        // ("第 1 章"): the blanks are the label's.
        auto spaced = [&](size_t k) {
            while (k < text.size() && space_at(text, k) > 0)
                k += space_at(text, k);
            return k;
        };
        size_t k = spaced(at + kOrdinal.size());
        const size_t from = k;
        while (k < text.size()) {
            const Utf8Char u = utf8_decode(text, k);
            const bool numeral =
                (u.code >= U'0' && u.code <= U'9') || (u.code >= 0xFF10 && u.code <= 0xFF19) ||
                std::u32string_view(U"一二三四五六七八九十百千零〇两IVXLC").find(u.code) != std::u32string_view::npos ||
                (u.code >= 0x2160 && u.code <= 0x217F);  // Roman numerals: "第I部", "第Ⅱ部"
            if (!numeral)
                break;
            k += u.size;
        }
        k = spaced(k);
        if (k == from || k >= text.size())
            return at;
        const Utf8Char unit = utf8_decode(text, k);
        if (std::u32string_view(U"章节節部篇回课課").find(unit.code) == std::u32string_view::npos)
            return at;
        return blanks(k + unit.size);
    }
    if (const size_t end = past_worded_part_label(text, at); end > at)
        return blanks(end);
    constexpr std::string_view kChapter = "\u0627\u0644\u0641\u0635\u0644";  // الفصل
    if (starts(at, kChapter) && space_at(text, at + kChapter.size()) > 0) {
        size_t k = at + kChapter.size() + space_at(text, at + kChapter.size());
        const size_t from = k;
        while (k < text.size() && space_at(text, k) == 0 && text[k] != ':')
            ++k;
        return k > from ? blanks(k) : at;
    }
    return at;
}

}  // namespace

bool chapter_label_alone(std::string_view text)
{
    size_t at = 0;
    while (at < text.size() && space_at(text, at) > 0)
        at += space_at(text, at);
    const size_t end = past_chapter_label(text, at);
    return end > at && end == text.size();
}

size_t numbered_title_start(std::string_view text, bool lone_letter)
{
    size_t blanks = 0;
    while (blanks < text.size() && space_at(text, blanks) > 0)
        blanks += space_at(text, blanks);
    const size_t at = title_start(text, lone_letter);
    return at > blanks ? at : 0;
}

// A title as it is compared: its letters and digits, ASCII ones in lower
// case, without the number a heading's text or its entry may start with
// ("2.1 Scope", "2.1.\u00A0Scope" and "Scope" alike, "Appendix A Notes"
// and "A Notes" too). Without `lone_letter`, a capital letter alone at
// the start is the title's first word, not an appendix's number ("R and
// statistics", "A specific example").
size_t title_start(std::string_view text, bool lone_letter)
{
    size_t at = 0;
    while (at < text.size() && space_at(text, at) > 0)
        at += space_at(text, at);
    const bool first_word =
        !lone_letter && at + 1 < text.size() && text[at] >= 'A' && text[at] <= 'Z' && space_at(text, at + 1) > 0;
    // A chapter's label goes as a section's number does, unless it is the
    // whole title.
    if (const size_t label_end = past_chapter_label(text, at); label_end > at) {
        std::string_view rest = text.substr(label_end);
        if (std::any_of(rest.begin(), rest.end(), [](char c) { return c != ' ' && c != '\t'; }))
            at = label_end;
    }
    if (!first_word)
        at = past_number(text, at);
    while (at < text.size() && space_at(text, at) > 0)
        at += space_at(text, at);
    return at;
}

std::string title_key(std::string_view text, bool lone_letter)
{
    size_t at = title_start(text, lone_letter);
    std::string key;
    key.reserve(text.size() - at);
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        // Of ASCII, letters and digits are kept and the rest (blanks
        // among it) dropped; above it, what the letters and digits of
        // other scripts are compared as.
        if (c >= 0x80) {
            if (const size_t blank = space_at(text, at)) {
                at += blank;
                continue;
            }
            const Utf8Char u = utf8_decode(text, at);
            at += u.size;
            if (const char32_t kept = title_letter(u.code))
                utf8_append(key, kept);
            continue;
        }
        ++at;
        if (word_byte(c) || (c >= '0' && c <= '9'))
            key.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    }
    return key;
}

namespace {

std::vector<std::string> split_words(std::string_view text)
{
    std::vector<std::string> words(1);
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        char32_t kept = 0;
        if (const size_t blank = space_at(text, at)) {
            at += blank;
        } else if (c >= 0x80) {
            const Utf8Char u = utf8_decode(text, at);
            at += u.size;
            kept = title_letter(u.code);
        } else {
            ++at;
            if (word_byte(c) || (c >= '0' && c <= '9'))
                kept = c >= 'A' && c <= 'Z' ? c + 32 : c;
        }
        if (kept)
            utf8_append(words.back(), kept);
        else if (!words.back().empty())
            words.emplace_back();
    }
    if (words.back().empty())
        words.pop_back();
    return words;
}

}  // namespace

std::vector<std::string> words_after_number(std::string_view text)
{
    return split_words(text.substr(title_start(text, false)));
}

std::vector<std::string> title_words(std::string_view text)
{
    std::vector<std::string> words = split_words(text);
    // The words the key leaves out at the start (a section's number, a
    // chapter's label) go.
    const std::string key = title_key(text);
    size_t tail = 0, first = words.size();
    while (first > 0 && tail < key.size()) {
        tail += words[first - 1].size();
        --first;
    }
    if (tail != key.size() || key.compare(key.size() - tail, tail, [&] {
            std::string joined;
            for (size_t k = first; k < words.size(); ++k)
                joined += words[k];
            return joined;
        }()) != 0)
        return {};
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(first));
    return words;
}

std::vector<std::string> titles_without_ligatures(std::string_view title)
{
    // The letter pairs and triples fonts draw as one glyph, longest first.
    constexpr std::string_view kLigatures[] = {"ffi", "ffl", "ff", "fi", "fl", "fj", "ft", "tt", "ti", "tf"};
    std::vector<std::string> out;
    auto blank = [&](std::span<const std::string_view> kinds) {
        std::string text;
        text.reserve(title.size());
        bool any = false;
        for (size_t at = 0; at < title.size();) {
            const auto kind = std::find_if(kinds.begin(), kinds.end(),
                                           [&](std::string_view k) { return title.substr(at).starts_with(k); });
            if (kind == kinds.end()) {
                text.push_back(title[at++]);
                continue;
            }
            text.push_back(' ');
            at += kind->size();
            any = true;
        }
        if (any && std::find(out.begin(), out.end(), text) == out.end())
            out.push_back(std::move(text));
    };
    for (const std::string_view& kind : kLigatures)
        blank({&kind, 1});
    if (out.size() > 1)
        blank(kLigatures);
    return out;
}

bool holds_words(std::span<const std::string> line, std::span<const std::string> title)
{
    if (title.empty() || title.size() > line.size())
        return false;
    for (size_t at = 0; at + title.size() <= line.size(); ++at)
        if (std::equal(title.begin(), title.end(), line.begin() + static_cast<std::ptrdiff_t>(at)))
            return true;
    return false;
}

TitleLetters arabic_title_letters(std::string_view title)
{
    TitleLetters out;
    const std::string key = title_key(title);
    bool arabic = false;
    // The keys of the title's parts one after the other, and where each
    // part ends among their letters; the whole key is their end (it lacks
    // only the section number the title may start with).
    std::u32string parts;
    std::vector<bool> ends;
    size_t from = 0;
    auto add_part = [&](size_t end) {
        const std::string part = title_key(title.substr(from, end - from));
        for (size_t at = 0; at < part.size();) {
            const Utf8Char u = utf8_decode(part, at);
            at += u.size;
            arabic = arabic || (u.code >= 0x0620 && u.code <= 0x06FF);
            parts.push_back(u.code);
            ends.push_back(false);
        }
        if (!ends.empty())
            ends.back() = true;
    };
    for (size_t at = 0; at < title.size();) {
        const size_t blank = space_at(title, at);
        const bool joiner = title.substr(at).starts_with("\u200C");
        if (blank == 0 && !joiner) {
            ++at;
            continue;
        }
        add_part(at);
        at += joiner ? 3 : blank;
        from = at;
    }
    add_part(title.size());
    if (!arabic)
        return out;
    std::u32string whole;
    for (size_t at = 0; at < key.size();) {
        const Utf8Char u = utf8_decode(key, at);
        at += u.size;
        whole.push_back(u.code);
    }
    if (whole.size() > parts.size() || parts.compare(parts.size() - whole.size(), whole.size(), whole) != 0)
        return out;
    out.letters = std::move(whole);
    out.bytes = key.size();
    out.ends.assign(ends.end() - static_cast<std::ptrdiff_t>(out.letters.size()), ends.end());
    return out;
}

bool lacks_final_letters(const TitleLetters& title, std::string_view key, size_t& budget)
{
    // The first letter is never left out, and fewer letters are fewer
    // bytes.
    if (title.letters.empty() || key.empty() || key.size() >= title.bytes ||
        utf8_decode(key, 0).code != title.letters[0])
        return false;
    std::u32string page;
    for (size_t at = 0; at < key.size();) {
        const Utf8Char u = utf8_decode(key, at);
        at += u.size;
        page.push_back(u.code);
    }
    const size_t n = title.letters.size();
    const size_t m = page.size();
    const size_t parts = static_cast<size_t>(std::count(title.ends.begin(), title.ends.end(), true));
    if (m >= n || 2 * (n - m) > parts)
        return false;
    const size_t out = n - m;  // letters left out in all
    if (budget < n * (out + 1))
        return false;
    budget -= n * (out + 1);
    // reached[k]: the title's first letters so far give as many of the
    // page's but k, k of theirs left out.
    std::vector<char> reached(out + 1, 0), next(out + 1);
    reached[0] = 1;
    for (size_t i = 0; i < n; ++i) {
        std::fill(next.begin(), next.end(), 0);
        // Left out: the last letter of a part, the part's letter before
        // it drawn (a part of one letter lost whole is not).
        const bool may_go = title.ends[i] && i > 0 && !title.ends[i - 1];
        for (size_t k = 0; k <= out && k <= i; ++k) {
            if (!reached[k])
                continue;
            if (i - k < m && title.letters[i] == page[i - k])
                next[k] = 1;
            if (may_go && k < out)
                next[k + 1] = 1;
        }
        reached.swap(next);
    }
    return reached[out] != 0;
}

// An outline title without what TeX wrote into it that is never drawn:
// the driver's commands its logos leave in the bookmark strings ("PD" +
// "pdf:btrans" "x:scale to" "pdf:etrans" "11to–1" + "FLaTeX", where the
// page shows "PDFLaTeX"), with their arguments (numbers, dimensions,
// "to"), a kern's dimension set between two letters ("X.4exY-pic") and
// the commands that only move or space what follows ("\kern.1em"); a
// delimiter written as its code (`"26E30F ` where a backslash is drawn)
// is its sign. What is left is matched against the page as any title is,
// so a title keeps every word the page must show.
std::string printed_title(std::string_view title)
{
    if (title.find(':') == std::string_view::npos && title.find('\\') == std::string_view::npos &&
        title.find('.') == std::string_view::npos && title.find('"') == std::string_view::npos)
        return std::string(title);
    auto letter = [](char c) { return static_cast<unsigned>((c | 0x20) - 'a') < 26u; };
    auto lower_run = [&](size_t at) {
        size_t end = at;
        while (end < title.size() && title[end] >= 'a' && title[end] <= 'z')
            ++end;
        return end;
    };
    // The end of the driver's command at `at`, `at` when none starts there.
    auto special_end = [&](size_t at) -> size_t {
        const std::string_view rest = title.substr(at);
        // dvipdfmx's commands, longest first: the next command may follow
        // with no blank ("pdf:btransx:scale").
        if (rest.starts_with("pdf:"))
            for (std::string_view name : {"begincolor", "endcolor", "literal", "content", "bcolor", "ecolor", "btrans",
                                          "etrans", "code", "bc", "ec", "bt", "et"})
                if (rest.substr(4).starts_with(name))
                    return at + 4 + name.size();
        for (std::string_view name : {"x:gsave", "x:grestore", "x:scale", "x:rotate"})
            if (rest.starts_with(name) && !(at + name.size() < title.size() && letter(title[at + name.size()])))
                return at + name.size();
        for (std::string_view name : {"color push", "color pop"})
            if (rest.starts_with(name) && (at == 0 || !letter(title[at - 1])) &&
                !(at + name.size() < title.size() && letter(title[at + name.size()])))
                return at + name.size();
        if (rest.starts_with('\\')) {
            const size_t end = at + 1 + (lower_run(at + 1) - (at + 1));
            const std::string_view word = title.substr(at + 1, end - at - 1);
            for (std::string_view name : {"kern", "mkern", "hskip", "mskip", "hspace", "relax", "raise", "lower",
                                          "nobreak", "penalty", "ignorespaces", "xspace"})
                if (word == name)
                    return end;
        }
        return at;
    };
    constexpr std::string_view kUnits[] = {"pt", "pc", "in", "bp", "cm", "mm", "dd", "cc", "sp", "em", "ex", "mu"};
    // The end of a number at `at` (a sign or dash, digits, a point), with
    // the unit right after it, if any.
    auto number_end = [&](size_t at, bool& fraction) -> size_t {
        size_t end = at;
        fraction = false;
        if (end < title.size() && (title[end] == '-' || title[end] == '+'))
            ++end;
        else if (title.substr(end).starts_with("\u2013") || title.substr(end).starts_with("\u2212"))
            end += 3;
        const size_t digits = end;
        while (end < title.size() && ((title[end] >= '0' && title[end] <= '9') || title[end] == '.')) {
            fraction |= title[end] == '.';
            ++end;
        }
        if (end == digits || (end == digits + 1 && title[digits] == '.'))
            return at;
        for (std::string_view unit : kUnits)
            if (title.substr(end).starts_with(unit))
                return end + unit.size();
        return end;
    };
    // A command's arguments: numbers with their units, the models of
    // colours, "to" and "spread", with the blanks between them.
    auto arguments_end = [&](size_t at) {
        for (;;) {
            size_t next = at;
            while (next < title.size() && title[next] == ' ')
                ++next;
            bool fraction = false;
            size_t end = number_end(next, fraction);
            if (end == next)
                for (std::string_view word : {"to", "spread", "rgb", "cmyk", "gray"})
                    if (title.substr(next).starts_with(word) &&
                        (next + word.size() >= title.size() || !letter(title[next + word.size()]) ||
                         special_end(next + word.size()) > next + word.size()))
                        end = next + word.size();
            if (end == next)
                return at;
            at = end;
        }
    };
    // A delimiter TeX wrote as its code (plain TeX's \backslash is
    // `\delimiter"26E30F `, a bookmark keeps `delimiter "26E30F ` or
    // `"026E30F `, right after the word before): the sign the page draws,
    // the blank ending the number with it.
    auto delimiter_end = [&](size_t at, std::string_view& sign) -> size_t {
        constexpr std::pair<std::string_view, std::string_view> kDelimiters[] = {
            {"26E30F", "\\"},      {"26A30C", "|"},  {"26B30D", "\u2016"}, {"426830A", "\u27E8"},
            {"526930B", "\u27E9"}, {"4266308", "{"}, {"5267309", "}"}};
        size_t k = at;
        for (std::string_view name : {"\\delimiter", "delimiter"})
            if (title.substr(k).starts_with(name)) {
                k += name.size();
                while (k < title.size() && title[k] == ' ')
                    ++k;
                break;
            }
        if (k >= title.size() || title[k] != '"')
            return at;
        ++k;
        if (k < title.size() && title[k] == '0')
            ++k;
        for (const auto& [code, drawn] : kDelimiters) {
            const size_t end = k + code.size();
            if (!title.substr(k).starts_with(code) ||
                (end < title.size() && (std::isxdigit(static_cast<unsigned char>(title[end])) || letter(title[end]))))
                continue;
            sign = drawn;
            return end < title.size() && title[end] == ' ' ? end + 1 : end;
        }
        return at;
    };
    std::string out;
    out.reserve(title.size());
    for (size_t at = 0; at < title.size();) {
        if (const size_t end = special_end(at); end > at) {
            at = arguments_end(end);
            continue;
        }
        if (title[at] == '"' || title[at] == 'd' || title[at] == '\\') {
            std::string_view sign;
            if (const size_t end = delimiter_end(at, sign); end > at) {
                out += sign;
                at = end;
                continue;
            }
        }
        // A kern's dimension between two letters of a word.
        bool fraction = false;
        if (at > 0 && letter(title[at - 1]) &&
            (title[at] == '.' || title[at] == '-' || (title[at] >= '0' && title[at] <= '9'))) {
            const size_t end = number_end(at, fraction);
            const bool unit = end > at && letter(title[end - 1]);
            if (fraction && unit && end < title.size() && letter(title[end])) {
                at = end;
                continue;
            }
        }
        out.push_back(title[at++]);
    }
    return out;
}

}  // namespace pelunox::dedevi::pdf
