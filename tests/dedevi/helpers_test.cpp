// The helpers the readers share: grids and edge tables, list building and
// numbering, field instructions, heading levels from style names, text
// cleaning, emphasis, assets, charts, diagrams and OfficeArt pictures.

#include <gtest/gtest.h>

#include <zlib.h>

#include "dedevi/conversion.hpp"
#include "dedevi/model/grid.hpp"
#include "dedevi/model_builders.hpp"
#include "dedevi/package_fixtures.hpp"
#include "dedevi/render/markdown/document.hpp"
#include "dedevi/shared/assets.hpp"
#include "dedevi/shared/drawingml.hpp"
#include "dedevi/shared/edge_table.hpp"
#include "dedevi/shared/fields.hpp"
#include "dedevi/shared/heading_names.hpp"
#include "dedevi/shared/list_build.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi {
namespace {

using namespace build;

// The spans are set as given, with no check, so tests can hand the grid spans larger than it can
// hold.
Cell spanned(std::string t, uint32_t cols, uint32_t rows)
{
    Cell c = cell(std::move(t));
    c.colspan = cols;
    c.rowspan = rows;
    return c;
}

// Null means that the position holds something other than a covered slot. A position outside the
// grid throws through at() instead of reading past the row.
const Covered* covered_at(const Table& t, size_t r, size_t c) { return std::get_if<Covered>(&t.rows.at(r).at(c)); }

TEST(DedeviGrid, SpansCoverClipAndClamp)
{
    {
        // The cell "a" covers columns 0 to 2 of the second row, so "b" lands in column 3 and that
        // row has four positions. Each covered slot names the column of the cell that covers it,
        // here 0.
        GridBuilder g;
        ASSERT_TRUE(g.place(spanned("a", 3, 2)));
        g.next_row();
        ASSERT_TRUE(g.place(cell("b")));
        Table t = std::move(g).finish(false);
        ASSERT_EQ(t.rows[1].size(), 4u);
        for (size_t c = 0; c < 3; ++c)
            EXPECT_EQ(covered_at(t, 1, c)->col, 0u);
        EXPECT_EQ(std::get<Cell>(t.rows[0][0]).rowspan, 2u);
    }
    {
        // The same tall cell with nothing placed below it: the second row is dropped, and the
        // rowspan shrinks from 2 to 1 to match the rows that are left.
        GridBuilder g;
        ASSERT_TRUE(g.place(spanned("a", 3, 2)));
        g.next_row();
        Table t = std::move(g).finish(false);
        ASSERT_EQ(t.rows.size(), 1u);  // the materialised row held only covered slots
        EXPECT_EQ(std::get<Cell>(t.rows[0][0]).rowspan, 1u);
    }
    {
        // A colspan running into a position covered from above is narrowed.
        GridBuilder g;
        // "tall" sits in column 1 and reaches into the next row. "wide" starts in column 0 there
        // and asks for three columns, but column 1 is taken, so it keeps one.
        ASSERT_TRUE(g.place(cell("x")));
        ASSERT_TRUE(g.place(spanned("tall", 1, 2)));
        g.next_row();
        ASSERT_TRUE(g.place(spanned("wide", 3, 1)));
        Table t = std::move(g).finish(false);
        EXPECT_EQ(std::get<Cell>(t.rows[1][0]).colspan, 1u);
        EXPECT_NE(covered_at(t, 1, 1), nullptr);
    }
    {
        // rowspan 5 in the second-last row comes out as 2; an empty middle row stays.
        GridBuilder g;
        // "b" starts in row 2 and only rows 2 and 3 exist, hence the span of 2. The next_row after
        // "c" opens a row that receives nothing and must not be counted.
        ASSERT_TRUE(g.place(cell("a")));
        g.next_row();
        ASSERT_TRUE(g.place(cell("")));
        g.next_row();
        ASSERT_TRUE(g.place(spanned("b", 1, 5)));
        g.next_row();
        ASSERT_TRUE(g.place(cell("c")));
        g.next_row();
        Table t = std::move(g).finish(false);
        ASSERT_EQ(t.rows.size(), 4u);
        EXPECT_EQ(std::get<Cell>(t.rows[2][0]).rowspan, 2u);
    }
}

TEST(DedeviGrid, ExpansionBudget)
{
    GridBuilder g;
    // Expansion counts the positions a cell adds beyond its own: 2000 times 2000 less 1 is
    // 3,999,999.
    ASSERT_TRUE(g.place(spanned("big", 2000, 2000)));
    EXPECT_EQ(g.expansion(), 3999999u);
    // One more position brings the sum to exactly 4,000,000, which is still allowed.
    ASSERT_TRUE(g.place(spanned("one more", 1, 2)));
    EXPECT_EQ(g.expansion(), 4000000u);
    // A cell without spans adds nothing, so it fits even when the budget is used up; the colspan
    // of 2 after it needs one position more and fails.
    ASSERT_TRUE(g.place(cell("plain")));
    auto over = g.place(spanned("over", 2, 1));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().limit(), "max_expansion");
    EXPECT_EQ(over.error().detail(), "table span expansion exceeds the content budget");
    // The product of these spans needs 64 bits. In 32 bits it would wrap around to 1 and look like
    // a plain cell.
    GridBuilder huge;
    EXPECT_FALSE(huge.place(spanned("x", UINT32_MAX, UINT32_MAX)));

    // The conversion's budget counts grid positions over all tables.
    conversion::Budget budget;
    GridBuilder first, second;
    ASSERT_TRUE(first.place(spanned("a", 2000, 2000)));
    auto spent = second.place(spanned("b", 1, 2));
    ASSERT_FALSE(spent);
    EXPECT_EQ(spent.error().limit(), "max_document_cells");
}

TEST(DedeviGrid, EdgeTables)
{
    // Sets just the right edge of a cell; a cell's left side is the edge of the cell before it.
    auto prop = [](int64_t right) { grid::CellProp p; p.right = right; return p; };
    auto row = [&](std::vector<std::pair<std::string, grid::CellProp>> cells, bool header = false) {
        grid::GridRow r;
        r.header = header;
        for (auto& [t, p] : cells)
            r.cells.push_back({{para(t)}, p});
        return r;
    };
    {
        // The edges 1000 and 1005 are close enough to be one column boundary. Taken as two, they
        // would give three columns, and the second row would no longer have two positions.
        auto b = grid::build_edge_table({row({{"a", prop(1000)}, {"b", prop(2000)}}), row({{"c", prop(1005)}, {"d", prop(2000)}})});
        ASSERT_TRUE(b && *b);
        const Table& t = std::get<Table>((*b)->v);
        EXPECT_EQ(t.rows[1].size(), 2u);
    }
    {
        // Non-increasing edges are raised; extreme values saturate instead of wrapping.
        auto b = grid::build_edge_table({row({{"a", prop(3000)}, {"b", prop(2000)}}),
                                         row({{"x", prop(INT64_MIN)}, {"y", prop(INT64_MAX)}, {"z", prop(INT64_MAX)}})});
        ASSERT_TRUE(b && *b);
    }
    {
        // "top" opens a vertical merge and "gone" continues it, which gives a rowspan of 2 and a
        // covered slot. "kept" is marked as merged too, but it starts at 500 and no merge was
        // opened above it, so it stays a cell with its own text.
        grid::CellProp first = prop(1000), merged = prop(1000);
        first.v_first = true;
        merged.v_merged = true;
        grid::CellProp other = prop(2000);
        other.v_merged = true;
        auto b = grid::build_edge_table({row({{"top", first}, {"r", prop(2000)}}, true), row({{"gone", merged}, {"s", prop(2000)}}, true),
                                         row({{"own", prop(500)}, {"kept", other}}), row({{"h", prop(1000)}}, true)});
        ASSERT_TRUE(b && *b);
        const Table& t = std::get<Table>((*b)->v);
        EXPECT_EQ(std::get<Cell>(t.rows[0][0]).rowspan, 2u);
        EXPECT_NE(covered_at(t, 1, 0), nullptr);
        EXPECT_EQ(inlines_to_plain_text(std::get<Block::Paragraph>(std::get<Cell>(t.rows[2][1]).blocks[0].v).inlines), "kept");
        // Only the header rows at the top count: the fourth row is marked as header as well, but
        // it follows a body row.
        EXPECT_EQ(t.header_rows, 2u);
    }
    // No rows is a success that holds no block, not an error.
    EXPECT_FALSE(grid::build_edge_table({}).value().has_value());
}

TEST(DedeviLists, BuildLists)
{
    auto entry = [](std::string t, uint64_t id, MarkerKind kind, uint32_t level, uint64_t number) {
        return ListEntry{{para(std::move(t))}, std::nullopt, id, kind, level, number};
    };
    auto list_at = [](const std::vector<Block>& blocks, size_t i) -> const List& { return std::get<List>(blocks.at(i).v); };
    using K = MarkerKind;
    {
        // The level 1 entries hang below "a": its item holds its own paragraph and then a list of
        // two, while "b" becomes the second outer item.
        auto blocks = list::build_lists({entry("a", 1, K::Decimal, 0, 1), entry("a1", 1, K::Decimal, 1, 1),
                                         entry("a2", 1, K::Decimal, 1, 2), entry("b", 1, K::Decimal, 0, 2)});
        ASSERT_EQ(blocks.size(), 1u);
        const List& l = list_at(blocks, 0);
        ASSERT_EQ(l.items.size(), 2u);
        ASSERT_EQ(l.items[0].blocks.size(), 2u);
        EXPECT_EQ(std::get<List>(l.items[0].blocks[1].v).items.size(), 2u);
    }
    {
        // An entry at level 1 with no level 0 entry before it comes out in a bullet list although
        // its kind is decimal, and the level 0 entry after it starts a list of its own.
        auto blocks = list::build_lists({entry("deep", 1, K::Decimal, 1, 1), entry("top", 1, K::Decimal, 0, 1)});
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(list_at(blocks, 0).kind, K::Bullet);
        EXPECT_EQ(list_at(blocks, 0).items[0].blocks.size(), 1u);
    }
    {
        // The number jumps from 2 to 5. One list counts without gaps, so a second list is started
        // to keep the 5.
        auto blocks = list::build_lists({entry("1", 1, K::Decimal, 0, 1), entry("2", 1, K::Decimal, 0, 2),
                                         entry("5", 1, K::Decimal, 0, 5)});
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(list_at(blocks, 1).start, 5u);
    }
    // Numbers do not split bullets, so two entries numbered 3 share a list.
    EXPECT_EQ(list::build_lists({entry("a", 1, K::Bullet, 0, 3), entry("b", 1, K::Bullet, 0, 3)}).size(), 1u);
    // A change of list id ends the list, and coming back to id 1 does not reopen the first one.
    EXPECT_EQ(list::build_lists({entry("a", 1, K::Bullet, 0, 1), entry("b", 2, K::Bullet, 0, 1), entry("c", 1, K::Bullet, 0, 1)}).size(), 3u);
    // Adding one to UINT64_MAX wraps to 0, so a plain successor test would wrongly join these two.
    EXPECT_EQ(list::build_lists({entry("a", 1, K::Decimal, 0, UINT64_MAX), entry("b", 1, K::Decimal, 0, 0)}).size(), 2u);
    {
        // An entry without blocks still makes an item, here in the list nested under "a".
        ListEntry empty{{}, std::nullopt, 1, K::Bullet, 1, 1};
        auto blocks = list::build_lists({entry("a", 1, K::Bullet, 0, 1), empty});
        EXPECT_EQ(std::get<List>(list_at(blocks, 0).items[0].blocks[1].v).items.size(), 1u);
    }
    std::vector<Block> out;
    // Flushing also empties the pending entries; otherwise the next flush would write the same
    // list again.
    std::vector<ListEntry> pending{entry("x", 1, K::Bullet, 0, 1)};
    list::flush_list(out, pending);
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(out.size(), 1u);
}

TEST(DedeviLists, Numbering)
{
    // Placeholders and the text between them are separate pieces: level, dot, level, dot.
    auto pieces = numbering::parse_percent_pattern("%1.%2.");
    ASSERT_EQ(pieces.size(), 4u);
    numbering::NumberPattern pattern{pieces, false};
    auto kind = [](uint8_t) { return MarkerKind::Decimal; };
    // Levels count from 0 here but from 1 in the pattern: %1 asks for level 0 and gets 3, %2 asks
    // for level 1 and gets 2, which makes "3.2.".
    auto value = [](uint8_t level) -> uint64_t { return level == 0 ? 3 : 2; };
    EXPECT_EQ(numbering::composite_label(pattern, MarkerKind::Decimal, 2, kind, value), "3.2.");
    // A decimal pattern with a single placeholder gets no composite label, even with a dot after
    // it.
    numbering::NumberPattern single{numbering::parse_percent_pattern("%1."), false};
    EXPECT_EQ(numbering::composite_label(single, MarkerKind::Decimal, 3, kind, value), std::nullopt);
    // With the flag set, level 0 is written as 3 although its kind is lower roman, which would
    // have given iii.
    numbering::NumberPattern legal{numbering::parse_percent_pattern("%1"), true};
    EXPECT_EQ(numbering::composite_label(legal, MarkerKind::Bullet, 1, [](uint8_t) { return MarkerKind::LowerRoman; }, value), "3");
    // Level 0 does not exist, so "%0%" stays literal. After it, "%1" is a level, and as one digit
    // is read per placeholder, the 0 that follows belongs to the text "0%".
    auto text_only = numbering::parse_percent_pattern("%0%%10%");
    ASSERT_EQ(text_only.size(), 3u);
    EXPECT_EQ(text_only[0].literal, "%0%");
    EXPECT_TRUE(text_only[1].is_level);
    EXPECT_EQ(text_only[2].literal, "0%");
    EXPECT_TRUE(numbering::parse_percent_pattern("").empty());
}

TEST(DedeviFields, Instructions)
{
    auto result = std::vector<Inline>{build::text("shown")};
    // Gives a target only when the whole result has become one link, so nullopt also stands for a
    // field whose result is left as it was.
    auto target_of = [&](std::string_view instruction) -> std::optional<LinkTarget> {
        auto out = fields::field_result(instruction, result);
        if (out.size() == 1)
            if (auto* l = std::get_if<Inline::Link>(&out[0].v))
                return l->target;
        return std::nullopt;
    };
    // The \o switch takes the quoted text after it as its own argument, so "tip" is not mistaken
    // for a target.
    EXPECT_EQ(target_of("HYPERLINK \"http://a.test/\" \\o \"tip\""), LinkTarget::url("http://a.test/"));
    EXPECT_EQ(target_of(" hyperlink \\l \"_Toc1\""), LinkTarget::internal("_Toc1"));
    // An address and a \l bookmark together become one URL, joined by #.
    EXPECT_EQ(target_of("HYPERLINK \"http://a.test/\" \\l \"b\""), LinkTarget::url("http://a.test/#b"));
    EXPECT_EQ(target_of("HYPERLINK \"#name\""), LinkTarget::internal("name"));
    // A reference to a heading ("#Intro|outline") names the heading.
    EXPECT_EQ(target_of("HYPERLINK \"#Intro|outline\""), LinkTarget::internal("Intro"));
    EXPECT_EQ(target_of("HYPERLINK \\l \"Intro|outline\""), LinkTarget::internal("Intro"));
    EXPECT_EQ(target_of("HYPERLINK \"docs/a b.doc\""), LinkTarget::relative("docs/a b.doc"));
    EXPECT_EQ(target_of("HYPERLINK \\L \"x\""), LinkTarget::internal("x"));
    // An escaped quote belongs to the argument and does not end it, and "frame" is used up by the
    // \t switch.
    EXPECT_EQ(target_of("HYPERLINK \"q\\\"uote\" \\t \"frame\""), LinkTarget::relative("q\"uote"));
    // Without a closing quote the argument runs to the end of the instruction.
    EXPECT_EQ(target_of("HYPERLINK \"unterminated"), LinkTarget::relative("unterminated"));
    // Cases that must not make a link: no target or an empty one, other fields, a switch without a
    // field name, and HYPERLINKS, which only begins like the keyword.
    for (std::string_view unchanged : {"HYPERLINK", "HYPERLINK \"\" \"\"", "PAGE", "REF _Ref1 \\h", "\\l x", "HYPERLINKS \"x\""})
        EXPECT_EQ(target_of(unchanged), std::nullopt) << unchanged;
    // A result of a blank and an anchor has nothing to click on, so both inlines come back as they
    // were, with no link around them.
    EXPECT_EQ(fields::field_result("HYPERLINK \"http://a.test\"", {build::text(" "), anchor("a")}).size(), 2u);
    // The first argument decides how a leading # is read: the same "#x" is a relative target with
    // false and an internal one with true.
    EXPECT_EQ(fields::classify_rel_target(false, "#x"), LinkTarget::relative("#x"));
    EXPECT_EQ(fields::classify_rel_target(true, "#x"), LinkTarget::internal("x"));
}

// White space is trimmed and case folded as ICU does it, for ASCII names
// too, which are compared without it.
TEST(DedeviHeadings, LevelsFromStyleNames)
{
    // The level must be a single digit from 1 up, so 0 and 10 give none. Some names use octal
    // escapes because a hex escape runs on through every hex digit that follows: the B after \234
    // would be swallowed by it, while an octal one stops after three digits.
    struct Case {
        const char* name;
        int level;  // -1: none
    } cases[] = {
        {"Heading 1", 1},
        {" HEADING 2 \t", 2},
        {"\x1cHeading 4\x1f", 4},  // the information separators are white space
        {"Heading\v5", 5},
        {"Heading1", 1},
        {"KOP 2", 2},
        {"Heading 0", -1},
        {"Heading 10", -1},
        {"Heading", -1},
        {" 3", -1},
        {"Heading x1", -1},
        {"Title 1", -1},
        {"\303\234BERSCHRIFT 3", 3},
        {"\xD8\xB9\xD9\x86\xD9\x88\xD8\xA7\xD9\x86 \xDB\xB2", 2},  // Persian digit two
        {"\xD0\x97\xD0\xB0\xD0\xB3\xD0\xBE\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE\xD0\xBA 1", 1},
        {"Heading\302\2402", -1},                  // a no-break space is no white space
        {"\xE2\x80\x83Heading 7\xE2\x80\x83", 7},  // an em space is
        {"Heading \xEF\xBC\x92", -1},              // a fullwidth digit is no level
        {"HEAD\xC4\xB0NG 1", -1},                  // a dotted capital I folds to i and a dot
        {"Ba\xC5\x9Fl\xC4\xB1k 8", 8},
        {"BA\xC5\x9ELIK 8", -1},  // dotless i does not fold from I
        {"Heading \3771", -1},
    };
    for (const auto& c : cases) {
        // A missing level is turned into -1, so it can be compared with the table and printed as a
        // number.
        const auto level = headings::level_of_style_name(c.name);
        EXPECT_EQ(level ? int(*level) : -1, c.level) << c.name;
    }
}

TEST(DedeviText, CleanCollapseAndEmphasis)
{
    // CR LF counts as one break and becomes one space, while two LFs become two. The tab stays;
    // the soft hyphen, the control byte and U+0085 are dropped. The literal is split because \xAD
    // followed by e would be read as one longer escape.
    EXPECT_EQ(text::clean_text("a\r\nb\n\nc\td\xC2\xAD" "e\x01\xC2\x85"), "a b  c\tde");
    // A no-break space counts as a blank here and joins the run.
    EXPECT_EQ(text::collapse_ws("a  \t\xC2\xA0" "b"), "a b");
    EXPECT_EQ(text::collapse_ws(""), "");
    // Runs shrink to one space, but the ends are not trimmed.
    EXPECT_EQ(text::collapse_ws(" x "), " x ");
    // Runs of plain ASCII are copied whole: the bytes at their edges still
    // get the rules of their own (DEL and C0 controls dropped, a byte that
    // starts no character made U+FFFD or copied through, every ASCII blank
    // collapsed).
    struct Case {
        // Both results are for the raw input, not for one function after the other.
        std::string_view in, cleaned, collapsed;
    };
    // The two differ in what a blank is. For "a\vb\fc" cleaning drops the controls and gives
    // "abc", while collapsing turns each into a space and gives "a b c". So the order matters when
    // both are used: cleaning comes first. An em space survives cleaning but is collapsed.
    const Case cases[] = {
        {"ab\x7Fxy", "abxy", "ab\x7Fxy"},
        {"ab\x1Fxy", "abxy", "ab\x1Fxy"},
        {"ab\xFFxy", "ab\xEF\xBF\xBDxy", "ab\xFFxy"},
        {"a\vb\fc", "abc", "a b c"},
        {"a \x0B\x0C\r\n b", "a   b", "a b"},
        {"x\xC3\xA9y~", "x\xC3\xA9y~", "x\xC3\xA9y~"},
        {"tail \xE2\x80\x83", "tail \xE2\x80\x83", "tail "},
        {"\xC2\xA0 \t\xFFz", "  \t\xEF\xBF\xBDz", " \xFFz"},
        {"\xC3\xA9\n\xE2\x80\x83 \xC3\xA9", "\xC3\xA9 \xE2\x80\x83 \xC3\xA9", "\xC3\xA9 \xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::clean_text(c.in), c.cleaned) << c.in;
        EXPECT_EQ(text::collapse_ws(c.in), c.collapsed) << c.in;
    }

    // Both at once, the same as one after the other, also where a run of
    // printable ASCII is taken as it stands: spaces alone, at the edges, two
    // in a row, and the first byte past that range at either end.
    const std::string_view plain_or_not[] = {"",    " ",     "  ",    "a b",  " a ",    "a  b",      "a b  ",
                                             "~ x", "a\x7F", "\x1Fz", "a\tb", "a\r\nb", "x\xC3\xA9", "a \xC2\xA0z"};
    for (const auto& c : cases)
        EXPECT_EQ(text::clean_collapsed(c.in), text::collapse_ws(text::clean_text(c.in))) << c.in;
    for (const auto sample : plain_or_not)
        EXPECT_EQ(text::clean_collapsed(sample), text::collapse_ws(text::clean_text(sample))) << sample;
    // Long texts are looked at 16 bytes at a time: each of those bytes and
    // pairs at either side of a block's edge, in a text moved out as well.
    const std::string_view breaks[] = {"  ", "\x7F", "\x1F", "\t", "\n", "\xC3\xA9", "\xFF", " \xC2\xA0", "~ "};
    for (const auto piece : breaks)
        for (const size_t at : {0, 1, 14, 15, 16, 17, 30, 31, 32, 33, 47}) {
            // With two spaces at offset 15, the first is the last byte of one block and the second
            // the first byte of the next; they must still shrink to one. The 20 letters after the
            // piece keep it away from the end of the text.
            const std::string sample = std::string(at, 'a') + std::string(piece) + std::string(20, 'b');
            const std::string want = text::collapse_ws(text::clean_text(sample));
            EXPECT_EQ(text::clean_collapsed(sample), want) << sample;
            // A temporary is passed this time, so the form that may reuse the caller's string is
            // held to the same result.
            EXPECT_EQ(text::clean_collapsed(std::string(sample)), want) << sample;
        }

    // Code points are cleaned as their UTF-8 would be: every case above
    // (decoded), and texts whose ASCII runs make the result outgrow the
    // room set aside at first, where the library hands the writer the
    // grown capacity instead of the length asked for.
    for (const auto& c : cases)
        EXPECT_EQ(text::clean_text(text::to_u32(c.in)), text::clean_text(text::from_u32(text::to_u32(c.in)))) << c.in;
    std::u32string grown;
    // Some characters here take three or four bytes in UTF-8, so the output needs more bytes than
    // there are code points in those places.
    for (int i = 0; i < 3; ++i)
        grown += U"\u330D a nested point with many more words\r\n\u00AD\U0001F600";
    const std::u32string odd = {U'a', 0xD800, U'b', 0x110000, U'\r', U'\r', U'\n', 0x85, U'\t', 0x200B, 0xFEFF, 0};
    for (const std::u32string& t : {grown, odd, std::u32string()}) {
        std::string utf8;
        for (char32_t cp : t)
            utf8_append(utf8, cp);
        EXPECT_EQ(text::clean_text(std::u32string_view(t)), text::clean_text(utf8)) << utf8;
    }
    // The lone surrogate and the value past U+10FFFF each become U+FFFD. The first CR gives one
    // space and the CR LF after it another, the tab stays, and U+0085, the zero-width space, the
    // byte order mark and the NUL vanish.
    EXPECT_EQ(text::clean_text(std::u32string_view(odd)), "a\xEF\xBF\xBD"
                                                          "b\xEF\xBF\xBD  \t");

    std::vector<Inline> runs{styled("b", true), styled("i", false, true), link(LinkTarget::url("u"), {styled("lb", true)}),
                             styled("c", true, false, false, true)};
    // The base is bold already, so the bold mark is taken off the runs, also inside the link's
    // children. Italic and code are not part of the base and stay.
    delta::rebase_emphasis(runs, {true, false, false, false});
    EXPECT_FALSE(std::get<Inline::Text>(runs[0].v).bold);
    EXPECT_TRUE(std::get<Inline::Text>(runs[1].v).italic);
    EXPECT_FALSE(std::get<Inline::Text>(std::get<Inline::Link>(runs[2].v).children[0].v).bold);
    EXPECT_TRUE(std::get<Inline::Text>(runs[3].v).code);
}

TEST(DedeviAssets, SinkAndMediaTypes)
{
    AssetSink keep(AssetSink::Keep::Bytes);
    // At 100 MiB the second add must be recognised as the same image: counted twice it would come
    // to 200 MiB, more than the 140 MiB that is refused below.
    const std::string hundred(size_t(100) << 20, 'x');
    EXPECT_EQ(keep.add("image/png", "a.png", hundred).value(), 0u);
    EXPECT_EQ(keep.add("image/png", "a.png", hundred).value(), 0u);
    auto over = keep.add("image/png", "b.png", std::string(size_t(40) << 20, 'y'));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().limit(), "max_asset_total_bytes");
    // After that refusal a 1 MiB image is turned away too, and the list still holds just the first
    // one.
    EXPECT_FALSE(keep.add("image/png", "c.png", std::string(size_t(1) << 20, 'z')));
    EXPECT_EQ(keep.assets().size(), 1u);

    // The default records names and types only, and never reaches the cap.
    AssetSink names;
    // Together 300 MiB, far beyond what the sink above refuses, but no bytes are kept here.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(names.add("image/png", "p" + std::to_string(i), hundred));
    EXPECT_TRUE(names.assets()[2].data.empty());

    // The type comes from the text after the last dot, in either case. No extension, or nothing
    // after the dot, gives the general binary type.
    struct Case {
        std::string_view name, type;
    } cases[] = {{"A.JPG", "image/jpeg"}, {"x.tar.png", "image/png"}, {"noext", "application/octet-stream"},
                 {"a.svg", "image/svg+xml"}, {"a.", "application/octet-stream"}, {"a.webp", "image/webp"}};
    for (const auto& c : cases)
        EXPECT_EQ(assets::media_type_for(c.name), c.type);

    // Three kinds of target: outside the package, present in it, and named but absent from the
    // archive.
    const std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                             "<Relationship Id=\"ext\" Target=\"http://x.test/p.png\" TargetMode=\"External\"/>"
                             "<Relationship Id=\"in\" Target=\"media/p.png\"/><Relationship Id=\"gone\" Target=\"media/q.png\"/>"
                             "</Relationships>";
    std::string zip = test::make_zip({{"word/_rels/document.xml.rels", rels}, {"word/media/p.png", "PNG"}});
    auto package = Package::open(zip).value();
    auto map = relationships::read_rels(package, "word/_rels/document.xml.rels").value();
    // Both modes must return the same sources, so a reader need not know which one is in use; only
    // the stored data differs.
    for (AssetSink::Keep mode : {AssetSink::Keep::NamesOnly, AssetSink::Keep::Bytes}) {
        AssetSink sink(mode);
        // An external picture stays a URL and takes no place in the sink, which is why the next
        // one gets index 0.
        EXPECT_EQ(assets::rel_image_source(package, map, "word/document.xml", sink, "ext").value(),
                  ImageSource::from_url("http://x.test/p.png"));
        // The target is resolved against the folder of word/document.xml, giving word/media/p.png.
        // Asking for it again returns the same index.
        EXPECT_EQ(assets::rel_image_source(package, map, "word/document.xml", sink, "in").value(), ImageSource::from_asset(0));
        EXPECT_EQ(assets::rel_image_source(package, map, "word/document.xml", sink, "in").value(), ImageSource::from_asset(0));
        // A target that is not in the archive is a success without a source, so one lost picture
        // does not fail the document.
        EXPECT_EQ(assets::rel_image_source(package, map, "word/document.xml", sink, "gone").value(), std::nullopt);
        EXPECT_EQ(sink.assets().at(0).name, "word/media/p.png");
        EXPECT_EQ(sink.assets().at(0).data, mode == AssetSink::Keep::Bytes ? "PNG" : "");
    }
}

TEST(DedeviDrawing, ChartsAndDiagrams)
{
    const std::string ns = "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
                           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"";
    // The index is given with each point, so a series can leave gaps.
    auto pts = [](std::vector<std::pair<int, std::string>> points) {
        std::string s;
        for (auto& [i, v] : points)
            s += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + v + "</c:v></c:pt>";
        return s;
    };
    const std::string cats = "<c:cat><c:strRef><c:strCache>" + pts({{0, "Q1"}, {1, "Q2"}, {2, "Q3"}}) + "</c:strCache></c:strRef></c:cat>";
    // The title's two paragraphs are joined by a space, and the axis title heads the first column.
    // North has no point 1, so its Q2 cell is empty and 3 stays at Q3 instead of moving up. South
    // has no categories of its own and lines up with North's; its fourth value has no category and
    // is left out.
    const std::string chart = "<c:chartSpace " + ns + "><c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>Sales</a:t></a:r></a:p>"
                              "<a:p><a:r><a:t>2024</a:t></a:r></a:p></c:rich></c:tx></c:title><c:plotArea>"
                              "<c:ser><c:tx><c:v>North</c:v></c:tx>" + cats +
                              "<c:val><c:numRef><c:numCache>" + pts({{0, "1"}, {2, "3"}}) + "</c:numCache></c:numRef></c:val></c:ser>"
                              "<c:ser><c:tx><c:v>South</c:v></c:tx><c:val>" + pts({{0, "4"}, {1, "5"}, {2, "6"}, {3, "7"}}) + "</c:val></c:ser>"
                              "<c:catAx><c:title><c:tx><c:rich><a:p><a:r><a:t>Quarter</a:t></a:r></a:p></c:rich></c:tx></c:title></c:catAx>"
                              "</c:plotArea></c:chart></c:chartSpace>";
    auto doc = xml::parse_xml(chart).value();
    auto blocks = drawingml::chart_blocks(doc);
    Document d;
    d.blocks = std::move(blocks);
    EXPECT_EQ(markdown::document_to_markdown(d),
              "**Sales 2024**\n\n| Quarter | North | South |\n| --- | --- | --- |\n| Q1 | 1 | 4 |\n| Q2 |  | 5 |\n| Q3 | 3 | 6 |\n");

    // One value without title, series name or categories is not enough for a table, and nothing is
    // written.
    auto bare = xml::parse_xml("<c:chartSpace " + ns + "><c:ser><c:val>" + pts({{0, "1"}}) + "</c:val></c:ser></c:chartSpace>").value();
    EXPECT_TRUE(drawingml::chart_blocks(bare).empty());

    // Four points: one with a paragraph, one blank, one without text, and one whose text stands
    // directly in the element. Only A and B become list items.
    const std::string dgm = "<d:dataModel xmlns:d=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\" " + ns +
                            "><d:ptLst><d:pt><d:t><a:p><a:r><a:t>A</a:t></a:r></a:p></d:t></d:pt><d:pt><d:t> </d:t></d:pt>"
                            "<d:pt/><d:pt><d:t>B</d:t></d:pt></d:ptLst></d:dataModel>";
    auto diagram = drawingml::diagram_blocks(xml::parse_xml(dgm).value());
    ASSERT_EQ(diagram.size(), 1u);
    EXPECT_EQ(std::get<List>(diagram[0].v).items.size(), 2u);
}

// Builds a record as an 8-byte header, with length counted over the body alone, followed by the
// body. Records nest by passing one as the body of another.
std::string record(uint16_t ver_instance, uint16_t type, const std::string& body)
{
    std::string r;
    auto put = [&](uint64_t v, int bytes) {
        // The low byte goes first, whatever the byte order of the machine that runs the test.
        for (int i = 0; i < bytes; ++i)
            r += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(ver_instance, 2), put(type, 2), put(body.size(), 4);
    return r + body;
}

TEST(DedeviOfficeArt, Blips)
{
    const std::string jpeg_data = "\xFF\xD8jpeg";
    // The instance number sits above the four version bits, hence the shift. It also tells how
    // much precedes the picture: 17 bytes for 0x46A and 33 for 0x46B.
    auto jpeg = officeart::decode_blip(0x46A << 4, 0xF01D, std::string(17, 'h') + jpeg_data, 1000);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->data, jpeg_data);
    EXPECT_EQ(jpeg->media_type, "image/jpeg");
    EXPECT_EQ(officeart::decode_blip(0x46B << 4, 0xF01D, std::string(33, 'h') + jpeg_data, 1000)->data, jpeg_data);
    // A body of 20 bytes ends before the 33 that this instance needs, so there is no picture.
    EXPECT_FALSE(officeart::decode_blip(0x46B << 4, 0xF01D, std::string(20, 'h'), 1000));

    // An EMF whose stream inflates past its declared size is cut at that size.
    std::string big(5000, 'e');
    uLongf bound = compressBound(big.size());
    std::string deflated(bound, '\0');
    z_stream z{};
    // Negative window bits ask zlib for a bare deflate stream, without the header and checksum
    // that compress() would add.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(big.data());
    z.avail_in = static_cast<uInt>(big.size());
    z.next_out = reinterpret_cast<Bytef*>(deflated.data());
    z.avail_out = static_cast<uInt>(deflated.size());
    deflate(&z, Z_FINISH);
    // The buffer was sized for the worst case; cutting it to the bytes really written keeps zeros
    // from trailing the stream.
    deflated.resize(z.total_out);
    deflateEnd(&z);
    std::string header(16, 'i');
    std::string meta(34, '\0');
    // The declared size stands in the first bytes, low byte first: 1000 is 0x03E8, so E8 and then
    // 03. The stream inflates to 5000.
    meta[0] = static_cast<char>(1000 & 0xFF), meta[1] = static_cast<char>(1000 >> 8);
    auto emf = officeart::decode_blip(0x3D4 << 4, 0xF01A, header + meta + deflated, 1 << 20);
    ASSERT_TRUE(emf);
    EXPECT_EQ(emf->data.size(), 1000u);
    // Data that does not inflate gives no picture at all.
    EXPECT_FALSE(officeart::decode_blip(0x3D4 << 4, 0xF01A, header + meta + "garbage!", 1 << 20));

    // Searches: inside a picture store entry, past a bad entry, and not below 16 levels.
    const std::string png = record(0x6E0 << 4, 0xF01E, std::string(17, 'h') + "PNGDATA");
    // The name length is at offset 33, and two more bytes complete the 36 of the fixed portion.
    // With a name length of 0, the picture record starts right after them.
    std::string bse_body(33, '\0');
    bse_body += '\0';  // name length 0
    bse_body += "xx";
    const std::string bse = record(0x0002, 0xF007, bse_body + png);
    std::string bad_body(33, '\0');
    // A name of 200 bytes would reach far past the end of this 36-byte body, so the entry cannot
    // be used and the search has to go on to the next one.
    bad_body += static_cast<char>(200);
    bad_body += "yy";
    const std::string bad_bse = record(0x0002, 0xF007, bad_body);
    auto found = officeart::first_blip(record(0x000F, 0xF000, bad_bse + bse), 1000);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->data, "PNGDATA");
    std::string nested = png;
    // Seventeen containers around a picture that would be found by itself: the depth limit alone
    // makes the search fail, which also bounds the recursion on nested input.
    for (int i = 0; i < 17; ++i)
        nested = record(0x000F, 0xF000, nested);
    EXPECT_FALSE(officeart::first_blip(nested, 1000));
    // Seven bytes are one short of a record header, so the search must stop before reading one.
    EXPECT_FALSE(officeart::first_blip(std::string(7, '\x0F'), 1000));
}

}  // namespace
}  // namespace pelunox::dedevi
