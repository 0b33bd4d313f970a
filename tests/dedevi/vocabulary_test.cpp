// Formats by extension, error texts and the model's marker and emptiness
// helpers.

#include <gtest/gtest.h>

#include "dedevi/error.hpp"
#include "dedevi/format.hpp"
#include "dedevi/model/document.hpp"

namespace pelunox::dedevi {
namespace {

// Lookup ignores letter case but takes the extension as given: "docx " with a trailing space has
// no format. Not every Office extension is known either, so "pot" maps to Ppt while "dotx" maps to
// nothing.
TEST(DedeviFormat, ExtensionsAndPaths)
{
    struct Case {
        std::string_view ext;
        std::optional<Format> want;
    } cases[] = {{"", std::nullopt},      {"XLSB", Format::Spreadsheet}, {"pot", Format::Ppt}, {"dotx", std::nullopt},
                 {"DOCX", Format::Docx}, {"Docm", Format::Docx},        {"PPSM", Format::Pptx}, {"docx ", std::nullopt},
                 {"htm", std::nullopt},  {"csv", Format::Csv}};
    for (const auto& c : cases)
        EXPECT_EQ(format_from_extension(c.ext), c.want) << c.ext;
    EXPECT_EQ(format_from_path("notes"), std::nullopt);
    EXPECT_EQ(format_from_path("archive."), std::nullopt);
    // A name that is only a dot and letters has no stem, so the letters aren't read as an
    // extension. Below, just the text after the last dot counts: "A.B.PPTM" gives "PPTM".
    EXPECT_EQ(format_from_path(".docx"), std::nullopt);
    EXPECT_EQ(format_from_path("dir/A.B.PPTM"), Format::Pptx);
}

TEST(DedeviError, DisplayTexts)
{
    EXPECT_EQ(ConvertError::malformed_part("word/document.xml", "no body").display(),
              "malformed document (word/document.xml): no body");
    EXPECT_EQ(ConvertError::malformed("bad").display(), "malformed document: bad");
    EXPECT_EQ(ConvertError::unsupported("x").display(), "unsupported input: x");
    EXPECT_EQ(ConvertError::encrypted().display(), "document is encrypted");
    EXPECT_EQ(ConvertError::resource_limit("max_xml_depth", "element nesting exceeds 256").display(),
              "resource limit exceeded (max_xml_depth): element nesting exceeds 256");
    EXPECT_EQ(ConvertError::missing_part("/ppt/presentation.xml").display(),
              "missing required part: /ppt/presentation.xml");
    // Unlike display(), debug() names the error kind and its fields and puts the strings in
    // quotes.
    EXPECT_EQ(ConvertError::resource_limit("max_entry_count", "d").debug(),
              "ResourceLimit { limit: \"max_entry_count\", detail: \"d\" }");
}

TEST(DedeviModel, Markers)
{
    EXPECT_EQ(marker_label(MarkerKind::LowerRoman, 4), "iv.");
    // Letters count from 1 with no zero digit: 28 = 1 * 26 + 2, hence "AB".
    EXPECT_EQ(marker_label(MarkerKind::UpperAlpha, 28), "AB.");
    EXPECT_EQ(marker_label(MarkerKind::Bullet, 7), "-");
    EXPECT_EQ(list::roman(3999), "mmmcmxcix");
    // Roman numerals stop at 3999; zero and larger numbers fall back to decimal digits.
    EXPECT_EQ(list::roman(4000), "4000");
    EXPECT_EQ(list::roman(0), "0");
    EXPECT_EQ(list::alpha(0), "0");
    EXPECT_EQ(list::alpha(52), "az");
    EXPECT_EQ(list::alpha(53), "ba");
    // 702 = 26 * 26 + 26 is the last two-letter label, so 703 needs a third letter.
    EXPECT_EQ(list::alpha(702), "zz");
    EXPECT_EQ(list::alpha(703), "aaa");
    // Labels of up to 13 letters reach about 2.6e18, so the largest 64-bit value takes 14.
    EXPECT_EQ(list::alpha(UINT64_MAX).size(), 14u);
}

TEST(DedeviModel, EmptinessAndPlainText)
{
    // Two spaces and a UTF-8 no-break space: all blank.
    auto blank = Inline::plain("  \xC2\xA0");
    Inline link_to{Inline::Link{LinkTarget::url("http://x"), {blank}}};
    Inline link_nowhere{Inline::Link{LinkTarget::url(""), {blank}}};
    // A target alone makes a link count as content, even when its text is blank.
    EXPECT_FALSE(inline_is_empty(link_to));
    EXPECT_TRUE(inline_is_empty(link_nowhere));
    EXPECT_TRUE(inlines_are_empty({Inline{Inline::Anchor{"a"}}, Inline{Inline::LineBreak{}}}));
    EXPECT_FALSE(inlines_are_empty({Inline{Inline::Image{"", std::nullopt}}}));

    Inline see{Inline::Link{LinkTarget::url("u"), {Inline::plain("see")}}};
    EXPECT_EQ(inlines_to_plain_text({see, Inline{Inline::LineBreak{}}, Inline::plain("x")}), "see\nx");

    // A span of 0 is raised to 1, so a cell always covers its own column.
    Cell c = Cell::spanning(Cell::from_inlines({Inline::plain("a")}), 0, 3);
    EXPECT_EQ(c.colspan, 1u);
    EXPECT_EQ(c.rowspan, 3u);
    EXPECT_FALSE(c.is_empty());
    EXPECT_TRUE(Cell::from_inlines({blank}).is_empty());
}

}  // namespace
}  // namespace pelunox::dedevi
