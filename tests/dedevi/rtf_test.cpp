// The RTF reader: the tokenizer, Unicode escapes with their fallbacks, the
// prelude tables (code pages, font character sets, styles, lists), tables
// with merges and nesting, notes, fields, bookmarks and pictures, and the
// group-depth limit.

#include <gtest/gtest.h>

#include "dedevi/convert.hpp"
#include "dedevi/formats/rtf/lexer.hpp"
#include "dedevi/formats/rtf/prelude.hpp"
#include "dedevi/formats/rtf/rtf.hpp"
#include "dedevi/log.hpp"
#include "dedevi/render/markdown/document.hpp"
#include "table_texts.hpp"

namespace pelunox::dedevi {
namespace {

using formats::rtf::lexer::Lexer;
using formats::rtf::lexer::Token;

// Folds an error into the returned string, so one comparison covers both success and failure.
std::string rtf_md(std::string_view input)
{
    auto md = to_markdown_bytes(input, Format::Rtf);
    return md ? *md : "error: " + md.error().display();
}

// Writes the tokens in a compact notation, separated by spaces. A parameter follows its word only
// if the token has one, so \li and \li0 stay distinct, and hex bytes appear in decimal: \'e9
// becomes hex(233).
std::string describe_tokens(std::string_view input)
{
    std::string out;
    Lexer lex(input);
    while (auto t = lex.next_token()) {
        if (!out.empty())
            out += ' ';
        switch (t->kind) {
        case Token::Kind::GroupStart: out += "{"; break;
        case Token::Kind::GroupEnd: out += "}"; break;
        case Token::Kind::ControlWord:
            out += "\\" + std::string(t->name) + (t->param ? std::to_string(*t->param) : "");
            break;
        case Token::Kind::ControlSymbol: out += "sym(" + std::string(1, char(t->byte)) + ")"; break;
        case Token::Kind::HexByte: out += "hex(" + std::to_string(t->byte) + ")"; break;
        case Token::Kind::TextByte: out += "'" + std::string(1, char(t->byte)) + "'"; break;
        case Token::Kind::Binary: out += "bin(" + std::string(t->name) + ")"; break;
        }
    }
    return out;
}

TEST(RtfLexer, Tokens)
{
    // One space after a control word is its delimiter and vanishes, but after \par a line break
    // has already ended the word, so the space is text. A hyphen without digits is text as well.
    // Eleven digits clamp to the 32-bit limits, while thirty leave no parameter. \bin5 takes the
    // next five bytes raw, braces and backslash included; a length past the end takes what is
    // left, and a zero, negative or absent one takes nothing. Cut-off escapes at the end of input
    // yield no token.
    const struct {
        std::string_view input, tokens;
    } cases[] = {
        {"\\par\r\n x", "\\par ' ' 'x'"},
        {"\\fi-360 a", "\\fi-360 'a'"},
        {"\\li-x", "\\li '-' 'x'"},
        {"\\x99999999999", "\\x2147483647"},
        {"\\x999999999999999999999999999999 a", "\\x 'a'"},
        {"\\x-99999999999", "\\x-2147483648"},
        {"\\bin5 {}\\xyz", "bin({}\\xy) 'z'"},
        {"\\bin0 a", "bin() 'a'"},
        {"\\bin-3 a", "bin() 'a'"},
        {"\\bin a", "bin() 'a'"},
        {"\\bin9 ab", "bin(ab)"},
        {"\\'e9\\'zz", "hex(233) ''' 'z' 'z'"},
        {"\\'e", ""},
        {"\\*\\~\\\n", "sym(*) sym(~) sym(\n)"},
        {"a\\", "'a'"},
        {"\t{}", "'\t' { }"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe_tokens(c.input), c.tokens) << c.input;
}

TEST(RtfLexer, DestinationGroups)
{
    const std::string_view doc = "{\\rtf1{\\*\\fonttbl{\\f0 Arial;}\r\n}{\\fonttbl{\\fonttbl x}}{\\stylesheet{\\s1 a;}";
    // Ranges are byte offsets, start and end, of what follows the destination's name, without the
    // trailing line break. A group of the same name inside a match belongs to the outer range, so
    // three occurrences give two ranges.
    auto ranges = formats::rtf::lexer::destination_groups(doc, "fonttbl");
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(doc.substr(ranges[0].first, ranges[0].second - ranges[0].first), "{\\f0 Arial;}");
    EXPECT_EQ(doc.substr(ranges[1].first, ranges[1].second - ranges[1].first), "{\\fonttbl x}");
    // The stylesheet group is not closed before the input ends, so it has no range.
    EXPECT_TRUE(formats::rtf::lexer::destination_groups(doc, "stylesheet").empty());
}

TEST(RtfReader, HeaderCheck)
{
    // A header and nothing after it: the file was cut short.
    EXPECT_EQ(rtf_md("{\\rtf"), "error: malformed document: the RTF is cut short: it ends at byte 5 inside 1 open "
                                "group, before any of its text");
    // A closed group without text is an empty document, unlike the open one above.
    EXPECT_EQ(rtf_md("{\\rtf1}"), "");
    auto bad = formats::rtf::parse("{\\rtx1 a}");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().detail(), "not an RTF file");
}

TEST(RtfReader, UnicodeAndFallbacks)
{
    const struct {
        std::string_view body, text;
    } cases[] = {
        {"a\\u8364?b", "a€b"},
        {"\\uc0 a\\u8364?b", "a€?b"},
        {"\\uc2 \\u8364??b", "€b"},
        {"\\u-4064?", "\xEF\x80\xA0"},
        {"\\u-10179?\\u-8704?", "😀"},
        {"\\u55357 x\\u65 ", "A"},
        // Lone surrogates with text between them are no pair.
        {"\\u-10179?mid\\u-8704?", "mid"},
        {"a\\u-10179?\\'e9\\u-8704?b", "a\u00E9b"},
        {"x\\u-10179?\\~\\u-8704?y", "x y"},
        {"\\u8212\\emdash x", "—x"},
        {"{\\uc3 \\u8364}abcd", "€d"},
        {"\\'e9t\\'e9", "été"},
        {"\\~a\\_b\\{\\}\\\\", " a-b{}\\"},
        {"\\lquote x\\rquote\\ldblquote y\\rdblquote\\bullet\\endash", "‘x’“y”•–"},
    };
    for (const auto& c : cases) {
        const std::string doc = "{\\rtf1 " + std::string(c.body) + "}";
        auto parsed = formats::rtf::parse(doc);
        ASSERT_TRUE(parsed) << c.body;
        // There is no \par in these bodies, so the end of the document has to close the paragraph.
        ASSERT_EQ(parsed->blocks.size(), 1u) << c.body;
        EXPECT_EQ(inlines_to_plain_text(std::get<Block::Paragraph>(parsed->blocks[0].v).inlines), c.text) << c.body;
    }
}

TEST(RtfReader, CodePagesAndFontCharsets)
{
    // In Windows-1251 the bytes CF, F0 and E8 are the three letters expected.
    EXPECT_EQ(rtf_md("{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}"), "При\n");
    EXPECT_EQ(rtf_md("{\\rtf1\\ansicpg65001 \\'e9}"), "é\n");
    // The first \ansicpg wins: byte E9 is й in code page 1251 but a Greek letter in 1253.
    EXPECT_EQ(rtf_md("{\\rtf1\\ansicpg1251\\ansicpg1253 \\'e9}"), "й\n");
    // \fcharset0 follows the document code page; 204 is Cyrillic whatever
    // the document says.
    EXPECT_EQ(rtf_md("{\\rtf1\\ansicpg1251{\\fonttbl{\\f0\\fcharset0 A;}{\\f1\\fcharset204 B;}}\\f0\\'e9 "
                     "\\f1\\'e9}"),
              "й й\n");
    // The two escapes 82 and A0 must be joined before decoding, since they form one Shift_JIS
    // character. Font 9 is not in the table, so its byte falls back to the document's encoding and
    // gives é.
    EXPECT_EQ(rtf_md("{\\rtf1{\\fonttbl{\\f1\\fcharset204 B;}{\\f2\\fcharset128 J;}}\\f1\\'e9\\f2\\'82\\'a0\\f9\\'e9}"),
              "йあé\n");
    EXPECT_EQ(formats::rtf::tables::codepage_encoding(932), "Shift_JIS");
    EXPECT_EQ(formats::rtf::tables::codepage_encoding(1258), "windows-1258");
    EXPECT_FALSE(formats::rtf::tables::charset_encoding(77));
}

TEST(RtfReader, StylesAndHeadings)
{
    // Style 2 takes its outline level and bold from style 1, style 3 replaces the level, and
    // styles 4 and 5 are based on each other.
    const std::string sheet = "{\\stylesheet{\\s1\\b\\outlinelevel0 Heading 1;}{\\s2\\sbasedon1 Heading 2;}"
                              "{\\s3\\sbasedon1\\outlinelevel1 Heading 3;}{\\s4\\sbasedon5 A;}{\\s5\\sbasedon4 B;}"
                              "{\\*\\cs9\\i Char;}}";
    EXPECT_EQ(rtf_md("{\\rtf1" + sheet + "\\pard\\s1 One\\par\\pard\\s2 Two\\par\\pard\\s3 Three\\par}"),
              "# One\n\n# Two\n\n## Three\n");
    {
        // The capture has to exist before the prelude is read, or the warnings would be missed.
        logging::LogCapture log;
        auto prelude = *formats::rtf::tables::read_prelude("{\\rtf1" + sheet + "}");
        // One warning for each of the two styles in the cycle, which must also end the walk along
        // the chain.
        EXPECT_EQ(log.count(logging::Level::Warn, "style inheritance cycle at rtf style "), 2u);
        // The five paragraph styles are kept; the character style 9 is not among them.
        EXPECT_EQ(prelude.styles.size(), 5u);
        EXPECT_FALSE(prelude.styles.contains(9));
        // Levels are stored counting from one, so \outlinelevel0 reads as 1.
        EXPECT_EQ(prelude.styles.at(2).outline, 1);
        EXPECT_EQ(prelude.styles.at(2).bold, true);
    }
    // Without an outline level along its chain, a style named as a heading
    // is one, in English or translated, in the code page or as \uN.
    const std::string named = "{\\stylesheet{\\s0 Normal;}{\\s1\\sbasedon0 heading 1;}{\\s2\\sbasedon0 \\'dcberschrift 2;}"
                              "{\\s3\\sbasedon0 \\u1047?\\u1072?\\u1075?\\u1086?\\u1083?\\u1086?\\u1074?\\u1086?\\u1082? 3;}"
                              "{\\s4\\sbasedon0 Heading 10;}{\\s5\\sbasedon0 Headings 2;}{\\s6\\sbasedon1 Quote;}}";
    // Byte DC is Ü in code page 1252. "Heading 10" and "Headings 2" do not match the pattern and
    // stay body text, while Quote becomes a heading through the style it is based on.
    EXPECT_EQ(rtf_md("{\\rtf1\\ansi\\ansicpg1252" + named +
                     "\\pard\\s1 A\\par\\pard\\s2 B\\par\\pard\\s3 C\\par\\pard\\s4 D\\par\\pard\\s5 E\\par"
                     "\\pard\\s6 F\\par}"),
              "# A\n\n## B\n\n### C\n\nD\n\nE\n\n# F\n");
    // A link to a heading's outline entry, as LibreOffice writes it.
    EXPECT_EQ(rtf_md("{\\rtf1{\\pard\\s1{\\*\\bkmkstart Intro}Intro{\\*\\bkmkend Intro}\\par}"
                     "{\\field{\\*\\fldinst HYPERLINK \"#Intro|outline\"}{\\fldrslt see Intro}}\\par}"),
              rtf_md("{\\rtf1{\\pard\\s1{\\*\\bkmkstart Intro}Intro{\\*\\bkmkend Intro}\\par}"
                     "{\\field{\\*\\fldinst HYPERLINK \\\\l \"Intro\"}{\\fldrslt see Intro}}\\par}"));
    // \outlinelevel on a paragraph; \plain keeps what the style implies.
    EXPECT_EQ(rtf_md("{\\rtf1\\pard\\outlinelevel2 Deep\\par\\pard\\outlinelevel9 Body\\par}"), "### Deep\n\nBody\n");
    // A nonzero parameter such as \b2 switches bold on, so b and c share one run. \plain ends both
    // bold and italic before e.
    EXPECT_EQ(rtf_md("{\\rtf1\\b0 a\\b b\\b2 c\\i d\\plain e\\strike f}"), "a**bc*****d***e~~f~~\n");
}

TEST(RtfReader, Lists)
{
    // In \leveltext the first byte is the length, and a byte such as \'00 marks where that level's
    // number goes. \'04\'00.\'01. is therefore four characters long and gives "3.a." with level 0
    // at 3 and level 1 as a letter. Override 3 names a list that does not exist, and override 4
    // shares list 7 but starts at 10.
    const std::string tables =
        "{\\*\\listtable{\\list\\listid7{\\listlevel\\levelnfc0\\levelstartat3{\\leveltext\\'02\\'00.;}"
        "{\\levelnumbers\\'01;}}{\\listlevel\\levelnfc4{\\leveltext\\'04\\'00.\\'01.;}{\\levelnumbers\\'01\\'03;}}}"
        "{\\list\\listid8{\\listlevel\\levelnfc23{\\leveltext\\'01x;}}}}"
        "{\\*\\listoverridetable{\\listoverride\\listid7\\listoverridecount0\\ls1}"
        "{\\listoverride\\listid8\\ls2}{\\listoverride\\listid99\\ls3}"
        "{\\listoverride\\listid7\\ls4{\\lfolevel\\levelstartat10}}}";
    // The sub-item does not disturb its parent's count, which goes on from 3 to 4. The item with
    // the unknown list becomes a bullet.
    EXPECT_EQ(rtf_md("{\\rtf1" + tables +
                     "\\pard\\ls1 one\\par\\pard\\ls1\\ilvl1 sub\\par\\pard\\ls1 two\\par"
                     "\\pard\\ls2 dot\\par\\pard\\ls3 unknown\\par\\pard\\ls4 ten\\par}"),
              "3. one\n\n   3.a. sub\n\n4. two\n\n- dot\n\n- unknown\n\n10. ten\n");
    // Legacy numbering: the digits of the list text, then counting on; a
    // literal list text alone is a bullet item with that label.
    EXPECT_EQ(rtf_md("{\\rtf1\\pard{\\pntext 7.\\tab}{\\*\\pn\\pnlvlbody\\pndec}\\pndec x\\par"
                     "\\pard\\pndec{\\pntext a\\tab} y\\par}"),
              "7. x\n8. y\n");
    // Here \pndec stands only inside the \*\pn group and does not number the paragraph. The label
    // stays literal text, and its period is escaped so that Markdown does not start a numbered
    // list.
    EXPECT_EQ(rtf_md("{\\rtf1\\pard{\\listtext 1.\\tab}{\\*\\pn\\pnlvlbody\\pndec} x\\par\\par\\pard{\\pntext \\'95\\tab}"
                     "y\\par}"),
              "1\\. x\n\n• y\n");
    // A numbered heading gets its label in front.
    EXPECT_EQ(rtf_md("{\\rtf1" + tables + "\\pard\\ls1 a\\par\\pard\\ls1\\outlinelevel0 Head\\par}"), "3. a\n\n# 4. Head\n");
}

TEST(RtfReader, TablesFromRowsAndCells)
{
    using test::Grid;
    // A row without its own \trowd reuses the previous definition. In "header rows" the second row
    // so inherits \trhdr, giving two header rows, until the third \trowd resets it. Text not yet
    // ended by \cell when the row or the input ends still becomes a cell, as B and D show. A
    // merged cell leaves a covered slot, so the columns stay aligned.
    const struct {
        std::string_view name, body;
        Grid grid;
        size_t header_rows;  // declared by \trhdr, else decided by content
    } cases[] = {
        {"row", "\\trowd\\cellx1000\\cellx2000 \\intbl A\\cell B\\cell\\row", {{"A", "B"}}, 0},
        {"missing cell", "\\trowd\\cellx1000\\cellx2000 \\intbl A\\cell B\\row", {{"A", "B"}}, 0},
        {"missing row", "\\trowd\\cellx1000\\cellx2000 \\intbl A\\cell B\\cell\\row\\intbl C\\cell D",
         {{"A", "B"}, {"C", "D"}}, 1},
        {"header rows", "\\trowd\\trhdr\\cellx1000 \\intbl H\\cell\\row\\intbl I\\cell\\row\\trowd\\cellx1000\\intbl J\\cell\\row",
         {{"H"}, {"I"}, {"J"}}, 2},
        {"horizontal merge", "\\trowd\\clmgf\\cellx1000\\clmrg\\cellx2000\\cellx3000\\intbl A\\cell\\cell B\\cell\\row",
         {{"A", "<covered>", "B"}}, 0},
        {"vertical merge",
         "\\trowd\\clvmgf\\cellx1000\\cellx2000\\intbl A\\cell B\\cell\\row\\trowd\\clvmrg\\cellx1000\\cellx2000\\intbl\\cell C\\cell\\row",
         {{"A", "B"}, {"<covered>", "C"}}, 0},
    };
    for (const auto& c : cases) {
        auto doc = formats::rtf::parse("{\\rtf1 " + std::string(c.body));  // input ends inside the table
        ASSERT_TRUE(doc) << c.name;
        auto tables = test::tables_of(*doc);
        ASSERT_EQ(tables.size(), 1u) << c.name;
        EXPECT_EQ(test::grid_texts(*tables[0]), c.grid) << c.name;
        EXPECT_EQ(tables[0]->header_rows, c.header_rows) << c.name;
    }
}

TEST(RtfReader, NestedTablesAndWhatEndsATable)
{
    // The nested table comes at the end of its outer cell, after the text
    // that follows it in the input.
    auto doc = formats::rtf::parse(
        "{\\rtf1\\pard\\ls9 item\\par\\trowd\\cellx5000\\cellx9000\\pard\\intbl before\\par"
        "\\pard\\intbl\\itap2 x\\nestcell y\\nestcell{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000\\nestrow}"
        "\\pard\\intbl after\\cell right\\cell\\row\\pard After\\par}");
    ASSERT_TRUE(doc);
    // The list item, the table and the closing paragraph: the table has to end the list, and text
    // outside the table has to end the table.
    ASSERT_EQ(doc->blocks.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<List>(doc->blocks[0].v));
    const auto& outer = std::get<Table>(doc->blocks[1].v);
    const auto& cell = std::get<Cell>(outer.rows.at(0).at(0));
    // The paragraphs "before" and "after", then the nested table.
    ASSERT_EQ(cell.blocks.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<Table>(cell.blocks[2].v));
    EXPECT_EQ(test::grid_texts(std::get<Table>(cell.blocks[2].v)), (test::Grid{{"x", "y"}}));
    // Neither the row definition in the ignored group nor the table in the footnote may open a
    // table in the body, so b stays a paragraph.
    EXPECT_EQ(rtf_md("{\\rtf1{\\*\\x\\trowd\\cellx1000}{\\footnote\\trowd\\cellx1000\\intbl a\\cell\\row}b\\par}"),
              "[^1]b\n\n[^1]: a\n");
}

TEST(RtfReader, NotesFieldsBookmarksAndPictures)
{
    // The \chftn marks are dropped because the notes are numbered anew, with the endnote in the
    // same sequence. The blank third note gets neither a number nor a reference.
    EXPECT_EQ(rtf_md("{\\rtf1 A{\\super\\chftn}{\\footnote\\pard\\plain{\\super\\chftn} one\\par two}"
                     "{\\footnote\\ftnalt end}{\\footnote  }.\\par}"),
              "A[^1][^2].\n\n[^1]: one\\\n    two\n\n[^2]: end\n");
    // A field that is no link, such as PAGE, leaves its result text.
    EXPECT_EQ(rtf_md("{\\rtf1 {\\field{\\*\\fldinst{HYPERLINK \"https://e.test/\"}}{\\fldrslt{\\ul site}}} "
                     "{\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}\\par}"),
              "[site](https://e.test/) 3\n");
    // The bookmark name is trimmed and the blank bookmark is dropped. The PNG has an odd count of
    // hex digits and still gives an asset, while the JPEG arrives as raw bytes through \bin2.
    auto doc = formats::rtf::parse("{\\rtf1 {\\*\\bkmkstart  intro }{\\*\\bkmkstart  }x"
                                   "{\\*\\shppict{\\pict\\pngblip 89504e4}}{\\nonshppict{\\pict\\wmetafile8 0100}}"
                                   "{\\pict\\dibitmap 00}{\\pict\\jpegblip\\bin2 \xFF\xD8}\\par}");
    ASSERT_TRUE(doc);
    const auto& inlines = std::get<Block::Paragraph>(doc->blocks.at(0).v).inlines;
    // The anchor, the text x and the two pictures that were kept.
    ASSERT_EQ(inlines.size(), 4u);
    EXPECT_EQ(std::get<Inline::Anchor>(inlines[0].v).name, "intro");
    ASSERT_EQ(doc->assets.size(), 2u);
    EXPECT_EQ(doc->assets[0].name, "pict/0.png");
    // The number counts kept pictures, so the skipped groups before this one leave no gap.
    EXPECT_EQ(doc->assets[1].name, "pict/1.jpg");
    EXPECT_EQ(doc->assets[1].media_type, "image/jpeg");
}

TEST(RtfReader, UnknownDestinationsAndUnbalancedGroups)
{
    EXPECT_EQ(rtf_md("{\\rtf1 {\\*\\unknowndest hidden}{\\info{\\title T}}{\\header H}shown\\par}"), "shown\n");
    logging::LogCapture log;
    // The second closing brace has no partner, yet b after it is still read, and the open bold
    // group ends with the input. Both faults together give a single warning.
    auto doc = formats::rtf::parse("{\\rtf1 a}}b{\\b c");
    ASSERT_TRUE(doc);
    EXPECT_EQ(markdown::document_to_markdown(*doc), "ab**c**\n");
    EXPECT_EQ(log.count(logging::Level::Warn, "recovered unbalanced rtf groups"), 1u);
}

TEST(RtfReader, GroupDepthIsCapped)
{
    // Unclosed groups by themselves are recovered, as the test before shows, so this failure comes
    // from the depth.
    const std::string deep = "{\\rtf1 " + std::string(formats::rtf::kMaxGroupDepth + 10, '{') + "x";
    auto doc = formats::rtf::parse(deep);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().limit(), "max_rtf_group_depth");
    // With the outer group this opens 1001 groups at once, which the cap has to let through.
    const std::string fine = "{\\rtf1 " + std::string(1000, '{') + "x" + std::string(1000, '}') + "}";
    EXPECT_EQ(rtf_md(fine), "x\n");
}

}  // namespace
}  // namespace pelunox::dedevi
