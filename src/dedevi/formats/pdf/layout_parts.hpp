#pragma once
// What the parts of the PDF layout share.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dedevi/formats/pdf/layout.hpp"

namespace pelunox::dedevi::pdf {

constexpr double kColumnGap = 2.0;  // word heights
// Wider than any word space of running text, which a table's columns set
// close together may still leave between them.
constexpr double kNarrowGap = 1.0;  // word heights

// Sizes are compared in half points. A file can give any size at all: one
// beyond every page counts as the largest there is and one that is not a
// number as none, so that the tallies and rank keys made of them stay in
// range.
long half_points(double size);

bool blank(std::string_view text);

// Text that ends a sentence, so that the next page starts a new paragraph.
bool ends_sentence(std::string_view text);

// The size of most characters of the document.
long body_size(const KeptPages& pages);

size_t characters(std::string_view text);

// Digits alone (ASCII, Arabic-Indic or Persian), with the dots between
// them of a section's number.
bool bare_number(std::string_view text);

// Where a page is read column by column: the gutter's middle (and that of
// the second gutter of a page in three columns, right of the first) and
// the heights of the stretches read so, top and bottom.
struct ColumnBands {
    double gutter = 0;
    std::optional<double> second;
    std::vector<std::pair<double, double>> bands;

    // Whether a stretch from `right` on to `x` goes over a gutter.
    bool over_gutter(double right, double x) const
    {
        return (right <= gutter && x >= gutter) || (second && right <= *second && x >= *second);
    }

    // Whether two lines stand in one of those stretches, on either side
    // of a gutter: lines of two columns, never one line.
    bool apart(const Line& a, const Line& b) const
    {
        const bool sides = a.right <= b.left ? over_gutter(a.right, b.left) : over_gutter(b.right, a.left);
        return sides && within(a.top, a.bottom) && within(b.top, b.bottom);
    }

    bool within(double top, double bottom) const
    {
        return std::any_of(bands.begin(), bands.end(),
                           [&](const auto& band) { return top >= band.first - 1 && bottom <= band.second + 1; });
    }
};

void put_in_reading_order(PageLines& page, BracketEvidence* seen);

// The order the page's words are read in when part of it is set in two
// columns: the words of each stretch of the page in two columns, those of
// the left column before those of the right one, between the stretches
// of text across the page; empty when no part of it is. poppler reads
// the lines of columns whose baselines differ by height across the page,
// a line of one column between two of the other.
//
// The gutter is the vertical strip near the page's middle that the fewest
// words come near; a word within a gap's width of its middle (a line
// across the page has only spaces there) spans it. Where no word spans it,
// the page is in columns if both sides hold a few lines of text that fill
// their column, as prose does (a table's cells leave their columns half
// empty or hold a word or two, and are read row by row).
std::vector<uint32_t> column_order(std::span<const Word> words, ColumnBands* columned = nullptr);

// Letters and everything past ASCII make up words; other ASCII ends them.
inline bool word_byte(unsigned char c) { return c >= 0x80 || static_cast<unsigned>((c | 0x20) - 'a') < 26u; }

// A line that ends in a word broken by a hyphen ("-", U+2010 or the soft
// hyphen), and the next line that goes on with it in lower case.
bool breaks_word(std::string_view line, std::string_view next);

// The end of `text`, a line that ends in a hyphen, made ready for the line
// `next`; false when a space goes between them. A word broken before a
// lower-case continuation is whole again: "applica-" and "tions" make
// "applications". The hyphen stays, with no space after it, where the
// text (`kept`, when known) holds both halves as words of their own but
// not the joined one ("well-" and "known"), where it is an option's
// ("--gen-" and "suppressions"), after an abbreviation ("PDF-" and
// "basierte", "XML-" and "based"), and before a capital, where a word is a
// compound's part as German and names join them ("PDF-" and "Format",
// "Addison-" and "Wesley"). A word in capitals before its continuation in
// capitals is whole again ("BOOK-" and "LET"). After no word the line's
// end is a dash: the space stays. The hyphen U+2010 goes as "-" does; a
// soft hyphen (U+00AD) always makes the word whole again.
bool unhyphenated(const KeptPages* kept, std::string& text, std::string_view next);

uint64_t word_hash(std::string_view word);

// A title as it is compared: its letters and digits, ASCII ones in lower
// case, without the number a heading's text or its entry may start with
// ("2.1 Scope", "2.1.\u00A0Scope" and "Scope" alike, "Appendix A Notes"
// and "A Notes" too). Without `lone_letter`, a capital letter alone at
// the start is the title's first word, not an appendix's number ("R and
// statistics", "A specific example").
std::string title_key(std::string_view text, bool lone_letter = true);
// Where the title `title_key` compares starts in `text`: past the number
// or the chapter's label it leaves out and the blanks after them.
size_t title_start(std::string_view text, bool lone_letter = true);

// Where the title of `text` starts past the section's number or the
// chapter's label `title_key` leaves out ("2.1 Scope": 3); 0 where it
// starts with neither. `lone_letter` as for `title_key`.
size_t numbered_title_start(std::string_view text, bool lone_letter = true);

// Whether `text` is a chapter's label and nothing more ("Chapter 3",
// "第 1 章", "第I部"), the line a heading's title may stand under.
bool chapter_label_alone(std::string_view text);

// The words of a title as `title_key` compares them, one key each, the
// ones it leaves out at the start aside ("2.1 The rubikrotation package":
// "the", "rubikrotation", "package"); words part where a blank or a sign
// `title_key` drops stands ("tool\u2014the": "tool", "the").
std::vector<std::string> title_words(std::string_view text);

// The title as a page shows it where its font maps the ligatures it draws
// to a blank or to nothing ("Introduc on" for "Introduction", "o cial" for
// "official"): a blank in place of each ligature of one kind, then of
// every kind at once; none when the title holds no ligature.
std::vector<std::string> titles_without_ligatures(std::string_view title);

// The words of `text` as `title_words` splits them, past the number it
// starts with; a capital letter alone at the start is a word.
std::vector<std::string> words_after_number(std::string_view text);

// Whether the words `title` stand in `line` one after the other.
bool holds_words(std::span<const std::string> line, std::span<const std::string> title);

// A title in an Arabic script as `title_key` compares it, a letter at a
// time, each marked where a part of a word ends with it (a space or a
// zero-width non-joiner follows, or the title ends); empty for a title
// with no letter of those scripts. Some fonts map no character to the
// final forms of a few letters, so the page's text lacks them where the
// outline's title has them ("سب" for "سبک").
struct TitleLetters {
    std::u32string letters;
    std::vector<bool> ends;  // one for each letter
    size_t bytes = 0;        // of the title's key, in UTF-8
};
TitleLetters arabic_title_letters(std::string_view title);

// Whether the page's key `key` is the title of `title` with a letter left
// out at the end of some parts of its words, at most one part in two.
// Each comparison takes the title's letters times the letters left out
// from `budget`; none is made past it.
bool lacks_final_letters(const TitleLetters& title, std::string_view key, size_t& budget);

// An outline title without what TeX wrote into it that is never drawn:
// the driver's commands its logos leave in the bookmark strings ("PD" +
// "pdf:btrans" "x:scale to" "pdf:etrans" "11to–1" + "FLaTeX", where the
// page shows "PDFLaTeX"), with their arguments (numbers, dimensions,
// "to"), a kern's dimension set between two letters ("X.4exY-pic") and
// the commands that only move or space what follows ("\kern.1em"); a
// delimiter written as its code (`"26E30F ` where a backslash is drawn)
// is its sign. What is left is matched against the page as any title is,
// so a title keeps every word the page must show.
std::string printed_title(std::string_view title);

// The extent of the column a line stands in: of the page's lines of its
// size that start within three of its ems of it, up to the text of
// another column beside it (a long line within two lines of its height,
// left or right of it), which the lines across the page above or below
// the columns pass.
struct Measure {
    double left = 0, right = 0;
    bool in_columns = false;  // another column's text stands beside it
};

// Each line's measure, in the page's order. A page of tens of thousands
// of lines (a pattern drawn in glyphs) takes each line's neighbours from
// the lines sorted by their start and by their top, instead of every
// other line: the same measures in a time that grows about as the lines
// do, not as their square.
std::vector<Measure> measures_of(const PageLines& page);

// The same, every line looked at against every other one: for short pages
// and those whose numbers the sorted search cannot take as they are (one
// beyond any page, or none).
std::vector<Measure> measures_pair_by_pair(const PageLines& page);

}  // namespace pelunox::dedevi::pdf
