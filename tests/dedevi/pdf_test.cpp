// The PDF reader: the layout of words into headings and paragraphs, the
// findings over the text, and whole documents (hand-written PDFs and the
// producer fixtures), their words cross-checked against pdftotext.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/text/utf8.hpp"
#include "dedevi/conversion.hpp"
#include "dedevi/convert.hpp"
#include "dedevi/formats/pdf/extractor.hpp"
#include "dedevi/formats/pdf/layout.hpp"
#include "dedevi/formats/pdf/layout_parts.hpp"
#include "dedevi/formats/pdf/reader.hpp"
#include "dedevi/log.hpp"
#include "dedevi/pdf_objects.hpp"
#include "dedevi/render/markdown/document.hpp"
#include "dedevi/shared/encoding.hpp"
#include "dedevi/shared/heading_names.hpp"
#include "dedevi/shared/text.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::dedevi {
namespace {

const std::filesystem::path kPdfFixtures = DEDEVI_FIXTURES_DIR;

// A stream object: `dict`'s entries, its length and `data`.
std::string stream_object(const std::string& dict, const std::string& data)
{
    return "<< " + (dict.empty() ? std::string() : dict + " ") + "/Length " + std::to_string(data.size()) +
           " >>\nstream\n" + data + "\nendstream";
}

// How many of the records logged hold `text`.
size_t records_saying(const logging::LogCapture& logs, std::string_view text)
{
    size_t count = 0;
    for (const auto& record : logs.records())
        count += record.text.find(text) != std::string::npos;
    return count;
}

// A form of 228 by 20 points that draws `text` in Helvetica as /F1: the
// appearance an annotation shows.
std::string appearance_object(const std::string& text)
{
    return stream_object("/Type /XObject /Subtype /Form /BBox [0 0 228 20] /Resources << /Font << /F1 3 0 R >> >>",
                         "BT /F1 11 Tf 2 5 Td (" + text + ") Tj ET");
}

// A PDF whose pages draw these content streams with Helvetica as /F1;
// with `to_unicode`, the font's codes stand for the characters that CMap
// maps them to. `resources` go into each page's resources beside the font.
std::string make_pdf(const std::vector<std::string>& contents, const std::string& to_unicode = "",
                     const std::string& resources = "")
{
    std::vector<std::string> objects;
    const size_t n = contents.size();
    std::string kids;
    for (size_t i = 0; i < n; ++i)
        kids += std::to_string(4 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica" +
                      (to_unicode.empty() ? std::string() : " /ToUnicode " + std::to_string(4 + 2 * n) + " 0 R") +
                      " >>");
    for (size_t i = 0; i < n; ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> " +
                          resources + " >> /Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
        objects.push_back(stream_object("", contents[i]));
    }
    if (!to_unicode.empty())
        objects.push_back(stream_object("", to_unicode));
    return test::pdf_from_objects(objects);
}

// One line of text at (x, y) from the bottom, in the given size.
std::string text_at(double x, double y, double size, std::string_view text)
{
    std::ostringstream s;
    s << "BT /F1 " << size << " Tf " << x << ' ' << y << " Td (" << text << ") Tj ET\n";
    return s.str();
}

pdf::Word word(std::string text, double x, double y, double size, bool space_after = true)
{
    return {std::move(text), x, y, 0.5 * size * 5, size, size, space_after};
}

std::string laid_out(const std::vector<pdf::PageLines>& pages, const std::vector<pdf::OutlineEntry>& outline = {});

TEST(DedeviPdfLayout, LinesParagraphsAndHeadings)
{
    // A title, a subtitle, two paragraphs of body text, a second column.
    std::vector<pdf::Word> words = {
        word("Big", 72, 40, 24),           word("Title", 140, 40, 24, false),      word("Sub", 72, 90, 16, false),
        word("first", 72, 130, 10),        word("line", 110, 130, 10, false),      word("second", 72, 142, 10),
        word("line", 100, 142, 10, false),  // same paragraph
        word("new", 72, 170, 10),          word("paragraph", 100, 170, 10, false), word("column", 320, 130, 10),
        word("two", 360, 130, 10, false),  // back up: a new paragraph
        word("Sub", 72, 300, 16),          word("again", 110, 300, 16, false),
    };
    pdf::PageLines page = pdf::group_lines(words);
    EXPECT_TRUE(page.has_text);
    ASSERT_EQ(page.lines.size(), 7u);
    EXPECT_EQ(page.lines[0].text, "Big Title");
    EXPECT_EQ(page.lines[0].size, 24);

    EXPECT_EQ(laid_out({page}),
              "# Big Title\n\n## Sub\n\nfirst line second line\n\nnew paragraph\n\ncolumn two\n\n## Sub again\n");

    // Signs alone set large are no heading.
    EXPECT_EQ(laid_out({pdf::group_lines(std::vector<pdf::Word>{word("#$%^&_{}~", 72, 40, 24, false),
                                                                word("Big", 72, 150, 24, false),
                                                                word("The body text.", 72, 200, 10, false)})}),
              "#$%^&_{}~\n\n# Big\n\nThe body text.\n");

    // Blank words make no text; a paragraph goes on on the next page
    // unless its sentence ended.
    EXPECT_FALSE(pdf::group_lines(std::vector<pdf::Word>{word(" ", 1, 1, 10)}).has_text);
    EXPECT_EQ(laid_out({pdf::group_lines(std::vector<pdf::Word>{word("a", 72, 100, 10)}),
                        pdf::group_lines(std::vector<pdf::Word>{word("b", 72, 112, 10)})}),
              "a b\n");
    EXPECT_EQ(laid_out({pdf::group_lines(std::vector<pdf::Word>{word("a.", 72, 100, 10)}),
                        pdf::group_lines(std::vector<pdf::Word>{word("b", 72, 112, 10)})}),
              "a.\n\nb\n");
}

// A stretch of a page in two columns whose baselines differ, as the
// extractor gives it (a line of one column, then the line of the other
// a little lower), between lines across the page: each column is read
// whole, its paragraph in one piece. A paragraph that has not ended at a
// column's foot goes on at the next column's head.
TEST(DedeviPdfLayout, TwoColumnsReadColumnByColumn)
{
    auto page = [](bool sentence_ends) {
        std::vector<pdf::Word> words;
        std::string expected;
        auto line = [&](const std::string& stem, size_t count, double x, double y, bool last) {
            for (size_t j = 0; j < count; ++j) {
                std::string text = stem + std::to_string(j);
                if (last && j + 1 == count && (stem[0] != 'a' || sentence_ends))
                    text += '.';
                words.push_back(word(text, x + 28 * double(j), y, 10, j + 1 < count));
                expected += text + (j + 1 < count ? " " : "");
            }
        };
        line("t", 13, 72, 60, true);
        expected += "\n\n";
        std::string left, right;
        for (int k = 0; k < 8; ++k) {
            const size_t before = expected.size();
            line("a" + std::to_string(k), 6, 72, 100 + 12 * k, k == 7);
            left += expected.substr(before) + (k < 7 ? " " : "");
            expected.resize(before);
            line("b" + std::to_string(k), 6, 260, 106 + 12 * k, k == 7);
            right += expected.substr(before) + (k < 7 ? " " : "");
            expected.resize(before);
        }
        expected += left + (sentence_ends ? "\n\n" : " ") + right + "\n\n";
        line("c", 13, 72, 210, true);
        return std::pair{pdf::group_lines(words), expected + "\n"};
    };
    for (bool sentence_ends : {true, false}) {
        const auto [lines, expected] = page(sentence_ends);
        EXPECT_EQ(laid_out({lines}), expected) << sentence_ends;
    }
    // Columns whose lines share their heights, as a journal sets them,
    // the extractor reading across both; where paragraphs end, a column's
    // short last line stands beside the other's. Each column stays whole.
    {
        std::vector<pdf::Word> words;
        std::string left, right;
        for (int k = 0; k < 12; ++k)
            for (const bool second : {false, true}) {
                std::string& column = second ? right : left;
                const bool last = k == 4 || k == 8 || k == 11;
                const size_t count = (k == 4 || k == 8) ? 2 : 6;
                for (size_t j = 0; j < count; ++j) {
                    std::string text = std::string(second ? "beta" : "alpha") + std::to_string(k) + "word" + std::to_string(j);
                    if (last && j + 1 == count)
                        text += '.';
                    words.push_back(word(text, (second ? 320 : 72) + 28 * double(j), 100 + 12 * k, 10, j + 1 < count));
                    column += text + (j + 1 < count ? " " : "");
                }
                column += k == 11 ? "" : last ? "\n\n" : " ";
            }
        EXPECT_EQ(laid_out({pdf::group_lines(words)}), left + "\n\n" + right + "\n");
    }
}

// An equation's number at the right of the first column, which the
// extractor reads after the lines of the column below it: it stays with
// its equation, and the paragraph at the column's foot goes on at the
// head of the second column. Elsewhere than in a column (a page across),
// a short line read so stays where it was read.
TEST(DedeviPdfLayout, EquationNumberReadLateStaysBesideItsEquation)
{
    for (const bool columns : {true, false}) {
        std::vector<pdf::Word> words;
        auto line = [&](const std::string& stem, double x, double y, bool last) {
            for (int j = 0; j < 6; ++j)
                words.push_back(word(stem + "w" + std::to_string(j) + (last && j == 5 ? "." : ""), x + 28 * double(j),
                                     y, 10, j < 5));
        };
        for (int k = 0; k < 4; ++k)
            line("above" + std::to_string(k), 72, 100 + 12 * double(k), k == 3);
        words.push_back(word("x", 110, 160, 10));
        words.push_back(word("=", 140, 160, 10));
        words.push_back(word("y,", 170, 160, 10, false));
        for (int k = 0; k < 4; ++k)
            line("below" + std::to_string(k), 72, 184 + 12 * double(k), false);
        words.push_back(word("(7)", 230, 160, 10, false));
        if (columns)
            for (int k = 0; k < 8; ++k)
                line("right" + std::to_string(k), 320, 100 + 12 * double(k), k == 7);
        const std::string text = laid_out({pdf::group_lines(words)});
        if (columns) {
            EXPECT_NE(text.find("x = y, (7)\n"), std::string::npos) << text;
            EXPECT_NE(text.find("below3w5 right0w0"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find("below3w5\n\n(7)\n"), std::string::npos) << text;
        }
    }
}

// A letter with a superscript set over its subscript, "g" with "e" over
// "σ2": the superscript, drawn after the subscript and starting left of
// its end, stays in the line, as do the words after it, and the line is
// one paragraph, not the pieces of one.
TEST(DedeviPdfLayout, ScriptsStayInTheirLine)
{
    auto w = [](std::string text, double x, double y, double width, double size, bool space_after = false) {
        return pdf::Word{std::move(text), x, y, width, size, size, space_after};
    };
    const std::vector<pdf::Word> words = {
        w("M", 88.2, 86.0, 11.9, 8.9, true),     w("=g", 102.9, 86.0, 11.0, 8.9),     w("(g", 114.0, 86.0, 8.7, 8.9),
        w("σ", 122.7, 90.5, 4.6, 6.2),           w("e", 123.0, 84.0, 3.8, 6.2),       w("2", 127.3, 92.9, 3.4, 4.4),
        w(")", 131.7, 86.0, 3.8, 8.9),           w("2", 135.5, 84.0, 4.0, 6.2, true), w("χ", 142.0, 86.0, 6.2, 8.9),
        w("next", 88.2, 110.0, 16.0, 8.9, true), w("line.", 106.0, 110.0, 18.0, 8.9),
    };
    const pdf::PageLines page = pdf::group_lines(words);
    ASSERT_EQ(page.lines.size(), 2u);
    EXPECT_EQ(page.lines[0].text, "M =g(gσe2)2 χ");
    EXPECT_EQ(laid_out({page}), "M =g(gσe2)2 χ\n\nnext line.\n");

    // A superscript drawn before the letter it is set on, "1" of "D"
    // with "1" over "4h", the letter going back left under it: the letter
    // comes first, in the line of its script, and the next header beside
    // it stays in that line too. A word that goes back over
    // what its line held before the script starts a line of its own.
    struct Case {
        const char* name;
        std::vector<pdf::Word> words;
        std::vector<std::string> lines;
    } cases[] = {
        {"script drawn ahead",
         {w("1", 229.5, 204.6, 3.7, 5.3), w("D", 221.7, 206.3, 7.6, 8.0), w("4h", 229.3, 210.2, 8.0, 5.3),
          w("5", 474.8, 204.6, 3.6, 5.3), w("D", 466.9, 206.3, 7.6, 8.0), w("4h", 474.5, 210.2, 8.0, 5.3)},
         {"D14h D54h"}},
        {"after the equals sign",
         {w("M", 329.0, 72.8, 11.9, 9.5, true), w("=", 343.7, 73.4, 7.7, 8.9), w("2", 371.9, 71.4, 4.0, 6.2),
          w("ig", 363.4, 73.4, 8.2, 8.9), w("Z", 371.6, 77.9, 5.4, 6.2), w("(4E", 378.0, 73.4, 16.2, 8.9)},
         {"M = ig2Z(4E"}},
        {"back over the line",
         {w("a", 100.0, 73.4, 8.0, 8.9, true), w("bc", 110.0, 73.4, 12.0, 8.9), w("2", 122.5, 71.4, 4.0, 6.2),
          w("de", 105.0, 73.4, 12.0, 8.9)},
         {"a bc2", "de"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        for (const auto& line : pdf::group_lines(c.words).lines)
            lines.push_back(line.text);
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

// Notes at the foot of the first column, under a paragraph that goes on
// at the head of the second, are read after the second column: the
// paragraph is one, the notes come after it. Under a paragraph that ended
// they stay where they stand. A justified line of a note the extractor
// took apart at a wide space, reading the line under its start before its
// rest, is one line again.
TEST(DedeviPdfLayout, NotesAtAColumnsFootAfterItsParagraph)
{
    for (const bool ended : {false, true}) {
        std::vector<pdf::Word> words;
        auto line = [&](const std::string& stem, double x, double y, bool last) {
            for (int j = 0; j < 6; ++j)
                words.push_back(word(stem + "w" + std::to_string(j) + (last && j == 5 ? "." : ""), x + 28 * double(j),
                                     y, 10, j < 5));
        };
        for (int k = 0; k < 8; ++k)
            line("left" + std::to_string(k), 72, 100 + 12 * double(k), ended && k == 7);
        // The note, set smaller, two lines below the column's last.
        auto note = [&](const std::string& text, double x, double y) {
            words.push_back({text, x, y, 3.5 * double(text.size()), 8, 8, true});
        };
        note("[1]", 80, 220);
        note("Witten,", 94, 220);
        note("therein", 94, 230);
        note("(2001),", 126, 220);
        note("hep-th/0106109,", 153, 220);
        note("and", 208, 220);
        note("references", 221, 220);
        // The second column ends higher than the first.
        for (int k = 0; k < 4; ++k)
            line("right" + std::to_string(k), 320, 100 + 12 * double(k), k == 3);
        const std::string text = laid_out({pdf::group_lines(words)});
        const size_t at = text.find("[1] Witten, (2001), hep-th/0106109, and references therein\n");
        ASSERT_NE(at, std::string::npos) << ended << "\n" << text;
        if (ended) {
            EXPECT_GT(at, text.find("left7w5.\n")) << text;
            EXPECT_LT(at, text.find("right0w0")) << text;
        } else {
            EXPECT_NE(text.find("left7w5 right0w0"), std::string::npos) << text;
            EXPECT_GT(at, text.find("right3w5.\n")) << text;
        }
    }
}

// A table across the page above a stretch in two columns: rows whose
// middle cell spans the gutter, then rows that leave it empty, set right
// under them. Every row is read whole, its right-hand cells with it, and
// the columns after the table; prose right under the table stays in its
// columns.
TEST(DedeviPdfLayout, WideTableOverColumnsReadRowByRow)
{
    struct Case {
        const char* name;
        bool lower_rows;  // rows that leave the gutter empty
        double prose_top;
    } cases[] = {
        {"lower rows leave the gutter empty", true, 170},
        {"prose right under the table", false, 126},
    };
    for (const Case& c : cases) {
        std::vector<pdf::Word> words;
        for (int j = 0; j < 14; ++j)
            words.push_back(word("title" + std::to_string(j), 72 + 33 * double(j), 60, 10, j < 13));
        const char* upper[] = {"Ion", "K"};
        for (int r = 0; r < 2; ++r) {
            const double y = 100 + 12 * r;
            words.push_back(word(upper[r], 72, y, 10, false));
            words.push_back(word("first" + std::to_string(r), 180, y, 10, false));
            words.push_back({"spanning" + std::to_string(r), 250, y, 80, 10, 10, false});
            words.push_back(word("fourth" + std::to_string(r), 400, y, 10, false));
            words.push_back(word("fifth" + std::to_string(r), 480, y, 10, false));
        }
        const char* lower[] = {"Cl", "He"};
        for (int r = 0; c.lower_rows && r < 2; ++r) {
            const double y = 124 + 12 * r;
            words.push_back(word(lower[r], 72, y, 10, false));
            words.push_back(word("second" + std::to_string(r), 180, y, 10, false));
            words.push_back(word("right" + std::to_string(r), 400, y, 10, false));
        }
        for (int k = 0; k < 8; ++k)
            for (const bool second : {false, true})
                for (int j = 0; j < 6; ++j)
                    words.push_back(word(std::string(second ? "beta" : "alpha") + std::to_string(k) + "w" +
                                             std::to_string(j) + (k == 7 && j == 5 ? "." : ""),
                                         (second ? 320 : 72) + 33 * double(j), c.prose_top + 12 * k, 10, j < 5));
        const std::string text = laid_out({pdf::group_lines(words)});
        std::vector<std::string> order = {"title0", "Ion", "spanning0", "fifth0", "K", "spanning1", "fifth1"};
        if (c.lower_rows)
            order.insert(order.end(), {"Cl", "second0", "right0", "He", "second1", "right1"});
        order.insert(order.end(), {"alpha0w0", "alpha7w5.", "beta0w0", "beta7w5."});
        size_t at = 0;
        for (const std::string& part : order) {
            const size_t found = text.find(part, at);
            ASSERT_NE(found, std::string::npos) << c.name << ": " << part << " in order in\n" << text;
            at = found + part.size();
        }
    }
}

// A bibliography set with a hanging indent: each entry starts at the
// column's left, its other lines stand in from it. Each entry is a
// paragraph of its own, whether its last line fills the column or not
// and whether it ends a sentence or the next starts with its label, and
// none is cut where its second line stands in.
TEST(DedeviPdfLayout, HangingIndentEntriesEachAParagraph)
{
    std::vector<pdf::Word> words;
    double y = 100;
    auto line = [&](const std::vector<std::string>& texts, double x) {
        for (size_t j = 0; j < texts.size(); ++j)
            words.push_back(word(texts[j], x + 40 * double(j), y, 10, j + 1 < texts.size()));
        y += 12;
    };
    line({"[1]", "E.", "Witten,", "(2001),", "hep-th,", "and", "the", "references"}, 72);
    line({"therein", "and", "others", "of", "the", "same", "kind", "all"}, 84);
    line({"[2]", "D.", "E.", "Knuth,", "Seminumerical", "Algorithms,", "2nd", "The"}, 72);
    line({"Art", "of", "Computer", "Programming,", "Vol.", "2", "(Addison,", "Reading,"}, 84);
    line({"Massachusetts,", "1981)", "a", "full", "BOOK", "entry", "and", "more."}, 84);
    line({"Smith,", "J.", "C.", "The", "programming", "of", "computer", "art,"}, 72);
    line({"Vernier", "(1988)."}, 84);
    line({"[4]", "Last", "entry."}, 72);
    const std::string text = laid_out({pdf::group_lines(words)});
    EXPECT_EQ(text,
              "\\[1] E. Witten, (2001), hep-th, and the references therein and others of the same kind all\n\n"
              "\\[2] D. E. Knuth, Seminumerical Algorithms, 2nd The Art of Computer Programming, Vol. 2 (Addison, "
              "Reading, Massachusetts, 1981) a full BOOK entry and more.\n\n"
              "Smith, J. C. The programming of computer art, Vernier (1988).\n\n\\[4] Last entry.\n")
        << text;

    // An entry that goes on from the other column of the page before, its
    // lines standing in,
    // then the next entry's label; an entry of one full line, then the
    // next.
    words.clear();
    y = 100;
    line({"Phys.", "Rev.", "94,", "262", "(1954);", "The", "classical", "relativistic"}, 84);
    line({"treatment", "of", "A.", "Einstein", "is", "a", "relative", "classic"}, 84);
    line({"[3]", "E.", "Beutler,", "in", "Williams", "Hematology,", "edited", "by"}, 72);
    line({"E.", "Beutler", "and", "M.", "A.", "Lichtman", "(McGraw-Hill,", "1994)."}, 84);
    line({"[4]", "J.", "Smith,", "ed.,", "AIP", "Conf.", "Proc.,", "(2007)."}, 72);
    line({"[5]", "W.", "V.", "Oz", "and", "M.", "Yannakakis,", "eds.,"}, 72);
    line({"Proc.", "Annual", "(1983)."}, 84);
    const std::string next =
        laid_out({pdf::group_lines(std::vector<pdf::Word>{word("[2]", 320, 88, 10)}), pdf::group_lines(words)});
    EXPECT_NE(next.find("classic\n\n\\[3] E. Beutler, in Williams Hematology, edited by E. Beutler and"),
              std::string::npos)
        << next;
    EXPECT_NE(next.find("1994).\n\n\\[4] J. Smith, ed., AIP Conf. Proc., (2007).\n\n\\[5] W. V."), std::string::npos)
        << next;
}

// A line that ends in a hyphen before a lower-case continuation: the word
// is whole again, unless the text knows both halves as words but not the
// whole, or the hyphen is an option's; then the hyphen stays and the
// space goes. A word in capitals before its continuation in capitals is
// whole again; before a capital otherwise the word is a compound's part,
// German's or a name's, and the hyphen stays without a space.
TEST(DedeviPdfLayout, LineEndHyphens)
{
    auto two_lines = [](const std::vector<std::string>& first, const std::vector<std::string>& second) {
        std::vector<pdf::Word> words;
        for (size_t i = 0; i < first.size(); ++i)
            words.push_back(word(first[i], 72 + 38 * double(i), 100, 10, i + 1 < first.size()));
        for (size_t i = 0; i < second.size(); ++i)
            words.push_back(word(second[i], 72 + 38 * double(i), 112, 10, i + 1 < second.size()));
        return laid_out({pdf::group_lines(words)});
    };
    struct Case {
        std::vector<std::string> first, second;
        std::string want;
    } cases[] = {
        {{"The", "farm", "applica-"}, {"tions", "were", "many"}, "The farm applications were many\n"},
        {{"Many", "applications", "applica-"}, {"tions", "here"}, "Many applications applications here\n"},
        {{"keeps", "re-"}, {"corders", "here"}, "keeps recorders here\n"},
        {{"known", "well", "well-"}, {"known", "pumps"}, "known well well-known pumps\n"},
        {{"with", "--gen-"}, {"suppressions=yes", "set"}, "with --gen-suppressions=yes set\n"},
        {{"the", "Anglo-"}, {"Saxon", "kings"}, "the Anglo-Saxon kings\n"},
        {{"Das", "PDF-"}, {"Format", "ist"}, "Das PDF-Format ist\n"},
        {{"bei", "Addison-"}, {"Wesley", "1999"}, "bei Addison-Wesley 1999\n"},
        {{"Die", "Layout-"}, {"Elemente", "sind"}, "Die Layout-Elemente sind\n"},
        {{"der", "umfang-"}, {"reichen", "Berichte"}, "der umfangreichen Berichte\n"},
        {{"ein", "PDF-"}, {"basiertes", "Format"}, "ein PDF-basiertes Format\n"},
        {{"an", "XML-"}, {"based", "format"}, "an XML-based format\n"},
        {{"a", "full", "BOOK-"}, {"LET", "entry"}, "a full BOOKLET entry\n"},
        {{"LEVEL", "FIRST", "FIRST-"}, {"LEVEL", "HEADING"}, "LEVEL FIRST FIRST-LEVEL HEADING\n"},
        {{"the", "NATO-"}, {"Alliance", "met"}, "the NATO-Alliance met\n"},
        {{"a", "dash", "-"}, {"and", "more"}, "a dash - and more\n"},
        // The hyphen U+2010 as "-"; a soft hyphen only ever breaks a word.
        {{"Das", "PDF\u2010"}, {"Format", "ist"}, "Das PDF\u2010Format ist\n"},
        {{"die", "Be\u2010"}, {"richte", "hier"}, "die Berichte hier\n"},
        {{"known", "well", "well\u2010"}, {"known", "pumps"}, "known well well\u2010known pumps\n"},
        {{"die", "Be\u00AD"}, {"richte", "hier"}, "die Berichte hier\n"},
        {{"a", "dash", "\u2010"}, {"and", "more"}, "a dash \u2010 and more\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(two_lines(c.first, c.second), c.want) << c.want;

    // A taller word in the first line (code in another font) sets the
    // lines further apart than the paragraph's distance: the broken word
    // holds them together.
    std::vector<pdf::Word> tall = {word("See", 72, 100, 10), word("code", 110, 94, 16), word("documen-", 148, 100, 10, false),
                                   word("tation", 72, 112, 10), word("here.", 110, 112, 10, false)};
    EXPECT_EQ(laid_out({pdf::group_lines(tall)}), "See code documentation here.\n");
}

// A file may give a word any size: one far beyond any page is the largest
// heading and one that is no number is body text, and neither breaks the
// sizes the others are ranked by.
TEST(DedeviPdfLayout, SizesNoPageCouldHold)
{
    struct Case {
        const char* what;
        double size;
        std::string expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"huge", 1e30, "# Odd\n\n## Sub\n\nbody text\n"},
        {"infinite", inf, "# Odd\n\n## Sub\n\nbody text\n"},
        {"negative", -1e30, "Odd\n\n# Sub\n\nbody text\n"},
        {"not a number", std::nan(""), "Odd\n\n# Sub\n\nbody text\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<pdf::Word> words = {
            word("Odd", 72, 40, c.size, false),
            word("Sub", 72, 90, 16, false),
            word("body", 72, 130, 10),
            word("text", 110, 130, 10, false),
        };
        EXPECT_EQ(laid_out({pdf::group_lines(words)}), c.expected);
    }
}

TEST(DedeviPdfLayout, HeadingLevelsAndListsOverPages)
{
    // A page for each of seven heading sizes, each heading followed by body
    // text; the two smallest sizes share the deepest level; a list on one.
    std::vector<pdf::PageLines> pages;
    for (int k = 0; k < 7; ++k) {
        std::vector<pdf::Word> words = {word("Title" + std::to_string(k), 72, 40, 30 - 2 * k, false),
                                        word("body", 72, 100, 10), word("text.", 100, 100, 10, false)};
        if (k == 3)
            for (int i = 0; i < 3; ++i)
                words.push_back(word("- item" + std::to_string(i), 72, 130 + 12 * i, 10, false));
        pages.push_back(pdf::group_lines(words));
    }
    std::string expected;
    for (int k = 0; k < 7; ++k) {
        expected += std::string(std::min(k + 1, 6), '#') + " Title" + std::to_string(k) + "\n\nbody text.\n\n";
        if (k == 3)
            expected += "- item0\n- item1\n- item2\n\n";
    }
    expected.pop_back();
    EXPECT_EQ(laid_out(pages), expected);
}

// A number or letter with a dot that starts a line where the sentence
// of a paragraph's full line above goes on ("Refs. 1 and" "4. By
// default") starts no list item; after a line that ends its sentence, or
// one short of the measure (a title), it does.
TEST(DedeviPdfLayout, NumbersThatGoOnWithTheSentenceAboveStartNoItem)
{
    auto page = [](const std::vector<std::string>& lines) {
        std::vector<pdf::Word> words;
        for (size_t r = 0; r < lines.size(); ++r) {
            std::istringstream in(lines[r]);
            std::vector<std::string> split{std::istream_iterator<std::string>(in), {}};
            for (size_t j = 0; j < split.size(); ++j)
                words.push_back(word(split[j], 72 + 28 * double(j), 100 + 12 * double(r), 10, j + 1 < split.size()));
        }
        return pdf::group_lines(words);
    };
    const struct {
        const char* name;
        std::vector<std::string> lines;
        const char* markdown;
    } cases[] = {
        {"a number going on",
         {"To give a textual citation use Refs. 1 and", "4. By default they are sorted."},
         "To give a textual citation use Refs. 1 and 4. By default they are sorted.\n"},
        {"a letter going on",
         {"The keyword should be known to all compilers used to build", "R. Portable code uses the macro."},
         "The keyword should be known to all compilers used to build R. Portable code uses the macro.\n"},
        {"after a sentence's end",
         {"The steps to take are these two, in this order:", "1. Open the gate.", "2. Let the water in."},
         "The steps to take are these two, in this order:\n\n1. Open the gate.\n2. Let the water in.\n"},
        {"after a short line",
         {"Steps", "1. Open the gate.", "2. Let the water in."},
         "Steps\n\n1. Open the gate.\n2. Let the water in.\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(laid_out({page(c.lines)}), c.markdown) << c.name;
}

// A list item's next line, set in where the item's text starts, goes on
// with the item while its sentence does, though a taller sign sets it
// further down than the item's lines are apart; a line back at the
// marker's place, a sentence ended or a line set as far as a new
// paragraph is not part of it. Right to left, the item's text starts
// left of its marker.
TEST(DedeviPdfLayout, ListItemsGoOnPastATallerLine)
{
    struct Case {
        std::string name;
        std::vector<pdf::Word> words;
        std::string markdown;
    } cases[] = {
        {"set in under the item's text",
         {word("- Pumps run from the canal (with or without", 72, 100, 10, false),
          word("a filter) all year round.", 84, 116, 10, false), word("Text after.", 72, 146, 10, false)},
         "- Pumps run from the canal (with or without a filter) all year round.\n\nText after.\n"},
        {"back at the marker's place",
         {word("- Pumps run from the canal", 72, 100, 10, false), word("Text after.", 72, 116, 10, false)},
         "- Pumps run from the canal\n\nText after.\n"},
        {"after a sentence's end",
         {word("- Pumps run from the canal.", 72, 100, 10, false), word("Text after.", 84, 116, 10, false)},
         "- Pumps run from the canal.\n\nText after.\n"},
        {"as far down as a new paragraph",
         {word("- Pumps run from the canal", 72, 100, 10, false), word("text after.", 84, 124, 10, false)},
         "- Pumps run from the canal\n\ntext after.\n"},
        {"right to left",
         {word("لاناک زا اهپمپ -", 300, 100, 10, false), word(".دننکیم راک", 290, 116, 10, false)},
         "- پمپها از کانال کار میکنند.\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(laid_out({pdf::group_lines(c.words)}), c.markdown) << c.name;
}

// Words at these x positions on one line each (10 pt, 12 pt apart).
pdf::PageLines rows_at(const std::vector<std::vector<std::pair<std::string, double>>>& rows, double top = 100)
{
    std::vector<pdf::Word> words;
    for (size_t r = 0; r < rows.size(); ++r)
        for (const auto& [text, x] : rows[r])
            words.push_back({text, x, top + 12 * double(r), 6.0 * double(text.size()), 10, 10, false});
    return pdf::group_lines(words);
}

pdf::KeptPages kept(const std::vector<pdf::PageLines>& pages)
{
    pdf::KeptPages out;
    for (const auto& page : pages)
        out.add(page);
    return out;
}

// The Markdown of the pages' blocks; the layout written as it goes (what
// the reader does) writes the same.
std::string laid_out(const std::vector<pdf::PageLines>& pages, const std::vector<pdf::OutlineEntry>& outline)
{
    Document document;
    auto blocks = pdf::lay_out(kept(pages), outline);
    EXPECT_TRUE(blocks) << blocks.error().display();
    document.blocks = std::move(*blocks);
    std::string markdown = markdown::document_to_markdown(document);
    auto written = pdf::lay_out_markdown(kept(pages), outline);
    EXPECT_TRUE(written) << written.error().display();
    EXPECT_EQ(written.value_or(""), markdown);
    return markdown;
}

TEST(DedeviPdfLayout, Tables)
{
    struct Case {
        std::string name;
        pdf::PageLines page;
        std::string markdown;
    } cases[] = {
        {"aligned columns between text",
         rows_at({{{"Before", 72}},
                  {{"Region", 72}, {"Q1", 200}, {"Q2", 300}},
                  {{"North", 72}, {"10", 202}, {"12", 302}},
                  {{"South", 72}, {"7", 204}, {"9", 304}},
                  {{"After", 72}}}),
         "Before\n\n| Region | Q1 | Q2 |\n| --- | --- | --- |\n| North | 10 | 12 |\n| South | 7 | 9 |\n\nAfter\n"},
        {"one row is no table", rows_at({{{"Name", 72}, {"Value", 200}}, {{"plain", 72}}}), "Name Value plain\n"},
        // Lines split by wide gaps that make no table are lines of their
        // own, never run into one.
        {"columns that do not line up", rows_at({{{"a", 72}, {"b", 200}}, {{"c", 72}, {"d", 400}}}), "a b\n\nc d\n"},
        {"different piece counts", rows_at({{{"a", 72}, {"b", 200}}, {{"c", 72}, {"d", 200}, {"e", 300}}}),
         "a b\n\nc d e\n"},
        {"rows far apart",
         [] {
             auto page = rows_at({{{"a", 72}, {"b", 200}}});
             auto below = rows_at({{{"c", 72}, {"d", 200}}}, 200);
             page.lines.push_back(below.lines.front());
             return page;
         }(),
         "a b\n\nc d\n"},
        {"a table read column by column",
         [] {
             // Each column's cells going down, then the next column's beside them.
             std::vector<pdf::Word> words;
             const std::pair<std::vector<std::string>, double> columns[] = {{{"Region", "North", "South"}, 72},
                                                                            {{"Q1", "10", "7"}, 200}};
             for (const auto& [cells, x] : columns)
                 for (size_t r = 0; r < cells.size(); ++r)
                     words.push_back({cells[r], x, 100 + 12 * double(r), 6.0 * double(cells[r].size()), 10, 10, false});
             return pdf::group_lines(words);
         }(),
         "| Region | Q1 |\n| --- | --- |\n| North | 10 |\n| South | 7 |\n"},
        {"prose side by side", rows_at({{{std::string(61, 'x'), 72}, {"right", 500}}, {{"left", 72}, {"right", 500}}}),
         std::string(61, 'x') + " right\n\nleft right\n"},
        // A cell whose text wraps puts a line under its column alone: the
        // cell goes on there, its row stays one.
        {"a wrapped cell",
         rows_at({{{"Gate", 72}, {"Use", 200}},
                  {{"North", 72}, {"Lets the water in", 200}},
                  {{"to the fields", 200}},
                  {{"South", 72}, {"Closed", 200}}}),
         "| Gate | Use |\n| --- | --- |\n| North | Lets the water in to the fields |\n| South | Closed |\n"},
        // A word a cell breaks over its lines is joined as running text
        // joins it: whole again, or a compound's part before a capital.
        {"a word broken in a wrapped cell",
         rows_at({{{"Teil", 72}, {"Inhalt", 200}},
                  {{"Anhang", 72}, {"Alle Be-", 200}},
                  {{"richte", 200}},
                  {{"Index", 72}, {"Das PDF-", 200}},
                  {{"Format", 200}},
                  {{"Ende", 72}, {"Leer", 200}}}),
         "| Teil | Inhalt |\n| --- | --- |\n| Anhang | Alle Berichte |\n| Index | Das PDF-Format |\n"
         "| Ende | Leer |\n"},
        {"a wrapped cell of the first row",
         rows_at({{{"Gate", 72}, {"Use of the", 200}}, {{"gate", 200}}, {{"North", 72}, {"Open", 200}}}),
         "| Gate | Use of the gate |\n| --- | --- |\n| North | Open |\n"},
        // Rows 16 pt apart: a line of the first cell 12 pt under its row
        // goes on in that cell; a row with a cell left empty, set closer
        // to a header that stands apart, is no wrapped line of the row
        // above.
        {"a wrapped first cell between rows set apart",
         [] {
             const std::vector<std::vector<std::pair<std::string, double>>> rows[] = {{{{"Part", 72}, {"Count", 200}}},
                                                                                      {{{"Motor", 72}, {"1", 200}}},
                                                                                      {{{"Seal", 72}, {"4", 200}}},
                                                                                      {{{"ring", 72}}},
                                                                                      {{{"Pump", 72}, {"2", 200}}}};
             const double tops[] = {100, 116, 132, 144, 160};
             pdf::PageLines page;
             for (size_t r = 0; r < 5; ++r)
                 page.lines.push_back(rows_at(rows[r], tops[r]).lines.front());
             return page;
         }(),
         "| Part | Count |\n| --- | --- |\n| Motor | 1 |\n| Seal ring | 4 |\n| Pump | 2 |\n"},
        {"a row with an empty cell under a header set apart",
         [] {
             pdf::PageLines page = rows_at({{{"Part", 72}, {"Weight", 200}, {"Count", 300}}});
             for (auto& line :
                  rows_at({{{"Motor", 72}, {"40", 200}, {"1", 300}}, {{"Seal", 72}, {"4", 300}}}, 124).lines)
                 page.lines.push_back(line);
             return page;
         }(),
         "| Part | Weight | Count |\n| --- | --- | --- |\n| Motor | 40 | 1 |\n\nSeal 4\n"},
        // Rows as far apart as the others, some cells left empty, each
        // other cell under its column: rows of the table, the empty cells
        // in their places. A header with no title over the first column
        // heads it too.
        {"rows with cells left empty",
         rows_at({{{"Before", 72}},
                  {{"Weight", 200}, {"Count", 300}},
                  {{"Motor", 72}, {"40", 200}, {"1", 300}},
                  {{"Seal", 72}, {"4", 300}},
                  {{"Pump", 72}, {"12", 200}, {"2", 300}},
                  {{"Valve", 72}, {"3", 200}}}),
         "Before\n\n|  | Weight | Count |\n| --- | --- | --- |\n| Motor | 40 | 1 |\n| Seal |  | 4 |\n"
         "| Pump | 12 | 2 |\n| Valve | 3 |  |\n"},
        // Notes right under the table, set smaller, are no rows of it.
        {"notes under a table",
         [] {
             auto page = rows_at({{{"Motor", 72}, {"40", 200}, {"1", 300}}, {{"Pump", 72}, {"12", 200}, {"2", 300}}});
             page.lines.push_back(pdf::group_lines(std::vector<pdf::Word>{{"a Old.", 72, 124, 30, 8, 8, false},
                                                                          {"b New.", 300, 124, 30, 8, 8, false}})
                                      .lines.front());
             return page;
         }(),
         "|  |  |  |\n| --- | --- | --- |\n| Motor | 40 | 1 |\n| Pump | 12 | 2 |\n\na Old. b New.\n"},
        // Titles centred over the columns, the cells under them set left.
        {"a centred header row",
         rows_at({{{"Before", 72}},
                  {{"Part", 90}, {"Weight", 196}, {"Count", 290}},
                  {{"Impeller", 72}, {"12", 180}, {"1", 280}},
                  {{"Motor", 72}, {"40", 180}, {"4", 280}}}),
         "Before\n\n| Part | Weight | Count |\n| --- | --- | --- |\n| Impeller | 12 | 1 |\n| Motor | 40 | 4 |\n"},
        // Text after a table under one of its columns: wider than the cell
        // above it, or farther from it than the rows are apart.
        {"text wider than the cell above",
         rows_at({{{"Gate", 72}, {"Use", 200}}, {{"North", 72}, {"Open", 200}}, {{"The gates close in May.", 200}}}),
         "| Gate | Use |\n| --- | --- |\n| North | Open |\n\nThe gates close in May.\n"},
        {"text farther than the rows are apart",
         [] {
             auto page = rows_at({{{"Gate", 72}, {"Use", 200}}, {{"North", 72}, {"Open", 200}}});
             page.lines.push_back(rows_at({{{"May", 200}}}, 136).lines.front());
             return page;
         }(),
         "| Gate | Use |\n| --- | --- |\n| North | Open |\n\nMay\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(laid_out({c.page}), c.markdown) << c.name;
}

// A table whose last rows hold lines of fewer pieces than its first row (a
// wrapped cell, a row with cells left empty) going on over a page break,
// in either order: each line's pieces land in their own columns, the
// lines of fewer pieces never read as full rows.
TEST(DedeviPdfLayout, TablesOverAPageBreakWithLinesOfFewerPieces)
{
    const auto first_page = rows_at({{{"Part", 72}, {"Weight", 200}, {"Count", 300}},
                                     {{"Motor", 72}, {"40", 200}, {"1", 300}},
                                     {{"Pump", 72}, {"12", 200}, {"2", 300}}});
    struct Case {
        std::string name;
        std::vector<pdf::PageLines> pages;
        std::string markdown;
    } cases[] = {
        {"a wrapped cell on the next page",
         {first_page, rows_at({{{"Seal", 72}, {"4", 200}, {"Keeps the water", 300}},
                               {{"out", 300}},
                               {{"Gate", 72}, {"9", 200}, {"3", 300}}})},
         "| Part | Weight | Count |\n| --- | --- | --- |\n| Motor | 40 | 1 |\n| Pump | 12 | 2 |\n"
         "| Seal | 4 | Keeps the water out |\n| Gate | 9 | 3 |\n"},
        {"a row with an empty cell on the next page",
         {first_page, rows_at({{{"Seal", 72}, {"4", 200}, {"1", 300}},
                               {{"Ring", 72}, {"5", 300}},
                               {{"Gate", 72}, {"9", 200}, {"3", 300}}})},
         "| Part | Weight | Count |\n| --- | --- | --- |\n| Motor | 40 | 1 |\n| Pump | 12 | 2 |\n"
         "| Seal | 4 | 1 |\n| Ring |  | 5 |\n| Gate | 9 | 3 |\n"},
        {"the first page ends with a row with an empty cell",
         {rows_at({{{"Part", 72}, {"Weight", 200}, {"Count", 300}},
                   {{"Motor", 72}, {"40", 200}, {"1", 300}},
                   {{"Ring", 72}, {"5", 300}}}),
          rows_at({{{"Seal", 72}, {"4", 200}, {"1", 300}}, {{"Gate", 72}, {"9", 200}, {"3", 300}}})},
         "| Part | Weight | Count |\n| --- | --- | --- |\n| Motor | 40 | 1 |\n| Ring |  | 5 |\n"
         "| Seal | 4 | 1 |\n| Gate | 9 | 3 |\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(laid_out(c.pages), c.markdown) << c.name;
}

// A table of Latin and Persian cells in a left-to-right document: every
// row keeps its cells in their columns' order as drawn, whichever script
// has more letters in it, and each cell its own characters' order (a
// Persian cell's leading backslash stays at its start). Words are given
// as drawn, left to right.
TEST(DedeviPdfLayout, MixedDirectionTableKeepsItsColumns)
{
    const auto page = rows_at({{{"The commands of the class and their names in the guide.", 72}},
                               {{"Command", 72}, {"نامرف", 300}},
                               {{"\\section", 72}, {"شخب نیرتگرزب", 300}},
                               {{"\\item", 72}, {"دنب\\", 300}},
                               {{"\\label", 72}, {"بسچرب", 300}}});
    EXPECT_EQ(laid_out({page}),
              "The commands of the class and their names in the guide.\n\n"
              "| Command | فرمان |\n| --- | --- |\n| \\\\section | بزرگترین بخش |\n| \\\\item | \\\\بند |\n"
              "| \\\\label | برچسب |\n");
}

// With an outline its entries are the headings, at their levels, found on
// the page they lead to, whatever their size says; other text is no
// heading however large.
TEST(DedeviPdfLayout, OutlineEntriesAreTheHeadings)
{
    // One line a row, 10 pt, 12 pt apart: a paragraph for the sizes alone.
    auto lines = [](std::vector<std::string> texts, double top = 100) {
        std::vector<std::vector<std::pair<std::string, double>>> rows;
        for (auto& t : texts)
            rows.push_back({{std::move(t), 72}});
        return rows_at(rows, top);
    };
    struct Case {
        std::string name;
        std::vector<pdf::PageLines> pages;
        std::vector<pdf::OutlineEntry> outline;
        std::string markdown;
    } cases[] = {
        {"a heading set like the body text",
         {lines({"Text before.", "Pumps on the canal", "Text after."})},
         {{"Pumps on the canal", 3, 0}},
         "Text before.\n\n### Pumps on the canal\n\nText after.\n"},
        {"a numbered heading is no list item",
         {lines({"1. Scope of the works", "Text after."})},
         {{"1. Scope of the works", 2, 0}},
         "## 1. Scope of the works\n\nText after.\n"},
        {"an entry without its number",
         {lines({"2.1 Scope", "Text after."})},
         {{"Scope", 1, 0}},
         "# 2.1 Scope\n\nText after.\n"},
        {"a wrapped heading is one",
         {lines({"Works of the northern plain", "and its canals", "Text after."})},
         {{"Works of the northern plain and its canals", 1, 0}},
         "# Works of the northern plain and its canals\n\nText after.\n"},
        {"a contents page is not the heading's page",
         {lines({"Contents", "Scope 2"}), lines({"Scope", "Text."})},
         {{"Scope", 1, 1}},
         "Contents Scope 2\n\n# Scope\n\nText.\n"},
        {"large text outside the outline",
         {pdf::group_lines(std::vector<pdf::Word>{word("Quote", 72, 40, 24, false), word("Scope", 72, 100, 10, false),
                                                  word("Text.", 72, 112, 10, false)})},
         {{"Scope", 2, 0}},
         "Quote\n\n## Scope\n\nText.\n"},
        {"an entry found once",
         {lines({"Scope", "Text.", "", "", "Scope", "Text."})},
         {{"Scope", 1, 0}},
         "# Scope\n\nText.\n\nScope Text.\n"},
        // Entries without the appendix's word, or its letter, before their title.
        {"an appendix and its section",
         {lines({"Appendix A Copying rules", "Text.", "", "", "A.1 Free licence", "Text."})},
         {{"A Copying rules", 1, 0}, {"Free licence", 2, 0}},
         "# Appendix A Copying rules\n\nText.\n\n## A.1 Free licence\n\nText.\n"},
        {"a numbered appendix",
         {lines({"Appendix 2 Tables", "Text."})},
         {{"2 Tables", 1, 0}},
         "# Appendix 2 Tables\n\nText.\n"},
        {"a title starting with a capital letter",
         {lines({"A guide to pumps", "Text."})},
         {{"A guide to pumps", 1, 0}},
         "# A guide to pumps\n\nText.\n"},
        // A capital letter alone at the entry's start is its first word,
        // written after the section's number on the page.
        {"a numbered title whose first word is one letter",
         {lines({"1.3 R and statistics", "Text.", "", "", "1.4 A look back", "Text."})},
         {{"R and statistics", 2, 0}, {"A look back", 2, 0}},
         "## 1.3 R and statistics\n\nText.\n\n## 1.4 A look back\n\nText.\n"},
        // A reference manual's entry: its name, and far right of it what it
        // is; the name alone is the outline's title.
        {"an entry's name beside its description",
         {rows_at({{{"Text.", 72}}, {{"abbreviate", 72}, {"Abbreviate Strings", 400}}, {{"Usage text.", 72}}}, 100)},
         {{"abbreviate", 2, 0}},
         "Text.\n\n## abbreviate Abbreviate Strings\n\nUsage text.\n"},
        // Persian: the section's number in Persian digits, and a title
        // whose zero-width non-joiners the page's text does not have.
        {"a Persian numbered title",
         {pdf::group_lines(std::vector<pdf::Word>{word("اههلصاف", 72, 100, 10), word("۲.۱", 100, 100, 10, false),
                                                  word(".نتم", 100, 112, 10, false)})},
         {{"فاصله\u200cها", 2, 0}},
         "## ۲.۱ فاصلهها\n\nمتن.\n"},
        // The page spells a letter as one character where the outline
        // has it as a letter and a mark ("ۀ" and "هٔ"), and sets a sign in
        // brackets after a title the outline names without it.
        {"a Persian title spelled apart",
         {pdf::group_lines(
             std::vector<pdf::Word>{word("تاملک ۀلصاف", 72, 100, 10, false), word(".نتم", 100, 112, 10, false)})},
         {{"فاصله\u0654 کلمات", 2, 0}},
         "## فاصلۀ کلمات\n\nمتن.\n"},
        // A title that ends its page whole is a heading whose paragraph
        // ends there: the next page's first line does not go on with it.
        {"a title at a page's foot",
         {lines({"Text before.", "Pumps on the canal"}), lines({"Locks and weirs", "Text after."})},
         {{"Pumps on the canal", 1, 0}},
         "Text before.\n\n# Pumps on the canal\n\nLocks and weirs Text after.\n"},
        // A font that maps no character to the final forms of some
        // letters: the page lacks the last letter of some parts of the
        // title's words, where the outline has them. One part in two at
        // most, and only a letter at a part's end: a letter missing
        // within a word, or half of the parts shorter, is another line.
        {"a Persian title short of final letters",
         {pdf::group_lines(std::vector<pdf::Word>{word("سراف یاه بس زا هدافتسا دروم رد هتکن دنچ", 72, 100, 10, false),
                                                  word(".نتم", 100, 112, 10, false)})},
         {{"چند نکته در مورد استفاده از سبک\u200cهای فارسی", 1, 0}},
         "# چند نکته در مورد استفاده از سب های فارس\n\nمتن.\n"},
        {"Persian lines short of other letters",
         {pdf::group_lines(
             std::vector<pdf::Word>{word("یسراف عجرم", 72, 100, 10, false), word(".نتم", 100, 112, 10, false),
                                    word("ساپ و سرپ", 72, 148, 10, false), word(".نتم", 100, 160, 10, false)})},
         {{"مراجع فارسی", 1, 0}, {"پرسش و پاسخ", 1, 0}},
         "مرجع فارسی متن.\n\nپرس و پاس متن.\n"},
        // A title mostly in Latin letters, numbered at its right, among
        // Persian lines.
        {"a Latin title among Persian lines",
         {pdf::group_lines(std::vector<pdf::Word>{word("AMSLATEX فالک ۱.۳", 72, 100, 10, false),
                                                  word("نتم نتم نتم", 72, 112, 10, false),
                                                  word(".نتم نتم نتم", 72, 124, 10, false)})},
         {{"کلاف AMSLATEX", 2, 0}},
         "## ۱.۳ کلاف AMSLATEX\n\nمتن متن متن متن متن متن.\n"},
        // A Latin title numbered at its right in Persian digits alone,
        // among Persian lines: the number is read first.
        {"a Latin title numbered in Persian digits",
         {pdf::group_lines(std::vector<pdf::Word>{word("XY-pic ۴.۵", 72, 100, 10, false),
                                                  word("نتم نتم نتم", 72, 112, 10, false),
                                                  word(".نتم نتم نتم", 72, 124, 10, false)})},
         {{"X.4exY-pic", 2, 0}},
         "## ۴.۵ XY-pic\n\nمتن متن متن متن متن متن.\n"},
        {"a sign in brackets after the title",
         {lines({"2.4.3 Tilde (\u223C)", "Text."})},
         {{"Tilde", 3, 0}},
         "### 2.4.3 Tilde (\u223C)\n\nText.\n"},
        {"a section titled as its chapter starts",
         {lines({"5 Arrays and matrices", "", "", "5.1 Arrays", "Text."})},
         {{"Arrays and matrices", 1, 0}, {"Arrays", 2, 0}},
         "# 5 Arrays and matrices\n\n## 5.1 Arrays\n\nText.\n"},
        // What TeX wrote into a bookmark but never drew: a logo's driver
        // commands and their arguments, a kern's dimension, spacing
        // commands. Every word left must still be on the line.
        {"a logo's driver commands in the title",
         {lines({"2 Styles with PDFLaTeX", "Text."})},
         {{"Styles with PDpdf:btransx:scale topdf:etrans11to\u20131FLaTeX", 1, 0}},
         "# 2 Styles with PDFLaTeX\n\nText.\n"},
        {"colour commands around a word",
         {lines({"Red pumps", "Text."})},
         {{"color push rgb 1 0 0Red color pop\\kern.1em pumps", 1, 0}},
         "# Red pumps\n\nText.\n"},
        {"a kern between a logo's letters",
         {lines({"5.4 XY-pic", "Text."})},
         {{"X.4exY-pic", 2, 0}},
         "## 5.4 XY-pic\n\nText.\n"},
        {"a word the page does not show",
         {lines({"5.4 XY-pic", "Text."})},
         {{"X.4exY-pic diagrams", 2, 0}},
         "5.4 XY-pic\n\nText.\n"},
        {"printed dimensions stay",
         {lines({"Gaps of 1.5em", "Text.", "", "", "Width 0.5pt", "Text."})},
         {{"Gaps of 1.5em", 1, 0}, {"Width 0.5pt", 1, 0}},
         "# Gaps of 1.5em\n\nText.\n\n# Width 0.5pt\n\nText.\n"},
        // The outline's title a part of the printed one, which a heading's
        // size or weight sets apart: a LaTeX short title, a title given
        // without its document's name. Among the body text it is none.
        {"a short title in the outline",
         {pdf::group_lines(
             std::vector<pdf::Word>{word("Text before.", 72, 80, 10, false),
                                    word("1.2 Supporting tool\u2014the rubikrotation package", 72, 100, 14, false),
                                    word("Text after the heading, longer than it.", 72, 124, 10, false)})},
         {{"1.2 rubikrotation package", 2, 0}},
         "Text before.\n\n## 1.2 Supporting tool\u2014the rubikrotation package\n\nText after the heading, longer than "
         "it.\n"},
        {"a title without the document's name",
         {pdf::group_lines(std::vector<pdf::Word>{word("1.1 About biblatex", 72, 100, 14, false),
                                                  word("Text after the heading.", 72, 124, 10, false)})},
         {{"About", 2, 0}},
         "## 1.1 About biblatex\n\nText after the heading.\n"},
        {"a heading wrapped after the short title",
         {pdf::group_lines(
             std::vector<pdf::Word>{word("1.3 Arrays, lists and the", 72, 100, 14, false),
                                    word("tables they are read into", 72, 116, 14, false),
                                    word("Text after the heading, and more of it.", 72, 140, 10, false),
                                    word("Text after the heading, and more of it.", 72, 152, 10, false)})},
         {{"1.3 Arrays, lists", 2, 0}},
         "## 1.3 Arrays, lists and the tables they are read into\n\nText after the heading, and more of it. Text "
         "after the heading, and more of it.\n"},
        {"a title among the words of body text",
         {lines({"Text before.", "All about biblatex and its styles", "Text after."})},
         {{"About", 2, 0}},
         "Text before.\n\nAll about biblatex and its styles Text after.\n"},
        // A heading's size lets a short title stand among many more words,
        // as whole words; a bold line of the body's size holds it as a
        // third of its text at least.
        {"a short title among many words of a heading",
         {pdf::group_lines(std::vector<pdf::Word>{word("2 Sorting the list of references by name", 72, 100, 14, false),
                                                  word("Text after the heading, longer than it is,", 72, 124, 10, false),
                                                  word("and more of it.", 72, 136, 10, false)})},
         {{"Sorting", 1, 0}},
         "# 2 Sorting the list of references by name\n\nText after the heading, longer than it is, and more of it.\n"},
        {"a title only part of a heading's word",
         {pdf::group_lines(std::vector<pdf::Word>{word("2 Sorting the list of references by name", 72, 100, 14, false),
                                                  word("Text after the heading, longer than it is,", 72, 124, 10, false),
                                                  word("and more of it.", 72, 136, 10, false)})},
         {{"Sort", 1, 0}},
         "2 Sorting the list of references by name\n\nText after the heading, longer than it is, and more of it.\n"},
        {"a bold body line that shares a word",
         {[] {
             std::vector<pdf::Word> words = {word("Text before.", 72, 80, 10, false),
                                             word("Sorting rules for the names of every list", 72, 100, 10, false),
                                             word("Text after the line, and more of it.", 72, 124, 10, false)};
             words[1].bold = true;
             return pdf::group_lines(words);
         }()},
         {{"Sorting", 1, 0}},
         "Text before.\n\nSorting rules for the names of every list\n\nText after the line, and more of it.\n"},
        // A chapter's label on the page, not in the outline, or the other
        // way round, in any script; spacing and punctuation aside.
        {"a Japanese chapter's label",
         {lines({"第1章 はじめの一歩", "本文。"})},
         {{"はじめの一歩", 1, 0}},
         "# 第1章 はじめの一歩\n\n本文。\n"},
        {"a Chinese chapter's label in words",
         {lines({"第十二章 快速入门", "正文。"})},
         {{"快速入门", 1, 0}},
         "# 第十二章 快速入门\n\n正文。\n"},
        {"a Chinese title spaced and punctuated otherwise",
         {lines({"1.2 安装：Linux 与 Windows（64 位）", "正文。"})},
         {{"1.2 安装:Linux与Windows(64位)", 2, 0}},
         "## 1.2 安装：Linux 与 Windows（64 位）\n\n正文。\n"},
        {"a chapter's label in the outline",
         {lines({"Pumps of the plain", "Text."})},
         {{"Chapter 3 Pumps of the plain", 1, 0}},
         "# Pumps of the plain\n\nText.\n"},
        {"a chapter's label alone is the title",
         {lines({"Chapter 7", "Text."})},
         {{"Chapter 7", 1, 0}},
         "# Chapter 7\n\nText.\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(laid_out(c.pages, c.outline), c.markdown) << c.name;
}

// A title as it is compared: without a chapter's label in any script, as
// without a section's number, unless the label is all of it; full-width
// letters and digits as ASCII ones, punctuation of every width left out.
TEST(DedeviPdfLayout, TitleKeys)
{
    const std::pair<std::string_view, std::string_view> alike[] = {
        {"Chapter 3 Pumps", "Pumps"},
        {"CHAPTER IV: Canals", "Canals"},
        {"Chapter 2. Locks", "Locks"},
        {"第1章 はじめの一歩", "はじめの一歩"},
        {"第１章　はじめの一歩", "はじめの一歩"},
        {"第 1 章 はじめの一歩", "はじめの一歩"},
        {"第 十二 章 快速入门", "快速入门"},
        {"6.3.3 \U0001D700-pTEX additions", "\u03B5-pTeX additions"},
        {"\U0001D400\U0001D41B \U0001D6E2\U0001D7CF", "ab \u0391 1"},
        {"第十二章 快速入门", "快速入门"},
        {"第3節 データ・型", "データ型"},
        {"الفصل الأول: مقدمة", "مقدمة"},
        {"ＰＤＦ形式（ｖ２）", "pdf形式v2"},
        {"Chapter 7", "chapter7"},
        {"第1章", "第1章"},
        {"110*. Packed data.", "Packed data"},
    };
    for (const auto& [text, key] : alike)
        EXPECT_EQ(pdf::title_key(text), pdf::title_key(key)) << text;
    // Where the title starts past its number or label: none where the text
    // starts with neither, blanks before the title or not.
    const std::pair<std::string_view, std::string_view> starts[] = {
        {"2.1 Scope", "Scope"},
        {"Chapter 3: Pumps", "Pumps"},
        {"Appendix A Notes", "Notes"},
        {"38*. String handling.", "String handling."},
        {"\u0663 \u0646\u062D\u0648\u0647", "\u0646\u062D\u0648\u0647"},
        {"\u06F1.\u06F2 \u0645\u062B\u0627\u0644", "\u0645\u062B\u0627\u0644"},
        {"\u7B2C1\u7AE0 \u306F\u3058\u3081", "\u306F\u3058\u3081"},
        {"Scope", ""},
        {" \u0646\u062D\u0648\u0647", ""},
        {"Chapter 7", ""},
    };
    auto start = [](std::string_view text, bool lone_letter) {
        const size_t at = pdf::numbered_title_start(text, lone_letter);
        const std::string_view rest = at == 0 ? std::string_view() : text.substr(at);
        return rest.substr(std::min(rest.find_first_not_of(' '), rest.size()));
    };
    for (const auto& [text, title] : starts)
        EXPECT_EQ(start(text, true), title) << text;
    // A capital alone at the start is an appendix's number, or the title's
    // first word.
    EXPECT_EQ(start("A third party file", true), "third party file");
    EXPECT_EQ(start("A third party file", false), "");
    EXPECT_EQ(start("A.1 Tools", false), "Tools");
    // A word that starts like a label is the title's.
    EXPECT_EQ(pdf::title_key("Chapters of the book"), "chaptersofthebook");
    EXPECT_EQ(pdf::title_key("Chapter Contents"), "chaptercontents");
    EXPECT_EQ(pdf::title_key("第一印象"), "第一印象");
}

// A line at a page's top or bottom whose text, digits aside, stands at the
// same height on at least half of the pages is a running header or footer
// and goes; one that does not is kept.
TEST(DedeviPdfLayout, RunningHeadersAndFootersGo)
{
    auto page = [](int n, std::string header, std::string footer) {
        std::vector<pdf::Word> words = {word(std::move(header), 72, 30, 9, false),
                                        word("Body" + std::string(1, char('a' + n)), 72, 100, 10, false),
                                        word("text" + std::string(1, char('a' + n)) + ".", 72, 112, 10, false),
                                        word(std::move(footer), 72, 700, 9, false)};
        return pdf::group_lines(words);
    };
    // The footer's page numbers differ; the header changes on the last page
    // (two of three keep it), and its place on the second.
    EXPECT_EQ(laid_out({page(1, "Handbook", "Page 1 of 3"), page(2, "Handbook", "Page 2 of 3"),
                        page(3, "Appendix", "Page 3 of 3")}),
              "Bodyb textb.\n\nBodyc textc.\n\nAppendix\n\nBodyd textd.\n");
    std::vector<pdf::PageLines> moved = {page(1, "Handbook", "x1."), page(2, "Handbook", "y2."),
                                         page(3, "Handbook", "z3."), page(4, "Other", "w4.")};
    moved[1].lines.front().top += 20;
    moved[1].lines.front().bottom += 20;
    EXPECT_EQ(laid_out(moved), "Bodyb textb.\n\nx1.\n\nHandbook\n\nBodyc textc.\n\ny2.\n\nBodyd textd.\n\nz3.\n\n"
                               "Other\n\nBodye texte.\n\nw4.\n");
    // A book's header names the chapter the page is in, none on half of
    // the pages, but together they stand at one height on most of them:
    // they go; so does a header seen on one page alone that carries the
    // page's number where the others do.
    std::vector<pdf::PageLines> book;
    for (const auto& [n, header] : std::vector<std::pair<int, std::string>>{{1, "Chapter 1: Pumps 1"},
                                                                            {2, "Chapter 1: Pumps 2"},
                                                                            {3, "Chapter 2: Canals 3"},
                                                                            {4, "Chapter 2: Canals 4"},
                                                                            {5, "Chapter 3: Fields 5"},
                                                                            {6, "Chapter 3: Fields 6"},
                                                                            {7, "Index 7"}})
        book.push_back(page(n, header, "Page " + std::to_string(n)));
    EXPECT_EQ(laid_out(book), "Bodyb textb.\n\nBodyc textc.\n\nBodyd textd.\n\nBodye texte.\n\nBodyf textf.\n\n"
                              "Bodyg textg.\n\nBodyh texth.\n");
    // Where such headers stand, a line that comes back on pages apart (a
    // heading made the same way each time) stays; the headers that end in
    // their page's number go, whatever their words.
    std::vector<pdf::PageLines> apart;
    std::string apart_text;
    const char* tops[] = {"Alpha 1", "Alpha 2",           "Beta 3", "Beta 4", "Detail 5 measures",
                          "Gamma 6", "Detail 7 measures", "Gamma 8"};
    for (int n = 0; n < 8; ++n) {
        apart.push_back(page(n + 1, tops[n], "Page " + std::to_string(n + 1)));
        if (n == 4 || n == 6)
            apart_text += std::string(tops[n]) + "\n\n";
        apart_text += "Body" + std::string(1, char('b' + n)) + " text" + std::string(1, char('b' + n)) + ".\n\n";
    }
    apart_text.pop_back();
    EXPECT_EQ(laid_out(apart), apart_text);
    // Page numbers of one digit and of two are alike: page 9's goes too.
    std::vector<pdf::PageLines> numbered;
    std::string kept_text;
    for (int n = 0; n < 5; ++n) {
        const std::string title = "Title" + std::string(1, char('a' + n));
        numbered.push_back(page(n + 1, title, "Page " + std::to_string(9 + n)));
        kept_text +=
            title + "\n\nBody" + std::string(1, char('b' + n)) + " text" + std::string(1, char('b' + n)) + ".\n\n";
    }
    kept_text.pop_back();
    EXPECT_EQ(laid_out(numbered), kept_text);
    // So are they in Arabic-Indic and Persian digits: a Persian book's
    // header, its page's number and then its chapter's ("١٠ ... دیباچه ١").
    for (const char32_t zero : {U'\u0660', U'\u06F0'}) {
        auto digits = [zero](int n) {
            std::string out;
            for (char c : std::to_string(n))
                utf8_append(out, zero + static_cast<char32_t>(c - '0'));
            return out;
        };
        std::vector<pdf::PageLines> persian;
        std::string body;
        for (int n = 0; n < 5; ++n) {
            persian.push_back(page(n + 1, digits(9 + n) + " هچابید " + digits(1), "Page " + std::to_string(9 + n)));
            body += "Body" + std::string(1, char('b' + n)) + " text" + std::string(1, char('b' + n)) + ".\n\n";
        }
        body.pop_back();
        EXPECT_EQ(laid_out(persian), body) << digits(0);
    }
    // A Persian book's header with its chapter's number read before the
    // page's ("١ ۴ دیباچه"), each chapter's on fewer than half of the
    // pages and at a height a point or two from the others' (a taller
    // Latin letter in its title): they go all the same.
    {
        std::vector<pdf::PageLines> chapters;
        std::string body;
        const std::pair<const char*, double> titles[] = {{"هچابید", 30}, {"هچابید", 30}, {"هچابید", 30},
                                                         {"عجارم", 32.5}, {"عجارم", 32.5}, {"عجارم", 32.5},
                                                         {"تسرهف", 34.5}, {"تسرهف", 34.5}};
        for (int n = 0; n < 8; ++n) {
            std::string chapter, number;
            utf8_append(chapter, U'\u0660' + static_cast<char32_t>(n / 3 + 1));
            utf8_append(number, U'\u06F0' + static_cast<char32_t>(n + 1));
            chapters.push_back(pdf::group_lines(std::vector<pdf::Word>{
                word(titles[n].first, 72, titles[n].second, 9), word(chapter, 100, titles[n].second, 9, false),
                word(number, 500, titles[n].second, 9, false),
                word("Body" + std::string(1, char('a' + n)), 72, 100, 10, false),
                word("text" + std::string(1, char('a' + n)) + ".", 72, 112, 10, false),
                word("More" + std::string(1, char('a' + n)) + ".", 72, 124, 10, false)}));
            body += "Body" + std::string(1, char('a' + n)) + " text" + std::string(1, char('a' + n)) + ". More" +
                    std::string(1, char('a' + n)) + ".\n\n";
        }
        body.pop_back();
        EXPECT_EQ(laid_out(chapters), body);
    }
    // A Japanese book heads its even pages with the page's number and the
    // chapter's label and title ("4 第1章 はじめの一歩"), its odd pages with
    // the section's and the number at the other side; the number set apart
    // from the words or beside them. Every head goes, also where the
    // chapter's head stands on every other page only.
    for (const auto& [label_x, label_y] :
         {std::pair{96.0, 30.0}, {300.0, 30.0}, {300.0, 28.0}, {300.0, 32.0}, {300.0, 22.0}, {300.0, 38.0}}) {
        std::vector<pdf::PageLines> book;
        std::string body;
        const char* chapters[] = {"第1章 はじめの一歩", "第2章 データの型"};
        const char* sections[] = {"1.1 インストール", "2.1 数値と文字列"};
        for (int n = 0; n < 12; ++n) {
            const int printed = n + 3;
            const int chapter = n < 6 ? 0 : 1;
            std::vector<pdf::Word> words;
            if (printed % 2 == 0) {
                words.push_back(word(std::to_string(printed), 72, 30, 9));
                words.push_back(word(chapters[chapter], label_x, label_y, 9, false));
            } else {
                words.push_back(word(sections[chapter], 72, 30, 9));
                words.push_back(word(std::to_string(printed), 500, 30, 9, false));
            }
            const std::string mark(1, char('a' + n));
            words.push_back(word("本文" + mark, 72, 100, 10, false));
            words.push_back(word("続き" + mark, 72, 112, 10, false));
            words.push_back(word("終わり" + mark + "。", 72, 124, 10, false));
            book.push_back(pdf::group_lines(words));
            body += "本文" + mark + " 続き" + mark + " 終わり" + mark + "。\n\n";
        }
        body.pop_back();
        EXPECT_EQ(laid_out(book), body) << label_x << " " << label_y;
    }
    // A reference manual heads each page with its number and the entry on
    // it, a little larger than the body text, and a manual made another way
    // foots them with the number and the part's name: neither is a heading
    // nor text. The book counts its pages from its third.
    std::vector<pdf::PageLines> manual;
    const char* entries[] = {"abbreviate", "agrep", "attr", "attr", "autoload", "backsolve"};
    for (int n = 0; n < 6; ++n) {
        manual.push_back(pdf::group_lines(std::vector<pdf::Word>{
            word(std::to_string(n + 44), 72, 30, 12), word(entries[n], 100, 30, 12, false),
            word("Body" + std::string(1, char('a' + n)), 72, 100, 10, false),
            word("text" + std::string(1, char('a' + n)) + ".", 72, 112, 10, false),
            word(std::to_string(n + 3), 72, 700, 9), word("NEWS", 100, 700, 9, false)}));
    }
    EXPECT_EQ(laid_out(manual), "Bodya texta.\n\nBodyb textb.\n\nBodyc textc.\n\nBodyd textd.\n\nBodye texte.\n\n"
                                "Bodyf textf.\n");
    // The page left blank before a chapter holds its header alone, and
    // each chapter's header names it at length: both go.
    std::vector<pdf::PageLines> blank = manual;
    blank.push_back(
        pdf::group_lines(std::vector<pdf::Word>{word("50", 72, 30, 12), word("backsolve", 100, 30, 12, false)}));
    EXPECT_EQ(laid_out(blank), laid_out(manual));
    std::vector<pdf::PageLines> long_names;
    std::string long_text;
    for (int n = 0; n < 4; ++n) {
        const char* names[] = {"Chapter 7: System and foreign language interfaces ",
                               "Chapter 8: Exception handling and the condition system ",
                               "Chapter 9: Grouping, loops and conditional execution ",
                               "Chapter 10: Writing your own functions and operators "};
        const std::string name = names[n];
        long_names.push_back(page(n + 1, name + std::to_string(n + 40), "Note" + std::string(1, char('a' + n)) + "."));
        long_text += "Body" + std::string(1, char('b' + n)) + " text" + std::string(1, char('b' + n)) + ".\n\nNote" +
                     std::string(1, char('a' + n)) + ".\n\n";
    }
    long_text.pop_back();
    EXPECT_EQ(laid_out(long_names), long_text);
    // A header naming the numbered chapter goes like any other; a
    // footnote, the same number and words at the bottom, stays.
    EXPECT_EQ(laid_out({page(1, "1 Installing 1", "x1."), page(2, "2 Installing 2", "y2."),
                        page(3, "3 Installing 3", "z3.")}),
              "Bodyb textb.\n\nx1.\n\nBodyc textc.\n\ny2.\n\nBodyd textd.\n\nz3.\n");
    // Chapters that each start a page, their titles set large at its top:
    // headings, never running headers.
    std::vector<pdf::PageLines> chapters;
    for (int n = 1; n <= 3; ++n)
        chapters.push_back(pdf::group_lines(
            std::vector<pdf::Word>{word("Chapter", 72, 30, 20), word(std::to_string(n), 160, 30, 20, false),
                                   word("Body" + std::string(1, char('a' + n)), 72, 100, 10, false),
                                   word("text" + std::string(1, char('a' + n)) + ".", 72, 112, 10, false),
                                   word("Page " + std::to_string(n), 72, 700, 9, false)}));
    EXPECT_EQ(laid_out(chapters), "# Chapter 1\n\nBodyb textb.\n\n# Chapter 2\n\nBodyc textc.\n\n# Chapter 3\n\nBodyd "
                                  "textd.\n");
    // A document of one page keeps everything; so do footnotes, which
    // differ in their numbers alone.
    EXPECT_EQ(laid_out({page(1, "Handbook", "Page 1")}), "Handbook\n\nBodyb textb.\n\nPage 1\n");
    EXPECT_EQ(laid_out({page(1, "A", "1 See the note 1."), page(2, "B", "2 See the note 2.")}),
              "A\n\nBodyb textb.\n\n1 See the note 1.\n\nB\n\nBodyc textc.\n\n2 See the note 2.\n");
}

// Without an outline: a heading that wraps is one, at its own line
// distance; a bold label with its value beside it is no heading; lines of
// a table of contents are a list.
TEST(DedeviPdfLayout, WrappedHeadingsLabelsAndContents)
{
    // Dot leaders long enough that their line is no table's cell.
    std::string leaders;
    for (int n = 0; n < 20; ++n)
        leaders += ". ";
    leaders.pop_back();
    struct Case {
        std::string name;
        std::vector<pdf::Word> words;
        std::string markdown;
    } cases[] = {
        {"wrapped heading",
         {word("Works", 72, 40, 24), word("of", 160, 40, 24, false), word("the", 72, 68, 24),
          word("plain", 120, 68, 24, false), word("body", 72, 120, 10), word("one", 100, 120, 10, false),
          word("body", 72, 132, 10), word("two.", 100, 132, 10, false)},
         "# Works of the plain\n\nbody one body two.\n"},
        {"bold label and its value",
         [] {
             std::vector<pdf::Word> w = {word("Called", 72, 100, 10), word("by", 110, 100, 10, false),
                                         word("Mia", 300, 100, 10, false), word("Then", 72, 130, 10),
                                         word("text.", 110, 130, 10, false)};
             w[0].bold = w[1].bold = true;
             return w;
         }(),
         "Called by Mia\n\nThen text.\n"},
        // Bold lines of the body's size: a heading between paragraphs, a
        // form's labels when one stands under another.
        {"bold lines",
         [] {
             std::vector<pdf::Word> w = {word("Body", 72, 100, 10),
                                         word("text.", 110, 100, 10, false),
                                         word("Pumps", 72, 130, 10, false),
                                         word("Body", 72, 160, 10),
                                         word("again.", 110, 160, 10, false),
                                         word("Attendees", 72, 190, 10, false),
                                         word("Observers", 72, 220, 10, false),
                                         word("Notes", 72, 250, 10, false),
                                         word("Last", 72, 280, 10),
                                         word("words.", 110, 280, 10, false)};
             w[2].bold = w[5].bold = w[6].bold = w[7].bold = true;
             return w;
         }(),
         "Body text.\n\n# Pumps\n\nBody again.\n\nAttendees\n\nObservers\n\nNotes\n\nLast words.\n"},
        {"contents",
         {word("Scope", 72, 100, 10), word("..........", 110, 100, 10), word("3", 300, 100, 10, false),
          word("Pumps", 72, 112, 10), word(". . . . . .", 110, 112, 10), word("12", 300, 112, 10, false)},
         "- Scope 3\n- Pumps 12\n"},
        // Read as the column of section numbers, then the column of their
        // titles beside it: each number goes with its line.
        {"contents read column by column",
         {word("2.1", 72, 100, 10, false), word("2.2", 72, 112, 10, false), word("Scope", 120, 100, 10),
          word(std::string(40, '.'), 160, 100, 10), word("3", 300, 100, 10, false), word("Pumps", 120, 112, 10),
          word(std::string(40, '.'), 160, 112, 10), word("12", 300, 112, 10, false)},
         "- 2.1 Scope 3\n- 2.2 Pumps 12\n"},
        // Right to left, as the page draws it: the title at the right, its
        // letters in the order they stand on the page, the page at the left.
        {"contents with pages in Persian digits",
         {word("۱۲", 72, 100, 10), word(". . . . . .", 110, 100, 10), word("ینابم", 300, 100, 10, false),
          word("۲۳", 72, 112, 10), word(". . . . . .", 110, 112, 10), word("هلصاف", 300, 112, 10, false)},
         "- مبانی ۱۲\n- فاصله ۲۳\n"},
        // Every title and its dots first, then the column of their pages.
        {"contents whose pages come after all the titles",
         {word("Scope", 72, 100, 10), word(std::string(40, '.'), 110, 100, 10, false), word("Pumps", 72, 112, 10),
          word(std::string(40, '.'), 110, 112, 10, false), word("Canals", 72, 124, 10),
          word(std::string(40, '.'), 110, 124, 10, false), word("3", 300, 100, 10, false),
          word("12", 300, 112, 10, false), word("20", 300, 124, 10, false)},
         "- Scope 3\n- Pumps 12\n- Canals 20\n"},
        // So right to left: the titles at the right, their dots at their
        // left, and the pages at the left once all are drawn.
        {"right-to-left contents whose pages come after all the titles",
         {word(leaders, 110, 100, 10), word("ینابم", 137, 100, 10, false), word(leaders, 110, 112, 10),
          word("هلصاف", 137, 112, 10, false), word(leaders, 110, 124, 10), word("نابز", 137, 124, 10, false),
          word("۱۲", 72, 100, 10, false), word("۲۳", 72, 112, 10, false), word("۳۰", 72, 124, 10, false)},
         "- مبانی ۱۲\n- فاصله ۲۳\n- زبان ۳۰\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(laid_out({pdf::group_lines(c.words)}), c.markdown) << c.name;
}

// Pages of full lines at one distance, with nothing between paragraphs to
// tell them apart, become paragraphs of at most 2,000 characters, ending
// where a sentence does once they hold 1,500, every word kept in order;
// lines split by wide gaps that line up with no others are paragraphs of
// their own.
TEST(DedeviPdfLayout, DenseLinesNeverRunIntoOne)
{
    struct Case {
        const char* name;
        int every;  // a sentence ends on every so many lines (0: never)
    } cases[] = {{"sentences", 7}, {"no sentences", 0}};
    for (const auto& c : cases) {
        std::vector<pdf::PageLines> pages;
        std::vector<std::string> words;
        for (int p = 0; p < 6; ++p) {
            std::vector<pdf::Word> page;
            for (int l = 0; l < 50; ++l)
                for (int k = 0; k < 10; ++k) {
                    // Letters only: lines that differ in their digits alone
                    // would be running headers.
                    std::string text;
                    for (size_t n = words.size() + 1; n > 0; n /= 26)
                        text.push_back(char('a' + n % 26));
                    words.push_back(text);
                    const bool ends = c.every && k == 9 && (p * 50 + l) % c.every == c.every - 1;
                    page.push_back(word(ends ? text + "." : text, 72 + 30 * k, 60 + 12 * l, 10, k < 9));
                }
            pages.push_back(pdf::group_lines(page));
        }
        const std::string markdown = laid_out(pages);
        std::vector<std::string> got, paragraphs;
        std::istringstream lines(markdown);
        for (std::string paragraph; std::getline(lines, paragraph);)
            if (!paragraph.empty())
                paragraphs.push_back(paragraph);
        const size_t count = paragraphs.size();
        for (size_t k = 0; k < count; ++k) {
            EXPECT_LE(paragraphs[k].size(), 2000u) << c.name;
            if (c.every && k + 1 < count) {
                EXPECT_TRUE(paragraphs[k].ends_with(".")) << c.name << ": " << paragraphs[k];
            }
            std::istringstream in(paragraphs[k]);
            for (std::string w; in >> w;)
                got.push_back(w.ends_with(".") ? w.substr(0, w.size() - 1) : w);
        }
        EXPECT_GE(count, markdown.size() / 2000 + 1) << c.name;
        EXPECT_EQ(got, words) << c.name << ":\n" << markdown;
    }

    // Labels and values whose columns do not line up, one under another.
    std::vector<pdf::Word> rows;
    for (int l = 0; l < 6; ++l) {
        rows.push_back(word("key" + std::to_string(l), 72, 100 + 12 * l, 10, false));
        rows.push_back(word("value" + std::to_string(l), 150 + 40 * l, 100 + 12 * l, 10, false));
    }
    EXPECT_EQ(laid_out({pdf::group_lines(rows)}),
              "key0 value0\n\nkey1 value1\n\nkey2 value2\n\nkey3 value3\n\nkey4 value4\n\nkey5 value5\n");
}

// Lines in a fixed-width font are a code block, a gap of their characters
// kept as spaces, unless most of the document is set in such a font: then
// they are its prose.
TEST(DedeviPdfLayout, FixedWidthLinesAreCode)
{
    auto fixed = [](std::string text, double x, double y) {
        pdf::Word w{std::move(text), x, y, 0, 10, 10, false};
        w.width = 6.0 * double(w.text.size());
        w.monospace = true;
        return w;
    };
    const std::vector<pdf::Word> code = {fixed("x", 72, 112), fixed("=", 90, 112), fixed("1;", 102, 112),
                                         fixed("y", 96, 124), fixed("2", 120, 124)};
    std::vector<pdf::Word> mixed = {
        word("Some prose that runs on and on to make most of the text.", 72, 100, 10, false)};
    mixed.insert(mixed.end(), code.begin(), code.end());
    mixed.push_back(word("After.", 72, 150, 10, false));
    EXPECT_EQ(laid_out({pdf::group_lines(mixed)}),
              "Some prose that runs on and on to make most of the text.\n\n```\nx  = 1;\n    y   2\n```\n\nAfter.\n");
    EXPECT_EQ(laid_out({pdf::group_lines(code)}), "x = 1; y 2\n");
    // A contents line whose dots are evenly set is no code.
    std::vector<pdf::Word> contents = {mixed.front(), fixed("Scope", 72, 112), fixed("..........", 110, 112),
                                       fixed("3", 300, 112)};
    EXPECT_EQ(laid_out({pdf::group_lines(contents)}),
              "Some prose that runs on and on to make most of the text.\n\n- Scope 3\n");

    // Two full lines of prose, then a line set mostly in the fixed-width
    // font at the same distance: the paragraph runs on into it, unless
    // its last line announces what follows.
    auto prose_then = [&](const std::string& last_word, std::vector<pdf::Word> after) {
        std::vector<pdf::Word> words;
        for (int l = 0; l < 2; ++l)
            for (int k = 0; k < 10; ++k)
                words.push_back(word(l == 1 && k == 9 ? last_word : "word" + std::string(1, char('a' + l * 10 + k)),
                                     72 + 30 * k, 100 + 12 * l, 10, k < 9));
        words.insert(words.end(), after.begin(), after.end());
        return laid_out({pdf::group_lines(words)});
    };
    const std::string lines = "worda wordb wordc wordd worde wordf wordg wordh wordi wordj wordk wordl wordm wordn "
                              "wordo wordp wordq wordr words";
    EXPECT_EQ(prose_then("in", {fixed("buffer[SIZE];", 72, 124)}), lines + " in buffer\\[SIZE];\n");
    EXPECT_EQ(prose_then("this:", {fixed("buffer[SIZE];", 72, 124)}), lines + " this:\n\n```\nbuffer[SIZE];\n```\n");
    // The same across a page break: the paragraph at the foot of a page
    // runs on into a fixed-width line at the top of the next one, its
    // word broken there joined again, while its sentence goes on and its
    // last line fills the measure.
    struct Break {
        const char* name;
        const char* last_word;
        int last_line_words;
        const char* expected;
    } breaks[] = {
        {"runs on", "in", 10,
         "worda wordb wordc wordd worde wordf wordg wordh wordi wordj wordk wordl wordm wordn wordo wordp wordq "
         "wordr words in the buffer\\[SIZE] commands by hand.\n"},
        {"announces", "this:", 10,
         "worda wordb wordc wordd worde wordf wordg wordh wordi wordj wordk wordl wordm wordn wordo wordp wordq "
         "wordr words this:\n\n```\nthe buffer[SIZE] com-\n```\n\nmands by hand.\n"},
        {"short last line", "in", 3,
         "worda wordb wordc wordd worde wordf wordg wordh wordi wordj wordk wordl in\n\n```\nthe buffer[SIZE] "
         "com-\n```\n\nmands by hand.\n"},
    };
    for (const Break& b : breaks) {
        std::vector<pdf::Word> first;
        for (int l = 0; l < 2; ++l) {
            const int count = l == 0 ? 10 : b.last_line_words;
            for (int k = 0; k < count; ++k) {
                const bool last = l == 1 && k + 1 == count;
                first.push_back(word(last ? b.last_word : "word" + std::string(1, char('a' + l * 10 + k)), 72 + 30 * k,
                                     700 + 12 * l, 10, k + 1 < count));
            }
        }
        // A word broken at the line's end ("com-" "mands") is whole again
        // only where the line joins the paragraph.
        const std::vector<pdf::Word> second = {word("the", 72, 100, 10), fixed("buffer[SIZE]", 100, 100),
                                               fixed("com-", 175, 100), word("mands by hand.", 72, 112, 10, false)};
        EXPECT_EQ(laid_out({pdf::group_lines(first), pdf::group_lines(second)}), b.expected) << b.name;
    }
    // A bullet before fixed-width items makes them list items.
    EXPECT_EQ(prose_then("are:", {word("\u2022", 72, 136, 10), fixed("INTEGER;", 100, 136), word("\u2022", 72, 148, 10),
                                  fixed("BOOLEAN;", 100, 148)}),
              lines + " are:\n\n- INTEGER;\n- BOOLEAN;\n");
}

// Pages come back from keeping as they went in (positions as floats), in
// order, over many blocks: prose that compresses, and bytes that do not
// and are kept as they are; pages without text, lines with pieces. A short
// document's pages are never packed and come back the same.
TEST(DedeviPdfLayout, KeptPagesComeBackAsTheyWentIn)
{
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    auto text = [&](size_t size, bool noise) {
        std::string out;
        for (size_t i = 0; i < size; ++i)
            out.push_back(noise ? char(next() >> 24) : "etaoin shrdlu"[next() % 13]);
        return out;
    };
    std::vector<pdf::PageLines> pages;
    for (size_t p = 0; p < 240; ++p) {
        pdf::PageLines page;
        page.has_text = p % 17 != 0;
        const size_t lines = page.has_text ? 1 + p % 23 : 0;
        for (size_t l = 0; l < lines; ++l) {
            pdf::Line line;
            const bool noise = p >= 100 && p < 140;
            line.text = text(noise ? 300 + next() % 200 : 20 + next() % 80, noise);
            line.left = 72.3 + double(l);
            line.right = 500.1 - double(p);
            line.top = 0.1 * double(next() % 8000);
            line.bottom = line.top + 11.7;
            line.size = 10 + double(l % 3) / 2;
            line.bold = l % 5 == 0;
            line.right_to_left = l % 7 == 3;
            line.heading = static_cast<uint8_t>((l + p) % 7);  // every level, beside the flag below
            line.lost_glyphs = (l + p) % 4 == 1;
            for (size_t k = 0; k < l % 3; ++k)
                line.pieces.push_back({text(5 + k, false), 72.25 * double(k + 1), 80.5 * double(k + 1)});
            page.lines.push_back(std::move(line));
        }
        pages.push_back(std::move(page));
    }
    // A short document, kept as it came, and a long one, packed.
    for (const size_t count : {size_t(5), pages.size()}) {
        SCOPED_TRACE(count);
        const std::vector<pdf::PageLines> document(pages.begin(), pages.begin() + long(count));
        pdf::KeptPages kept_pages = kept(document);
        ASSERT_EQ(kept_pages.size(), document.size());
        size_t text_bytes = 0;
        std::map<long, size_t> by_size;
        for (const auto& page : document)
            for (const auto& line : page.lines) {
                text_bytes += line.text.size();
                for (const auto& piece : line.pieces)
                    text_bytes += piece.text.size();
                by_size[std::lround(line.size * 2)] += line.text.size();
            }
        EXPECT_EQ(kept_pages.text_bytes(), text_bytes);
        EXPECT_EQ(kept_pages.bytes_by_size(), by_size);
        auto as_float = [](double v) { return double(float(v)); };
        for (size_t p = 0; p < document.size(); ++p) {
            EXPECT_EQ(kept_pages.has_text(p), document[p].has_text) << p;
            const pdf::PageLines back = kept_pages.take(p);
            EXPECT_EQ(back.has_text, document[p].has_text) << p;
            ASSERT_EQ(back.lines.size(), document[p].lines.size()) << p;
            for (size_t l = 0; l < back.lines.size(); ++l) {
                const pdf::Line &a = back.lines[l], &b = document[p].lines[l];
                EXPECT_EQ(a.text, b.text) << p << ":" << l;
                EXPECT_EQ(a.left, as_float(b.left));
                EXPECT_EQ(a.right, as_float(b.right));
                EXPECT_EQ(a.top, as_float(b.top));
                EXPECT_EQ(a.bottom, as_float(b.bottom));
                EXPECT_EQ(a.size, as_float(b.size));
                EXPECT_EQ(a.bold, b.bold);
                EXPECT_EQ(a.right_to_left, b.right_to_left);
                EXPECT_EQ(a.heading, b.heading) << p << ":" << l;
                EXPECT_EQ(a.lost_glyphs, b.lost_glyphs) << p << ":" << l;
                ASSERT_EQ(a.pieces.size(), b.pieces.size()) << p << ":" << l;
                for (size_t k = 0; k < a.pieces.size(); ++k) {
                    EXPECT_EQ(a.pieces[k].text, b.pieces[k].text);
                    EXPECT_EQ(a.pieces[k].left, as_float(b.pieces[k].left));
                    EXPECT_EQ(a.pieces[k].right, as_float(b.pieces[k].right));
                }
            }
        }
    }
}

// A paragraph's text is cleaned as the shared text functions clean it,
// whether it takes their passes or is plain enough to skip them.
TEST(DedeviPdfLayout, CleanedTextIsTheSharedCleaning)
{
    const std::string cases[] = {
        "",
        "plain words, one space apart.",
        " leading and trailing ",
        "two  spaces",
        "a\ttab",
        "line\r\nbreak",
        "no\xC2\xA0"
        "break space",
        "soft\xC2\xADhyphen and zero\xE2\x80\x8Bwidth",
        "control \x01 and delete \x7F",
        "eight ch\x7F"
        "delete in a run of eight bytes",
        "a unit separator after the runs of eight \x1F",
        "caf\xC3\xA9 and \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",
        "broken \xFF byte",
        "ends with a blank ",
        "~tilde and {braces}",
        // Persian words (a zero-width non-joiner inside one) and what
        // cleaning changes among them: blanks of other widths, invisible
        // characters, controls, two spaces, ill-formed bytes.
        "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xB1\xD9\x88\xD8\xAF (\xDB\xB2) XeLaTeX",
        "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85\xC2\xA0\xD8\xAF\xD9\x86\xDB\x8C\xD8\xA7",
        "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85\xE2\x80\x89\xE2\x80\xAF\xE3\x80\x80\xD8\xAF",
        "\xD8\xB3\xD9\x84\xE2\x80\x8B\xD8\xA7\xD9\x85\xEF\xBB\xBF \xC2\xAD\xD8\xAF",
        "\xD8\xB3\xD9\x84\xC2\x85\xD8\xA7\xC2\x9F\xD9\x85\xE2\x80\xA8\xD8\xAF",
        "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85  \xD8\xAF\t\xD8\xAF",
        "\xD8\xB3\xD9\x84\xC0\xAF\xED\xA0\x80\xD8\xA7\xF4\x90\x80\x80 \xD8",
        "\xC2\xA1 and \xEF\xBF\xBD and \xF0\x9F\x98\x80",
    };
    for (const std::string& text : cases)
        EXPECT_EQ(pdf::cleaned_text(text), text::collapse_ws(text::clean_text(text))) << text;
}

TEST(DedeviPdfLayout, EncodingAndClassification)
{
    struct Case {
        std::string text;
        bool broken;
        bool valid = true;  // as UTF-8
    } cases[] = {
        {"plain text only", false},
        // over 5% of the characters: blanks do not count
        {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" + std::string(50, ' ') + "\t\r\n" + std::string(10, 'x'), true},
        {"\xEF\xBF\xBD\xEF\xBF\xBD plenty of readable text around two marks", false},  // fewer than 3
        {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD and some words", true},
        {"\xEE\x80\x80\xEE\x80\x81\xEE\x80\x82 abc", true},                       // private use
        {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" + std::string(100, 'x'), false},  // under 5%
        // Bytes that start no character, a cut-off one, an encoded surrogate.
        {"\xFF\xFE\xFD abc", true, false},
        {"abc \xC3", false, false},
        {"\xED\xA0\x80 abc", true, false},
    };
    for (const auto& c : cases) {
        pdf::EncodingCount count;
        EXPECT_EQ(count.add(c.text), c.valid) << c.text;
        EXPECT_EQ(count.broken(), c.broken) << c.text;
        // The reader counts a word's bytes as they come and mends them
        // after: the count must be that of the mended text.
        pdf::EncodingCount mended;
        EXPECT_TRUE(mended.add(utf8_lossy(c.text))) << c.text;
        EXPECT_EQ(mended.characters, count.characters) << c.text;
        EXPECT_EQ(mended.suspicious, count.suspicious) << c.text;
    }
    // The exact count over runs of ASCII: blanks in and around them,
    // control bytes (which count) and other characters next to them.
    const std::pair<std::string, uint64_t> counted[] = {
        {"abcdefgh", 8},
        {"abcdefghij klmnop", 16},
        {"abcdefg\x01"
         "abcdefgh",
         16},
        {"abcdefg\tabcdefgh\n\r", 15},
        {" abcdefgh abcdefgh ", 16},
        {"\xC3\xA9"
         "abcdefgh"
         "\xC3\xA9"
         "abcdefg\x7F",
         18},
    };
    for (const auto& [text, characters] : counted) {
        pdf::EncodingCount count;
        EXPECT_TRUE(count.add(text)) << text;
        EXPECT_EQ(count.characters, characters) << text;
        EXPECT_EQ(count.suspicious, 0u) << text;
    }
    EXPECT_EQ(pdf::classify(3, 3), pdf::Classification::TextBased);
    EXPECT_EQ(pdf::classify(3, 0), pdf::Classification::Scanned);
    EXPECT_EQ(pdf::classify(3, 1), pdf::Classification::Mixed);
}

TEST(DedeviPdf, ErrorMapping)
{
    const std::string report = test::read_text(kPdfFixtures / "report.pdf");
    struct Case {
        std::string name;
        std::string bytes;
        ConvertError::Kind kind;
        std::string detail;  // or its start, ending in "*"
    } cases[] = {
        {"not a PDF", "PK\x03\x04 something else", ConvertError::Kind::Malformed, "not a PDF: *"},
        {"empty", "", ConvertError::Kind::Malformed, "not a PDF: *"},
        {"truncated", test::read_text(kPdfFixtures / "broken.pdf"), ConvertError::Kind::Malformed,
         "the PDF could not be parsed*"},
        {"header only", "%PDF-1.7\n", ConvertError::Kind::Malformed, "the PDF could not be parsed*"},
        {"encrypted", test::read_text(kPdfFixtures / "locked.pdf"), ConvertError::Kind::Encrypted, ""},
        {"no pages", make_pdf({}), ConvertError::Kind::Malformed, "invalid PDF structure"},
        {"scanned", test::read_text(kPdfFixtures / "scanned.pdf"), ConvertError::Kind::Unsupported,
         "PDF has no extractable text (Scanned, 3 pages): OCR is required"},
        {"only blanks", make_pdf({text_at(72, 700, 12, "   "), ""}), ConvertError::Kind::Unsupported,
         "PDF has no extractable text (Scanned, 2 pages): OCR is required"},
    };
    for (const auto& c : cases) {
        logging::LogCapture logs;
        auto result = to_markdown_bytes(c.bytes, Format::Pdf);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind(), c.kind) << c.name << ": " << result.error().display();
        if (c.detail.ends_with('*')) {
            EXPECT_TRUE(result.error().detail().starts_with(c.detail.substr(0, c.detail.size() - 1)))
                << c.name << ": " << result.error().detail();
        } else if (!c.detail.empty()) {
            EXPECT_EQ(result.error().detail(), c.detail) << c.name;
        }
    }

    auto locked = to_markdown_bytes(test::read_text(kPdfFixtures / "locked.pdf"), Format::Pdf);
    EXPECT_EQ(locked.error().display(), "document is encrypted");

    // The OCR warning comes first, then the failure (read on this thread,
    // where the capture listens).
    logging::LogCapture logs;
    ASSERT_FALSE(pdf::to_markdown(test::read_text(kPdfFixtures / "scanned.pdf")));
    ASSERT_EQ(logs.count(logging::Level::Warn, "3 of 3 pages need OCR and were not extracted"), 1u);
    ASSERT_TRUE(to_markdown_bytes(report, Format::Pdf));
}

// The same on a page that poppler reads: a line across the page, a wide
// table whose lower rows leave the gutter empty, two columns of prose.
TEST(DedeviPdf, WideTableOverColumnsReadRowByRow)
{
    std::string page = text_at(72, 740, 10,
                               "Tables across the page sit above the columns of prose that run on below them, both "
                               "sides ending here");
    const char* upper[] = {"Ion", "K"};
    for (int r = 0; r < 2; ++r) {
        const double y = 700 - 12 * r;
        page += text_at(72, y, 10, upper[r]) + text_at(180, y, 10, "first" + std::to_string(r)) +
                text_at(250, y, 10, "spanning middle" + std::to_string(r)) +
                text_at(400, y, 10, "fourth" + std::to_string(r)) + text_at(480, y, 10, "fifth" + std::to_string(r));
    }
    const char* lower[] = {"Cl", "He"};
    for (int r = 0; r < 2; ++r) {
        const double y = 676 - 12 * r;
        page += text_at(72, y, 10, lower[r]) + text_at(180, y, 10, "second" + std::to_string(r)) +
                text_at(400, y, 10, "right" + std::to_string(r));
    }
    for (int k = 0; k < 8; ++k)
        for (const bool second : {false, true}) {
            std::string line;
            for (int j = 0; j < 7; ++j)
                line += std::string(j ? " " : "") + (second ? "b" : "a") + std::to_string(k) + "w" + std::to_string(j);
            page += text_at(second ? 320 : 72, 630 - 12 * k, 10, line + (k == 7 ? "." : ""));
        }
    auto markdown = pdf::to_markdown(make_pdf({page}));
    ASSERT_TRUE(markdown) << markdown.error().display();
    size_t at = 0;
    for (const std::string part : {"Tables", "Ion", "spanning", "fifth0", "K", "fifth1", "Cl", "second0", "right0",
                                   "He", "second1", "right1", "a0w0", "a7w6.", "b0w0", "b7w6."}) {
        const size_t found = markdown->find(part, at);
        ASSERT_NE(found, std::string::npos) << part << " in order in\n" << *markdown;
        at = found + part.size();
    }
}

TEST(DedeviPdf, PartlyScannedDocumentsKeepTheirText)
{
    logging::LogCapture logs;
    auto markdown = pdf::to_markdown(make_pdf({text_at(72, 700, 24, "Heading") + text_at(72, 660, 11, "Body text here.") +
                                                   text_at(72, 647, 11, "More body text."),
                                               ""}));
    ASSERT_TRUE(markdown) << markdown.error().display();
    EXPECT_EQ(*markdown, "# Heading\n\nBody text here. More body text.\n");
    EXPECT_EQ(logs.count(logging::Level::Warn, "1 of 2 pages need OCR and were not extracted"), 1u);
}

// A page tree whose count says more than its kids lead to (one kid loops
// back up the tree) holds the pages its kids do: the one poppler finds no
// page for is no page of the document, neither one to OCR nor one an
// outline entry's number counts; an empty page beside it still is.
TEST(DedeviPdf, APageTreeLoopHoldsThePagesItsKidsLeadTo)
{
    // Objects 3 and 4 are pages (text, none), 5 a kid that loops back to
    // the root, 6 the font, 7 the outline, 8 its one entry to page 3.
    const std::string text_page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 "
                                  "R >> >> /Contents 9 0 R >>";
    const std::string empty_page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 10 0 R >>";
    const struct {
        std::string name, kids;
        int count;
        std::string ocr;  // the warning, or none
    } cases[] = {
        {"the loop after the page", "3 0 R 5 0 R", 2, ""},
        {"the loop before the page", "5 0 R 3 0 R", 2, ""},
        {"an empty page and the loop", "3 0 R 4 0 R 5 0 R", 3, "1 of 2 pages need OCR and were not extracted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R /Outlines 7 0 R >>",
            "<< /Type /Pages /Kids [" + c.kids + "] /Count " + std::to_string(c.count) + " >>",
            text_page,
            empty_page,
            "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            "<< /Type /Outlines /First 8 0 R /Last 8 0 R /Count 1 >>",
            "<< /Title (Harbour rules) /Parent 7 0 R /Dest [3 0 R /XYZ 0 720 0] >>",
            stream_object("", text_at(72, 700, 16, "Harbour rules") + text_at(72, 670, 11, "Ships keep to the right.")),
            stream_object("", ""),
        };
        logging::LogCapture logs;
        auto markdown = pdf::to_markdown(test::pdf_from_objects(objects));
        ASSERT_TRUE(markdown) << markdown.error().display();
        EXPECT_EQ(*markdown, "# Harbour rules\n\nShips keep to the right.\n");
        EXPECT_EQ(records_saying(logs, "pages need OCR"), c.ocr.empty() ? 0u : 1u);
        if (!c.ocr.empty())
            EXPECT_EQ(logs.count(logging::Level::Warn, c.ocr), 1u);
    }
}

// What poppler says of a short document's page tree as its pages are
// first looked for (a kid that is no page) is said once, as it would be
// with the pages read one after the other, and the pages around it read.
TEST(DedeviPdf, APageTreeFaultIsSaidOnce)
{
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R "
                             ">> >> /Contents ";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 6 0 R 4 0 R] /Count 3 >>",
        page + "7 0 R >>",
        page + "8 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "42",
        stream_object("", text_at(72, 700, 11, "Ships keep to the right.")),
        stream_object("", text_at(72, 700, 11, "Boats give way to sail.")),
    };
    logging::LogCapture logs;
    auto markdown = pdf::to_markdown(test::pdf_from_objects(objects));
    ASSERT_TRUE(markdown) << markdown.error().display();
    EXPECT_EQ(*markdown, "Ships keep to the right.\n\nBoats give way to sail.\n");
    EXPECT_EQ(records_saying(logs, "Kid object (page 2) is wrong type"), 1u);
}

// A page a word processor made, its text flowing beside a photo that
// covers half of it, is text: a page needs OCR only when none is found on
// it, whatever its pictures cover.
TEST(DedeviPdf, TextBesideAPhotoIsRead)
{
    logging::LogCapture logs;
    auto markdown = pdf::to_markdown(test::read_text(kPdfFixtures / "photo-page.pdf"));
    ASSERT_TRUE(markdown) << markdown.error().display();
    EXPECT_TRUE(markdown->starts_with("# Harbour notes\n\nThe harbour office keeps a record")) << *markdown;
    size_t words = 0;
    for (size_t at = 0; (at = markdown->find("pilots", at)) != std::string::npos; ++at)
        ++words;
    EXPECT_EQ(words, 9u) << *markdown;
    EXPECT_EQ(logs.count(logging::Level::Warn, "1 of 1 pages need OCR and were not extracted"), 0u);
}

// A table TeX sets over five pages under its classes' running heads reads
// as one table, its header once: the page's number standing alone at the
// foot of a chapter's first page and in the head of right-hand pages (the
// left-hand ones carry it beside the chapter's name) goes, and the
// numbered section that starts the article under its page's number stays.
TEST(DedeviPdf, TableOverPagesReadsWholeUnderRunningHeads)
{
    const char* names[] = {"Anemometer", "Barometer",   "Hygrometer", "Thermometer",
                           "Rain gauge", "Pyranometer", "Ceilometer", "Disdrometer"};
    const char* shelves[] = {"North wall", "East cabinet", "Store room", "Roof box"};
    std::string table = "| Instrument | Shelf | Week |\n| --- | --- | --- |\n";
    for (int i = 0; i < 130; ++i)
        table += fmt::format("| {} {} | {} | {} |\n", names[i % 8], i + 1, shelves[i % 4], (i * 7) % 52 + 1);
    const std::string body = "Every instrument of the station is listed below with the shelf it is kept on and the "
                             "week it was last calibrated. Ask the keeper before taking one out.\n\n" +
                             table + "\nThe keeper signs every instrument back in.\n";
    const std::pair<const char*, std::string> cases[] = {
        {"longtable-book.pdf", "## Chapter 1\n\n# Instruments\n\n" + body},
        {"longtable-article.pdf", "# 1 Instruments\n\n" + body},
    };
    for (const auto& [name, expected] : cases) {
        auto markdown = pdf::to_markdown(test::read_text(kPdfFixtures / name));
        ASSERT_TRUE(markdown) << name << ": " << markdown.error().display();
        EXPECT_EQ(*markdown, expected) << name;
    }
}

// Documents TeX made, their sources beside them (make_tex_fixtures.sh),
// read as printed.
std::string tex_fixture(const char* name)
{
    auto markdown = pdf::to_markdown(test::read_text(kPdfFixtures / name));
    EXPECT_TRUE(markdown) << name << ": " << markdown.error().display();
    return markdown ? *markdown : std::string();
}

// A fixture TeX made and the Markdown it reads as.
struct TexFixture {
    const char* name;
    std::string markdown;
};

void expect_tex_fixtures(std::initializer_list<TexFixture> cases)
{
    for (const auto& c : cases)
        EXPECT_EQ(tex_fixture(c.name), c.markdown) << c.name;
}

// Sections whose outline entries are their short titles: the printed
// line holds the entry's words among more, set in a heading's size or
// weight (TeX's bold fonts say so only in their short names). Body lines
// that start with an entry's word, or hold it, stay paragraphs.
TEST(DedeviPdf, ShortOutlineTitlesFindTheirPrintedHeadings)
{
    EXPECT_EQ(tex_fixture("short-titles.pdf"),
              "# 1 Supporting tool\u2014the rubikrotation package\n\n"
              "The rotation script reads the cube\u2019s state from a file and writes the new state back after every "
              "move, so that the package can draw it.\n\n"
              "## 1.1 About biblatex\n\n"
              "About once a year the bibliography styles are brought up to date; the notes below say what changed."
              "\n\nEach entry type keeps its own fields.\n\n"
              "## 1.2 Fields of an entry\n\n"
              "A field holds one value. About the fields of an entry more is said in the next part.\n\n"
              "3.1 Patching is refused for commands marked outer.\n\n"
              "## 1.3 Patching existing commands and hooks\n\n"
              "Patching a command keeps its parameters.\n\n"
              "# 2 Sorting the list of references by name\n\n"
              "The list is sorted by the authors\u2019 names, then by year.\n");
}

// A font whose map gives a blank for each ligature it draws: a line that
// is an entry's title with its words split where the ligatures stand is
// its heading, written as the outline spells it; body lines that hold a
// part of such a title, or its letters without the blanks, stay text.
TEST(DedeviPdf, HeadingsOfAFontMappingItsLigaturesToBlanksFindTheirEntries)
{
    EXPECT_EQ(tex_fixture("ligature-heads.pdf"),
              "# 1 Official affixes\n\nO cial\n\nEvery form carries the stamps listed below.\n\n"
              "## 1.1 Fluffy fields\n\nFlu y\n\nOcial axes\n\nThe elds are lled in by hand.\n\n"
              "# 2 Finding the office\n\nThe o ce is on the rst oor.\n");
}

// Outline entries of plain TeX's \backslash, which a bookmark holds as
// its delimiter code, find the headings that draw the sign; a title that
// quotes a longer hex number keeps it.
TEST(DedeviPdf, DelimiterCodesInOutlineTitlesAreTheSignsDrawn)
{
    EXPECT_EQ(tex_fixture("delimiter-heads.pdf"),
              "# 1 What does \\\\asy\\\\config mean?\n\nIt names the folder of the user\u2019s settings.\n\n"
              "# 2 Why is \u201D26E30FA a colour?\n\nIt is no delimiter\u2019s code: it has one digit more.\n\n"
              "# 3 Setting dir=\u201DC:\\\\tools\\\\\u201D\n\nThe signs are doubled in a string.\n");
}

// A name in bold that starts a paragraph in the body's weight is a
// heading of its own when it is an entry's whole title, the paragraph
// going on after it; bold words that are no entry's title, or only the
// start of one, or a title a line further down the page is whole, stay the
// paragraph's.
TEST(DedeviPdf, RunInNamesOfOutlineEntriesAreTheirHeadings)
{
    EXPECT_EQ(
        tex_fixture("run-in-heads.pdf"),
        "# 1 Changes\n\nThe engine differs from the older ones in the ways listed here. Hooks run at the start of "
        "every page, as the last section says.\n\n"
        "## babel\n\nThe engine loads its patterns when a language is first used. Note that the formats "
        "were rebuilt for this.\n\n"
        "### Font loading\n\nFonts are found by their names.\n\n"
        "Font names hold no blanks in the old engine.\n\n"
        "## 1.1 Hooks\n\nEach hook holds the code given to it.\n");
}

// A program listing's parts start starred sections, their titles run in
// in bold under the section's number; the outline writes each part's
// number in brackets ("[2a]"), which the page leaves out. A part is its
// entry's heading and its first paragraph's text the paragraph after it:
// the long title that makes most of its line bold, and the one that goes
// on past the bold in the typewriter font, too. Bold words that start a
// section and are no part's title, one a sentence over half of its line,
// stay their paragraph's text; so do the lines in the text's weight that
// are a part's whole title: the code's comment under its run-in title,
// the index's page head "4 INDEX" over its own. A changed section's
// number keeps its star ("3*."), which the page sets over the period.
TEST(DedeviPdf, PartsOfAProgramListingAreTheirEntriesHeadings)
{
    const std::string markdown = tex_fixture("web-parts.pdf");
    std::vector<std::string> headings, paragraphs;
    std::istringstream blocks(markdown);
    for (std::string line; std::getline(blocks, line);)
        if (line.starts_with("#"))
            headings.push_back(line);
        else if (!line.empty())
            paragraphs.push_back(line);
    EXPECT_EQ(headings, (std::vector<std::string>{"# 1. Introduction.",
                                                  "# 3*. Reading the lines of the input, one after another, continued.",
                                                  "# 5. Data exclusive to COUNT.", "# 6*. Index."}))
        << markdown;
    for (const char* paragraph :
         {"This program counts the lines of its input and writes the count at the end. It is written as a series of "
          "sections, each of which is short enough to read at a sitting, and the parts below group them by what "
          "they do.",
          "Every character of the input is read as it is, and only a tab is changed. The program only asks whether a "
          "line has ended, so the set of characters does not matter to it at all.",
          "The count is the only number the program keeps, and it is kept in a variable of its own that nothing else "
          "changes.",
          "2*. Counting starts at zero and grows by one for each line that is read.",
          "4. A remark on the lengths of lines, which are never measured. The program only counts them, however long "
          "they are.",
          "{ data exclusive to count }", "4 INDEX"})
        EXPECT_NE(std::find(paragraphs.begin(), paragraphs.end(), paragraph), paragraphs.end()) << paragraph << "\n"
                                                                                                << markdown;
}

// Subsections run in to their text, their numbers in the text's weight
// before their bold titles (fixtures/numbered-run-in-heads.tex, the AMS's
// article class), are their entries' headings, whether the entries hold
// the numbers or not; a paragraph that starts with a number and a sentence
// that is no entry's title stays text, and so do a list's item whose words
// are a title still to come, a contents line of one (its dots no title's
// stop) and one that starts with a found entry's number and title among
// more words.
TEST(DedeviPdf, RunInTitlesAfterTheirNumbersAreTheirHeadings)
{
    const std::string markdown =
        "# 1. Getting started\n\n## 1.1. The documentclass command.\n\nBefore you type anything else, you choose "
        "the class of the document.\n\n2.9. Later versions. The class may change in later versions.\n\n3. Loading "
        "optional packages. The next section tells how.\n\n- 1.2. Loading optional packages 1\n\n## 1.2. Loading "
        "optional packages.\n\nThere are at least three optional packages that are of interest.\n\n1.1. The "
        "documentclass command is read first of all.\n";
    expect_tex_fixtures({
        {"numbered-run-in-heads.pdf", markdown},
        {"unnumbered-run-in-heads.pdf", markdown},
    });
}

// Books and articles in Chinese: their headings under labels their
// entries lack, their paragraphs whole over the lines of their wide
// leading, and none of the running heads. A two-sided book's pages carry
// the page's number set apart from the chapter's label and title on the
// one left-hand page a chapter has, beside them on another, beside the
// section's number and title on right-hand pages, and alone on the page
// left blank before a chapter; an article's start with the section's
// number and end with the page's, on its first page too.
TEST(DedeviPdf, ChapterHeadsOfEveryPageGo)
{
    std::string sentences;
    for (int i = 0; i < 5; ++i)
        sentences += "山上的小屋每天早上生火烧水，打开窗户看看山谷里的情况。";
    auto filler = [&](int times) {
        std::string text;
        for (int i = 0; i < times / 5; ++i)
            text += sentences;
        return text;
    };
    const struct {
        const char* name;
        std::vector<std::string> headings;
        std::string text;  // its lines but the headings, end to end
    } cases[] = {
        {"chapter-heads-zh.pdf",
         {"# 第一章 快速入门：第一步", "## 1.1 安装 Python", "# 第二章 小屋的生活"},
         filler(45) + filler(45) + filler(45)},
        {"section-heads-zh.pdf", {"# 1 简介", "# 2 安装"}, filler(70) + filler(70)},
    };
    for (const auto& c : cases) {
        const std::string markdown = tex_fixture(c.name);
        std::vector<std::string> headings;
        std::string text;
        std::istringstream lines(markdown);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("#"))
                headings.push_back(line);
            else
                text += line;
        EXPECT_EQ(headings, c.headings) << c.name << ":\n" << markdown;
        EXPECT_EQ(text, c.text) << c.name << ":\n" << markdown;
    }
    // A book's paragraphs run on over its pages.
    const std::string paragraph = filler(45);
    EXPECT_EQ(tex_fixture("chapter-heads-zh.pdf"), "# 第一章 快速入门：第一步\n\n" + paragraph +
                                                       "\n\n## 1.1 安装 Python\n\n" + paragraph +
                                                       "\n\n# 第二章 小屋的生活\n\n" + paragraph + "\n");
}

// Headings that stand one under the other as a table's rows do, their
// numbers set far from their titles, are headings, the one set in the
// text's size and weight by its number too; a table after them whose
// first cell says a section's title in the text's size stays a table, as
// does one of bold titles beside their pages' numbers.
TEST(DedeviPdf, HeadingsLinedUpAsRowsHeadNoTable)
{
    const std::string markdown = tex_fixture("tabled-heads.pdf");
    EXPECT_TRUE(markdown.starts_with(
        "# 1 Questions\n\n"
        "## 1.1 What is this list for?\n\n"
        "The list gathers the questions asked most often on the forum, with their answers, so that everyone "
        "finds them quickly.\n\n"
        "# A Special symbols\n\n"
        "## A.1 How to print a caret?\n\n"
        "The caret is a special character of the language; a verbatim environment prints it as it is.\n\n"
        "| Special symbols | printed as they are |\n| --- | --- |\n| Caret | in a verbatim environment |\n"
        "| Tilde | by its command |\n\n"))
        << markdown;
    // The contents lines stay rows of a table.
    EXPECT_NE(markdown.find("| What is this list for? | 1 |\n| Special symbols | 1 |\n"), std::string::npos)
        << markdown;
}

// A part's, a chapter's or an appendix's label on a line of its own
// over its title starts the heading, in English and in Chinese, the
// outline giving the label's number with the title or the title alone; a
// line of the text that says a label only stays text.
TEST(DedeviPdf, ChapterLabelsOverTitlesStartTheirHeadings)
{
    expect_tex_fixtures({
        {"label-heads.pdf", "# Part I Living in the hut\n\n## Chapter 1 Getting started\n\n"
                            "The hut on the hill lights its fire every morning. The story goes on in\n\nChapter 2\n\n"
                            "of the second book.\n\n## Appendix A Tools\n\nThe tools are kept in the shed.\n"},
        {"label-heads-zh.pdf",
         "# 第 I 部 小屋的生活\n\n## 第 1 章 快速入门\n\n山上的小屋每天早上生火烧水，打开窗户看看山谷里的情况。\n"},
        // Entries that hold the parts' Roman numbers ("II Implementation");
        // a line of a part's title under no label, or after a number of its
        // own, stays text.
        {"roman-part-heads.pdf",
         "# Part I Usage\n\n## 1 Loading\n\nThe package is loaded with one command.\n\nImplementation\n\n"
         "# Part II Implementation\n\n## 2 Options\n\nThe options are read first.\n\n54 Index\n\n"
         "# Part III Index\n\nThe index lists every command.\n"},
        // Labels in words ("Deuxième partie"), as French books print them;
        // such a label over a line of the text, and a part's title alone,
        // stay text.
        {"worded-part-heads.pdf",
         "# Premi\u00E8re partie Utilisation\n\n## 1 Chargement\n\nLe paquetage se charge avec une seule commande.\n\n"
         "Deuxi\u00E8me partie\n\ndu manuel, les options.\n\nImplantation\n\n# Deuxi\u00E8me partie Implantation\n\n"
         "## 2 Options\n\nLes options sont lues en premier.\n\n# Troisi\u00E8me partie Compl\u00E9ments\n\n"
         "L\u2019index donne toutes les commandes.\n"},
    });
}

// A heading's label and number that its outline entry lacks ("File 2"
// for "2 lwarp-2up.sty"; fixtures/numbers-apart-heads.tex) start the
// heading: set in the margin apart from the title, whether the page reads
// them on the title's line or, with a note in the margin under them, as a
// line of their own before the note; and at the start of the title's line
// in the text's size and weight; or on a line of their own over the title.
// A number in the margin beside a line of the text that is no title stays
// with that text.
TEST(DedeviPdf, NumbersSetApartFromTheirTitlesStartTheirHeadings)
{
    expect_tex_fixtures({
        {"numbers-apart-heads.pdf",
         "# File 1 lwarp-2in1.sty\n\nfor HTML:\n\nThe package is ignored for the HTML output and loaded as it is for "
         "print, where it sets two pages on one sheet.\n\n## 1.1 Unicode input characters\n\nfor print:\n\nA "
         "minimal set of characters is converted; more may be defined by the user, as needed, with one command "
         "each.\n\n# File 2 lwarp-2up.sty\n\nThe package is ignored as well.\n\n# File 3 lwarp-a4.sty\n\n3 The "
         "package sets the paper\u2019s size.\n"},
        // Lettered headings, their entries "a lwarp-2in1.sty".
        {"letter-apart-heads.pdf",
         "# File a lwarp-2in1.sty\n\nfor HTML:\n\nThe package is ignored for the HTML output and loaded as it is for "
         "print, where it sets two pages on one sheet.\n\n## a.1 Unicode input characters\n\nfor print:\n\nA "
         "minimal set of characters is converted; more may be defined by the user, as needed, with one command "
         "each.\n\n# File b lwarp-2up.sty\n\nThe package is ignored as well.\n\n# File c lwarp-a4.sty\n\n3 The "
         "package sets the paper\u2019s size.\n"},
        // The number, or label and letter, on a line of its own over the
        // title, which may take two lines; a title that starts with what
        // looks like a number ("T1") is whole all the same.
        {"display-number-heads.pdf",
         "# File a ltdirchk.dtx\n\nThe file finds the system\u2019s own settings.\n\n## Section 12 Initializations "
         "of the parts of the system that the format depends on\n\nThe tests are made when the format is "
         "built.\n\n# File b ltplain.dtx\n\nThe file holds the plain macros.\n\n# T1 encoded fonts\n\nThe fonts are "
         "loaded with the encoding.\n"},
        // A running head of the section's number and title beside the
        // page's number is no heading: the title has its own number.
        {"page-number-heads.pdf",
         "1 1 Introduction\n\n# 1 Introduction\n\nThe package provides a set of fonts for the script.\n\n"
         "2 2 The runic package\n\n# 2 The runic package\n\nThere are three major versions of the script, known "
         "after the initial letters of their alphabets.\n"},
    });
}

// A table's caption whose title is an outline entry heads its table at
// the entry's level, its label kept ("Table 1: ..."); a caption the
// outline does not list, and a line of the text that starts as a caption
// does, stay text, as does a caption over a section of its own title,
// the entry's heading.
TEST(DedeviPdf, CaptionsListedInTheOutlineHeadTheirTables)
{
    expect_tex_fixtures({
        {"caption-heads.pdf",
         "# 1 Body-text symbols\n"
         "\n"
         "This section lists symbols meant for running text, such as punctuation marks and accents.\n"
         "\n"
         "## Table 1: Escapable \u201CSpecial\u201D Characters\n"
         "\n"
         "$ dollar\n"
         "\n"
         "% percent\n"
         "\n"
         "## Table 2: Phonetic Symbols\n"
         "\n"
         "a open e close\n"
         "\n"
         "Table 3: Currency Symbols c cent l pound\n"
         "\n"
         "Table 2: Phonetic Symbols lists the vowels the package draws.\n"
         "\n"
         "Table 4: Text-mode Accents A acute\n"
         "\n"
         "G grave\n"
         "\n"
         "# 2 Text-mode Accents\n"
         "\n"
         "The accents above are set over any letter.\n"},
    });
}

// A heading that sets a word of its own between its number and the title
// its entry names ("\u00A7 1 Package 2in1" for "1 2in1") is that entry's,
// its number in the margin joined to it where its title was read; a line
// of the text that starts with the section sign, an entry's number and
// the word stays text.
TEST(DedeviPdf, WordsBetweenNumbersAndTitlesKeepTheirHeadings)
{
    expect_tex_fixtures({
        {"worded-heads.pdf", "# File 1 lwarp-2in1.sty\n"
                             "\n"
                             "## \u00A7 1 Package 2in1\n"
                             "\n"
                             "The package is ignored for the HTML output and loaded as it is for print.\n"
                             "\n"
                             "# File 2 lwarp-copyrightbox.sty\n"
                             "\n"
                             "## \u00A7 2 Package copyrightbox\n"
                             "\n"
                             "The package is emulated.\n"
                             "\n"
                             "\u00A7 3 Package a4 sets the paper\u2019s size and is loaded as it is.\n"
                             "\n"
                             "## \u00A7 3 Package a4wide\n"
                             "\n"
                             "The package widens the text.\n"},
    });
}

// An outline entry that leads to the foot of the page before its
// heading's (the anchor set before a new page) finds its heading at the
// top of the next page; a line there that says the title of a section
// found before stays text.
TEST(DedeviPdf, EntryLeadingToThePageBeforeFindsItsHeading)
{
    EXPECT_EQ(tex_fixture("carried-heads.pdf"),
              "# 1 Weather\n\nThe station reads its instruments every hour.\n\n# Installation procedures\n\n"
              "The instruments stand on the roof, facing north. Weather\n\nis what the station reports.\n");
}

// Titles that hold TeX's logos, their "e" set as an epsilon or a reversed
// E, find their outline entries that spell the letter ("LaTeX2e", "e-TeX",
// "XeTeX").
TEST(DedeviPdf, TitlesWithTeXLogosFindTheirEntries)
{
    EXPECT_EQ(tex_fixture("logo-heads.pdf"), "# 1 What LATEX 2\u03B5 brings\n\nPackages load with one command.\n\n"
                                             "# 2 \u03B5-TEX features\n\nThe engine counts more registers.\n");
    EXPECT_EQ(tex_fixture("reversed-e-heads.pdf"), "# 1 X\u018ETEX features\n\nThe engine reads Unicode.\n\n"
                                                   "# 2 Loading X\u018ELATEX\n\nThe format is built once.\n");
}

// Titles whose accents the page sets apart from their letters (a letter
// and the combining mark after it) find their outline entries that write
// the accented letters whole.
TEST(DedeviPdf, TitlesWithAccentsSetApartFindTheirEntries)
{
    EXPECT_EQ(tex_fixture("accent-heads.pdf"),
              "# 1 Abku\u0308rzungsverzeichnis\n\nDie Abku\u0308rzungen stehen in einer Liste.\n\n"
              "# 2 Erga\u0308nzungen fu\u0308r Lehrpersonen\n\nDie Lehrpersonen finden hier ihre Hinweise. "
              "Erganzungen fur Lehrpersonen stehen auch im Anhang.\n");
}

// Titles whose outline entries lost their letters' diacritics and strokes
// (fixtures/stripped-heads.tex: Vietnamese, Turkish's dotless i, Polish's
// "ł") find those entries; a line of the text that says the entry's
// spelling stays text.
TEST(DedeviPdf, TitlesFindEntriesWrittenWithoutTheirDiacritics)
{
    EXPECT_EQ(
        tex_fixture("stripped-heads.pdf"),
        "# 1 T\u1EF1a \u0111\u1EC1 c\u1EE7a ch\u01B0\u01A1ng\n\nL\u1EDDi m\u1EDF \u0111\u1EA7u c\u1EE7a s\u00E1ch.\n\n"
        "# 2 Girdi Dosyalar\u0131\n\nGirdi dosyas\u0131 bir metindir. Girdi Dosyalari yine metindir.\n\n"
        "# 3 \u0141\u00F3d\u017A i okolice\n\nMiasto le\u017Cy w centrum kraju.\n");
}

// Persian set in fonts that name no character for any form of keheh
// (fixtures/lost-glyphs-fa.tex, those entries taken out of its ToUnicode
// maps): a heading that lost glyphs reads as its outline entry, under its
// printed number; a heading read whole keeps its printed text though its
// entry spells it otherwise (Arabic yeh for Persian) or gives it short,
// and so does one that lost glyphs of words its short entry lacks; the
// text's lines stay as the page's text gives them, glyphs lost.
TEST(DedeviPdf, HeadingsThatLostGlyphsReadAsTheirEntries)
{
    const struct {
        std::string_view block;
        const char* what;
    } rows[] = {
        {"# \u06F1 \u0633\u0628\u06A9\u200C\u0647\u0627\u06CC \u0641\u0627\u0631\u0633\u06CC",
         "lost glyphs: the entry's title"},
        {"\u0627\u06CC\u0646 \u06CC \u0645\u062A\u0646 \u0648\u062A\u0627\u0647 \u0627\u0633\u062A "
         "\u0647 \u0633\u0628\u0647\u0627 \u0631\u0627 \u0646\u0634\u0627\u0646 "
         "\u0645\u06CC\u062F\u0647\u062F.",
         "a text line that lost glyphs: as the page's text gives it"},
        {"# \u06F2 \u0641\u0627\u06CC\u0644\u0647\u0627\u06CC \u0645\u062A\u0646",
         "whole, its entry in Arabic letters: as printed"},
        {"# \u06F3 \u0641\u0627\u06CC\u0644\u0647\u0627\u06CC \u062A\u0627\u0632\u0647 \u062F\u0631 "
         "\u067E\u0648\u0634\u0647",
         "whole, its entry a short title: as printed"},
        {"# \u06F4 \u0641\u0627\u06CC\u0644\u0647\u0627\u06CC \u0646\u0648 \u062F\u0631 \u062A\u0627\u0628",
         "lost glyphs past its entry's short title: as printed"},
    };
    const std::string markdown = tex_fixture("lost-glyphs-fa.pdf");
    std::vector<std::string> blocks;
    for (size_t at = 0; at < markdown.size();) {
        const size_t end = std::min(markdown.find("\n\n", at), markdown.size());
        blocks.emplace_back(markdown.substr(at, end - at));
        at = end + 2;
    }
    for (const auto& row : rows)
        EXPECT_NE(std::find(blocks.begin(), blocks.end(), row.block), blocks.end()) << row.what << ":\n" << markdown;
    EXPECT_EQ(blocks.size(), 8u) << markdown;
}

// German set in a font whose hyphen is U+2010: compounds broken at their
// own hyphen keep it without a space, words TeX broke are whole again, in
// running text and in a table's cells alike.
TEST(DedeviPdf, HyphensOfTheFontJoinAsAsciiOnes)
{
    EXPECT_EQ(tex_fixture("hyphens-de.pdf"),
              "Wer Dokumente im PDF\u2010Format verschickt, bettet die Layout\u2010Elemente ein. Das Buch von "
              "Addison\u2010Wesley beschreibt, wie die Layout\u2010Elemente im PDF\u2010Format stehen und die "
              "Berichte der Redaktion zeigen.\n\n"
              "| Eins | Berichte |\n| --- | --- |\n| Zwei | die umfangreichen Beilagen |\n");
}

// A paragraph flowing around a picture set inside it, at its right or
// its left, reads in its own order; the caption beside its lines follows
// it.
TEST(DedeviPdf, AParagraphAroundAPictureKeepsItsOrder)
{
    EXPECT_EQ(tex_fixture("wrapped-figure.pdf"),
              "The harbour office opens at six. Before the first ferry leaves, the keeper walks the pier and writes "
              "the height of the water on the board. Boats that arrive at night tie up at the east steps and wait "
              "there until the office opens. Their skippers sign the book at the window, give the name of the boat "
              "and its length, and pay the fee for the night. The fee is higher in summer, when the pier is full, "
              "and lower in the winter months when only the fishing boats come in. Every evening the keeper counts "
              "the money, locks the book away and puts the lamp in the window so that late boats can find the steps "
              "in the dark.\n\nFigure 1: The pier.\n\nThe pier was rebuilt after the storm.\n\n"
              "The ferry leaves the harbour at seven. Before it casts off, the mate counts the passengers and writes "
              "their number in the log. Cars drive on over the ramp at the stern and park in two rows on the lower "
              "deck. Their drivers leave the keys in the cars, climb the stairs to the saloon and buy a ticket at the "
              "counter. The crossing takes an hour in calm weather and longer when the wind comes from the west, as "
              "it does in most of the autumn. On the far side the mate lowers the ramp again, the cars drive off one "
              "row at a time, and the passengers walk down the stairs to the quay where the bus waits.\n\n"
              "Figure 2: The steps.\n\nThe ferry was built in the south.\n");
}

// A table of seven columns set close together, as a manual fits a wide
// table to its page, keeps its seven columns and its header as its first
// row; so does the same table ruled (fixtures/seven-columns.tex). Its
// columns part by less than a column's gap, and its rows read as one piece
// or as pieces of several cells each; a row may part differently from the
// next, but a column is a column across them all.
TEST(DedeviPdf, TableOfSevenCloseSetColumnsKeepsThemAll)
{
    const std::string header =
        "| Station | Mon | Tue | Wed | Thu | Fri | Sat |\n| --- | --- | --- | --- | --- | --- | --- |\n";
    const std::string rows[] = {
        "| Aberdeen | 12.1 | 11.4 | 10.9 | 13.0 | 12.7 | 11.8 |\n",
        "| Bergen | 9.3 | 8.8 | 9.9 | 10.2 | 9.7 | 8.1 |\n",
        "| Cork | 14.0 | 13.6 | 14.4 | 15.1 | 14.9 | 13.3 |\n",
        "| Dundee | 11.7 | 11.2 | 10.8 | 12.3 | 12.0 | 11.5 |\n",
        "| Esbjerg | 10.5 | 10.1 | 9.6 | 11.0 | 10.8 | 10.2 |\n",
        "| Faro | 19.2 | 18.7 | 19.9 | 20.4 | 20.1 | 19.0 |\n",
    };
    const std::string expected =
        "# 1 Stations\n\nEach station reports its readings every hour; the table lists the last "
        "readings of the week.\n\n" +
        header + rows[0] + rows[1] + rows[2] + rows[3] + rows[4] + rows[5] + "\nThe same readings, ruled:\n\n" +
        header + rows[0] + rows[1] + rows[2] + "\nThe readings are in degrees Celsius.\n";
    auto markdown = pdf::to_markdown(test::read_text(kPdfFixtures / "seven-columns.pdf"));
    ASSERT_TRUE(markdown) << markdown.error().display();
    EXPECT_EQ(*markdown, expected);
}

// A reference card in three columns (fixtures/reference-card.tex) is read
// a column at a time: each heading a line of its own, followed by its own
// entries, not by those beside it in the next column.
TEST(DedeviPdf, ReferenceCardInThreeColumnsReadsColumnByColumn)
{
    auto markdown = pdf::to_markdown(test::read_text(kPdfFixtures / "reference-card.pdf"));
    ASSERT_TRUE(markdown) << markdown.error().display();
    const std::string text = "\n" + *markdown;
    size_t at = 0;
    for (const char* part : {"\n# Moving\n",
                             "| w | next word |",
                             "bottom of the screen",
                             "\n# Editing\n",
                             "insert before the cursor",
                             "repeat the last change",
                             "\n# Searching\n",
                             "search forward",
                             "matching bracket",
                             "\n# Files\n",
                             "write the file",
                             "read a file in",
                             "\n# Windows\n",
                             "keep this window alone",
                             "\n# Marks\n",
                             "place of mark a",
                             "\n# Registers\n",
                             "list the registers",
                             "\n# Counts\n",
                             "Most commands take a count before them"}) {
        const size_t found = text.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << " in order in\n" << *markdown;
        at = found + std::string_view(part).size();
    }
}

// A figure's labels are its text, also where two pages draw the figure
// alike: lines repeated at the edges of every page are no running heads
// when nothing else stands on the page. Only a PDF without text needs OCR.
TEST(DedeviPdf, AFigureWhoseOnlyTextIsItsLabelsIsRead)
{
    const std::string figure = "0 0 1 RG 60 100 m 60 400 l 500 100 m S\n" + text_at(40, 395, 10, "10") +
                               text_at(45, 250, 10, "5") + text_at(45, 100, 10, "0") + text_at(60, 80, 10, "0") +
                               text_at(170, 80, 10, "5") + text_at(280, 80, 10, "10") + text_at(390, 80, 10, "15");
    auto markdown = pdf::to_markdown(make_pdf({figure, figure}));
    ASSERT_TRUE(markdown) << markdown.error().display();
    EXPECT_EQ(*markdown, "10\n\n5\n\n0\n\n0 5 10 15\n\n10\n\n5\n\n0\n\n0 5 10 15\n");
    auto blank = pdf::to_markdown(make_pdf({"0 0 1 RG 60 100 m 60 400 l S\n", "0 0 1 RG 60 100 m 500 100 l S\n"}));
    ASSERT_FALSE(blank);
    EXPECT_NE(blank.error().display().find("OCR is required"), std::string::npos) << blank.error().display();
}

// A composite font that maps a glyph to no character (the final kaf of
// some Persian fonts): the word the glyph stands in keeps together, the
// glyph dropped beside a letter of an Arabic script, where poppler alone
// parts the word at the glyph's width ("\u0633\u0628 \u0647\u0627\u06CC" for
// "\u0633\u0628\u06A9\u0647\u0627\u06CC"); elsewhere it reads as the space its
// gap leaves.
TEST(DedeviPdf, GlyphsWithoutACharacterKeepTheirWordWhole)
{
    std::string bfchars;
    const std::pair<int, int> mapped[] = {{1, 0x0633}, {2, 0x0628}, {3, 0x0647}, {4, 0x0627}, {5, 0x06CC},
                                          {7, 'f'},    {8, 'i'},    {9, 'n'},    {10, 'e'}};
    for (const auto& [code, character] : mapped)
        bfchars += fmt::format("<{:04X}> <{:04X}>\n", code, character);
    const std::string to_unicode =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Test def 1 begincodespacerange "
        "<0000> <FFFF> endcodespacerange 9 beginbfchar\n" +
        bfchars + "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
    // Code 6 has no character. Right to left as drawn: yeh, alef, heh,
    // the glyph, beh, seen.
    const std::string content = "BT /F1 12 Tf 72 700 Td <000500040003000600020001> Tj ET\n"
                                "BT /F1 12 Tf 72 680 Td <0007000800060009000A> Tj ET\n";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        "<< /Type /Font /Subtype /Type0 /BaseFont /Stand /Encoding /Identity-H /DescendantFonts [6 0 R] "
        "/ToUnicode 7 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents 5 0 R >>",
        stream_object("", content),
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Stand /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> /DW 600 /CIDToGIDMap /Identity >>",
        stream_object("", to_unicode)};
    auto markdown = pdf::to_markdown(test::pdf_from_objects(objects));
    ASSERT_TRUE(markdown) << markdown.error().display();
    EXPECT_EQ(*markdown, "\u0633\u0628\u0647\u0627\u06CC\n\nfi ne\n");
}

// Pages drawn one after another with one drawing state, which takes on
// the fonts each page names beside those of the pages before: a name that
// stands for another font than it did on a page before (object 3 reads
// "A" as A, object 4 as Z) is read with the font its own page names, on
// the page where it changes and on those after it, whether the page adds
// names or drops some.
TEST(DedeviPdf, FontNamesReadAsEachPageNamesThem)
{
    struct Line {
        const char* font;
        const char* text;
    };
    struct Page {
        const char* fonts;
        std::vector<Line> lines;
    };
    const std::vector<Page> pages = {
        {"/F1 3 0 R", {{"F1", "Apple one"}}},
        {"/F1 4 0 R", {{"F1", "Apple two"}}},                                    // F1 another font
        {"/F1 4 0 R /F2 3 0 R", {{"F1", "Apple three"}, {"F2", "Apple four"}}},  // F2 added
        {"/F2 4 0 R", {{"F2", "Apple five"}}},                                   // F2 another font, F1 gone
        {"/F1 3 0 R /F2 4 0 R", {{"F2", "Apple six"}, {"F1", "Apple seven"}}},   // F1 back as it was
    };
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding /BaseEncoding "
        "/WinAnsiEncoding /Differences [65 /Z] >> >>"};
    std::string kids;
    double y = 700;
    for (const Page& page : pages) {
        kids += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << " +
                          std::string(page.fonts) + " >> >> /Contents " + std::to_string(objects.size() + 2) +
                          " 0 R >>");
        std::string content;
        for (const Line& line : page.lines) {
            content += fmt::format("BT /{} 12 Tf 72 {} Td ({}) Tj ET\n", line.font, y, line.text);
            y -= 40;
        }
        objects.push_back(stream_object("", content));
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    auto markdown = pdf::to_markdown(test::pdf_from_objects(objects));
    ASSERT_TRUE(markdown) << markdown.error().display();
    EXPECT_EQ(*markdown, "Apple one Zpple two Zpple three\n\nApple four Zpple five Zpple six\n\nApple seven\n");
}

// Pages that each name many fonts of their own, more together than one
// drawing state holds: each page's text is read with the fonts it names.
TEST(DedeviPdf, PagesNamingManyFontsKeepTheirText)
{
    const char* words[] = {"First", "Second", "Third", "Fourth"};
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (size_t page = 0; page < std::size(words); ++page) {
        std::string fonts;
        for (int k = 0; k < 50; ++k)
            fonts += fmt::format("/P{}F{} 3 0 R ", page, k);
        kids += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << " + fonts +
                          ">> >> /Contents " + std::to_string(objects.size() + 2) + " 0 R >>");
        objects.push_back(stream_object("", fmt::format("BT /P{}F49 12 Tf 72 {} Td ({} page in its own fonts.) Tj ET",
                                                        page, 700 - 40 * page, words[page])));
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 4 >>";
    auto markdown = pdf::to_markdown(test::pdf_from_objects(objects));
    ASSERT_TRUE(markdown) << markdown.error().display();
    for (const char* word : words)
        EXPECT_NE(markdown->find(std::string(word) + " page in its own fonts."), std::string::npos) << *markdown;
}

// Pages that each add a font to those of the pages before, read with one
// drawing state made for them all, turned and cut to their crop boxes as
// each alone would be: the text outside a page's crop box stays out, and a
// turned page's lines keep their order (a state made upright read the
// second column of a page turned a quarter before its first).
TEST(DedeviPdf, PagesSharingAStateAreTurnedAndCroppedAsTheirOwn)
{
    struct Case {
        const char* boxes;
        const char* lines;  // where the text stands and how it is turned
        const char* markdown;
    };
    const Case cases[] = {
        {"", "1 0 0 1 72 700 Tm (Left {0}.) Tj 1 0 0 1 380 700 Tm (Right {0}.) Tj",
         "Left one. Right one.\n\nLeft two. Right two.\n\nLeft three. Right three.\n"},
        {"/CropBox [0 0 306 792]", "1 0 0 1 72 700 Tm (Left {0}.) Tj 1 0 0 1 380 700 Tm (Right {0}.) Tj",
         "Left one.\n\nLeft two.\n\nLeft three.\n"},
        // Turned a quarter clockwise: drawn upwards, read from left to right.
        {"/Rotate 90", "0 1 -1 0 100 72 Tm (Left {0}.) Tj 0 1 -1 0 100 420 Tm (Right {0}.) Tj",
         "Left one. Right one.\n\nLeft two. Right two.\n\nLeft three. Right three.\n"},
        {"/Rotate 90 /CropBox [0 0 612 396]", "0 1 -1 0 100 72 Tm (Left {0}.) Tj 0 1 -1 0 100 420 Tm (Right {0}.) Tj",
         "Left one.\n\nLeft two.\n\nLeft three.\n"},
    };
    const char* numbers[] = {"one", "two", "three"};
    for (const Case& c : cases) {
        std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
        for (size_t k = 0; k < std::size(numbers); ++k)
            objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        std::string kids;
        std::string fonts;
        for (size_t page = 0; page < std::size(numbers); ++page) {
            fonts += fmt::format("/F{} {} 0 R ", page + 1, page + 3);  // each page one font more
            kids += std::to_string(objects.size() + 1) + " 0 R ";
            objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] {} /Resources << "
                                          "/Font << {}>> >> /Contents {} 0 R >>",
                                          c.boxes, fonts, objects.size() + 2));
            objects.push_back(stream_object("", fmt::format("BT /F{} 11 Tf ", page + 1) +
                                                    fmt::format(fmt::runtime(c.lines), numbers[page]) + " ET\n"));
        }
        objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 3 >>";
        auto markdown = pdf::to_markdown(test::pdf_from_objects(objects));
        ASSERT_TRUE(markdown) << c.boxes << ": " << markdown.error().display();
        EXPECT_EQ(*markdown, c.markdown) << c.boxes;
    }
}

// A page whose crop box holds no text (a word processor's page cut down to
// its figure) is read over its media box, as other readers read it; one
// whose crop box holds text is read within it as before, turned or not. A
// line standing just under the crop box, whose letters reach into it but
// none starts within it, leaves the crop box without text too.
TEST(DedeviPdf, APageCroppedToItsFigureKeepsTheTextAroundIt)
{
    const std::string picture = "0.2 0.4 0.6 rg 20 620 260 160 re f\n";
    struct Page {
        const char* turned;
        std::string text;
    };
    const Page pages[] = {
        {"", picture + text_at(72, 400, 11, "Figures are numbered in the order they are named.") +
                 text_at(72, 386, 11, "Each caption stands under its figure.")},
        {"", text_at(72, 700, 11, "Inside the crop box.") + text_at(72, 400, 11, "Outside the crop box.")},
        {"", picture + text_at(72, 596, 11, "Just under the figure.") + text_at(72, 300, 11, "Far under it.")},
        {"/Rotate 90", text_at(72, 700, 11, "Turned, inside.") + text_at(72, 400, 11, "Turned, outside.")},
    };
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [4 0 R 6 0 R 8 0 R 10 0 R] /Count 4 >>",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    for (size_t k = 0; k < std::size(pages); ++k) {
        objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [0 600 300 792] "
                                      "{} /Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
                                      pages[k].turned, 5 + 2 * k));
        objects.push_back(stream_object("", pages[k].text));
    }
    logging::LogCapture logs;
    auto markdown = pdf::to_markdown(test::pdf_from_objects(objects));
    ASSERT_TRUE(markdown) << markdown.error().display();
    EXPECT_EQ(*markdown, "Figures are numbered in the order they are named. Each caption stands under its figure.\n\n"
                         "Inside the crop box.\n\nJust under the figure.\n\nFar under it.\n\nTurned,\n\ninside.\n");
    EXPECT_EQ(logs.count(logging::Level::Warn, "1 of 4 pages need OCR and were not extracted"), 0u);
}

// Long documents are read by two threads, the second one for the first
// pages only, each opening its document again every few dozen pages:
// pages still come out in order, none lost or twice where the second
// reader stops or a document is opened again, empty ones are still
// listed, and a stop releases every reader.
TEST(DedeviPdf, LongDocumentsKeepPageOrder)
{
    for (const int count : {150, 400}) {
        std::vector<std::string> pages;
        std::string expected;
        for (int i = 1; i <= count; ++i) {
            if (i % 10 == 0) {
                pages.push_back("");
                continue;
            }
            const std::string text = "Page " + std::to_string(i) + " says hello.";
            pages.push_back(text_at(72, 700, 11, text));
            expected += (expected.empty() ? "" : "\n") + text + "\n";
        }
        const std::string pdf = make_pdf(pages);
        {
            logging::LogCapture logs;
            auto markdown = pdf::to_markdown(pdf);
            ASSERT_TRUE(markdown) << count << ": " << markdown.error().display();
            EXPECT_EQ(*markdown, expected) << count;
            const std::string note =
                std::to_string(count / 10) + " of " + std::to_string(count) + " pages need OCR and were not extracted";
            EXPECT_EQ(logs.count(logging::Level::Warn, note), 1u) << count;
        }
        std::atomic<bool> cancel{true};
        conversion::Budget budget(&cancel);
        auto cancelled = pdf::to_markdown(pdf);
        ASSERT_FALSE(cancelled) << count;
        EXPECT_EQ(cancelled.error().detail(), "conversion cancelled") << count;
    }
}

// A document of `count` pages, each with a line of text, a link and a
// stamp whose appearance draws "Stamp <page>."; every fourth page also
// has a text field, listed in the document's form, whose appearance draws
// "Field <page>.". With `unlisted`, every other field's widget is on its
// page but missing from the form's fields.
std::string make_annotated_pdf(int count, bool unlisted = false)
{
    constexpr int kPerPage = 7;  // page, contents, link, stamp, its look, field, its look
    std::vector<std::string> objects(3 + size_t(kPerPage) * count);
    auto ref = [](int number) { return std::to_string(number) + " 0 R"; };
    std::string kids, fields;
    for (int i = 0; i < count; ++i) {
        const int base = 4 + kPerPage * i;
        const std::string n = std::to_string(i + 1);
        const bool field = i % 4 == 3;
        kids += ref(base) + " ";
        std::string annots = ref(base + 2) + " " + ref(base + 3);
        if (field) {
            annots += " " + ref(base + 5);
            if (!unlisted || i % 8 == 3)
                fields += ref(base + 5) + " ";
        }
        objects[size_t(base - 1)] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 "
                                    "3 0 R >> >> /Contents " +
                                    ref(base + 1) + " /Annots [" + annots + "] >>";
        objects[size_t(base)] = stream_object("", text_at(72, 700, 11, "Page " + n + " says hello."));
        objects[size_t(base + 1)] = "<< /Type /Annot /Subtype /Link /Rect [72 695 200 712] /Border [0 0 0] /A << /S "
                                    "/URI /URI (https://example.com/" +
                                    n + ") >> >>";
        objects[size_t(base + 2)] =
            "<< /Type /Annot /Subtype /Stamp /F 4 /Rect [72 590 300 610] /AP << /N " + ref(base + 4) + " >> >>";
        objects[size_t(base + 3)] = appearance_object("Stamp " + n + ".");
        objects[size_t(base + 4)] = field ? "<< /Type /Annot /Subtype /Widget /FT /Tx /F 4 /T (f" + n + ") /V (Field " +
                                                n + ") /Rect [72 490 300 510] /AP << /N " + ref(base + 6) + " >> >>"
                                          : "null";
        objects[size_t(base + 5)] = field ? appearance_object("Field " + n + ".") : "null";
    }
    objects[0] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + fields + "] >> >>";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    return test::pdf_from_objects(objects);
}

// What the annotations of a page draw is read with its text, on every
// page of a document short enough for one reader and of one long enough
// for two: the annotations of a page are let go once it is shown (a
// stamp's look still shows on the pages after), a form field's widget
// staying with the form; a widget the form does not list stays with its
// page until the document is opened again, which happens after a few
// dozen such pages.
TEST(DedeviPdf, AnnotationsAreReadOnEveryPage)
{
    for (const auto& [count, unlisted] : {std::pair{12, false}, {300, false}, {12, true}, {300, true}, {600, true}}) {
        std::string expected;
        for (int i = 1; i <= count; ++i) {
            const std::string n = std::to_string(i);
            expected += (i > 1 ? "\n" : "") + ("Page " + n + " says hello.\n\nStamp " + n + ".\n");
            if (i % 4 == 0)
                expected += "\nField " + n + ".\n";
        }
        auto markdown = pdf::to_markdown(make_annotated_pdf(count, unlisted));
        ASSERT_TRUE(markdown) << count << ' ' << unlisted << ": " << markdown.error().display();
        EXPECT_EQ(*markdown, expected) << count << ' ' << unlisted;
    }
}

// Pages whose resources are written alike (the same object, or the same
// entries naming the same objects) are drawn with one drawing state while
// their boxes and rotation agree as well. Pages with other resources (the
// font under another name, or a name for another font), one with another
// media box (its text where the page before has none) and the page after
// one that leaves a shifted graphics state saved each read their own
// text, with one reader and with two.
// The borders a page draws around a table's cells, whichever way they
// are drawn, make the table, whatever its text's columns: a cell that
// wraps under a one-line row and a header merged over two columns. A
// frame of one column, and rules that enclose a single row, make none;
// nor do the same cells without their rules.
TEST(DedeviPdf, TablesReadFromTheirRules)
{
    // Columns at x 72, 150, 350, 450; rows (from the page's top, y up)
    // 700, 680, 640, 620. The middle cell of the second row wraps; the
    // first row's "Readings" spans the last two columns.
    const double xs[] = {72, 150, 350, 450};
    const double ys[] = {700, 680, 640, 620};
    auto cells = [] {
        return text_at(76, 686, 10, "Pump") + text_at(154, 686, 10, "Readings") + text_at(76, 666, 10, "North") +
               text_at(154, 666, 10, "Replaced the seal ring") + text_at(154, 654, 10, "after the flood") +
               text_at(354, 666, 10, "120") + text_at(76, 626, 10, "South") + text_at(154, 626, 10, "Ran dry") +
               text_at(354, 626, 10, "85");
    };
    // Every horizontal rule whole; the vertical ones whole but the one
    // between the last two columns, which leaves the first row out.
    auto lines = [&](auto draw) {
        std::string out;
        for (double y : ys)
            out += draw(xs[0], y, xs[3], y);
        for (double x : {xs[0], xs[1], xs[3]})
            out += draw(x, ys[0], x, ys[3]);
        out += draw(xs[2], ys[1], xs[2], ys[3]);
        return out;
    };
    auto stroked = [](double x0, double y0, double x1, double y1) {
        std::ostringstream s;
        s << "0.5 w " << x0 << ' ' << y0 << " m " << x1 << ' ' << y1 << " l S\n";
        return s.str();
    };
    auto filled = [](double x0, double y0, double x1, double y1) {
        std::ostringstream s;  // half a point thick, centred on the line
        s << std::min(x0, x1) - 0.25 << ' ' << std::min(y0, y1) - 0.25 << ' ' << std::abs(x1 - x0) + 0.5 << ' '
          << std::abs(y1 - y0) + 0.5 << " re f\n";
        return s.str();
    };
    // Each cell a stroked rectangle of its own, the merged one wider.
    auto boxes = [&] {
        std::ostringstream s;
        s << "0.5 w ";
        for (size_t r = 0; r < 3; ++r)
            for (size_t c = 0; c < 3; ++c) {
                if (r == 0 && c == 2)
                    continue;
                const double right = r == 0 && c == 1 ? xs[3] : xs[c + 1];
                s << xs[c] << ' ' << ys[r + 1] << ' ' << right - xs[c] << ' ' << ys[r] - ys[r + 1] << " re S\n";
            }
        return s.str();
    };
    // The first row leaves a cell empty: by the converter's rules for
    // every format it is no header row.
    const std::string table = "|  |  |  |\n| --- | --- | --- |\n| Pump | Readings |  |\n"
                              "| North | Replaced the seal ring after the flood | 120 |\n| South | Ran dry | 85 |\n";
    const std::string before = text_at(72, 740, 10, "Before the table.");
    const std::string after = text_at(72, 580, 10, "After the table.");
    // An axial shading, grey from the bottom of the page to its top (/Sh0)
    // or from black to white (/Sh1), painted in the region clipped to.
    const std::string shadings =
        "/Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 0 792] /Extend [true true] "
        "/Function << /FunctionType 2 /Domain [0 1] /C0 [0.5] /C1 [0.5] /N 1 >> >> "
        "/Sh1 << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 600 0 720] /Extend [true true] "
        "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> >>";
    auto shaded = [](double x0, double y0, double x1, double y1) {
        std::ostringstream s;  // half a point thick, centred on the line
        s << "q " << std::min(x0, x1) - 0.25 << ' ' << std::min(y0, y1) - 0.25 << ' ' << std::abs(x1 - x0) + 0.5 << ' '
          << std::abs(y1 - y0) + 0.5 << " re W n /Sh0 sh Q\n";
        return s.str();
    };
    auto converted = [&](const std::string& rules) {
        auto markdown = pdf::to_markdown(make_pdf({before + cells() + after + rules}, "", shadings));
        return markdown ? *markdown : "error: " + markdown.error().display();
    };
    const std::string ruled = "Before the table.\n\n" + table + "\nAfter the table.\n";
    const std::string unruled = converted("");
    ASSERT_NE(unruled, ruled);
    struct Case {
        const char* name;
        std::string rules;
        const std::string& markdown;
    } cases[] = {
        {"stroked lines", lines(stroked), ruled},
        {"thin filled rectangles", lines(filled), ruled},
        {"a stroked rectangle a cell", boxes(), ruled},
        {"thin shaded bars", lines(shaded), ruled},
        // A shaded box behind the table, its strips no rules of it.
        {"a shaded box behind the text", "q 60 610 400 100 re W n /Sh1 sh Q\n", unruled},
        {"a shaded box behind the ruled table", "q 60 610 400 100 re W n /Sh1 sh Q\n" + lines(stroked), ruled},
        // Rules that make no grid of two rows and two columns change nothing.
        {"a frame of one column",
         stroked(xs[0], ys[0], xs[3], ys[0]) + stroked(xs[0], ys[1], xs[3], ys[1]) +
             stroked(xs[0], ys[3], xs[3], ys[3]) + stroked(xs[0], ys[0], xs[0], ys[3]) +
             stroked(xs[3], ys[0], xs[3], ys[3]),
         unruled},
        {"rules around a single row",
         stroked(xs[0], ys[0], xs[3], ys[0]) + stroked(xs[0], ys[3], xs[3], ys[3]) +
             stroked(xs[0], ys[0], xs[0], ys[3]) + stroked(xs[1], ys[0], xs[1], ys[3]) +
             stroked(xs[3], ys[0], xs[3], ys[3]),
         unruled},
        {"rules that do not meet",
         stroked(xs[0], ys[0], xs[3], ys[0]) + stroked(xs[0], ys[1], xs[3], ys[1]) +
             stroked(xs[0], ys[3], xs[3], ys[3]) + stroked(xs[0] - 30, ys[0], xs[0] - 30, ys[3]) +
             stroked(xs[3] + 30, ys[0], xs[3] + 30, ys[3]) + stroked(xs[3] + 60, ys[0], xs[3] + 60, ys[3]),
         unruled},
        // Graph paper under the text, squares of 5 points: most of its
        // cells are empty, and its words would each fall into cells of
        // their own.
        {"graph paper",
         [&] {
             std::string out;
             for (int k = 0; k <= 16; ++k)
                 out += stroked(xs[0], ys[0] - 5 * k, xs[0] + 5 * 76, ys[0] - 5 * k);
             for (int k = 0; k <= 76; ++k)
                 out += stroked(xs[0] + 5 * k, ys[0], xs[0] + 5 * k, ys[3]);
             return out;
         }(),
         unruled},
    };
    for (const auto& c : cases)
        EXPECT_EQ(converted(c.rules), c.markdown) << c.name;

    // A word a ruled cell breaks over its lines is joined as running text
    // joins it: whole again, or a compound's part before a capital.
    const std::string broken =
        text_at(76, 686, 10, "Pump") + text_at(154, 686, 10, "Readings") + text_at(76, 666, 10, "North") +
        text_at(154, 666, 10, "Die umfang-") + text_at(154, 654, 10, "reichen Be-") + text_at(154, 642, 10, "richte") +
        text_at(354, 666, 10, "PDF-") + text_at(354, 654, 10, "Format") + text_at(76, 626, 10, "South") +
        text_at(154, 626, 10, "Ran dry") + text_at(354, 626, 10, "85");
    auto joined = pdf::to_markdown(make_pdf({before + broken + after + lines(stroked)}, "", shadings));
    ASSERT_TRUE(joined) << joined.error().display();
    EXPECT_NE(joined->find("| North | Die umfangreichen Berichte | PDF-Format |"), std::string::npos) << *joined;

    // A ruled table that runs over a page break is one table, its header
    // row, repeated at the top of the second page, read once; a ruled
    // table of other columns there is a table of its own.
    auto grid = [&](double top, int columns) {
        std::string out;
        for (int r = 0; r <= 2; ++r)
            out += stroked(72, top - 20 * r, 72 + 150 * columns, top - 20 * r);
        for (int c = 0; c <= columns; ++c)
            out += stroked(72 + 150 * c, top, 72 + 150 * c, top - 40);
        return out;
    };
    auto row = [](double top, const std::vector<std::string>& cells) {
        std::string out;
        for (size_t c = 0; c < cells.size(); ++c)
            out += text_at(76 + 150 * double(c), top - 14, 10, cells[c]);
        return out;
    };
    const std::string first = before + grid(120, 2) + row(120, {"Pump", "Hours"}) + row(100, {"North", "120"});
    for (const int columns : {2, 3}) {
        std::vector<std::string> header = {"Pump", "Hours"}, cells = {"South", "85"};
        if (columns == 3) {
            header.push_back("Note");
            cells.push_back("dry");
        }
        const std::string second = grid(740, columns) + row(740, header) + row(720, cells) + after;
        auto markdown = pdf::to_markdown(make_pdf({first, second}));
        ASSERT_TRUE(markdown) << markdown.error().display();
        EXPECT_EQ(*markdown, columns == 2 ? "Before the table.\n\n| Pump | Hours |\n| --- | --- |\n| North | 120 |\n"
                                            "| South | 85 |\n\nAfter the table.\n"
                                          : "Before the table.\n\n| Pump | Hours |\n| --- | --- |\n| North | 120 |\n"
                                            "\n| Pump | Hours | Note |\n| --- | --- | --- |\n| South | 85 | dry |\n"
                                            "\nAfter the table.\n")
            << columns << " columns";
    }
}

TEST(DedeviPdf, PagesDrawnWithOneStateReadTheirOwnText)
{
    for (const int count : {6, 60}) {
        std::vector<std::string> objects = {
            "",
            "",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            "<< /Font << /F1 3 0 R >> >>",
            "<< /Font << /F2 3 0 R >> >>",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [80 /Q] >> >>"};
        std::string kids, expected;
        for (int i = 1; i <= count; ++i) {
            std::string text = "Page " + std::to_string(i) + " says hello.";
            std::string resources = "4 0 R", box = "0 0 612 792", content = text_at(72, 700, 11, text);
            switch (i % 6) {
            case 2:
                resources = "<< /Font << /F1 3 0 R >> >>";
                content += "q 1 0 0 1 0 -5000 cm\n";  // never restored
                break;
            case 3:
                resources = "<< /Font << /F1 6 0 R >> >>";
                text[0] = 'Q';
                break;
            case 4:
                resources = "5 0 R";
                content = "BT /F2 11 Tf 72 700 Td (" + text + ") Tj ET";
                break;
            case 0:
                box = "0 1000 612 1792";
                content = text_at(72, 1700, 11, text);
                break;
            }
            kids += std::to_string(objects.size() + 1) + " 0 R ";
            objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Resources " + resources +
                              " /Contents " + std::to_string(objects.size() + 2) + " 0 R >>");
            objects.push_back(stream_object("", content));
            expected += (expected.empty() ? "" : "\n") + text + "\n";
        }
        objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
        objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
        auto markdown = pdf::to_markdown(test::pdf_from_objects(objects));
        ASSERT_TRUE(markdown) << count << ": " << markdown.error().display();
        EXPECT_EQ(*markdown, expected) << count;
    }
}

// Links without an appearance of their own draw no text and are passed
// over; a link with one is drawn, and so is a link on a page that also
// has a stamp or a note that poppler gives a look. With one reader and
// with two.
TEST(DedeviPdf, LinksAreDrawnWhenTheyHaveALook)
{
    for (const int count : {3, 60}) {
        std::vector<std::string> objects = {"", "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
        auto add = [&](const std::string& object) {
            objects.push_back(object);
            return std::to_string(objects.size()) + " 0 R";
        };
        auto look = [&](const std::string& text) { return add(appearance_object(text)); };
        const std::string link =
            "/Type /Annot /Subtype /Link /Border [0 0 1] /A << /S /URI /URI (https://example.com) >>";
        std::string kids, expected;
        for (int i = 1; i <= count; ++i) {
            const std::string n = std::to_string(i);
            const std::string text = "Page " + n + " says hello.";
            std::string annots = add("<< " + link + " /Rect [72 695 200 712] >>");
            expected += (i > 1 ? "\n" : "") + text + "\n";
            if (i % 3 == 2) {
                annots +=
                    " " + add("<< " + link + " /Rect [72 590 300 610] /AP << /N " + look("Link " + n + ".") + " >> >>");
                expected += "\nLink " + n + ".\n";
            } else if (i % 3 == 1) {
                // No look of its own: poppler makes one from its text.
                annots += " " + add("<< /Type /Annot /Subtype /FreeText /Rect [72 590 300 610] /Contents (Note " + n +
                                    ".) /DA (/Helv 11 Tf 0 g) >>");
                expected += "\nNote " + n + ".\n";
            } else {
                annots += " " + add("<< /Type /Annot /Subtype /Stamp /F 4 /Rect [72 590 300 610] /AP << /N " +
                                    look("Stamp " + n + ".") + " >> >>");
                expected += "\nStamp " + n + ".\n";
            }
            const std::string contents = add(stream_object("", text_at(72, 700, 11, text)));
            kids += add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                        "/Contents " +
                        contents + " /Annots [" + annots + "] >>") +
                    " ";
        }
        objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
        objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
        auto markdown = pdf::to_markdown(test::pdf_from_objects(objects));
        ASSERT_TRUE(markdown) << count << ": " << markdown.error().display();
        EXPECT_EQ(*markdown, expected) << count;
    }
}

// A CMap giving single-byte codes the characters of their hexadecimal
// strings: {{"41", "06440627"}} makes "A" stand for lam and alef.
std::string to_unicode_cmap(const std::vector<std::pair<std::string, std::string>>& codes)
{
    std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                       "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                       "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
                       "1 begincodespacerange <00> <FF> endcodespacerange\n" +
                       std::to_string(codes.size()) + " beginbfchar\n";
    for (const auto& [code, text] : codes)
        cmap += "<" + code + "> <" + text + ">\n";
    return cmap + "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
}

// A glyph of a right-to-left script that stands for several letters (the
// lam-alef ligature, mapped to its letters in the order they are read)
// sits among glyphs drawn right to left; its letters still read lam
// first. A ligature of a left-to-right script keeps its order.
TEST(DedeviPdf, LigaturesReadInWritingOrder)
{
    const std::string cmap = to_unicode_cmap({
        {"41", "0627"}, {"4C", "0644"}, {"4D", "0645"}, {"53", "0633"},  // A alef, L lam, M meem, S seen
        {"4E", "0646"}, {"42", "0628"}, {"45", "0625"}, {"4B", "06A9"},  // N noon, B beh, E alef hamza below, K keheh
        {"31", "06440627"}, {"32", "06440623"}, {"33", "06440625"},      // 1, 2, 3: lam-alef, with hamza above, below
        {"34", "06440622"}, {"35", "FEFB"},                              // 4: with madda; 5: the presentation form
        {"6F", "006F"}, {"63", "0063"}, {"65", "0065"}, {"46", "006600660069"},  // o, c, e; F: ffi
    });
    struct Case {
        const char* drawn;  // codes from the left
        const char* read;
    } cases[] = {
        {"1", "\u0644\u0627"},                                                    // la
        {"M1SLA", "\u0627\u0644\u0633\u0644\u0627\u0645"},                   // as-salam: a lam and alef drawn apart too
        {"N2", "\u0644\u0623\u0646"},                                             // li'anna
        {"1E", "\u0625\u0644\u0627"},                                             // illa
        {"N4A", "\u0627\u0644\u0622\u0646"},                                     // al-ana
        {"M1S3A", "\u0627\u0644\u0625\u0633\u0644\u0627\u0645"},             // al-islam
        {"1AB", "\u0628\u0627\u0644\u0627"},                                     // bala
        {"S1K", "\u06A9\u0644\u0627\u0633"},                                     // kelas
        {"5", "\u0644\u0627"},
        {"oFce", "office"},
    };
    for (const auto& c : cases) {
        auto markdown = pdf::to_markdown(make_pdf({text_at(72, 700, 12, c.drawn)}, cmap));
        ASSERT_TRUE(markdown) << c.drawn << ": " << markdown.error().display();
        EXPECT_EQ(*markdown, std::string(c.read) + "\n") << c.drawn;
    }
}

// Latin ligature characters (U+FB00 to U+FB06) that a font's glyphs stand
// for are their letters: outline entries written with the letters find
// the headings drawn with the ligatures, and the Markdown has the letters.
TEST(DedeviPdf, LatinLigaturesAreTheirLetters)
{
    // Codes: ASCII letters stand for themselves; 1 to 7 for U+FB00 to U+FB06.
    std::vector<std::pair<std::string, std::string>> codes;
    for (char c = 'A'; c <= 'z'; ++c)
        if (std::isalpha(static_cast<unsigned char>(c)))
            codes.push_back({fmt::format("{:02X}", c), fmt::format("{:04X}", c)});
    for (int k = 0; k < 7; ++k)
        codes.push_back({fmt::format("{:02X}", '1' + k), fmt::format("{:04X}", 0xFB00 + k)});
    codes.push_back({"20", "0020"});
    const std::string cmap = to_unicode_cmap(codes);
    const std::string page = text_at(72, 700, 16, "De2nitions") + text_at(72, 670, 11, "Body text of the part.") +
                             text_at(72, 630, 16, "A4liations") + text_at(72, 600, 11, "e1ort 3ow 5e 6ar 7op 2sh") +
                             text_at(72, 560, 11, "Plain closing line.");
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >>",
        "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 8 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents 5 0 R >>",
        stream_object("", page),
        "<< /Type /Outlines /First 7 0 R /Last 9 0 R /Count 2 >>",
        "<< /Title (Definitions) /Parent 6 0 R /Next 9 0 R /Dest [4 0 R /XYZ 0 720 0] >>",
        stream_object("", cmap),
        "<< /Title (Affiliations) /Parent 6 0 R /Prev 7 0 R /Dest [4 0 R /XYZ 0 650 0] >>",
    };
    auto markdown = pdf::to_markdown(test::pdf_from_objects(objects));
    ASSERT_TRUE(markdown) << markdown.error().display();
    EXPECT_EQ(*markdown, "# Definitions\n\nBody text of the part.\n\n# Affiliations\n\n"
                         "effort flow ffle star stop fish\n\nPlain closing line.\n");
}

// Words drawn one by one, each at its own place: codes from the left, in
// hexadecimal so that brackets need no escapes.
struct Drawn {
    std::string codes;
    double x = 0, y = 0, size = 12;
};

std::string drawn_words(const std::vector<Drawn>& words)
{
    std::ostringstream s;
    for (const Drawn& w : words) {
        s << "BT /F1 " << w.size << " Tf " << w.x << ' ' << w.y << " Td <";
        for (unsigned char c : w.codes)
            s << "0123456789ABCDEF"[c >> 4] << "0123456789ABCDEF"[c & 15];
        s << "> Tj ET\n";
    }
    return s.str();
}

// A Persian line with a citation and a Latin name in brackets, drawn left
// to right as its producer laid it out ("متن [۲] با (LaTeX) است": the
// last word at the left), the logo's "A" set smaller and tucked under the
// "L" before it. One producer maps the mirrored glyphs of the brackets to
// the characters they show, another to those the author typed; both read
// as typed, guillemets too (the Markdown escapes the citation's bracket).
TEST(DedeviPdf, RightToLeftBracketsAndLatinReadAsTyped)
{
    const std::string cmap = to_unicode_cmap({
        {"6D", "0645"}, {"74", "062A"}, {"6E", "0646"}, {"62", "0628"}, {"61", "0627"}, {"73", "0633"},  // m t n b a s
        {"32", "06F2"}, {"4C", "004C"}, {"41", "0041"}, {"54", "0054"}, {"45", "0045"}, {"58", "0058"},  // ۲ L A T E X
        {"28", "0028"}, {"29", "0029"}, {"5B", "005B"}, {"5D", "005D"}, {"3C", "00AB"}, {"3E", "00BB"},
        // The same glyphs' codes for the characters typed: "{" shows "(", "}" shows ")", and so on.
        {"7B", "0029"}, {"7D", "0028"}, {"21", "005D"}, {"22", "005B"}, {"2B", "00BB"}, {"2D", "00AB"},
    });
    const std::string typed = "\u0645\u062A\u0646 \\[\u06F2] \u0628\u0627 (LATEX) \u0627\u0633\u062A";
    const std::string quoted = "\u00AB\u0645\u062A\u0646\u00BB \u0627\u0633\u062A";
    struct Case {
        const char* name;
        // The codes drawn at the left and the right of each pair.
        std::string left, right, left_square, right_square, left_quote, right_quote;
    } cases[] = {
        {"glyphs as shown", "(", ")", "[", "]", "<", ">"},
        {"characters as typed", "{", "}", "!", "\"", "+", "-"},
    };
    for (const auto& c : cases) {
        const std::vector<Drawn> words = {
            {"tsa", 100, 700},
            {c.left + "L", 130, 700},
            {"A", 136, 702, 8},  // under the "L"'s end, past it
            {"TEX" + c.right, 141, 700},
            {"ab", 180, 700},
            {c.left_square + "2" + c.right_square, 200, 700},
            {"ntm", 225, 700},
            {"tsa", 100, 670},
            {c.left_quote + "ntm" + c.right_quote, 130, 670},
        };
        auto markdown = pdf::to_markdown(make_pdf({drawn_words(words)}, cmap));
        ASSERT_TRUE(markdown) << c.name << ": " << markdown.error().display();
        EXPECT_EQ(*markdown, typed + "\n\n" + quoted + "\n") << c.name;
    }
}

// A Persian line whose first brackets, holding nothing but a drawn box,
// stand at its right end, the glyph there drawn before the rest of the
// line: the bracket stays in its line and the pair reads as typed, as
// the page's other pair tells its producer mapped them.
TEST(DedeviPdf, RightToLeftBracketDrawnFirstStaysInItsLine)
{
    const std::string cmap = to_unicode_cmap({{"6D", "0645"}, {"74", "062A"}, {"6E", "0646"}, {"61", "0627"},
                                              {"73", "0633"}, {"77", "0648"}, {"28", "0028"}, {"29", "0029"}});
    const std::vector<Drawn> words = {
        {")", 200, 700}, {"tsa", 100, 700}, {"ntm", 125, 700}, {"w", 160, 700}, {"(", 180, 700},
        {"tsa", 100, 670}, {"(ntm)", 125, 670},
    };
    auto markdown = pdf::to_markdown(make_pdf({drawn_words(words)}, cmap));
    ASSERT_TRUE(markdown) << markdown.error().display();
    EXPECT_EQ(*markdown, "( ) و متن است\n\n(متن) است\n");
}

// Whether libicuuc is mapped into this process.
bool icu_mapped()
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libicuuc.so") != std::string::npos)
            return true;
    return false;
}

// A document of a few dozen pages whose first page is written right to
// left in part has its pages after the first read on a thread beside the
// caller, which lays out the first one meanwhile: each page's Persian line
// and the Latin one under it still come out in page order, each once,
// empty pages are still listed, and a stop releases the reader.
TEST(DedeviPdf, RightToLeftDocumentsKeepPageOrder)
{
    // The Latin line's codes stand for themselves; "m t n a s" for Persian letters.
    std::vector<std::pair<std::string, std::string>> codes = {
        {"6D", "0645"}, {"74", "062A"}, {"6E", "0646"}, {"61", "0627"}, {"73", "0633"}};
    for (int c = 0x20; c < 0x60; ++c) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", c);
        codes.push_back({hex, std::string("00") + hex});
    }
    const std::string cmap = to_unicode_cmap(codes);
    const std::string persian = "\u0645\u062A\u0646 \u0627\u0633\u062A";  // "ntm" at the right, "tsa" at the left
    constexpr int kPages = 24;
    std::vector<std::string> pages;
    for (int i = 1; i <= kPages; ++i)
        pages.push_back(i % 10 == 0 ? ""
                                    : drawn_words({{"tsa", 100, 700}, {"ntm", 130, 700}}) +
                                          text_at(72, 670, 11, "PAGE " + std::to_string(i) + " SAYS HELLO."));
    const std::string pdf = make_pdf(pages, cmap);
    {
        logging::LogCapture logs;
        auto markdown = pdf::to_markdown(pdf);
        ASSERT_TRUE(markdown) << markdown.error().display();
        size_t at = 0;
        for (int i = 1; i <= kPages; ++i) {
            if (i % 10 == 0)
                continue;
            const std::string latin = "PAGE " + std::to_string(i) + " SAYS HELLO.";
            const size_t found = markdown->find(latin, at);
            ASSERT_NE(found, std::string::npos) << latin << " in order in:\n" << *markdown;
            EXPECT_EQ(markdown->find(latin, found + 1), std::string::npos) << latin;
            const size_t line = markdown->rfind(persian, found);
            EXPECT_TRUE(line != std::string::npos && line >= at) << "the Persian line of page " << i;
            at = found + latin.size();
        }
        size_t lines = 0;
        for (size_t p = markdown->find(persian); p != std::string::npos; p = markdown->find(persian, p + 1))
            ++lines;
        EXPECT_EQ(lines, size_t(kPages - kPages / 10));
        EXPECT_EQ(logs.count(logging::Level::Warn, "2 of 24 pages need OCR and were not extracted"), 1u);
    }
    std::atomic<bool> cancel{true};
    conversion::Budget budget(&cancel);
    auto cancelled = pdf::to_markdown(pdf);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().detail(), "conversion cancelled");
}

// ICU is opened with the first text that needs it: a Latin document, its
// headings, words joined by underscores, ASCII style names and UTF-8 text
// are read and written without it; right-to-left text opens it and still
// reads right. Where the PDF reader's library holds ICU's functions for
// right-to-left text, that text opens nothing either, and text that needs
// ICU's data (another character set) opens the shared library beside that
// copy: both then answer right. In a process of its own, where nothing has
// opened ICU yet.
TEST(DedeviPdfDeathTest, IcuOpensWithTheFirstTextThatNeedsIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string latin = make_pdf(
        {text_at(72, 700, 24, "Annual Figures") + text_at(72, 660, 11, "The snake_case names stay as they are.")});
    const std::string arabic =
        make_pdf({text_at(72, 700, 12, "M1SLA")},
                 to_unicode_cmap({{"41", "0627"}, {"4C", "0644"}, {"4D", "0645"}, {"53", "0633"}, {"31", "06440627"}}));
    auto check = [](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            std::exit(1);
        }
    };
    EXPECT_EXIT(
        {
            check(!icu_mapped(), "no ICU at the start");
            auto markdown = pdf::to_markdown(latin);
            check(markdown && *markdown == "# Annual Figures\n\nThe snake_case names stay as they are.\n",
                  "the Latin document's Markdown");
            check(headings::level_of_style_name(" Heading 2") == 2, "an ASCII style name");
            check(encoding::decode("caf\xC3\xA9", "UTF-8") == "caf\xC3\xA9", "UTF-8 text");
            check(!icu_mapped(), "no ICU for Latin text");
            markdown = pdf::to_markdown(arabic);
            check(markdown && *markdown == "\u0627\u0644\u0633\u0644\u0627\u0645\n", "the Arabic line");
            check(icu_mapped() != DEDEVI_PDF_HOLDS_ICU, "ICU for right-to-left text where the PDF reader has none");
            check(encoding::decode("caf\xE9 \xC7\xE1\xD3\xE1\xC7\xE3", "windows-1256") ==
                      "caf\u00E9 \u0627\u0644\u0633\u0644\u0627\u0645",
                  "an Arabic code page");
            check(icu_mapped(), "ICU for another character set");
            markdown = pdf::to_markdown(arabic);
            check(markdown && *markdown == "\u0627\u0644\u0633\u0644\u0627\u0645\n", "the Arabic line again");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(DedeviPdf, ProducerDocument)
{
    auto markdown = to_markdown(kPdfFixtures / "report.pdf");
    ASSERT_TRUE(markdown) << markdown.error().display();
    for (std::string_view line : {"# Quarterly Report\n", "\n## Figures\n",
                                  "\n| Region | Q1 | Q2 |\n| --- | --- | --- |\n| North | 10 | 12 |\n",
                                  "\n## Two Columns\n", "\n## Other Scripts\n",
                                  "\nΚαλημέρα κόσμε, αυτή είναι μια δοκιμή.\n", "\nПривет мир, это проверка текста.\n"})
        EXPECT_NE(markdown->find(line), std::string::npos) << line;
}

// A PDF file is read by poppler from the file itself (a small one read
// whole at once first), its bytes by poppler from memory: both give the
// same Markdown, or fail the same way, also for a document long enough to
// be read by several threads and for one too large to be read at once.
TEST(DedeviPdf, FilesReadAsTheirBytes)
{
    std::vector<std::string> pages;
    for (int i = 0; i < 40; ++i)
        pages.push_back(text_at(72, 700, 14, "Page " + std::to_string(i + 1)) +
                        text_at(72, 660, 11, "Text of page " + std::to_string(i + 1) + " goes on"));
    const std::string long_pdf = make_pdf(pages);
    const std::string short_pdf = make_pdf({text_at(72, 700, 12, "Only page.")});
    struct Case {
        std::string name;
        std::string bytes;
    };
    const Case cases[] = {
        {"report.pdf", test::read_text(kPdfFixtures / "report.pdf")},
        {"sample.pdf", test::read_text(kPdfFixtures / "sample.pdf")},
        {"locked.pdf", test::read_text(kPdfFixtures / "locked.pdf")},
        {"broken.pdf", test::read_text(kPdfFixtures / "broken.pdf")},
        {"scanned.pdf", test::read_text(kPdfFixtures / "scanned.pdf")},
        {"long.pdf", long_pdf},
        {"large.pdf", make_pdf({text_at(72, 700, 12, "Past the size read at once.") + "%" +
                                std::string(size_t(5) << 20, 'x') + "\n"})},
        // The header may come after other bytes, up to the first 1024.
        {"late-header.pdf", std::string(1000, ' ') + short_pdf},
        // Past them the file is no PDF, whatever its name says.
        {"no-header.pdf", std::string(1100, ' ') + short_pdf},
        {"header-only.pdf", "%PDF-1.7\n"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        const auto file = dir.path() / c.name;
        test::write_text(file, c.bytes);
        auto from_file = to_markdown(file);
        auto from_bytes = to_markdown_bytes(c.bytes, Format::Pdf);
        ASSERT_EQ(bool(from_file), bool(from_bytes)) << c.name;
        if (from_file) {
            EXPECT_EQ(*from_file, *from_bytes) << c.name;
        } else {
            EXPECT_EQ(from_file.error().kind(), from_bytes.error().kind()) << c.name;
            EXPECT_EQ(from_file.error().display(), from_bytes.error().display()) << c.name;
        }
    }
    auto long_text = to_markdown(dir.path() / "long.pdf");
    ASSERT_TRUE(long_text);
    EXPECT_NE(long_text->find("Text of page 40 goes on"), std::string::npos);
    auto large = to_markdown(dir.path() / "large.pdf");
    ASSERT_TRUE(large) << large.error().display();
    EXPECT_EQ(*large, "Past the size read at once.\n");
    auto late = to_markdown(dir.path() / "late-header.pdf");
    ASSERT_TRUE(late) << late.error().display();
    EXPECT_EQ(*late, "Only page.\n");
    auto no_header = to_markdown(dir.path() / "no-header.pdf");
    ASSERT_FALSE(no_header);
    EXPECT_TRUE(no_header.error().display().find("not a PDF") != std::string::npos) << no_header.error().display();
}

// Standard output of a command, or none.
std::optional<std::string> pdf_command_output(const std::string& command)
{
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    return ::pclose(pipe) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

// The words of a text, sorted: Markdown heading marks, list bullets, code
// fences and table rules left out. pdftotext reads a table column by column where we
// read it row by row, so the order is not compared.
std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        if (w.find_first_not_of('#') != std::string::npos && w != "|" && w != "---" && w != "-" && w != "\u2022" &&
            w != "```")
            words.push_back(w);
    std::sort(words.begin(), words.end());
    return words;
}

TEST(DedeviPdf, WordsPerPageAgreeWithPdftotext)
{
    if (!pdf_command_output("command -v pdftotext && command -v qpdf"))
        GTEST_SKIP() << "pdftotext or qpdf is not installed";
    test::TempDir dir;
    for (std::string_view name : {"report.pdf", "sample.pdf"}) {
        const std::string file = (kPdfFixtures / name).string();
        auto pages = pdf_command_output("qpdf --show-npages '" + file + "'");
        ASSERT_TRUE(pages) << name;
        for (int page = 1; page <= std::stoi(*pages); ++page) {
            const auto single = dir.path() / ("page" + std::to_string(page) + ".pdf");
            ASSERT_TRUE(pdf_command_output("qpdf '" + file + "' --pages . " + std::to_string(page) + " -- '" +
                                           single.string() + "'"));
            auto reference = pdf_command_output("pdftotext -enc UTF-8 '" + single.string() + "' -");
            ASSERT_TRUE(reference);
            auto ours = to_markdown(single);
            ASSERT_TRUE(ours) << name << " page " << page << ": " << ours.error().display();
            EXPECT_EQ(words_of(*ours), words_of(*reference)) << name << " page " << page;
        }
    }
}

// The measures of a page's lines found through the lines sorted by start
// and by top are those every pair of lines gives: on pages of glyphs
// strewn about as a pattern, of lines sharing their starts and tops, of
// two columns of text beside one tall block, right to left, and with
// numbers beyond any page or none at all, which are measured pair by
// pair.
TEST(DedeviPdfLayout, ColumnMeasuresOfLargePagesAreThoseOfEveryPair)
{
    uint32_t seed = 186;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    auto uniform = [&](double from, double to) { return from + (to - from) * double(next() >> 8) / double(1u << 24); };
    auto line_at = [](double left, double right, double top, double height, double size) {
        pdf::Line line;
        line.text = "b";
        line.left = left;
        line.right = right;
        line.top = top;
        line.bottom = top + height;
        line.size = size;
        return line;
    };
    struct Case {
        const char* name;
        std::function<pdf::PageLines()> page;
    };
    const Case cases[] = {
        {"a pattern of glyphs with a few lines of text",
         [&] {
             pdf::PageLines page;
             for (int i = 0; i < 3000; ++i) {
                 const double left = uniform(30, 580), top = uniform(30, 760);
                 page.lines.push_back(line_at(left, left + uniform(3, 6), top, 7, 7));
             }
             for (int i = 0; i < 40; ++i) {
                 const double left = uniform(30, 300), top = uniform(30, 760);
                 page.lines.push_back(line_at(left, left + uniform(60, 280), top, 11, i % 3 ? 10 : 7));
             }
             return page;
         }},
        {"lines sharing starts, tops and sizes, some split by gaps",
         [&] {
             pdf::PageLines page;
             for (int row = 0; row < 40; ++row)
                 for (int column = 0; column < 6; ++column) {
                     const double left = 40 + 90 * column + (row % 4 == 0 ? 0.5 : 0);
                     pdf::Line line =
                         line_at(left, left + 20 + 10 * (row % 7), 50 + 14 * (row / 2), 12, 9 + 0.5 * (column % 3));
                     if ((row + column) % 5 == 0)
                         line.pieces.push_back({"x", left, left + 10});
                     page.lines.push_back(std::move(line));
                 }
             return page;
         }},
        {"two columns of text beside a tall block, some lines right to left",
         [&] {
             pdf::PageLines page;
             for (int row = 0; row < 60; ++row)
                 for (int column = 0; column < 2; ++column) {
                     const double left = column == 0 ? 56 + uniform(0, 2) : 310 + uniform(0, 2);
                     pdf::Line line = line_at(left, left + uniform(150, 240), 60 + 12 * row, 10, 10);
                     line.right_to_left = row % 9 == 4;
                     page.lines.push_back(std::move(line));
                 }
             // A block far taller than the lines, its top far above theirs:
             // it still stands beside the ones near its bottom.
             page.lines.push_back(line_at(470, 560, 20, 700, 10));
             page.lines.push_back(line_at(5, 50, 300, 400, 8));
             return page;
         }},
        {"numbers beyond any page and none at all",
         [&] {
             pdf::PageLines page;
             for (int i = 0; i < 200; ++i) {
                 const double left = uniform(30, 300), top = uniform(30, 760);
                 pdf::Line line = line_at(left, left + uniform(10, 300), top, 10, 10);
                 if (i % 23 == 0)
                     line.top = std::numeric_limits<double>::quiet_NaN();
                 if (i % 31 == 0)
                     line.left = std::numeric_limits<double>::quiet_NaN();
                 if (i % 37 == 0)
                     line.size = std::numeric_limits<double>::infinity();
                 if (i % 41 == 0)
                     line.right = 1e300;
                 page.lines.push_back(std::move(line));
             }
             return page;
         }},
    };
    const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pdf::PageLines page = c.page();
        const std::vector<pdf::Measure> sorted = pdf::measures_of(page);
        const std::vector<pdf::Measure> pairs = pdf::measures_pair_by_pair(page);
        ASSERT_EQ(sorted.size(), pairs.size());
        size_t differing = 0, in_columns = 0, widened = 0;
        for (size_t i = 0; i < pairs.size(); ++i) {
            differing += !same(sorted[i].left, pairs[i].left) || !same(sorted[i].right, pairs[i].right) ||
                         sorted[i].in_columns != pairs[i].in_columns;
            in_columns += pairs[i].in_columns;
            widened += pairs[i].left != page.lines[i].left || pairs[i].right != page.lines[i].right;
        }
        EXPECT_EQ(differing, 0u);
        // Each page holds lines that other lines widen and bound.
        EXPECT_GT(in_columns, 0u);
        EXPECT_GT(widened, 0u);
    }
}

// A page that says its number ("Text of page 2."), and the check that the
// Markdown holds the pages `numbered` each once, in that order.
std::string numbered_page(int n) { return text_at(72, 700, 11, "Text of page " + std::to_string(n) + "."); }

void expect_pages_in_order(const std::string& markdown, const std::vector<int>& numbered)
{
    size_t at = 0;
    for (const int n : numbered) {
        const std::string text = "Text of page " + std::to_string(n) + ".";
        const size_t found = markdown.find(text);
        ASSERT_NE(found, std::string::npos) << text;
        EXPECT_GE(found, at) << text << " out of its place";
        EXPECT_EQ(markdown.find(text, found + 1), std::string::npos) << text << " twice";
        at = found;
    }
}

// A pattern of 10,500 glyphs "b", each a word of its own, in rows of a
// hundred.
std::string glyph_pattern()
{
    std::string pattern = "BT /F1 4 Tf 20 760 Td\n";
    for (int row = 0; row < 105; ++row) {
        for (int column = 0; column < 100; ++column)
            pattern += "(b) Tj 5.6 0 Td ";
        pattern += "-560 -7 Td\n";
    }
    return pattern + "ET\n";
}

// A hundred thousand squares, each in its colour.
std::string coloured_squares()
{
    std::string squares;
    for (int k = 0; k < 100000; ++k)
        squares += fmt::format("{} 0 0 rg {} {} 1 1 re f\n", k % 2, 20 + k % 500, 100 + k / 500);
    return squares;
}

// The pages after one of ten thousand words and more (a pattern drawn in
// glyphs) are read by two readers at once: every page comes once, in its
// place, wherever the heavy page stands and however many pages follow it.
TEST(DedeviPdf, PagesAfterAPageOfTensOfThousandsOfGlyphsComeInTheirOrder)
{
    const std::string heavy = glyph_pattern();
    struct Case {
        const char* name;
        std::vector<std::string> contents;
        std::vector<int> numbered;  // the pages in order, the heavy one left out
    };
    const Case cases[] = {
        {"first of five",
         {heavy, numbered_page(2), numbered_page(3), numbered_page(4), numbered_page(5)},
         {2, 3, 4, 5}},
        {"second of four", {numbered_page(1), heavy, numbered_page(3), numbered_page(4)}, {1, 3, 4}},
        {"one page after it", {heavy, numbered_page(2)}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto markdown = pdf::to_markdown(make_pdf(c.contents));
        ASSERT_TRUE(markdown) << markdown.error().display();
        expect_pages_in_order(*markdown, c.numbered);
        EXPECT_EQ(std::count(markdown->begin(), markdown->end(), 'b'), 10500);
    }
}

// So are the pages after one that draws a hundred thousand squares, each
// in its colour (a plot of filled squares, a table of glyphs each set in
// its colour), wherever it stands.
TEST(DedeviPdf, PagesAfterAPageOfAHundredThousandColouredSquaresComeInTheirOrder)
{
    const std::string squares = coloured_squares();
    struct Case {
        const char* name;
        std::vector<std::string> contents;
        std::vector<int> numbered;  // the pages in order
    };
    const Case cases[] = {
        {"first of five",
         {squares + numbered_page(1), numbered_page(2), numbered_page(3), numbered_page(4), numbered_page(5)},
         {1, 2, 3, 4, 5}},
        {"second of four, two of them",
         {numbered_page(1), squares + numbered_page(2), squares + numbered_page(3), numbered_page(4)},
         {1, 2, 3, 4}},
        {"one page after it", {squares + numbered_page(1), numbered_page(2)}, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto markdown = pdf::to_markdown(make_pdf(c.contents));
        ASSERT_TRUE(markdown) << markdown.error().display();
        expect_pages_in_order(*markdown, c.numbered);
    }
}

// Five hundred strokes of a hundred curves each: few paths, many points.
std::string long_curves()
{
    std::string curves;
    for (int k = 0; k < 500; ++k) {
        curves += fmt::format("20 {} m\n", 100 + k);
        for (int c = 0; c < 100; ++c)
            curves +=
                fmt::format("{} {} {} {} {} {} c\n", 21 + 5 * c, 101 + k, 23 + 5 * c, 99 + k, 25 + 5 * c, 100 + k);
        curves += "S\n";
    }
    return curves;
}

// A long document's second reader helps with its first pages, and with
// those after them for as long as the process's memory allows; once it has
// gone, a heavy page calls it back, while that page is still being read,
// for the pages after it that may be read meanwhile, and it goes again
// after them. Every page still comes once, in its place: light pages to
// the end of a long document, a heavy page past the first ones, two in a
// row, one on the last page, one among the first pages, one on the first
// and one on the last, one long after another, whose second reader may
// have gone again, and pages of few paths of many curves.
TEST(DedeviPdf, PagesAfterAHeavyPageLateInALongDocumentComeInTheirOrder)
{
    const std::string glyphs = glyph_pattern();
    const std::string squares = coloured_squares();
    const std::string curves = long_curves();
    struct Case {
        const char* name;
        int pages;
        std::vector<int> of_glyphs, of_squares, of_curves;  // the heavy pages, from 1
    };
    const Case cases[] = {
        {"light pages all through", 200, {}, {}, {}},
        {"glyphs past the first two fifths", 60, {40}, {}, {}},
        {"glyphs on two pages in a row", 60, {44, 45}, {}, {}},
        {"glyphs on the last page", 48, {48}, {}, {}},
        {"glyphs among the first pages", 40, {3}, {}, {}},
        {"glyphs on the first and the last page", 150, {1, 150}, {}, {}},
        {"squares, then glyphs long after", 120, {110}, {50}, {}},
        {"long curves on three pages in a row", 70, {}, {}, {50, 51, 52}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> contents;
        std::vector<int> numbered;
        for (int n = 1; n <= c.pages; ++n) {
            std::string page = numbered_page(n);
            if (std::find(c.of_glyphs.begin(), c.of_glyphs.end(), n) != c.of_glyphs.end())
                page += glyphs;
            if (std::find(c.of_squares.begin(), c.of_squares.end(), n) != c.of_squares.end())
                page += squares;
            if (std::find(c.of_curves.begin(), c.of_curves.end(), n) != c.of_curves.end())
                page += curves;
            contents.push_back(std::move(page));
            numbered.push_back(n);
        }
        auto markdown = pdf::to_markdown(make_pdf(contents));
        ASSERT_TRUE(markdown) << markdown.error().display();
        expect_pages_in_order(*markdown, numbered);
        EXPECT_EQ(std::count(markdown->begin(), markdown->end(), 'b'), 10500 * std::ssize(c.of_glyphs));
    }
}

// Pages whose contents are far longer than the others' (a hundred
// thousand coloured squares each) are read early, out of order, by the
// second reader, the others in order: far apart in a short document and
// in a long one, on its first and its last page, more of them than are
// read early, one on the first page alone, and on every page of a short
// one (none stands out). Every page still comes once, in its place, and
// what poppler says of a page (an operator it does not know) comes with
// that page, in the pages' order; a stop while they are read ends the
// reading.
TEST(DedeviPdf, PagesFarLongerThanTheOthersReadEarlyComeInTheirOrder)
{
    const std::string squares = coloured_squares();
    struct Case {
        const char* name;
        int pages;
        std::vector<int> long_ones;  // from 1
    };
    const Case cases[] = {
        {"two far apart in a short document", 24, {3, 20}},
        {"on the first and the last page of a long one", 150, {1, 150}},
        {"more than are read early", 140, {10, 40, 70, 100, 130}},
        {"on the first page alone", 40, {1}},
        {"on every page of a short one", 4, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> contents;
        std::vector<int> numbered;
        for (int n = 1; n <= c.pages; ++n) {
            std::string page = numbered_page(n);
            if (std::find(c.long_ones.begin(), c.long_ones.end(), n) != c.long_ones.end())
                page += squares + "unknownOn" + std::to_string(n) + "\n";
            contents.push_back(std::move(page));
            numbered.push_back(n);
        }
        const std::string pdf = make_pdf(contents);
        logging::LogCapture logs;
        auto markdown = pdf::to_markdown(pdf);
        ASSERT_TRUE(markdown) << markdown.error().display();
        expect_pages_in_order(*markdown, numbered);
        std::vector<int> said;
        for (const auto& record : logs.records())
            if (const size_t at = record.text.find("Unknown operator 'unknownOn"); at != std::string::npos)
                said.push_back(std::stoi(record.text.substr(at + 27)));
        EXPECT_EQ(said, c.long_ones);

        std::atomic<bool> cancel{true};
        conversion::Budget budget(&cancel);
        auto cancelled = pdf::to_markdown(pdf);
        ASSERT_FALSE(cancelled);
        EXPECT_EQ(cancelled.error().detail(), "conversion cancelled");
    }
}

}  // namespace
}  // namespace pelunox::dedevi
