// OpenDocument files made by real producers: LibreOffice from flat sources
// (office.odt, office.ods, office.odp), Impress from pandoc's presentation
// (features.odp) and pandoc itself (features.odt, sample.odt); each with
// the Markdown we write, checked by hand, and for text documents a coarse
// parity check against pandoc's reading of the same file.

#include <algorithm>

#include <gtest/gtest.h>

#include "dedevi/convert.hpp"
#include "dedevi/fixtures_dir.hpp"
#include "dedevi/producer_outline.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::dedevi {
namespace {

std::string ours_odf(std::string_view file, Format format)
{
    auto md = to_markdown_bytes(test::read_text(kFixtures / file), format);
    return md ? *md : "error: " + md.error().display();
}

TEST(OdfFixtures, TextDocumentToMarkdown)
{
    // Checked by hand: headings numbered by the outline style (1., 1.1.);
    // the list starts at 3 from the first item's start value, its second
    // level shows "a)" (a suffix other than the full stop needs a label),
    // its third level shows three levels (3.a.i.); the text box's paragraph
    // follows the paragraph that holds it; the chart shows its replacement
    // picture by its title; the declared header row heads the table, the
    // merged cell spans two columns and the typed cells show their own text.
    EXPECT_EQ(ours_odf("office.odt", Format::Odt), R"(# 1. Report

The report opens with **strong** and *emphasised* words.[^1]

## 1.1. Steps

3. Gather the data

   a) from the shop

      3.a.i. deep step

   b) from the web

4. Count it

- a bullet

  - a nested bullet

## 1.2. Figures

Before the box.

Text inside a box.

Fruit chart

| Item | Price | Share |
| --- | --- | --- |
| Apples | 2.50 € | 25% |
| Merged across two |  | 7 |

# 2. Closing

See [the report site](https://example.test/report).

[^1]: A footnote from the office suite.
)");
    EXPECT_EQ(ours_odf("encrypted.odt", Format::Odt), "error: document is encrypted");
}

TEST(OdfFixtures, SpreadsheetToMarkdown)
{
    // Checked by hand: two sheets, each after a level-2 heading of its name;
    // the three empty rows LibreOffice wrote as one repeated row stand
    // between the rows around them; the merge covers its neighbour; no row
    // is declared a header, so the content rule leaves an empty header row.
    EXPECT_EQ(ours_odf("office.ods", Format::Ods), R"(## Data

|  |  |  |  |  |
| --- | --- | --- | --- | --- |
| Item | Count | Share | Day | Time |
| Apples | 1234.5 | 12.5% | 2024-02-29 | 12:30 |
| Same | TRUE |  |  |  |
| Same | TRUE |  |  |  |
| Same | TRUE |  |  |  |
|  |  |  |  |  |
|  |  |  |  |  |
|  |  |  |  |  |
| Merged total |  | 9.75 |  |  |

## Notes

|  |
| --- |
| Checked by hand |
)");
}

TEST(OdfFixtures, PresentationsToMarkdown)
{
    // Checked by hand. office.odp: Impress keeps title frames only on its
    // own layouts, so the titles of the flat source come back as plain text
    // frames and read as body text; the footer is skipped, the shape's text
    // and the table are read in place, the chart shows its title, and the
    // speaker notes close the first slide as a quote. features.odp: pandoc's
    // slides through Impress, each title a level-2 heading (the run's own
    // bold stays), the numbered list split where Impress wrote separate
    // lists, the picture by its description, and the notes page's slide
    // number placeholder left out.
    EXPECT_EQ(ours_odf("office.odp", Format::Odp), R"(Quarterly review

- Sales grew

- - in the north
- Costs fell

A text box beside the list.

Shape words

> Mention the north first.

Figures

and a chart

| Region | Sales |
| --- | --- |
| North | 10 |
| South | 7 |

Sales chart
)");
    EXPECT_EQ(ours_odf("features.odp", Format::Odp), R"(## Field guide

## **Overview**

Intro with **bold**, *italic*, ~~struck~~ text and a [link to the details](#overview).

**Numbered steps**

3. third step
4. fourth step

3. 1. nested first
   2. nested second

deep bullet

3. fifth step

**Details**

fig:  square.png

A small square

| Item | Count | Note |
| --- | --- | --- |
| Apples | 3 | fresh |
| Pears | 12 | see below |

Text with a footnote.[1](#notes) And [an outside link](https://example.test/x).

**Deeper heading**

Last paragraph.

> Speaker words for the **last** slide.

## Notes

1\. The footnote body.
)");
}

TEST(OdfFixtures, ParityWithPandoc)
{
    if (std::system("command -v pandoc >/dev/null") != 0)
        GTEST_SKIP() << "pandoc is not installed (scripts/install-deps.sh installs it)";
    // pandoc ignores outline numbering (stripped from our headings here)
    // and writes empty anchors into its own; it drops the rows that a
    // table declares as its header, and office.odt's merged row comes out
    // shifted, so that file is compared by its headings only.
    struct File {
        std::string_view name, title;
        bool cells;
    };
    const File files[] = {{"features.odt", "", true}, {"sample.odt", "", true}, {"office.odt", "", false}};
    for (const auto& file : files) {
        auto theirs = test::markdown_outline(test::run_command("pandoc -t gfm --columns=1000 '" +
                                                               (kFixtures / file.name).string() + "'"));
        auto mine = test::markdown_outline(ours_odf(file.name, Format::Odt), true);
        std::erase(mine.first, file.title);
        EXPECT_EQ(mine.first, theirs.first) << file.name;
        // pandoc leaves out the rows of table:table-header-rows; every other
        // cell text is ours too.
        if (file.cells) {
            EXPECT_TRUE(std::includes(mine.second.begin(), mine.second.end(), theirs.second.begin(), theirs.second.end()))
                << file.name;
        }
    }
}

}  // namespace
}  // namespace pelunox::dedevi
