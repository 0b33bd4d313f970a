#include "dedevi/formats/pdf/layout.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "dedevi/formats/pdf/layout_parts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <tuple>

#include "dedevi/conversion.hpp"
#include "dedevi/formats/pdf/markers.hpp"
#include "dedevi/formats/pdf/tables.hpp"
#include "dedevi/render/markdown/document.hpp"
#include "dedevi/shared/list_build.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::pdf {

namespace {

// A paragraph, or a table when `table` holds the run of a page's lines.
struct Paragraph {
    std::string text;
    double size = 0;
    bool bold = false;
    size_t lines = 0;
    double left = 0;
    const PageLines* page = nullptr;
    std::optional<TableRun> table;
    std::vector<TablePart> more;  // the table's rows on the pages after
    std::optional<Marker> marker;
    bool note = false;                   // a footnote of its page
    std::optional<size_t> entry;         // the outline entry whose title it starts
    bool gapped = false;                 // its first line is split by wide gaps (a label and its value)
    double far_left = 0, far_right = 0;  // the extent of its lines
    // A code block: its lines in a fixed-width font as they stand, an empty
    // one where the block leaves a line blank.
    bool code = false;
    std::vector<Piece> code_lines;
    uint8_t tagged = 0;               // the tagged heading level of its lines (0: none)
    bool entry_by_piece = false;      // the entry's title is its first line's first piece
    bool entry_by_part = false;       // the entry's title is a part of its first line
    bool entry_by_ligatures = false;  // its line is the entry's title with blanks where ligatures stand
    bool entry_by_caption = false;    // its line is a caption whose title past its label is the entry's
    bool right_to_left = false;       // its first line is written right to left
    bool hanging = false;             // its second line stands in from its first (a bibliography's entry)
    bool lost_glyphs = false;         // a line of it lost glyphs (Line::lost_glyphs)
};

// How far in a list item starts, in its line's direction: from the left,
// or for a line written right to left from the right.
double indent_of(const Paragraph& p) { return p.right_to_left ? -p.far_right : p.left; }

// A code block's text: each line indented by as many characters as it
// starts right of the block's leftmost line.
std::string code_text(const std::vector<Piece>& lines)
{
    double left = std::numeric_limits<double>::max(), advance = 0;
    size_t widest = 0;
    for (const Piece& line : lines) {
        if (line.text.empty())
            continue;
        left = std::min(left, line.left);
        const size_t chars = utf8_char_count(line.text);
        if (chars > widest) {
            widest = chars;
            advance = (line.right - line.left) / double(chars);
        }
    }
    std::string out;
    for (const Piece& line : lines) {
        if (!out.empty())
            out += '\n';
        if (line.text.empty())
            continue;
        if (advance > 0)
            out.append(static_cast<size_t>(std::clamp(std::lround((line.left - left) / advance), 0L, 200L)), ' ');
        out += line.text;
    }
    return out;
}

}  // namespace

// Text that ends a sentence, so that the next page starts a new paragraph.
bool ends_sentence(std::string_view text)
{
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    if (text.empty())
        return true;
    for (std::string_view end : {".", "!", "?", ":", ";", "\"", ")", "\u201D", "\u00BB", "\u061F", "\u06D4", "\u3002"})
        if (text.ends_with(end))
            return true;
    return false;
}

namespace {

// A paragraph that may take no more lines: one that has reached
// kSentenceCharacters ends with the first line that ends a sentence, and
// none grows past kMostCharacters, whatever comes next. Lines that nothing
// tells apart (a dense page with no space, indent or short line between
// its paragraphs, a listing without sentences) so become paragraphs of a
// length a reader can take in, never one line as long as the document.
constexpr size_t kSentenceCharacters = 1500;

constexpr size_t kMostCharacters = 2000;

bool too_long(std::string_view paragraph, std::string_view next)
{
    if (paragraph.size() + next.size() < kSentenceCharacters)  // fewer bytes than that are fewer characters too
        return false;
    const size_t count = characters(paragraph);
    return count + 1 + characters(next) > kMostCharacters || (count >= kSentenceCharacters && ends_sentence(paragraph));
}

// A reference's label at the start of a line: "[12] ".
bool reference_label(std::string_view text)
{
    size_t i = 1;
    while (i < text.size() && i <= 3 && text[i] >= '0' && text[i] <= '9')
        ++i;
    return text.size() > i + 1 && text[0] == '[' && i > 1 && text[i] == ']' && text[i + 1] == ' ';
}

bool starts_paragraph(const Paragraph& p, const Line& a, const Line& b, const Measure& column)
{
    const double em = a.size > 0 ? a.size : std::max(a.bottom - a.top, 1.0);
    // A paragraph that goes on from one column into the next is measured
    // by the column its line stands in.
    const double left = column.in_columns ? std::min(b.left, column.left) : std::min({p.far_left, b.left, column.left});
    const double right =
        column.in_columns ? std::max(b.right, column.right) : std::max({p.far_right, b.right, column.right});
    const double width = right - left;
    const bool rtl = a.right_to_left && b.right_to_left;
    const double a_start = rtl ? right - a.right : a.left - left;
    const double b_start = rtl ? right - b.right : b.left - left;
    const double a_end = rtl ? a.left - left : right - a.right;  // room left at the line's end
    // A word broken at the line's end goes on on the next line, whatever
    // else that line holds.
    if (!rtl && breaks_word(a.text, b.text))
        return false;
    // A line split by wide gaps (a label and its value, a row whose cells
    // line up with no other row) starts a paragraph; the lines after it
    // may go on with it (a label whose text wraps under it), and say
    // little by their ends.
    if (!b.pieces.empty())
        return true;
    // Entries set with a hanging indent, a bibliography's: in a paragraph
    // whose lines after the first stand in from it, a line back at the
    // first one's start after a sentence's end, or with a reference's
    // label ("[12]"), starts the next entry. So does a label after an
    // entry that starts with one, where the entry's sentence ended or
    // the label stands out from the line above (the entry began on the
    // page before).
    if (!rtl && p.hanging && a.left - p.left >= 0.5 * em && a.left - p.left <= 3 * em &&
        std::fabs(b.left - p.left) < 0.5 * em && (ends_sentence(a.text) || reference_label(b.text)))
        return true;
    if (!rtl && reference_label(b.text) && reference_label(p.text) &&
        (ends_sentence(a.text) || (a.left - b.left >= 0.5 * em && a.left - b.left <= 3 * em)))
        return true;
    if (p.lines >= 2 && a_start < 0.5 * em && b_start > a_start + em && b_start < 0.25 * width)
        return true;
    if (width < 10 * em || !a.pieces.empty())
        return false;
    return a_end > 0.5 * width || (a_end > 0.25 * width && ends_sentence(a.text));
}

}  // namespace

// The size of most characters of the document.
long body_size(const KeptPages& pages)
{
    long body = 0;
    size_t most = 0;
    for (const auto& [size, chars] : pages.bytes_by_size())
        if (chars > most) {
            most = chars;
            body = size;
        }
    return body;
}

namespace {

bool starts_note(std::string_view text)
{
    return !text.empty() && ((text[0] >= '0' && text[0] <= '9') || text.starts_with("*") ||
                             text.starts_with("\u2020") || text.starts_with("\u2021"));
}

// "1Source" (a raised note number set close to its text) as "1 Source".
std::string spaced_note_number(std::string text)
{
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits > 0 && digits < text.size() && text[digits] != ' ' && text[digits] != '.' && text[digits] != ')')
        text.insert(digits, 1, ' ');
    return text;
}

// The footnotes of a page: its last lines, set smaller than the body text,
// from the first of them that starts with a note's number or sign.
size_t first_note_line(const PageLines& page, long body)
{
    size_t first = page.lines.size();
    while (first > 0 && double(half_points(page.lines[first - 1].size)) < 0.9 * double(body))
        --first;
    if (first == 0 || first == page.lines.size())
        return page.lines.size();
    for (size_t k = first; k < page.lines.size(); ++k)
        if (starts_note(page.lines[k].text))
            return k;
    return page.lines.size();
}

}  // namespace

std::string_view classification_name(Classification classification)
{
    switch (classification) {
    case Classification::TextBased: return "TextBased";
    case Classification::Scanned: return "Scanned";
    case Classification::ImageBased: return "ImageBased";
    case Classification::Mixed: return "Mixed";
    }
    return "TextBased";
}

size_t characters(std::string_view text)
{
    size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

namespace {

// Every byte printable ASCII (0x20 to 0x7E), eight at a time: a byte below
// 0x20 borrows, one above 0x7E carries into its top bit, and bytes of 0x80
// and above have it already.
bool printable_ascii(std::string_view text)
{
    constexpr uint64_t kOnes = 0x0101010101010101u, kTops = 0x8080808080808080u;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t x = 0;
        std::memcpy(&x, text.data() + i, sizeof x);
        if (((x | (x - 0x20 * kOnes) | (x + 0x01 * kOnes)) & kTops) != 0)
            return false;
    }
    for (; i < text.size(); ++i)
        if (text[i] < 0x20 || text[i] > 0x7E)
            return false;
    return true;
}

// Whether cleaning and collapsing leave the text as it is: printable
// ASCII and well-formed characters past it that are neither blanks,
// controls nor the invisible ones cleaning drops, no two spaces in a
// row. Right-to-left paragraphs are mostly such text.
bool kept_as_it_is(std::string_view text)
{
    if (text.find("  ") != std::string_view::npos)
        return false;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F)
                return false;
            ++i;
            continue;
        }
        // Two bytes from U+0400 (Cyrillic, Hebrew, Arabic) and the three of
        // a presentation form are well-formed letters that no cleaning
        // touches.
        const auto next = [&](size_t k) {
            return i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        };
        if (b >= 0xD0 && b <= 0xDF && next(1)) {
            i += 2;
            continue;
        }
        if (b == 0xEF && next(1) && next(2)) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]), b2 = static_cast<unsigned char>(text[i + 2]);
            const char32_t code = 0xF000 | (char32_t(b1 & 0x3F) << 6) | (b2 & 0x3F);
            if (code >= 0xFB00 && code <= 0xFEFE) {
                i += 3;
                continue;
            }
        }
        const Utf8Char c = utf8_decode(text, i);
        if (!c.valid || c.code <= 0xA0 || c.code == 0xAD || c.code == 0xFEFF || c.code == 0x200B ||
            is_unicode_space(c.code))
            return false;
        i += c.size;
    }
    return true;
}

}  // namespace

std::string cleaned_text(std::string text)
{
    if (printable_ascii(text) ? text.find("  ") == std::string::npos : kept_as_it_is(text))
        return text;
    return text::collapse_ws(text::clean_text(text));
}

namespace {

// A character of the scripts written without blanks between words
// (Chinese, Japanese), their punctuation and full-width forms among them.
bool unspaced_character(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
           (c >= 0x20000 && c <= 0x3FFFF);
}

// The section's number a title starts with ("3", "J.3", "2.1."), its
// first word when that holds a digit and nothing but digits, capital
// letters and dots, and more follows it; else none.
std::string_view section_number(std::string_view title)
{
    const size_t start = title.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return {};
    const size_t end = title.find(' ', start);
    if (end == std::string_view::npos || title.find_first_not_of(' ', end) == std::string_view::npos)
        return {};
    const std::string_view word = title.substr(start, end - start);
    const bool digit = std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
    const bool only = std::all_of(word.begin(), word.end(),
                                  [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '.'; });
    return digit && only ? word : std::string_view{};
}

// The longest number, or label and number, set apart before a heading's
// title ("File 12", "A.1.3"), in bytes.
constexpr size_t kNumberApart = 24;

// Whether the text is of Latin letters alone, A to Z and a to z (a word
// such as a label: "Table", "Package").
bool letters_only(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Where the title of a caption starts past its label and number ("Table
// 12: ", "Figure 3.1. "): a word of letters, a blank, a number of digits
// and dots, then a colon or a full stop and a blank; 0 for other text.
size_t caption_title_start(std::string_view text)
{
    constexpr size_t kLongestLabel = 12;
    const size_t space = text.find(' ');
    if (space == std::string_view::npos || space == 0 || space > kLongestLabel || !letters_only(text.substr(0, space)))
        return 0;
    size_t end = space + 1;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.'))
        ++end;
    if (end == space + 1 || !(text[space + 1] >= '0' && text[space + 1] <= '9'))
        return 0;
    // The number's own last dot may be the one that ends it ("3.1.").
    if (end + 1 < text.size() && text[end] == ':' && text[end + 1] == ' ')
        return end + 2;
    if (text[end - 1] == '.' && end < text.size() && text[end] == ' ')
        return end + 1;
    return 0;
}

// The bytes of the Roman numeral of two letters or more, I to XXXIX, that
// starts a title before a blank ("II Implementation"), 0 when it starts
// with none: a part's number. (A numeral of one letter is taken as an
// appendix's letter already.)
size_t roman_number(std::string_view title)
{
    const size_t end = title.find(' ');
    if (end == std::string_view::npos || end < 2 || title.find_first_not_of(' ', end) == std::string_view::npos)
        return 0;
    std::string_view word = title.substr(0, end);
    if (word.back() == '.')
        word.remove_suffix(1);
    size_t at = 0;
    const auto run = [&](char c, size_t most) {
        size_t n = 0;
        while (at < word.size() && word[at] == c && n < most)
            ++at, ++n;
        return n;
    };
    run('X', 3);
    if (word.substr(at).starts_with("IX") || word.substr(at).starts_with("IV"))
        at += 2;
    else {
        run('V', 1);
        run('I', 3);
    }
    return at == word.size() && word.size() >= 2 ? word.size() : 0;
}

// The bytes of the part's number a program listing's outline writes in
// brackets before the part's title ("[2] The character set") and of the
// blanks after it, where the page prints the title under the number of
// the section that starts the part ("17. The character set."); 0 for a
// title that starts otherwise.
size_t bracketed_part_number(std::string_view title)
{
    const size_t at = title.find_first_not_of(' ');
    if (at == std::string_view::npos || title[at] != '[')
        return 0;
    size_t end = at + 1;
    while (end < title.size() && title[end] >= '0' && title[end] <= '9')
        ++end;
    const size_t digits = end;
    while (end < title.size() && title[end] >= 'a' && title[end] <= 'z')  // "[32b]": a part put in later
        ++end;
    if (digits == at + 1 || end + 1 >= title.size() || title[end] != ']' || title[end + 1] != ' ')
        return 0;
    end = title.find_first_not_of(' ', end + 1);
    return end == std::string_view::npos ? 0 : end;
}

// A changed section's number in a listing of a program's changes: digits
// and the star the listing marks it with ("38*").
bool starred_number(std::string_view text)
{
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    return digits > 0 && digits + 1 == text.size() && text[digits] == '*';
}

// A changed section's number sets its star over the period after it, so
// the reading order takes "38*" apart from ". String handling. Control"
// at its height: the two are one line again, where the number stands, its
// bold the bold its line starts with.
void join_starred_numbers(PageLines& page)
{
    std::vector<Line>& lines = page.lines;
    for (size_t n = 0; n + 1 < lines.size(); ++n) {
        const Line& number = lines[n];
        const Line& rest = lines[n + 1];
        if (!number.pieces.empty() || !rest.pieces.empty() || number.right_to_left || rest.right_to_left ||
            !starred_number(number.text) || !rest.text.starts_with(". "))
            continue;
        const double em = std::max(number.size, 1.0);
        // A taller or lower sign further along the line moves one of its
        // edges.
        if (rest.left < number.left || rest.left > number.right + 0.5 * em ||
            (std::abs(rest.bottom - number.bottom) > 0.2 * em && std::abs(rest.top - number.top) > 0.2 * em))
            continue;
        Line joined = rest;
        joined.text = number.text + rest.text;
        joined.left = number.left;
        joined.top = std::min(number.top, rest.top);
        joined.bottom = std::max(number.bottom, rest.bottom);
        joined.bold_lead = number.bold_lead > 0 && rest.bold_lead > 0 ? number.text.size() + rest.bold_lead : 0;
        for (Line::Gap& gap : joined.narrow_gaps)
            gap.at += number.text.size();
        joined.lost_glyphs = number.lost_glyphs || rest.lost_glyphs;
        lines[n] = std::move(joined);
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(n + 1));
        for (RuledTable& r : page.ruled)
            if (r.first > n)
                --r.first;
    }
}

// The outline's entries by the page they lead to, each to be found once.
class OutlineIndex {
public:
    OutlineIndex(std::vector<OutlineEntry> outline, size_t pages)
        : by_page_(pages),
          carried_(pages),
          ligatures_on_(pages, false)
    {
        for (auto& entry : outline) {
            std::string title = printed_title(entry.title);
            const size_t part_number = bracketed_part_number(title);
            title.erase(0, part_number);
            std::string key = title_key(title);
            if (key.empty() || entry.page < 0 || static_cast<size_t>(entry.page) >= pages)
                continue;
            by_page_[static_cast<size_t>(entry.page)].push_back(entries_.size());
            if (static_cast<size_t>(entry.page) + 1 < pages)
                carried_[static_cast<size_t>(entry.page) + 1].push_back(entries_.size());
            std::string whole = title_key(title, false);
            std::string number(section_number(title));
            // A part's number in Roman numerals may stand apart from its
            // title, under its label ("Part II" over "Implementation"): the
            // title is compared without it too, where a line holds no number.
            std::string unnumbered;
            if (const size_t roman = roman_number(title); roman > 0 && number.empty()) {
                number = title.substr(0, roman);
                unnumbered = title_key(std::string_view(title).substr(roman));
            } else if (number.empty() && title.size() > 2 && title[0] >= 'a' && title[0] <= 'z' && title[1] == ' ') {
                // A file's or section's letter ("a ltdirchk.dtx"), which its
                // page may set apart ("File a" in the margin).
                number = title.substr(0, 1);
                unnumbered = title_key(std::string_view(title).substr(2));
            }
            std::vector<std::vector<std::string>> unligated;
            std::vector<std::string> unligated_keys;
            for (const std::string& variant : titles_without_ligatures(title))
                if (auto words = words_after_number(variant); words.size() > 1) {
                    unligated_keys.emplace_back();
                    for (const std::string& word : words)
                        unligated_keys.back() += word;
                    unligated.push_back(std::move(words));
                }
            const bool ligatures = !unligated.empty();
            if (ligatures) {
                ligatures_on_[static_cast<size_t>(entry.page)] = true;
                if (static_cast<size_t>(entry.page) + 1 < pages)
                    ligatures_on_[static_cast<size_t>(entry.page) + 1] = true;
            }
            entries_.push_back({{std::move(key), std::move(whole)},
                                static_cast<uint8_t>(std::clamp(entry.level, 1u, 6u)),
                                false,
                                arabic_title_letters(title),
                                title_words(title),
                                std::move(number),
                                std::move(unligated),
                                std::move(unligated_keys),
                                title,
                                std::move(unnumbered),
                                part_number > 0});
        }
    }

    bool empty() const { return entries_.empty(); }
    bool on_page(size_t page) const { return !by_page_[page].empty() || !carried_[page].empty(); }
    // The entry's title as it is compared: with a capital letter alone at
    // its start taken as an appendix's number, and as its first word.
    const std::array<std::string, 2>& keys(size_t entry) const { return entries_[entry].keys; }
    bool is_title(size_t entry, std::string_view key) const
    {
        const Entry& e = entries_[entry];
        return key == e.keys[0] || key == e.keys[1] || (!e.unnumbered.empty() && key == e.unnumbered) ||
               lacks_final_letters(e.letters, key, loose_budget_);
    }
    // The first entry of `page` not yet found that is a part numbered in
    // Roman numerals whose title, without its number, is the line's key
    // `key`, under a line (`above`) that is the part's label ("Part II")
    // or its number alone; the line's `text` starts with no number of its
    // own.
    std::optional<size_t> part_titled(size_t page, std::string_view key, std::string_view text,
                                      std::string_view above) const
    {
        if (key.empty() || numbered_title_start(text) > 0)
            return std::nullopt;
        while (!above.empty() && above.back() == ' ')
            above.remove_suffix(1);
        const bool label = chapter_label_alone(above);
        for (size_t e : by_page_[page])
            if (!entries_[e].used && entries_[e].unnumbered == key && (label || is_number_of(e, above)))
                return e;
        return std::nullopt;
    }
    uint8_t level(size_t entry) const { return entries_[entry].level; }
    // Whether the entry is a program listing's part, which the page starts
    // with a bold title run in to its first section.
    bool run_in_part(size_t entry) const { return entries_[entry].run_in_part; }
    // Whether the entry's title carries no number of its own.
    bool unnumbered(size_t entry) const { return entries_[entry].number.empty(); }
    // The entry's title as its heading's text, after the number or label
    // the printed heading `printed` starts with when the title has none (a
    // capital alone at the title's start is its first word: "A third
    // party file").
    std::string heading_text(size_t entry, std::string_view printed) const
    {
        std::string title = cleaned_text(entries_[entry].title);
        while (!title.empty() && title.front() == ' ')
            title.erase(0, 1);
        const size_t number = numbered_title_start(printed);
        if (number == 0 || numbered_title_start(title, false) > 0)
            return title;
        std::string text(printed.substr(0, number));
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        if (title.starts_with(text + ' '))
            return title;
        return text + ' ' + title;
    }
    void use(size_t entry) { entries_[entry].used = true; }

    // The first entry of `page` not yet found whose title is the line's
    // key `line`, else the first whose title starts with it, the line
    // holding at least a third of it ("5.1 Arrays" is the entry "Arrays",
    // not "Arrays and matrices" just above it).
    std::optional<size_t> started_by(size_t page, std::string_view line) const { return find(page, line, false); }
    // The first entry of `page` not yet found whose title is `key`.
    std::optional<size_t> titled(size_t page, std::string_view key) const { return find(page, key, true); }
    // The first entry of `page` not yet found whose title is a part of the
    // line's key `line`, a third of it at least: a title the outline gives
    // short ("rubikrotation package" for "Supporting tool—the rubikrotation
    // package", "About" for "About biblatex"). A line set in a heading's
    // size (`heading_size`) may hold a shorter one among more words, as
    // whole words of its `text` ("Sorting" for "Sorting the list of
    // references by name"); in a script written without blanks between
    // words, as a part of its key.
    std::optional<size_t> part_of(size_t page, std::string_view line, std::string_view text, bool heading_size) const
    {
        const bool numbered = !section_number(text).empty();
        std::optional<std::vector<std::string>> words;
        for (size_t e : by_page_[page]) {
            const Entry& entry = entries_[e];
            if (entry.used)
                continue;
            if (is_part(e, line))
                return e;
            if (!heading_size) {
                // A numbered bold line in the text's size that ends no
                // sentence starts with the entry's title ("3.4 Patching
                // existing commands" for "Patching").
                if (!numbered || ends_sentence(text))
                    continue;
                if (!words)
                    words = title_words(text);
                if (!entry.words.empty() && entry.words.size() < words->size() &&
                    std::equal(entry.words.begin(), entry.words.end(), words->begin()))
                    return e;
                continue;
            }
            if (unspaced_script(entry.keys[0])) {
                if (is_part(e, line, true))
                    return e;
                continue;
            }
            if (!words)
                words = title_words(text);
            if (holds_words(*words, entry.words))
                return e;
        }
        return std::nullopt;
    }
    // The first entry of `page` not yet found whose title the line's `text`
    // is with its ligatures blank, as a font that maps them to nothing
    // shows it: its words split where each ligature stands.
    std::optional<size_t> unligated_on(size_t page, std::string_view key, std::string_view text) const
    {
        if (!ligatures_on_[page])
            return std::nullopt;
        // The line's key ends each title it may be (it may lack a capital
        // letter alone at the start, taken for a number): the words are
        // split only for those.
        std::optional<std::vector<std::string>> words;
        for (const auto* entries : {&by_page_[page], &carried_[page]})
            for (size_t e : *entries) {
                const Entry& entry = entries_[e];
                if (entry.used || !std::any_of(entry.unligated_keys.begin(), entry.unligated_keys.end(),
                                               [&](const std::string& k) { return !key.empty() && k.ends_with(key); }))
                    continue;
                if (!words)
                    words = words_after_number(text);
                if (is_unligated(e, *words))
                    return e;
            }
        return std::nullopt;
    }
    // The heading's text with the letters the blanks stand for: its number
    // as the page shows it, then the entry's title.
    std::string unligated_text(size_t entry, std::string_view text) const
    {
        const std::string& title = entries_[entry].title;
        std::string out(text.substr(0, title_start(text, false)));
        out += std::string_view(title).substr(title_start(title, false));
        return out;
    }
    bool is_unligated(size_t entry, std::span<const std::string> words) const
    {
        const auto& variants = entries_[entry].unligated;
        return !words.empty() && std::any_of(variants.begin(), variants.end(), [&](const auto& v) {
            return std::equal(v.begin(), v.end(), words.begin(), words.end());
        });
    }
    // The first entry of `page` not yet found whose title is `key` under
    // the section's number `number`.
    std::optional<size_t> numbered(size_t page, std::string_view number, std::string_view key) const
    {
        if (number.empty())
            return std::nullopt;
        for (size_t e : by_page_[page]) {
            const Entry& entry = entries_[e];
            if (!entry.used && entry.number == number && (entry.keys[0] == key || entry.keys[1] == key))
                return e;
        }
        return std::nullopt;
    }
    // The first entry of `page` not yet found whose number is the one
    // `number` ends with and whose title is `key`: a heading whose number
    // (or label and number: "File 2", "23") the page sets apart from its
    // title, in the margin or across a wide gap.
    std::optional<size_t> numbered_apart(size_t page, std::string_view number, std::string_view key) const
    {
        number = number_after_label(number);
        if (number.empty() || key.empty())
            return std::nullopt;
        // The entry may lead to the foot of the page before (see find).
        for (const auto* entries : {&by_page_[page], &carried_[page]})
            for (size_t e : *entries) {
                const Entry& entry = entries_[e];
                if (!entry.used && entry.number == number &&
                    (entry.keys[0] == key || entry.keys[1] == key || entry.unnumbered == key))
                    return e;
            }
        return std::nullopt;
    }
    // Whether `text` is the entry's number alone or after a label ("File a"
    // for "a ltdirchk.dtx", "12" for "12 Tables").
    bool is_number_of(size_t entry, std::string_view text) const
    {
        const std::string_view number = number_after_label(text);
        return !number.empty() && number == entries_[entry].number;
    }
    // The key of a heading's `text` as the entry's title is compared: past
    // the entry's number, or label and number, that starts it ("File a
    // ltdirchk.dtx", "SECTION 4 Settings").
    std::string heading_key(size_t entry, std::string_view text) const
    {
        const size_t first = text.find(' ');
        if (first != std::string_view::npos) {
            const size_t second = text.find(' ', first + 1);
            for (const size_t end : {second, first})
                if (end != std::string_view::npos && end + 1 < text.size() &&
                    is_number_of(entry, text.substr(0, end)) && numbered_title_start(text.substr(end + 1)) == 0)
                    return title_key(text.substr(end + 1));
        }
        return title_key(text);
    }
    // Whether the words of `text` start the entry's title, word by word
    // ("Merkint\u00E4kieli ja" of "2 Merkint\u00E4kieli ja perustekniikka", not
    // "section" of "4.4 Sectioning").
    bool starts_words(size_t entry, std::string_view text) const
    {
        const Entry& e = entries_[entry];
        const std::vector<std::string> line = title_words(text);
        const std::vector<std::string> title =
            e.unnumbered.empty() ? e.words : title_words(std::string_view(e.title).substr(e.number.size()));
        return !line.empty() && line.size() <= title.size() && std::equal(line.begin(), line.end(), title.begin());
    }
    // Whether an entry of `page` (or of the page before) not yet found has
    // the number `number`.
    bool has_number(size_t page, std::string_view number) const
    {
        const auto numbered = [&](size_t e) { return !entries_[e].used && entries_[e].number == number; };
        return !number.empty() && (std::any_of(by_page_[page].begin(), by_page_[page].end(), numbered) ||
                                   std::any_of(carried_[page].begin(), carried_[page].end(), numbered));
    }
    // Whether the entry's title is a part of `text`, a third of it at least
    // unless `any_share`.
    bool is_part(size_t entry, std::string_view text, bool any_share = false) const
    {
        constexpr size_t kShortest = 4;  // bytes: two letters of most scripts
        for (const std::string& key : entries_[entry].keys)
            if (key.size() >= kShortest && (any_share || key.size() * 3 >= text.size()) &&
                text.find(key) != std::string::npos)
                return true;
        return false;
    }

private:
    // The number `text` says, alone or after a label of one word of letters
    // or a section sign ("23", "File 2", "\u00A7 111"); empty for other text.
    static std::string_view number_after_label(std::string_view text)
    {
        while (!text.empty() && text.back() == ' ')
            text.remove_suffix(1);
        while (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
        if (const size_t space = text.rfind(' '); space != std::string_view::npos) {
            const std::string_view label = text.substr(0, space);
            const bool letters = label.size() <= 12 && letters_only(label);
            if (!letters && label != "\u00A7")
                return {};
            text = text.substr(space + 1);
        }
        return text;
    }

    std::optional<size_t> find(size_t page, std::string_view line, bool whole_only) const
    {
        if (line.empty())
            return std::nullopt;
        if (auto e = find_on(page, line, whole_only))
            return e;
        // An entry may lead to the foot of the page before its heading's,
        // where the heading's anchor stands when a new page starts after
        // it: a line of its whole title on the next page is its heading.
        for (size_t e : carried_[page])
            if (!entries_[e].used && (entries_[e].keys[0] == line || entries_[e].keys[1] == line))
                return e;
        return std::nullopt;
    }

    std::optional<size_t> find_on(size_t page, std::string_view line, bool whole_only) const
    {
        for (bool whole : {true, false})
            for (size_t e : by_page_[page]) {
                const Entry& entry = entries_[e];
                if (entry.used)
                    continue;
                for (const std::string& key : entry.keys)
                    if (whole ? key == line : !whole_only && key.starts_with(line) && line.size() * 3 >= key.size())
                        return e;
                if (whole && lacks_final_letters(entry.letters, line, loose_budget_))
                    return e;
            }
        return std::nullopt;
    }

    struct Entry {
        std::array<std::string, 2> keys;
        uint8_t level = 1;
        bool used = false;
        TitleLetters letters;                             // of a title in an Arabic script
        std::vector<std::string> words;                   // title_words
        std::string number;                               // section_number
        std::vector<std::vector<std::string>> unligated;  // title_words of titles_without_ligatures
        std::vector<std::string> unligated_keys;          // each one's words end to end
        std::string title;                                // printed_title
        std::string unnumbered;                           // the key without a Roman number or a letter
        bool run_in_part = false;                         // a listing's part, its number in brackets
    };
    // Whether a key holds letters of the scripts written without blanks
    // between words.
    static bool unspaced_script(std::string_view key)
    {
        for (size_t at = 0; at < key.size();) {
            const Utf8Char u = utf8_decode(key, at);
            at += u.size;
            if (unspaced_character(u.code))
                return true;
        }
        return false;
    }
    std::vector<Entry> entries_;
    std::vector<std::vector<size_t>> by_page_;
    std::vector<std::vector<size_t>> carried_;  // by the page after the one they lead to
    std::vector<bool> ligatures_on_;            // pages with an entry whose title holds a ligature
    // The work the loose comparisons of a document may take (a page of
    // thousands of lines under as many long titles would otherwise cost
    // their product many times over): under a second.
    mutable size_t loose_budget_ = size_t{100} << 20;
};

double gap_between(const Line& a, const Line& b) { return b.top - a.bottom; }
double height_of(const Line& a) { return std::max(a.bottom - a.top, 1.0); }
// Two lines of one size whose gap lines of one paragraph may leave.
bool candidate(const Line& a, const Line& b)
{
    const double gap = gap_between(a, b);
    return half_points(a.size) == half_points(b.size) && gap >= -0.5 * height_of(a) && gap <= 0.8 * height_of(a);
}
double size_of(const Line& a) { return a.size > 0 ? a.size : height_of(a); }
double pitch_of(const Line& a, const Line& b) { return b.top - a.top; }

// Whether most of a line's characters are of the scripts written without
// blanks between words, which are set with wider spaces between their
// lines.
bool unspaced_line(std::string_view text)
{
    size_t wide = 0, all = 0;
    for (size_t at = 0; at < text.size();) {
        const Utf8Char u = utf8_decode(text, at);
        at += u.size;
        if (u.code == ' ')
            continue;
        ++all;
        wide += unspaced_character(u.code) ? 1 : 0;
    }
    return wide * 2 > all;
}

// Whether a paragraph's text that ends with `before` goes on with the line
// `after` without a space: both are of those scripts where they meet.
bool joins_unspaced(std::string_view before, std::string_view after)
{
    if (before.empty() || after.empty())
        return false;
    size_t last = before.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(before[last]) & 0xC0) == 0x80)
        --last;
    return unspaced_character(utf8_decode(before, last).code) && unspaced_character(utf8_decode(after, 0).code);
}

// The usual distance between the lines of a paragraph: the most common
// one of those up to one and a half times the font size (wider ones part
// paragraphs; Chinese and Japanese text is set up to twice as far apart),
// among the page's lines above its notes (`note_from`); none when there
// is none.
std::optional<double> usual_pitch(const PageLines& page, size_t note_from)
{
    std::map<long, size_t> pitches;  // half points -> times
    for (size_t i = 1; i < note_from; ++i) {
        const Line& a = page.lines[i - 1];
        const double widest = unspaced_line(a.text) && unspaced_line(page.lines[i].text) ? 2.0 : 1.5;
        if (candidate(a, page.lines[i]) && pitch_of(a, page.lines[i]) <= widest * size_of(a))
            ++pitches[half_points(pitch_of(a, page.lines[i]))];
    }
    std::optional<double> usual;
    size_t seen = 0;
    for (const auto& [pitch, times] : pitches)
        if (times > seen) {
            seen = times;
            usual = double(pitch) / 2;
        }
    return usual;
}

// The tables of a page, top to bottom. Columns of code (where a
// fixed-width font marks code, `code_font`) or of a table of contents line
// up without being a table. A table ruled cell by cell is read from its
// rules, and the lines it holds make no other table.
std::vector<TableRun> tables_of_page(const PageLines& page, bool code_font)
{
    std::vector<TableRun> tables = find_tables(page.lines);
    std::erase_if(tables, [&](const TableRun& run) {
        size_t fixed = 0, contents = 0;
        for (size_t k = run.first; k < run.first + run.count; ++k) {
            fixed += code_font && page.lines[k].monospace ? 1 : 0;
            contents += contents_entry(page.lines[k].text) ? 1 : 0;
        }
        return fixed * 2 > run.count || contents * 2 > run.count;
    });
    for (const RuledTable& ruled : page.ruled) {
        std::erase_if(tables, [&](const TableRun& run) {
            return run.first < ruled.first + ruled.count && ruled.first < run.first + run.count;
        });
        TableRun run;
        run.first = ruled.first;
        run.count = ruled.count;
        run.ruled = &ruled;
        tables.push_back(std::move(run));
    }
    std::sort(tables.begin(), tables.end(), [](const TableRun& a, const TableRun& b) { return a.first < b.first; });
    return tables;
}

// A line's title key, made once when an outline entry asks.
struct LineKey {
    const Line& line;
    std::optional<std::string> key;

    const std::string& get()
    {
        if (!key)
            key = title_key(line.text);
        return *key;
    }
};

// Whether the line starts with a name set in bold that its paragraph's
// text goes on after in the body's weight: the line is in that weight as
// a whole, or is bold only by a long name that ends its sentence, as a
// program listing's part starts ("862. Breaking paragraphs into lines,
// continued. So far we have" over half of its line).
bool starts_with_run_in(const Line& line)
{
    if (line.bold_lead == 0 || line.bold_lead >= line.text.size() || line.text[line.bold_lead] != ' ')
        return false;
    return !line.bold || line.text[line.bold_lead - 1] == '.';
}

// The outline entry a line starts, or the title it goes on with.
struct TitleMatch {
    std::optional<bool> joins;  // whether it goes on with the paragraph before, when a title says
    std::optional<size_t> entry;
    bool by_piece = false;
    bool by_part = false;
    bool by_ligatures = false;
    bool by_caption = false;
    size_t run_in = 0;  // the bytes of the line's bold name (or number and title) its heading is, the text after it
};

// The blocks of the pages, each handed to `out.add` as soon as nothing can
// change it any more, with the rank key of a heading; `out.finish` gets the
// headings' levels, in order, once the whole document is read.
//
// Paragraphs page by page. Lines of one paragraph sit at the page's usual
// distance; a paragraph break adds a fifth of a line or more, and a line
// with a list marker starts an item. A paragraph that runs on at the top
// of the next page continues there; the notes of a page follow the
// paragraph its text ends with. Only the last paragraph can still grow:
// `paragraphs_` holds it alone once there is one.
template <typename Out>
class DocumentLayout {
public:
    DocumentLayout(KeptPages& kept, std::vector<OutlineEntry> outline_entries, Out& out)
        : kept_(kept),
          out_(out),
          body_(body_size(kept)),
          outline_(std::move(outline_entries), kept.size()),
          code_font_(kept.monospace_bytes() * 2 < kept.text_bytes()),
          tagged_(outline_.empty() && kept.tagged_headings()),
          pages_(kept.size())
    {}

    Expected<void> run()
    {
        for (size_t at = 0; at < pages_.size(); ++at)
            TRY(lay_out_page(at));
        TRY(flush_notes());
        if (!paragraphs_.empty())
            TRY(emit(paragraphs_.back(), nullptr));
        TRY(flush_items());
        return finish();
    }

private:
    // What is known of the page being laid out.
    struct PageState {
        size_t at = 0;
        const PageLines& page;
        size_t note_from = 0;  // its first line of notes
        std::optional<double> usual;
        std::vector<TableRun> tables;
        std::vector<TableRun>::iterator next_table;
        std::vector<Measure> measures;
        const Line* previous = nullptr;  // the line before, maybe the last of the page before
        size_t start = 0;                // its first line not part of a table of the page before

        const Measure& measure(const Line& line) const
        {
            return measures[static_cast<size_t>(&line - page.lines.data())];
        }
        // Whether `line` is one of the page's, not of the page before.
        bool on_page(const Line* line) const
        {
            const std::less<const Line*> lower;
            return !lower(line, page.lines.data()) && lower(line, page.lines.data() + page.lines.size());
        }
        // Lines set clearly larger than the body text (a heading that
        // wraps) go by their own size.
        bool same_paragraph(const Line& a, const Line& b, long body) const
        {
            const double limit = double(half_points(a.size)) >= 1.2 * double(body)
                                     ? 1.5 * size_of(a)
                                     : usual.value_or(1.3 * size_of(a)) + 0.2 * size_of(a);
            return candidate(a, b) && pitch_of(a, b) <= limit;
        }
    };

    // Clearly larger short paragraphs are headings, and so are short bold
    // lines at least of the body's size that end no sentence, unless such
    // a line comes right before or after another: a form's or an agenda's
    // labels, one under the other. One level per size (bold before
    // regular) from the largest, given once the whole document is read.
    bool bold_line(const Paragraph& p) const
    {
        const long size = half_points(p.size);
        return !p.table && !p.marker && !p.note && !p.code && p.bold && size >= body_ &&
               double(size) < double(body_) * 1.2 && p.lines == 1 && !p.gapped && p.text.size() <= 120 &&
               !ends_sentence(p.text);
    }

    bool is_heading(const Paragraph& p, const Paragraph* next) const
    {
        if (p.table || p.marker || p.note || p.lines > 3 || p.text.size() > 200)
            return false;
        // Signs alone ("#", "#$%^&_{}~" set large in a book on typesetting)
        // title nothing.
        if (std::none_of(p.text.begin(), p.text.end(),
                         [](char c) { return word_byte(static_cast<unsigned char>(c)) || (c >= '0' && c <= '9'); }))
            return false;
        if (!outline_.empty())
            return p.entry &&
                   (outline_.is_title(*p.entry, title_key(p.text)) ||
                    outline_.is_title(*p.entry, outline_.heading_key(*p.entry, p.text)) ||
                    (p.entry_by_piece && p.lines == 1) ||
                    (p.entry_by_part && p.lines <= 3 && outline_.is_part(*p.entry, title_key(p.text), true)) ||
                    (p.entry_by_ligatures && outline_.is_unligated(*p.entry, words_after_number(p.text))) ||
                    (p.entry_by_caption && p.lines == 1));
        if (tagged_)
            return p.tagged > 0;
        if (double(half_points(p.size)) >= double(body_) * 1.2)
            return true;
        return bold_line(p) && !after_bold_line_ && !(next && bold_line(*next));
    }

    static long rank_key(const Paragraph& p) { return half_points(p.size) * 2 + (p.bold ? 1 : 0); }

    // A paragraph becomes a block as soon as nothing can join it any more:
    // its text is not kept twice, and the pages before are let go.
    Expected<void> flush_items()
    {
        std::vector<Block> lists;
        list::flush_list(lists, items_);
        for (auto& list : lists)
            TRY(out_.add(std::move(list), std::nullopt));
        return {};
    }

    // `next`: the paragraph after it, when there is one.
    Expected<void> emit(Paragraph& p, const Paragraph* next)
    {
        const bool bold = bold_line(p);
        struct Remember {
            bool& into;
            bool value;
            ~Remember() { into = value; }
        } remember{after_bold_line_, bold};
        if (!p.marker) {
            TRY(flush_items());
            indents_.clear();
        }
        if (p.code)
            return out_.add(Block{Block::Code{code_text(p.code_lines), std::nullopt}}, std::nullopt);
        if (p.table) {
            std::vector<TablePart> parts{{&p.page->lines, *p.table}};
            parts.insert(parts.end(), p.more.begin(), p.more.end());
            return out_.add(Block{TRY(table_of(parts, &kept_))}, std::nullopt);
        }
        if (p.marker)
            return add_item(p);
        const bool heading = is_heading(p, next);
        std::string text = cleaned_text(std::move(p.text));  // the paragraph is let go after
        if (heading) {
            if (!outline_.empty()) {
                if (p.entry_by_ligatures)
                    text = outline_.unligated_text(*p.entry, text);
                outline_.use(*p.entry);
                headings_.push_back(outline_.level(*p.entry));
                // A heading whose words lost glyphs its font names no
                // character for, read as its entry's whole title, says that
                // title: the author's words, which the page prints and its
                // text cannot give. One whose text is whole keeps it, as
                // does one that holds its title among more words: the
                // outline may word it otherwise on purpose (a short title).
                if (p.lost_glyphs && outline_.is_title(*p.entry, title_key(text)))
                    text = outline_.heading_text(*p.entry, text);
            } else {
                headings_.push_back(tagged_ ? p.tagged : rank_key(p));
            }
            return out_.add(Block{Block::Heading{1, {Inline::plain(std::move(text))}, std::nullopt}}, headings_.back());
        }
        return out_.add(Block{Block::Paragraph{{Inline::plain(std::move(text))}}}, std::nullopt);
    }

    // A list item, kept until its list ends.
    Expected<void> add_item(const Paragraph& p)
    {
        std::string text = cleaned_text(p.text.substr(p.marker->length));
        // Deeper items sit further in (right, or left in a list
        // written right to left); a level ends where an item starts
        // further out.
        const double indent = indent_of(p);
        while (!indents_.empty() && indent < indents_.back() - 2)
            indents_.pop_back();
        if (indents_.empty() || indent > indents_.back() + 2)
            indents_.push_back(indent);
        ListEntry entry;
        entry.blocks.push_back(Block{Block::Paragraph{{Inline::plain(std::move(text))}}});
        entry.kind = p.marker->kind;
        entry.number = p.marker->number;
        entry.level = static_cast<uint32_t>(indents_.size() - 1);
        items_.push_back(std::move(entry));
        return {};
    }

    Expected<void> push(Paragraph p)
    {
        if (!paragraphs_.empty()) {
            TRY(emit(paragraphs_.back(), &p));
            paragraphs_.clear();
        }
        paragraphs_.push_back(std::move(p));
        return {};
    }

    Expected<void> flush_notes()
    {
        for (auto& n : notes_)
            TRY(push(std::move(n)));
        notes_.clear();
        return {};
    }

    Expected<void> lay_out_page(size_t at)
    {
        pages_[at] = kept_.take(at);
        kept_.drop_running(pages_[at], at);
        join_starred_numbers(pages_[at]);
        join_numbers_apart(pages_[at], at);
        const PageLines& page = pages_[at];
        // The line before may be the last one of the page before; a table
        // still open looks at its rows.
        size_t keep = at > 0 ? at - 1 : 0;
        if (!paragraphs_.empty() && paragraphs_.back().table)
            keep = std::min(keep, static_cast<size_t>(paragraphs_.back().page - pages_.data()));
        for (; released_ < keep; ++released_)
            pages_[released_] = PageLines{};
        PageState state{at, page};
        state.note_from = first_note_line(page, body_);
        state.usual = usual_pitch(page, state.note_from);
        state.tables = tables_of_page(page, code_font_);
        leave_headings_out(state);
        state.measures = measures_of(page);
        state.next_table = state.tables.begin();
        continue_table(state);
        for (size_t i = state.start; i < page.lines.size(); ++i)
            TRY(lay_out_line(state, i));
        if (!runs_on_)
            TRY(flush_notes());
        return {};
    }

    // A heading that the lines beside it line up with as a table's rows do
    // (a note in the margin right of it and of the line under it, the next
    // heading's number and title under its own) heads no table: a heading
    // of the page's outline, set larger than the text or bold, that starts
    // a table of aligned columns is read as a line of its own (unless it
    // ends in a page's number, as a contents line does), and what
    // the table holds after it stays a table while two rows are left. In
    // the text's size and weight, the line's first piece must be the
    // entry's title under its number ("3 What is this list for?").
    void leave_headings_out(PageState& state) const
    {
        if (!outline_.on_page(state.at))
            return;
        const auto heading = [&](const Line& line) {
            // A contents line's title stands beside its page's number.
            if (line.pieces.size() > 1 && std::all_of(line.pieces.back().text.begin(), line.pieces.back().text.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; }))
                return false;
            const std::string_view first = line.pieces.size() > 1 ? line.pieces[0].text : line.text;
            if (outline_.numbered(state.at, section_number(first), title_key(first)))
                return true;
            if (!line.bold && double(half_points(line.size)) < 1.1 * double(body_))
                return false;
            return outline_.started_by(state.at, title_key(line.text)).has_value() ||
                   piece_entry(state, line).has_value();
        };
        std::erase_if(state.tables, [&](TableRun& run) {
            if (run.ruled)
                return false;
            size_t skip = 0;
            while (skip < run.count && heading(state.page.lines[run.first + skip]))
                ++skip;
            if (skip == 0)
                return false;
            const auto wrapped = [&](size_t k) {
                return std::find(run.wrapped.begin(), run.wrapped.end(), k) != run.wrapped.end();
            };
            while (skip < run.count && wrapped(skip))
                ++skip;
            size_t rows = 0;
            for (size_t k = skip; k < run.count; ++k)
                rows += wrapped(k) ? 0 : 1;
            if (rows < 2)
                return true;
            std::erase_if(run.wrapped, [&](size_t k) { return k < skip; });
            for (size_t& k : run.wrapped)
                k -= skip;
            std::erase_if(run.sparse, [&](const auto& row) { return row.first < skip; });
            for (auto& row : run.sparse)
                row.first -= skip;
            run.first += skip;
            run.count -= skip;
            return false;
        });
    }

    // A table at the end of the page before goes on with the rows at the
    // top of this one. A ruled table at the end of the page before goes on
    // with a ruled table of as many columns at the top of this one (a
    // header row the word processor repeats over it is not read again); a
    // table of aligned columns goes on with aligned rows only.
    void continue_table(PageState& state)
    {
        const PageLines& page = state.page;
        if (runs_on_ && !paragraphs_.empty() && paragraphs_.back().table && paragraphs_.back().table->ruled) {
            Paragraph& table = paragraphs_.back();
            const RuledTable& last = table.more.empty() ? *table.table->ruled : *table.more.back().run.ruled;
            if (state.next_table != state.tables.end() && state.next_table->first == 0 && state.next_table->ruled &&
                state.next_table->ruled->rows.front().size() == last.rows.front().size()) {
                table.more.push_back({&page.lines, *state.next_table});
                state.start = state.next_table->count;
                ++state.next_table;
            }
        } else if (runs_on_ && !paragraphs_.empty() && paragraphs_.back().table) {
            Paragraph& table = paragraphs_.back();
            const size_t before_ruled = page.ruled.empty() ? page.lines.size() : page.ruled.front().first;
            const TablePart last = table.more.empty() ? TablePart{&table.page->lines, *table.table} : table.more.back();
            // The columns go on from the last row of a piece for each: a
            // wrapped cell's line or a row with cells left empty has fewer.
            const Line& row = (*last.lines)[last_full_row(last.run)];
            if (state.next_table != state.tables.end() && state.next_table->first == 0 && !state.next_table->ruled &&
                !page.lines.empty() && continues_table(row, page.lines[0])) {
                // The run found on this page, its wrapped lines and rows
                // with cells left empty as it found them.
                state.start = state.next_table->count;
                table.more.push_back({&page.lines, *state.next_table++});
            } else {
                size_t rows = 0;
                while (rows < state.note_from && rows < before_ruled && rows < page.lines.size() &&
                       continues_table(row, page.lines[rows]))
                    ++rows;
                if (rows > 0) {
                    table.more.push_back({&page.lines, TableRun{0, rows}});
                    state.start = rows;
                }
            }
        }
    }

    // Line `i` of the page into the paragraphs; a table's lines all at
    // once (`i` is left at its last).
    Expected<void> lay_out_line(PageState& state, size_t& i)
    {
        const Line& line = state.page.lines[i];
        const bool note = i >= state.note_from;
        LineKey key{line, std::nullopt};
        if (!note && state.next_table != state.tables.end() && state.next_table->first == i) {
            TRY(flush_notes());
            // A table's text is read from its rows when it is made.
            TRY(push(
                Paragraph{{}, line.size, false, state.next_table->count, line.left, &state.page, *state.next_table}));
            i += state.next_table->count - 1;
            ++state.next_table;
            state.previous = nullptr;
            runs_on_ = i + 1 >= state.note_from;  // the table may go on on the next page
            ran_full_ = false;
            return {};
        }
        if (!note && is_code(state, line, key))
            return add_code_line(state, i);
        return add_text_line(state, i, key);
    }

    // A reference manual heads each entry with a line of its name and, far
    // right of it, what it is ("abbreviate   Abbreviate Strings"): the
    // name, the line's first piece, is the title.
    std::optional<size_t> piece_entry(const PageState& state, const Line& line) const
    {
        if (line.pieces.size() < 2)
            return std::nullopt;
        if (auto entry = outline_.titled(state.at, title_key(line.pieces[0].text)))
            return entry;
        // The heading's number, or its label and number, stands apart
        // before its title ("File 2" in the margin, "23" a wide gap away).
        if (line.pieces.size() == 2 && line.pieces[0].text.size() <= kNumberApart &&
            numbered_title_start(line.pieces[1].text) == 0)
            return outline_.numbered_apart(state.at, line.pieces[0].text, title_key(line.pieces[1].text));
        return std::nullopt;
    }

    // A line that starts with a label and a number the outline's titles
    // lack ("File 100 lwarp-continue.sty" for the entry "100
    // lwarp-continue.sty"): the entry of that number whose title the rest
    // of the line is.
    std::optional<size_t> labelled_entry(const PageState& state, const Line& line) const
    {
        const size_t label = line.text.find(' ');
        if (label == std::string::npos || label == 0)
            return std::nullopt;
        const size_t number = line.text.find(' ', label + 1);
        if (number == std::string::npos || number > kNumberApart)
            return std::nullopt;
        const std::string_view text(line.text);
        if (numbered_title_start(text.substr(number + 1)) > 0)
            return std::nullopt;
        return outline_.numbered_apart(state.at, text.substr(0, number), title_key(text.substr(number + 1)));
    }

    // A heading that sets a word of its own between its label and number
    // and the title its entry names ("\u00A7 111 Package 2in1" for the
    // entry "111 2in1"), the three often wide apart: the word is one of
    // letters, and the entry of that number is the rest of the line.
    std::optional<size_t> worded_entry(size_t page, const Line& line) const
    {
        constexpr size_t kMostPieces = 3;  // label and number, word, title
        if (line.pieces.size() > kMostPieces)
            return std::nullopt;
        return worded_entry(page, line.text);
    }
    std::optional<size_t> worded_entry(size_t page, std::string_view text) const
    {
        const size_t label = text.find(' ');
        if (label == std::string_view::npos || label == 0)
            return std::nullopt;
        const size_t after = text.find(' ', label + 1);
        if (after == std::string_view::npos || after > kNumberApart)
            return std::nullopt;
        const std::string_view number = text.substr(0, after), rest = text.substr(after + 1);
        const size_t space = rest.find(' ');
        if (space == std::string_view::npos || space == 0 || space + 1 >= rest.size() ||
            !letters_only(rest.substr(0, space)))
            return std::nullopt;
        const std::string_view title = rest.substr(space + 1);
        if (numbered_title_start(title) > 0)
            return std::nullopt;
        return outline_.numbered_apart(page, number, title_key(title));
    }

    // A table's or figure's caption whose title, past its label and number,
    // is an outline entry's whole title ("Table 12: Phonetic Symbols" for
    // the entry "Phonetic Symbols"): a document that lists its tables in
    // its outline heads each with its caption.
    std::optional<size_t> captioned_entry(const PageState& state, const Line& line) const
    {
        const size_t start = caption_title_start(line.text);
        if (start == 0)
            return std::nullopt;
        auto entry = outline_.titled(state.at, title_key(std::string_view(line.text).substr(start)));
        // A section of the same title on the page ("16 Section depths"
        // under the caption "Table 12: Section depths") is the entry's
        // heading.
        if (entry && std::any_of(state.page.lines.begin(), state.page.lines.end(), [&](const Line& l) {
                return &l != &line && outline_.is_title(*entry, title_key(l.text));
            }))
            entry.reset();
        return entry;
    }

    // A heading's number (or label and number) that the reading order took
    // apart from its title, the two at one height with a wide gap between
    // them (the number in the margin, with notes in the margin under it
    // read in between), is one line again, where the first of them was
    // read: one piece, as a heading is no row of a table beside it.
    void join_numbers_apart(PageLines& page, size_t at) const
    {
        if (!outline_.on_page(at))
            return;
        constexpr size_t kNear = 12;  // lines read between the two
        std::vector<Line>& lines = page.lines;
        for (size_t n = 0; n < lines.size(); ++n) {
            const Line& number = lines[n];
            if (!number.pieces.empty() || number.right_to_left || number.text.empty() ||
                number.text.size() > kNumberApart)
                continue;
            const size_t space = number.text.rfind(' ');
            if (!outline_.has_number(at,
                                     std::string_view(number.text).substr(space == std::string::npos ? 0 : space + 1)))
                continue;
            const size_t from = n > kNear ? n - kNear : 0;
            const size_t to = std::min(lines.size(), n + kNear + 1);
            for (size_t t = from; t < to; ++t) {
                const Line& title = lines[t];
                const double em = std::max(size_of(number), size_of(title));
                // A title that starts with a number of its own (a running
                // head beside the page's number) is no title the number
                // stands apart from.
                if (t == n || title.right_to_left || title.left < number.right ||
                    numbered_title_start(title.text) > 0 || title.left - number.right > 4 * em)
                    continue;
                // The title may start with a word of the heading's own, wide
                // apart from it ("Package" before "2in1"), the title itself
                // set larger: the number then stands within its height.
                const bool worded = title.pieces.size() <= 2 && worded_entry(at, number.text + ' ' + title.text);
                const double slack = 0.3 * std::min(height_of(number), height_of(title));
                const bool level = std::abs(title.bottom - number.bottom) <= slack ||
                                   (worded && number.top >= title.top - slack && number.bottom <= title.bottom + slack);
                if (!level || (!worded && (!title.pieces.empty() ||
                                           !outline_.numbered_apart(at, number.text, title_key(title.text)))))
                    continue;
                const size_t first = std::min(n, t), last = std::max(n, t);
                if (std::any_of(page.ruled.begin(), page.ruled.end(),
                                [&](const RuledTable& r) { return r.first <= last && first < r.first + r.count; }))
                    break;
                Line joined = title;
                joined.text = number.text + ' ' + title.text;
                joined.left = number.left;
                joined.top = std::min(number.top, title.top);
                joined.bottom = std::max(number.bottom, title.bottom);
                joined.bold_lead = number.bold_lead < number.text.size()
                                       ? number.bold_lead
                                       : number.text.size() + (title.bold_lead > 0 ? 1 + title.bold_lead : 0);
                for (Line::Gap& gap : joined.narrow_gaps)
                    gap.at += number.text.size() + 1;
                joined.lost_glyphs = number.lost_glyphs || title.lost_glyphs;
                if (!joined.pieces.empty())
                    joined.pieces.insert(joined.pieces.begin(), Piece{number.text, number.left, number.right});
                // Where the first of them was read; a heading of its own
                // word, where its title was (its number in the margin may be
                // read before the lines above it).
                const size_t kept = worded ? t : first, gone = worded ? n : last;
                lines[kept] = std::move(joined);
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(gone));
                for (RuledTable& r : page.ruled)
                    if (r.first > gone)
                        --r.first;
                break;
            }
        }
    }

    // Lines in a fixed-width font are code, one block while they follow
    // each other (a blank line or two between them, the top of the next
    // page), each line kept. A heading set in a fixed-width font (an
    // element's name, a command) is no code: its outline entry or its tag
    // says so; nor is a contents line, its dots evenly set.
    bool is_code(const PageState& state, const Line& line, LineKey& key) const
    {
        const bool named_heading =
            (tagged_ && line.heading) ||
            (outline_.on_page(state.at) && (outline_.started_by(state.at, key.get()) || piece_entry(state, line)));
        const bool prose = runs_on_from_prose(state, line);
        // A bullet drawn before a fixed-width item ("• INTEGER;") makes
        // a list item of it.
        const auto bulleted = [&] {
            if (line.text.empty() || static_cast<unsigned char>(line.text[0]) < 0x80)
                return false;
            const auto marker = marker_of(line.text);
            return marker && marker->kind == MarkerKind::Bullet;
        };
        return line.monospace && code_font_ && !named_heading && !contents_entry(line.text) && !prose && !bulleted();
    }

    // Nor is a line a prose paragraph runs on into, set mostly in a
    // fixed-width font for the name or the code it quotes: the line before
    // it fills its measure, does not announce what follows, and stands at
    // the page's usual line distance from it, the line starting where that
    // paragraph's lines do.
    bool runs_on_from_prose(const PageState& state, const Line& line) const
    {
        const Line* previous = state.previous;
        // At the top of a page, the line goes on with the paragraph
        // the page before ends with, whose sentence runs on and
        // whose last line filled its measure.
        if (!previous && runs_on_ && ran_full_ && !paragraphs_.empty()) {
            const Paragraph& last = paragraphs_.back();
            return !last.code && !last.table && !last.gapped && !last.right_to_left && line.pieces.empty() &&
                   half_points(last.size) == half_points(line.size) && last.bold == line.bold;
        }
        // (The line before may be the last of the page before.)
        if (!previous || !state.on_page(previous) || paragraphs_.empty() || paragraphs_.back().code ||
            paragraphs_.back().table || !state.usual || previous->monospace || previous->right_to_left ||
            !previous->pieces.empty())
            return false;
        const Measure& measure = state.measure(*previous);
        const double em = size_of(*previous);
        const std::string_view before = previous->text;
        return previous->right >= measure.right - 2 * em && std::abs(line.left - measure.left) <= 0.5 * em &&
               candidate(*previous, line) && pitch_of(*previous, line) <= *state.usual + 0.1 * em &&
               !before.ends_with(':');
    }

    Expected<void> add_code_line(PageState& state, size_t i)
    {
        const Line& line = state.page.lines[i];
        const Line* previous = state.previous;
        Paragraph* last = paragraphs_.empty() ? nullptr : &paragraphs_.back();
        const double gap = previous ? gap_between(*previous, line) : 0;
        const bool goes_on = last && last->code && (previous ? gap <= 2.5 * height_of(*previous) : runs_on_);
        if (goes_on) {
            if (previous && gap > 0.7 * height_of(*previous))
                last->code_lines.push_back({});
            last->code_lines.push_back({line.text, line.left, line.right});
            ++last->lines;
        } else {
            TRY(flush_notes());
            Paragraph p;
            p.size = line.size;
            p.lines = 1;
            p.left = line.left;
            p.page = &state.page;
            p.code = true;
            p.code_lines.push_back({line.text, line.left, line.right});
            TRY(push(std::move(p)));
        }
        state.previous = &line;
        if (i + 1 == state.note_from || i + 1 == state.page.lines.size()) {
            runs_on_ = true;
            ran_full_ = false;
            state.previous = nullptr;
        }
        return {};
    }

    // The line's list marker. A number that goes on with the sentence of
    // the line above ("Refs. 1 and" "4. By default") starts no list item:
    // that line, of a paragraph that is none, fills its measure and ends no
    // sentence, and the number stands at the paragraph's left, right under
    // it, or a little in from it where the paragraph's lines after its
    // first stand in (a bibliography's entry, "edited by" "E. Beutler").
    std::optional<Marker> marker_of_line(const PageState& state, const Line& line) const
    {
        std::optional<Marker> marker = marker_of(line.text);
        const Line* previous = state.previous;
        if (marker && marker->kind != MarkerKind::Bullet && previous && !paragraphs_.empty() &&
            !paragraphs_.back().marker && !paragraphs_.back().code && !paragraphs_.back().table &&
            !ends_sentence(previous->text) && candidate(*previous, line) && !previous->right_to_left &&
            !line.right_to_left && previous->pieces.empty()) {
            if (state.on_page(previous)) {
                const Measure& measure = state.measure(*previous);
                const double em = size_of(*previous);
                const Paragraph& into_p = paragraphs_.back();
                const bool hanging = into_p.lines >= 1 && previous->left - into_p.left >= -0.5 * em &&
                                     line.left - into_p.left >= 0.5 * em && line.left - into_p.left <= 3 * em &&
                                     line.left - previous->left >= -0.5 * em;
                if (previous->right >= measure.right - 2 * em &&
                    (std::abs(line.left - previous->left) <= 0.5 * em || hanging) &&
                    pitch_of(*previous, line) <= state.usual.value_or(1.3 * em) + 0.2 * em)
                    marker.reset();
            }
        }
        return marker;
    }

    // A bold name at the start of a line that an entry's title goes on
    // from in another font, up to the end of a sentence ("20. Data
    // structures exclusive to" in bold, then "CWEAVE." in the program
    // names' capitals): the entry and the bytes of the line its title
    // takes.
    std::pair<std::optional<size_t>, size_t> run_in_past_bold(const PageState& state, const Line& line) const
    {
        constexpr size_t kLongest = 80;  // bytes of the title past the bold
        const std::string_view text(line.text);
        if (text[line.bold_lead - 1] == '.' || title_key(text.substr(0, line.bold_lead)).empty())
            return {std::nullopt, 0};
        for (size_t end = text.find(". ", line.bold_lead);
             end != std::string_view::npos && end <= line.bold_lead + kLongest; end = text.find(". ", end + 1))
            if (auto entry = outline_.titled(state.at, title_key(text.substr(0, end + 1))))
                return {entry, end + 1};
        return {std::nullopt, 0};
    }

    // A heading run in to its paragraph whose number the page sets in the
    // text's weight before the bold title and a full stop, as AMS articles
    // set their subsections ("2.2. Loading optional packages. There are
    // ..."): the line's number is that of an entry of its page not yet
    // found, and its words up to a full stop, the title, are the entry's;
    // or, a section's number within a section ("2.1."), the entry has none.
    // The entry and the bytes of the number, title and stop.
    std::optional<std::pair<size_t, size_t>> numbered_run_in(const PageState& state, const Line& line) const
    {
        constexpr size_t kLongestTitle = 200;
        if (!line.pieces.empty() || line.bold || line.monospace || line.right_to_left || line.bold_lead > 0)
            return std::nullopt;
        const std::string_view text = line.text;
        const std::string_view number = section_number(text);
        if (number.empty())
            return std::nullopt;
        const size_t inner = number.find('.');
        const bool nested = inner != std::string_view::npos && inner + 1 < number.size() && number[inner + 1] != '.';
        for (size_t stop = text.find(". ", number.size()); stop != std::string_view::npos && stop < kLongestTitle;
             stop = text.find(". ", stop + 1)) {
            // A contents line's leader of dots is no title's stop.
            if (text[stop - 1] == ' ' || text.substr(stop + 2).starts_with('.'))
                continue;
            const std::string key = title_key(text.substr(0, stop));
            if (auto entry = outline_.numbered(state.at, number, key))
                return std::pair{*entry, stop + 1};
            if (auto entry = nested ? outline_.titled(state.at, key) : std::nullopt;
                entry && outline_.unnumbered(*entry))
                return std::pair{*entry, stop + 1};
        }
        return std::nullopt;
    }

    // A line of an outline entry's title is a paragraph of its own with the
    // other lines of that title, whatever its spacing says, and neither a
    // list item ("1. Scope") nor part of another paragraph.
    TitleMatch match_title(const PageState& state, const Line& line, LineKey& line_key) const
    {
        TitleMatch match;
        const std::string& key = line_key.get();
        const Paragraph* last = paragraphs_.empty() ? nullptr : &paragraphs_.back();
        // A heading that holds its entry's title among more words may wrap:
        // its lines' spacing and size say where it ends.
        if (last && last->entry && last->page == &state.page && !last->entry_by_part) {
            match.joins = false;
            for (const std::string& so_far : {title_key(last->text), outline_.heading_key(*last->entry, last->text)})
                for (const std::string& title : outline_.keys(*last->entry))
                    if (so_far.size() < title.size() && !key.empty() &&
                        title.compare(so_far.size(), key.size(), key) == 0)
                        match.joins = true;
        }
        if (!match.joins.value_or(false)) {
            match.entry = outline_.started_by(state.at, key);
            if (!match.entry && (match.entry = piece_entry(state, line))) {
                match.by_piece = true;
                // A name run in before its paragraph's text with a wide gap
                // after it, where the line is spaced out to its measure
                // ("110. Random numbers.   This section is"): the name alone.
                if (line.pieces.size() >= 2 && starts_with_run_in(line) &&
                    line.bold_lead == line.pieces[0].text.size() && line.text[line.bold_lead - 1] == '.' &&
                    outline_.is_title(*match.entry, title_key(line.pieces[0].text)))
                    match.run_in = line.bold_lead;
            }
            if (!match.entry && line.pieces.empty() && (match.entry = labelled_entry(state, line)))
                match.by_piece = true;
            if (!match.entry && !line.monospace && (match.entry = worded_entry(state.at, line)))
                match.by_piece = true;
            if (!match.entry && line.pieces.empty() && !line.monospace && (match.entry = captioned_entry(state, line)))
                match.by_caption = true;
            if (!match.entry && line.pieces.empty() && state.previous && state.on_page(state.previous))
                match.entry = outline_.part_titled(state.at, key, line.text, state.previous->text);
            if (!match.entry && line.pieces.empty() && !line.monospace)
                match.by_ligatures = (match.entry = outline_.unligated_on(state.at, key, line.text)).has_value();
            // A name set in bold at the start of a paragraph that goes on
            // in the text's weight ("babel LuaTeX loads patterns..."):
            // its own heading when it is an entry's whole title.
            if (!match.entry && line.pieces.empty() && !line.right_to_left && starts_with_run_in(line)) {
                size_t end = line.bold_lead;
                match.entry = outline_.titled(state.at, title_key(std::string_view(line.text).substr(0, end)));
                if (!match.entry && !line.bold)
                    std::tie(match.entry, end) = run_in_past_bold(state, line);
                // A list of the names before the headings they title (a
                // summary's items) leaves each to the line below that is
                // the whole title, set as a heading is (a program's comment
                // in the text's weight, "{ the hash table }", is none).
                const auto below = state.page.lines.begin() + (&line - state.page.lines.data()) + 1;
                if (match.entry && std::any_of(below, state.page.lines.end(), [&](const Line& l) {
                        return (l.bold || double(half_points(l.size)) >= 1.2 * double(body_)) &&
                               outline_.is_title(*match.entry, title_key(l.text));
                    }))
                    match.entry.reset();
                else if (match.entry)
                    match.run_in = end;
            }
            if (!match.entry)
                if (auto run_in = numbered_run_in(state, line)) {
                    match.entry = run_in->first;
                    match.run_in = run_in->second;
                }
            // A line set as a heading (larger than the body text, or bold)
            // whose text holds an entry's title among more words.
            const bool heading_size = double(half_points(line.size)) >= 1.2 * double(body_);
            if (!match.entry && line.pieces.empty() && !line.monospace && (line.bold || heading_size))
                match.by_part = (match.entry = outline_.part_of(state.at, key, line.text, heading_size)).has_value();
            // A listing's part is printed in bold where its first section
            // starts; a line that starts in the text's weight (the page's
            // head "4 INDEX", a comment in the code) is none.
            if (match.entry && line.bold_lead == 0 && outline_.run_in_part(*match.entry))
                match = TitleMatch{match.joins};
            if (match.entry)
                match.joins = false;
        }
        return match;
    }

    Expected<void> add_text_line(PageState& state, size_t i, LineKey& key)
    {
        const Line& line = state.page.lines[i];
        const bool note = i >= state.note_from;
        std::optional<Marker> marker = note ? std::nullopt : marker_of_line(state, line);
        // A line of a table of contents is an item of a list.
        std::optional<std::string> contents = note || marker ? std::nullopt : contents_entry(line.text);
        if (contents)
            marker = Marker{MarkerKind::Bullet, 1, 0};
        if (tagged_ && line.heading) {  // "1. Scope" as a heading is no list item
            marker.reset();
            contents.reset();
        }
        const bool new_note = note && (i == state.note_from || starts_note(line.text));
        TitleMatch title;
        if (!note && outline_.on_page(state.at)) {
            title = match_title(state, line, key);
            if (title.entry) {
                marker.reset();
                contents.reset();
            }
        }
        std::vector<Paragraph>& into = note ? notes_ : paragraphs_;
        const bool joins = joins_paragraph(state, line, into, note, new_note, marker.has_value(), title.joins);
        if (joins) {
            Paragraph& p = into.back();
            if (!unhyphenated(&kept_, p.text, line.text) && !joins_unspaced(p.text, line.text))
                p.text.push_back(' ');
            p.text += line.text;
            if (++p.lines == 2 && !note) {
                const double em = size_of(line);
                p.hanging = line.left - p.left >= 0.5 * em && line.left - p.left <= 3 * em;
            }
            p.far_left = std::min(p.far_left, line.left);
            p.far_right = std::max(p.far_right, line.right);
            p.lost_glyphs = p.lost_glyphs || line.lost_glyphs;
        } else {
            if (!note)
                TRY(flush_notes());
            Paragraph p{line.text,    line.size, line.bold, 1,    line.left,   &state.page,
                        std::nullopt, {},        marker,    note, title.entry, !line.pieces.empty(),
                        line.left,    line.right};
            p.tagged = note ? 0 : line.heading;
            p.entry_by_piece = title.by_piece;
            p.entry_by_part = title.by_part;
            p.entry_by_ligatures = title.by_ligatures;
            p.entry_by_caption = title.by_caption;
            p.right_to_left = line.right_to_left;
            p.lost_glyphs = line.lost_glyphs;
            if (contents)
                p.text = std::move(*contents);
            if (title.run_in > 0) {
                Paragraph name = p;
                name.text.resize(title.run_in);
                name.bold = true;
                TRY(push(std::move(name)));
                p.text.erase(0, title.run_in + 1);
                p.entry.reset();
                p.gapped = false;
                p.bold = false;
            }
            if (new_note)
                p.text = spaced_note_number(std::move(p.text));
            if (note)
                notes_.push_back(std::move(p));
            else if (Paragraph* label = label_over(state, p))
                take_title(*label, std::move(p));
            else
                TRY(push(std::move(p)));
        }
        state.previous = &line;
        if (i + 1 == state.note_from || i + 1 == state.page.lines.size()) {
            if (!note) {
                runs_on_ =
                    !paragraphs_.empty() && (paragraphs_.back().table || !ends_sentence(paragraphs_.back().text));
                ran_full_ = !line.monospace && line.pieces.empty() &&
                            line.right >= state.measure(line).right - 2 * size_of(line);
            }
            state.previous = note ? state.previous : nullptr;
        }
        return {};
    }

    // A chapter's label on a line of its own over the title its outline
    // entry names ("第 1 章" over "はじめの一歩", "Chapter 3" over
    // "Results") starts the heading: the paragraph of that line just
    // before `title` on its page.
    Paragraph* label_over(const PageState& state, const Paragraph& title)
    {
        if (!title.entry || paragraphs_.empty() || !state.previous || !state.on_page(state.previous))
            return nullptr;
        Paragraph& last = paragraphs_.back();
        const bool alone = last.lines == 1 && !last.entry && !last.table && !last.code && !last.marker && !last.note &&
                           last.page == title.page && !last.right_to_left;
        return alone && (chapter_label_alone(last.text) || numbers_title(last, title)) ? &last : nullptr;
    }

    // Whether the line of `last` is the number (or label and number) of the
    // entry `title` heads, which itself starts with no number ("File a"
    // over "ltdirchk.dtx", "12" over "Tables").
    bool numbers_title(const Paragraph& last, const Paragraph& title) const
    {
        return numbered_title_start(title.text) == 0 && outline_.is_number_of(*title.entry, last.text) &&
               outline_.starts_words(*title.entry, title.text);
    }

    static void take_title(Paragraph& label, Paragraph title)
    {
        label.text += ' ';
        label.text += title.text;
        label.size = std::max(label.size, title.size);
        label.bold = label.bold || title.bold;
        label.entry = title.entry;
        label.entry_by_piece = title.entry_by_piece;
        label.entry_by_part = title.entry_by_part;
        label.entry_by_ligatures = title.entry_by_ligatures;
        label.gapped = title.gapped;
        label.lost_glyphs = label.lost_glyphs || title.lost_glyphs;
        label.far_left = std::min(label.far_left, title.far_left);
        label.far_right = std::max(label.far_right, title.far_right);
    }

    // Whether the line goes on with the paragraph `into` ends with.
    bool joins_paragraph(const PageState& state, const Line& line, const std::vector<Paragraph>& into, bool note,
                         bool new_note, bool marker, std::optional<bool> title_joins) const
    {
        const Line* previous = state.previous;
        bool joins = false;
        if (!marker && !new_note && previous && !into.empty())
            joins = state.same_paragraph(*previous, line, body_) &&
                    (note || !starts_paragraph(into.back(), *previous, line, state.measure(*previous)));
        // A taller word in the line (code set in another font) may set
        // the lines further apart than the paragraph's usual distance:
        // a word broken between them holds them together all the same.
        if (!joins && !marker && !new_note && previous && !into.empty() && breaks_word(previous->text, line.text) &&
            half_points(previous->size) == half_points(line.size) && line.top > previous->top &&
            pitch_of(*previous, line) <= 2 * size_of(*previous))
            joins = true;
        // A list item's next line, set where its text starts (past the
        // marker, in its direction), goes on with the item while its
        // sentence runs on, though a taller sign (brackets around
        // Persian words) sets it further down than the item's lines.
        if (!joins && !marker && !new_note && !note && previous && !into.empty() && into.back().marker &&
            !into.back().table && !into.back().code && line.pieces.empty() && previous->pieces.empty() &&
            half_points(previous->size) == half_points(line.size) && line.top > previous->top &&
            pitch_of(*previous, line) <= 2 * size_of(*previous) && !ends_sentence(into.back().text)) {
            const bool rtl = previous->right_to_left && line.right_to_left;
            const double in = rtl ? previous->right - line.right : line.left - previous->left;
            const double em = size_of(*previous);
            joins = in >= 0.3 * em && in <= 3 * em;
        }
        if (!joins && !marker && !new_note && !note && previous && !into.empty() && line.top < previous->top &&
            column_foot_goes_on(state, *previous, line) && !into.back().table && !into.back().code &&
            !ends_sentence(into.back().text))
            joins = true;
        // A title the page before ends with whole, as its outline entry
        // has it, is a heading that ends there: the next page's first
        // line starts a paragraph of its own.
        if (!marker && !note && !previous && runs_on_ && !paragraphs_.empty()) {
            const Paragraph& last = paragraphs_.back();
            joins = !last.table && half_points(last.size) == half_points(line.size) && last.bold == line.bold &&
                    line.pieces.empty() && !last.gapped &&
                    !(last.entry && outline_.is_title(*last.entry, title_key(last.text)));
        }
        if (title_joins)
            joins = *title_joins;
        // A tagged heading's lines are one paragraph, never part of another.
        if (tagged_ && !note && previous && !into.empty() && !into.back().code && !into.back().table &&
            (line.heading || into.back().tagged))
            joins = line.heading == into.back().tagged && candidate(*previous, line);
        if (joins && too_long(into.back().text, line.text))
            joins = false;
        if (!note && !paragraphs_.empty() && paragraphs_.back().code)
            joins = false;
        return joins;
    }

    // The foot of a column goes on at the head of the next one, as a page
    // does on the next page, unless its sentence ended. The column's last
    // line (`previous`, above `line`) fills it, as prose does (a table's
    // cells, read a column at a time, do not). Both lines have the other
    // column beside them, or one has and the next column's head fills its
    // column too: the foot of the first column may stand below the last
    // line of the second.
    static bool column_foot_goes_on(const PageState& state, const Line& previous, const Line& line)
    {
        auto fills = [&](const Line& l) {
            const Measure& m = state.measure(l);
            return l.right - l.left >= 0.8 * (m.right - m.left) && l.right - l.left >= 8 * size_of(l);
        };
        if (!(line.left >= previous.right && line.pieces.empty() && previous.pieces.empty() && fills(previous)))
            return false;
        const bool before = state.measure(previous).in_columns;
        const bool here = state.measure(line).in_columns;
        return ((before && here) || ((before || here) && fills(line))) &&
               half_points(previous.size) == half_points(line.size) && previous.bold == line.bold;
    }

    Expected<void> finish()
    {
        if (!outline_.empty() || tagged_) {
            std::vector<uint8_t> levels(headings_.begin(), headings_.end());
            return out_.finish(levels);
        }
        std::vector<long> keys = headings_;
        std::sort(keys.begin(), keys.end(), std::greater<>());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        std::vector<uint8_t> levels;
        levels.reserve(headings_.size());
        for (long key : headings_) {
            const auto rank = std::find(keys.begin(), keys.end(), key) - keys.begin();
            levels.push_back(static_cast<uint8_t>(std::min<long>(rank + 1, 6)));
        }
        return out_.finish(levels);
    }

    KeptPages& kept_;
    Out& out_;
    const long body_;
    OutlineIndex outline_;
    // A fixed-width font marks code unless most of the text is set in one.
    const bool code_font_;
    // Without an outline, the heading elements of a tagged document are its headings.
    const bool tagged_;
    // Each page is unpacked as it is laid out and let go soon after; the
    // places of the pages do not move, so a table may point into them.
    std::vector<PageLines> pages_;
    std::vector<ListEntry> items_;
    std::vector<double> indents_;   // of the open items' levels
    std::vector<long> headings_;    // rank keys
    bool after_bold_line_ = false;  // the paragraph before was a bold line
    std::vector<Paragraph> paragraphs_;
    std::vector<Paragraph> notes_;  // of the pages before, waiting for their paragraph to end
    bool runs_on_ = false;          // the last paragraph may continue on the next page
    bool ran_full_ = false;         // and its last line filled the measure of its page
    size_t released_ = 0;           // pages let go
};

template <typename Out>
Expected<void> lay_out_into(KeptPages kept, std::vector<OutlineEntry> outline_entries, Out& out)
{
    DocumentLayout<Out> layout(kept, std::move(outline_entries), out);
    return layout.run();
}

// The blocks themselves.
struct BlockList {
    std::vector<Block> blocks;
    std::vector<size_t> headings;

    Expected<void> add(Block&& block, std::optional<long> heading)
    {
        if (heading)
            headings.push_back(blocks.size());
        blocks.push_back(std::move(block));
        return {};
    }
    Expected<void> finish(const std::vector<uint8_t>& levels)
    {
        for (size_t k = 0; k < headings.size(); ++k)
            std::get<Block::Heading>(blocks[headings[k]].v).level = levels[k];
        return {};
    }
};

// The Markdown of the blocks as the document pass writes them (blocks of
// plain text only: no notes, no links, no anchors), each block written and
// let go as it comes. A heading is written with the marks of the deepest
// level; those its level does not need are taken out at the end, in one
// pass over the text.
struct MarkdownText {
    static constexpr uint8_t kDeepest = 6;
    struct Placed {
        size_t heading = 0;  // its index among all headings
        size_t at = 0;       // where its marks start
        size_t size = 0;     // written at the deepest level
    };
    // The clock is read every so many blocks (a block is written in
    // microseconds) and once more at the end.
    static constexpr size_t kBlocksPerClock = 16;
    std::string out;
    std::vector<Placed> placed;  // headings that wrote something
    size_t headings = 0;
    size_t blocks = 0;
    markdown::Ctx ctx;

    Expected<void> add(Block&& block, std::optional<long> heading)
    {
        if (heading)
            std::get<Block::Heading>(block.v).level = kDeepest;
        const std::string text = markdown::render_block(block, ctx);
        block.v.emplace<Block::Rule>();  // let go at once
        const size_t index = heading ? headings++ : 0;
        if (!text.empty()) {
            if (!out.empty())
                out += "\n\n";
            if (heading)
                placed.push_back({index, out.size(), text.size()});
            else
                TRY(conversion::charge_bytes(text.size() + 2));
            out += text;
        }
        if (++blocks % kBlocksPerClock == 0)
            return conversion::check_time();
        return {};
    }

    Expected<void> finish(const std::vector<uint8_t>& levels)
    {
        TRY(conversion::check_time());
        size_t write = 0, read = 0;
        for (const auto& h : placed) {
            const uint8_t level = levels[h.heading];
            TRY(conversion::charge_bytes(h.size - kDeepest + level + 2));
            std::memmove(out.data() + write, out.data() + read, h.at - read);
            write += h.at - read;
            read = h.at + (kDeepest - level);
        }
        std::memmove(out.data() + write, out.data() + read, out.size() - read);
        out.resize(write + out.size() - read);
        if (!out.empty())
            out += '\n';
        return {};
    }
};

}  // namespace

Expected<std::vector<Block>> lay_out(KeptPages pages, std::vector<OutlineEntry> outline)
{
    BlockList out;
    TRY(lay_out_into(std::move(pages), std::move(outline), out));
    return std::move(out.blocks);
}

Expected<std::string> lay_out_markdown(KeptPages pages, std::vector<OutlineEntry> outline)
{
    MarkdownText out;
    // About as much Markdown as text: room for it from the start, so that
    // the text is not copied into a larger string (twice its size, for a
    // moment) as it grows. Room that is not written costs no memory.
    const size_t text = pages.text_bytes();
    out.out.reserve(text + text / 8);
    TRY(lay_out_into(std::move(pages), std::move(outline), out));
    return std::move(out.out);
}

bool EncodingCount::add(std::string_view text)
{
    bool valid = true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t at = 0; at < text.size();) {
        // ASCII is never suspicious, and its blanks do not count: a byte
        // above the space is a character at once. The run is counted apart
        // from the tally, which the compiler would otherwise write back
        // after every byte (the text's bytes may alias it).
        uint64_t ascii = 0;
        for (; at < text.size() && bytes[at] < 0x80; ++at) {
            const unsigned char b = bytes[at];
            ascii += b > ' ' || !(b == ' ' || b == '\t' || b == '\n' || b == '\r');
        }
        characters += ascii;
        if (at >= text.size())
            break;
        // Two and three bytes of well-formed UTF-8 (Arabic, Hebrew,
        // Cyrillic; the presentation forms) are read here; the rest by
        // utf8_decode.
        const unsigned char b = bytes[at];
        if (b >= 0xC2 && b <= 0xDF && at + 1 < text.size() && (bytes[at + 1] & 0xC0) == 0x80) {
            const char32_t c = (char32_t(b & 0x1F) << 6) | (bytes[at + 1] & 0x3F);
            at += 2;
            characters += c != 0xA0;
            continue;
        }
        if ((b & 0xF0) == 0xE0 && at + 2 < text.size() && (bytes[at + 1] & 0xC0) == 0x80 &&
            (bytes[at + 2] & 0xC0) == 0x80) {
            const char32_t c =
                (char32_t(b & 0x0F) << 12) | (char32_t(bytes[at + 1] & 0x3F) << 6) | (bytes[at + 2] & 0x3F);
            if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
                at += 3;
                ++characters;
                suspicious += c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF);
                continue;
            }
        }
        const Utf8Char u = utf8_decode(text, at);
        at += u.size;
        valid = valid && u.valid;
        const char32_t c = u.code;
        if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0xA0)
            continue;
        ++characters;
        if (c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000)
            ++suspicious;
    }
    return valid;
}

bool EncodingCount::broken() const { return suspicious >= 3 && suspicious * 20 >= characters; }

Classification classify(size_t pages, size_t pages_with_text)
{
    if (pages_with_text == 0)
        return Classification::Scanned;
    if (pages_with_text < pages)
        return Classification::Mixed;
    return Classification::TextBased;
}

}  // namespace pelunox::dedevi::pdf
