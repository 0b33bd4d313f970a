// The legacy Word reader on files built byte by byte: piece tables and
// their errors, inline piece properties, code pages, property modifiers,
// styles, lists, tables, notes and pictures.

#include <gtest/gtest.h>

#include "dedevi/convert.hpp"
#include "dedevi/formats/doc/doc.hpp"
#include "dedevi/formats/doc/lists.hpp"
#include "dedevi/formats/doc/sprm.hpp"
#include "dedevi/formats/doc/stsh.hpp"
#include "dedevi/log.hpp"
#include "legacy_builders.hpp"
#include "package_fixtures.hpp"
#include "table_texts.hpp"

namespace pelunox::dedevi {
namespace {

using namespace formats::doc;
using test::le16;
using test::le32;

// Failures come back as text starting with "error: ", so one string comparison covers both
// outcomes, and a failed test shows the reason instead of an empty result.
std::string doc_md(const test::DocSpec& layout)
{
    auto md = to_markdown_bytes(test::make_doc(layout), Format::Doc);
    return md ? *md : "error: " + md.error().display();
}

// One property modifier as stored: the code in little-endian order, then a one-byte operand.
// sprm1(0x0835, 1) gives the bytes 35 08 01.
std::string sprm1(uint16_t code, uint8_t v) { return le16(code) + std::string(1, char(v)); }

// The top three bits of the code give the operand's size: 0x0835 has 0 there for one byte, 0x6A03
// has 3 for four bytes, 0xE000 has 7 for three. The value 6 means a length is stored in front, and
// the size includes it: 1 + 3 = 4 for 0xC615. For 0xD608 the length takes two bytes and is stored
// one too high, so 5 gives 2 + 4 = 6. A length that is cut off gives 0.
TEST(DocSprm, OperandSizes)
{
    const struct {
        uint16_t code;
        std::string operand;
        uint64_t size;
    } cases[] = {
        {0x0835, "", 1},         {0x2416, "", 1},      {0x4A30, "", 2},        {0x6A03, "", 4},
        {0x8000, "", 2},         {0xA000, "", 2},      {0xE000, "", 3},        {0xC615, "\x03", 4},
        {0xC615, "", 0},         {0xD608, le16(5), 6}, {0xD608, "\x05", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sprm::operand_size(c.code, c.operand), c.size) << std::hex << c.code;
}

TEST(DocSprm, CharacterToggles)
{
    // 0 and 1 set the property outright, 0x80 takes the base's value and 0x81 its opposite, so
    // 0x81 over a bold base turns bold off. An operand of 2 is none of these and leaves the value
    // as it was.
    const sprm::Emphasis on{true, false, false, false}, off{};
    const struct {
        uint8_t op;
        sprm::Emphasis base;
        bool bold;
    } cases[] = {{0, on, false}, {1, off, true}, {0x80, on, true}, {0x80, off, false},
                 {0x81, on, false}, {0x81, off, true}, {0x02, on, true}, {0x02, off, false}};
    for (const auto& c : cases)
        EXPECT_EQ(sprm::apply_chpx(sprm1(0x0835, c.op), c.base, c.base).bold, c.bold) << int(c.op);
    // A grpprl cut inside an operand keeps what came before it.
    auto e = sprm::apply_chpx(sprm1(0x0836, 1) + le16(0x6A03) + "abc" + sprm1(0x0835, 1), off, off);
    // The italic modifier comes first and is applied. 0x6A03 then takes four bytes, "abc" and the
    // 0x35 of the next modifier, which leaves 08 01: a code with no operand. Reading stops there,
    // so bold is never set.
    EXPECT_TRUE(e.italic);
    EXPECT_FALSE(e.bold);
}

TEST(DocSprm, ParagraphDeltas)
{
    auto apply = [](std::string grpprl, std::string data = {}) {
        sprm::PapDelta d;
        sprm::apply_pap_sprms(grpprl, data, d);
        return d;
    };
    // 0x6649 sets the table depth and 0x664A adds to it, giving 1 + 1 = 2; without a depth set
    // before it, the addition starts from 0.
    EXPECT_EQ(apply(le16(0x6649) + le32(1) + le16(0x664A) + le32(1)).itap, 2);
    EXPECT_EQ(apply(le16(0x664A) + le32(1)).itap, 1);
    // The operand counts outline levels from 0, so 0 is level 1, while 9 means body text and is
    // kept apart from no outline at all.
    EXPECT_EQ(apply(sprm1(0x2640, 9)).outline, sprm::PapDelta::Outline::Body);
    EXPECT_EQ(apply(sprm1(0x2640, 0)).outline_level1, 1);
    // Table definitions: 64 columns are ignored; a cut TC80 leaves its
    // cell's flags clear; a vertical merge before any definition does
    // nothing.
    auto def = [](uint8_t n, std::vector<uint16_t> tcgrf) {
        // The operand holds the column count, n + 1 boundaries 1000 apart, then 20 bytes per cell
        // of which the first two are flags. Passing fewer flags than columns leaves out the
        // remaining cell records.
        std::string op = std::string(1, char(n));
        for (int j = 0; j <= n; ++j)
            op += le16(uint16_t(1000 * j));
        for (uint16_t t : tcgrf)
            op += le16(t) + std::string(18, '\0');
        // The stored length is one more than the bytes that follow it, as the operand size rule
        // for 0xD608 expects.
        return le16(0xD608) + le16(uint32_t(op.size() + 1)) + op;
    };
    EXPECT_FALSE(apply(def(64, {})).tap);
    // The low two bits hold the horizontal merge and bits 5 and 6 the vertical one. 1 | 3 << 5
    // starts a merge both ways, and 2 | 1 << 5 continues both. Here the second of two columns has
    // no record, yet it must still appear as a cell.
    auto two = apply(def(2, {1 | 3 << 5}));
    ASSERT_TRUE(two.tap);
    ASSERT_EQ(two.tap->cells.size(), 2u);
    EXPECT_TRUE(two.tap->cells[0].h_first);
    EXPECT_FALSE(two.tap->cells[1].h_merged || two.tap->cells[1].h_first || two.tap->cells[1].v_first);
    auto d = apply(def(2, {1 | 3 << 5, 2 | 1 << 5}));
    ASSERT_TRUE(d.tap);
    EXPECT_EQ(d.tap->boundaries, (std::vector<int16_t>{0, 1000, 2000}));
    EXPECT_TRUE(d.tap->cells[0].h_first && d.tap->cells[0].v_first);
    EXPECT_TRUE(d.tap->cells[1].h_merged && d.tap->cells[1].v_merged);
    EXPECT_FALSE(apply(le16(0xD62B) + "\x02\x00\x03").tap);
    // Huge paragraph properties live in the Data stream.
    const std::string data = std::string(4, 'x') + le16(3) + sprm1(0x260A, 4);
    // Offset 4 skips the four x bytes and lands on a length of 3, followed by the modifier that
    // sets the list level to 4.
    EXPECT_EQ(apply(le16(0x6646) + le32(4), data).ilvl, 4);
    // An offset this close to 2^32 would wrap to 0 once the two length bytes were added in 32
    // bits; it has to be seen as past the end, with the level left unset.
    EXPECT_FALSE(apply(le16(0x6646) + le32(0xFFFFFFFE), data).ilvl);
}

TEST(DocStructure, ClxErrors)
{
    // A Clx is a run of property blocks tagged 1, then a piece table tagged 2. The first case has
    // a whole property block but no table after it. A table of n pieces takes 12n + 4 bytes, so
    // the 12 bytes of the second case hold no piece. The last three cases stop inside a length, or
    // declare 100 bytes where 8 are left.
    const struct {
        std::string clx;
        std::string error;
    } cases[] = {
        {"\x01" + le16(2) + "ab", "malformed Clx"},
        {"\x02" + le32(12) + std::string(12, '\0'), "empty piece table"},
        {"\x07", "malformed Clx"},
        {std::string("\x01\x05", 2), "bad Prc"},
        {std::string("\x02\x00\x00", 3), "bad Pcdt"},
        {"\x02" + le32(100) + std::string(8, '\0'), "PlcPcd out of bounds"},
    };
    for (const auto& c : cases) {
        test::DocSpec layout{.text = u"x\r"};
        layout.clx = c.clx;
        auto doc = parse(test::make_doc(layout));
        ASSERT_FALSE(doc) << c.error;
        EXPECT_EQ(doc.error().detail(), c.error);
    }
    // fcClx + lcbClx past 2^32 is out of bounds, not a wrapped small sum.
    test::DocSpec layout{.text = u"x\r"};
    // Overwrites the offset and the size of the Clx in the file's header: 0xFFFFFFF0 + 0x20 is
    // 0x100000010, which would be 0x10 if added in 32 bits.
    layout.fib_patches = {{418, 0xFFFFFFF0u}, {422, 0x20}};
    auto doc = parse(test::make_doc(layout));
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().detail(), "Clx out of bounds");
}

TEST(DocStructure, FileLevelErrors)
{
    auto encrypted = parse(test::make_doc({.text = u"x\r", .flags = 0x0100}));
    ASSERT_FALSE(encrypted);
    EXPECT_EQ(encrypted.error().kind(), ConvertError::Kind::Encrypted);
    auto not_ole = parse("plain text");
    ASSERT_FALSE(not_ole);
    // Just the start is compared, since the rest is the compound file reader's own wording.
    EXPECT_TRUE(not_ole.error().detail().starts_with("not an OLE2 compound file: ")) << not_ole.error().detail();
    std::string bad_magic = test::make_cfb({{"WordDocument", "\x01\x02"}});
    EXPECT_EQ(parse(bad_magic).error().detail(), "invalid FIB magic");
    // The other table stream stands in for a missing one.
    EXPECT_EQ(doc_md({.text = u"Hi\r", .flags = 0x0200, .table_name = "0Table"}), "Hi\n");
}

TEST(DocStructure, PiecesAndCodePages)
{
    // Bit 30 marks a piece of single-byte text, whose offset is stored doubled; the reader clears
    // the bit and halves the rest to get back kDocExtraFc.
    const uint32_t extra8 = (test::kDocExtraFc * 2) | 0x40000000u;
    // A piece's last number is its property modifier. An even one packs a short code and a value:
    // 0x01AA is code 0x55, bold, with value 1. An odd one is an index into the property blocks: 1
    // means block 0, here italic. In the Shift_JIS case five bytes make two letters and a
    // paragraph mark, but the piece still spans five positions, since each letter counts for two.
    // A field's instruction is dropped and its result, 3, is kept.
    const struct {
        std::string name;
        test::DocSpec layout;
        std::string md;
    } cases[] = {
        {"Cyrillic 8-bit piece",
         {.text = u"", .ccp_text = 7, .pieces = std::vector<test::DocPiece>{{0, 7, extra8, 0}}, .extra_word = "\xcf\xf0\xe8\xe2\xe5\xf2\r",
          .lid = 0x0419},
         "Привет\n"},
        {"Shift_JIS units advance two CPs",
         {.text = u"", .ccp_text = 5, .pieces = std::vector<test::DocPiece>{{0, 5, extra8, 0}}, .extra_word = "\x82\xa0\x82\xa2\r",
          .lid = 0x0409, .lid_fe = 0x0411, .flags = 0x4000},
         "あい\n"},
        {"a lone high surrogate", {.text = u"\xD800" u"A\r"}, "\xEF\xBF\xBD" "A\n"},
        {"Prm0 bold", {.text = u"bold\r", .pieces = std::vector<test::DocPiece>{{0, 5, test::kDocTextFc, 0x01AA}}},
         "**bold**\n"},
        {"Prm0 outside the model",
         {.text = u"plain\r", .pieces = std::vector<test::DocPiece>{{0, 6, test::kDocTextFc, 0x01C6}}}, "plain\n"},
        {"Prm1 to a Prc",
         {.text = u"it\r", .prcs = {sprm1(0x0836, 1)}, .pieces = std::vector<test::DocPiece>{{0, 3, test::kDocTextFc, 1}}},
         "*it*\n"},
        {"special characters",
         {.text = u"a\tb\x1F" u"c\x1E" u"d\xA0" u"e\x0B" u"f\x13 PAGE \x14" u"3\x15\x15\r"},
         "a bc-d\xC2\xA0" "e\\\nf3\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(doc_md(c.layout), c.md) << c.name;
    // A piece outside the stream beside text within it is skipped alone;
    // text only there is a file cut short.
    test::DocSpec cut_short{.text = u"ab\r"};
    // Bit 30 is set in 0x7FFFFF00, so the piece starts at 0x3FFFFF00 / 2 = 536870784, and its two
    // one-byte characters end at the 536870786 of the message. The second piece lies inside the
    // stream but holds just the paragraph mark, which doesn't count as text.
    cut_short.pieces = std::vector<test::DocPiece>{{0, 2, 0x7FFFFF00u, 0}, {2, 3, test::kDocTextFc + 4, 0}};
    EXPECT_EQ(doc_md(cut_short),
              "error: malformed document (WordDocument): the file is cut short: its text runs to byte "
              "536870786 of the WordDocument stream, which ends at byte 7168");
    test::DocSpec skipped{.text = u"ab\r"};
    // Here the piece inside the stream holds "b" and the paragraph mark, so there is text to keep,
    // and the lost "a" doesn't fail the conversion.
    skipped.pieces = std::vector<test::DocPiece>{{0, 1, 0x7FFFFF00u, 0}, {1, 3, test::kDocTextFc + 2, 0}};
    EXPECT_EQ(doc_md(skipped), "b\n");
    // The two Chinese identifiers share their low byte and differ in the high one, so the whole
    // value has to be looked at. An identifier of 0 falls back to windows-1252.
    EXPECT_EQ(encoding_for_lid(0x0404), "Big5");
    EXPECT_EQ(encoding_for_lid(0x0804), "GBK");
    EXPECT_EQ(encoding_for_lid(0x0401), "windows-1256");
    EXPECT_EQ(encoding_for_lid(0), "windows-1252");
}

TEST(DocAssembly, HeadingsFromStylesAndOutlineLevels)
{
    const std::string stsh = test::doc_stsh({
        test::doc_std(0, 1, 4095, {le16(0), ""}),                              // Normal
        test::doc_std(2, 1, 0, {le16(1), sprm1(0x0835, 1)}),                   // Heading 2, bold
        test::doc_std(0, 1, 1, {le16(2), ""}),                                 // based on Heading 2
    });
    const std::u16string text = u"Two\rOut\rBody\rDerived\r";
    test::DocSpec layout{.text = text, .stsh = stsh};
    // Runs are byte ranges over two-byte characters, so "Two\r" covers 8 bytes; the last number is
    // the style's index. The first paragraph has both a Heading 2 style and outline level 1, and
    // the style wins. "Out" is in Normal, so its outline level makes it a heading. "Derived" gets
    // its level from the style it is based on.
    layout.pap_runs = {{test::kDocTextFc, test::kDocTextFc + 8, sprm1(0x2640, 0), 1},
                       {test::kDocTextFc + 8, test::kDocTextFc + 16, sprm1(0x2640, 0), 0},
                       {test::kDocTextFc + 16, test::kDocTextFc + 26, sprm1(0x2640, 9), 0},
                       {test::kDocTextFc + 26, test::kDocTextFc + 42, "", 2}};
    EXPECT_EQ(doc_md(layout), "## Two\n\n# Out\n\nBody\n\n## Derived\n");
}

TEST(DocStyles, CyclesResolveInIstdOrder)
{
    // Set up before the sheet is read, because the cycle is reported during reading. The two
    // styles are based on each other, yet the warning must come once and not again when style 1 is
    // reached.
    logging::LogCapture log;
    auto sheet = stsh::Stylesheet::read(test::doc_stsh({
        test::doc_std(0, 1, 1, {le16(0), sprm1(0x0836, 1)}),
        test::doc_std(3, 1, 0, {le16(1), sprm1(0x0835, 1)}),
    }));
    EXPECT_EQ(log.count(logging::Level::Warn, "style istdBase cycle at istd 0"), 1u);
    // istd 0 resolves first: istd 1 on its own, istd 0 over it.
    EXPECT_TRUE(sheet.get(0).emphasis.bold && sheet.get(0).emphasis.italic);
    // Style 1 was settled without its base while style 0 was being resolved, so style 0's italic
    // must not find its way back into it.
    EXPECT_FALSE(sheet.get(1).emphasis.italic);
    EXPECT_EQ(sheet.get(0).heading, 3);
    // An index past the two styles of the sheet gives a plain style with no heading, not a
    // failure.
    EXPECT_FALSE(sheet.get(7).heading);
}

TEST(DocLists, LevelsAndLabels)
{
    // 0x0000 "." 0x0001 "." with placeholders at positions 1 and 3.
    const std::string lvl = test::doc_lvl(1, 0, "\x01\x03", std::u16string(u"\0.\x01.", 4));
    auto parsed = lists::parse_lvl(lvl, 0);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->first.number_text.size(), 4u);
    EXPECT_TRUE(parsed->first.number_text[0].is_level);
    EXPECT_EQ(parsed->first.number_text[2].level, 1);
    // The second value is where the next level starts, which lets a caller walk through levels
    // stored back to back.
    EXPECT_EQ(parsed->second, lvl.size());
    // 26 bytes end inside the level's fixed 28-byte header, so there is nothing to return.
    EXPECT_FALSE(lists::parse_lvl(lvl.substr(0, 26), 0));

    lists::ListDef list;
    list.key = 7;
    for (auto& l : list.levels)
        l = parsed->first;
    // Level 0 keeps its own number and the dot; level 1 keeps all four parts, so its label shows
    // the parent's number as well.
    list.levels[0].number_text.resize(2);
    list.levels[1].kind = MarkerKind::LowerRoman;
    lists::Counters counters;
    // The steps share one set of counters, so their order matters. Going back to level 0 raises it
    // to 2 and restarts level 1, so the last label is "2.i." and not "2.iii.". Level 0 gets a
    // number but no label.
    const struct {
        uint8_t level;
        uint64_t number;
        std::optional<std::string> label;
    } seq[] = {{0, 1, std::nullopt}, {1, 1, "1.i."}, {1, 2, "1.ii."}, {0, 2, std::nullopt}, {1, 1, "2.i."}};
    for (const auto& s : seq) {
        auto [number, label] = counters.next(1, list, s.level);
        EXPECT_EQ(number, s.number);
        EXPECT_EQ(label, s.label);
    }
}

TEST(DocLists, ParagraphsBecomeListItems)
{
    // A PlfLst of one nine-level list (level 0 decimal "%1.", level 1
    // bullet), two LFOs on it, the second starting level 0 at 5.
    std::string lvls = test::doc_lvl(1, 0, "\x01", std::u16string(u"\0.", 2));
    // The list isn't flagged as simple, so the reader expects nine levels for it; the eight after
    // the first are bullets.
    for (int i = 1; i < 9; ++i)
        lvls += test::doc_lvl(1, 23, "", u"\x2022");
    const std::string plf_lst = le16(1) + test::doc_lstf(42, false);
    // Two 16-byte entries name list 42, the first with no override and the second with one. Their
    // data follows: four bytes for each entry, then the override, whose start value is 5 and whose
    // 0x10 says the start applies, with level 0 in the low bits.
    const std::string plf_lfo = le32(2) + le32(42) + std::string(8, '\0') + std::string(1, '\0') + std::string(3, '\0') +
                                le32(42) + std::string(8, '\0') + std::string(1, '\x01') + std::string(3, '\0') +
                                le32(0) + le32(0) + le32(5) + std::string(1, '\x10') + std::string(3, '\0');
    const std::u16string text = u"a\rb\rsub\rc\rfive\r";
    auto ilfo = [](uint16_t i, uint8_t lvl) { return le16(0x460B) + le16(i) + sprm1(0x260A, lvl); };
    test::DocSpec layout{.text = text, .plf_lst = plf_lst, .lvls = lvls, .plf_lfo = plf_lfo};
    const uint32_t f = test::kDocTextFc;
    layout.pap_runs = {{f, f + 4, ilfo(1, 0)},
                       {f + 4, f + 8, ilfo(1, 0)},
                       {f + 8, f + 16, ilfo(1, 1)},
                       {f + 16, f + 20, ilfo(1, 0)},
                       {f + 20, f + 30, ilfo(2, 0)}};
    // The sub-item doesn't break the outer count, so c is 3. It is indented by three columns, the
    // width of "2. "; in the bullet form below, two are enough.
    EXPECT_EQ(doc_md(layout), "1. a\n\n2. b\n\n   - sub\n\n3. c\n\n5. five\n");
    // Without list tables every list paragraph is a bullet item.
    layout.plf_lst.clear();
    EXPECT_EQ(doc_md(layout), "- a\n\n- b\n\n  - sub\n\n- c\n\n- five\n");
}

TEST(DocAssembly, TablesNotesAndPictures)
{
    // Two rows of two cells, boundaries from a row definition.
    const std::u16string text = u"A\x07" u"B\x07\x07" u"C\x07" u"D\x07\x07" u"After\x02\r" u"\x02note\r";
    const uint32_t f = test::kDocTextFc;
    // Two columns with boundaries 0, 1440 and 2880, then two 20-byte cell records of zeros, which
    // means no merges.
    std::string tdef = std::string(1, '\x02') + le16(0) + le16(1440) + le16(2880) + std::string(40, '\0');
    const std::string row_end = sprm1(0x2416, 1) + sprm1(0x2417, 1) + le16(0xD608) + le16(uint32_t(tdef.size() + 1)) + tdef;
    test::DocSpec layout{.text = text, .ccp_ftn = 6};
    // Each row's last 0x07 has a run of its own with the row-end properties. The run before it
    // marks its cells as in a table, so their 0x07 characters end cells and not the row.
    layout.pap_runs = {{f, f + 8, sprm1(0x2416, 1)},
                       {f + 8, f + 10, row_end},
                       {f + 10, f + 18, sprm1(0x2416, 1)},
                       {f + 18, f + 20, row_end},
                       {f + 20, f + 46, ""}};
    // 15 is the position of the 0x02 after "After": ten characters of table, then five letters.
    // The note spans 0 to 6 of the footnote text, matching ccp_ftn.
    layout.footnote_refs = {15, 0};
    layout.footnote_texts = {0, 6};
    auto doc = parse(test::make_doc(layout));
    ASSERT_TRUE(doc) << doc.error().display();
    auto tables = test::tables_of(*doc);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(test::grid_texts(*tables[0]), (test::Grid{{"A", "B"}, {"C", "D"}}));
    ASSERT_EQ(doc->notes.size(), 1u);
    EXPECT_EQ(doc->notes[0].id, "fn0");
    EXPECT_EQ(doc_md(layout), "| A | B |\n| --- | --- |\n| C | D |\n\nAfter[^1]\n\n[^1]: note\n");

    // A picture: the CHPX gives its offset in the Data stream, where a PICF
    // header is followed by a PNG record.
    const std::string png = "\x89PNG\r\n\x1a\n";
    // The record's length counts 17 bytes before the image data, a 16-byte identifier and one
    // more, and leaves out its own 8-byte header.
    const std::string blip = le16(0x6E00) + le16(0xF01E) + le32(uint32_t(17 + png.size())) + std::string(17, '\0') + png;
    const std::string picf = le32(uint32_t(6 + blip.size())) + le16(6) + blip;
    test::DocSpec pic{.text = u"x\x01y\r", .data = std::string(8, '\0') + picf};
    // The run covers just the 0x01 character, two bytes into the text. Its modifier holds 8, the
    // padding in front of the picture, and that offset turns up again in the asset's name, pic8.
    pic.chp_runs = {{f + 2, f + 4, le16(0x6A03) + le32(8)}};
    auto with_picture = parse(test::make_doc(pic));
    ASSERT_TRUE(with_picture);
    ASSERT_EQ(with_picture->assets.size(), 1u);
    EXPECT_EQ(with_picture->assets[0].name, "data/pic8.png");
    // A PICF whose size runs past the Data stream is skipped.
    pic.data = std::string(8, '\0') + le32(0xFFFFFFF0u) + le16(6);
    EXPECT_EQ(doc_md(pic), "xy\n");
}

}  // namespace
}  // namespace pelunox::dedevi
