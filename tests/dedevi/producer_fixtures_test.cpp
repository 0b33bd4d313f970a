// Office documents made by real producers (pandoc, LibreOffice,
// python-docx, and a Strict rewrite): the Markdown we write, and for Word a
// coarse parity check against pandoc's own reading of the same file
// (heading texts and levels, table cell texts). pandoc reads no
// presentations, so those are checked by hand only.

#include <gtest/gtest.h>

#include "dedevi/convert.hpp"
#include "dedevi/fixtures_dir.hpp"
#include "dedevi/producer_outline.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::dedevi {
namespace {

std::string ours(std::string_view file, Format format = Format::Docx)
{
    auto md = to_markdown_bytes(test::read_text(kFixtures / file), format);
    return md ? *md : "error: " + md.error().display();
}

TEST(WordFixtures, ProducedDocumentsToMarkdown)
{
    // Checked by hand: the Title paragraph is a level-1 heading (its style
    // is named Title); the contents field gives its result only (pandoc
    // leaves it empty: the bold title of its content control remains); the
    // numbering keeps its start value 3; the footnote pairs with its note;
    // the picture shows its description, then its italic caption. The
    // internal link loses its target: pandoc puts the bookmark between
    // paragraphs, where bookmarks are not read, so no anchor "details"
    // exists and the renderer writes the text alone. A table whose first
    // row is not marked as a header gets an empty header row.
    EXPECT_EQ(ours("features.docx"), R"(# Field guide

**Table of Contents**

# Overview

Intro with **bold**, *italic*, ~~struck~~ text and a link to the details.

## Numbered steps

3. third step

4. fourth step

   1. nested first

   2. nested second

      - deep bullet

5. fifth step

## Details

A small square

*A small square*

| Item | Count | Note |
| --- | --- | --- |
| Apples | 3 | fresh |
| Pears | 12 | see below |

Text with a footnote.[^1] And [an outside link](https://example.test/x).

### Deeper heading

Last paragraph.

Speaker words for the **last** slide.

[^1]: The footnote body.
)");
    // The Strict copy reads exactly like the transitional original.
    EXPECT_EQ(ours("strict.docx"), ours("features.docx"));
    EXPECT_EQ(ours("merged.docx"), R"(# Merged cells

|  |  |  |
| --- | --- | --- |
| Name | Span |  |
| Tall | b | c |
|  | e | f |

1. first point
2. second point

Plain **bold** and *italic*
)");
    EXPECT_EQ(ours("office.docx"), R"(# Office sample

1. Alpha

   1. Alpha one

   2. Alpha two

      1. Alpha two deep

2. Beta

|  |  |  |
| --- | --- | --- |
| **Region** | **Quarters** |  |
| North | 10 | 12 |
|  | 11 | 13 |

Closing text.
)");
}

TEST(PresentationFixtures, ProducedPresentationsToMarkdown)
{
    // Checked by hand: every slide title is a level-2 heading; pandoc's
    // section titles inside slides are bold paragraphs; slide 2 and slide 5
    // are linked to (the internal link and the footnote reference), so they
    // start with their anchors; numbering keeps its start value 3; "deep
    // bullet" sits at a level whose layout placeholder says buNone; the
    // speaker notes follow their slide as a quote.
    const std::string expected = R"(## Field guide

<a id="slide-2"></a>

## Overview

Intro with **bold**, *italic*, ~~struck~~ text and a [link to the details](#slide-2).

**Numbered steps**

3. third step

4. fourth step

   1. nested first
   2. nested second

deep bullet

5. fifth step

**Details**

fig:  square.png

A small square

| Item | Count | Note |
| --- | --- | --- |
| Apples | 3 | fresh |
| Pears | 12 | see below |

Text with a footnote.[1](#slide-5) And [an outside link](https://example.test/x).

**Deeper heading**

Last paragraph.

> Speaker words for the **last** slide.

<a id="slide-5"></a>

## Notes

1\. The footnote body.
)";
    EXPECT_EQ(ours("features.pptx", Format::Pptx), expected);
    // Impress writes the same slides with an explicit bold run in one title.
    std::string impress = expected;
    impress.replace(impress.find("## Overview"), 11, "## **Overview**");
    EXPECT_EQ(ours("impress.pptx", Format::Pptx), impress);
}

TEST(BookFixtures, ProducedBookToMarkdown)
{
    // Checked by hand: the package title, then pandoc's title page (its own
    // level-1 heading), then the chapter; the internal link reaches the
    // anchor of the "details" section in its chapter; the footnote is
    // pandoc's own list of notes at the end of the chapter, linked back.
    EXPECT_EQ(ours("features.epub", Format::Epub), R"(# Field guide

# Field guide

# Overview

Intro with **bold**, *italic*, ~~struck~~ text and a [link to the details](#epub-text-ch001-xhtml-details).

## Numbered steps

3. third step

4. fourth step

   1. nested first

   2. nested second

      - deep bullet

5. fifth step

<a id="epub-text-ch001-xhtml-details"></a>

## Details

A small square A small square

| Item | Count | Note |
| --- | --- | --- |
| Apples | 3 | fresh |
| Pears | 12 | see below |

Text with a footnote.<a id="epub-text-ch001-xhtml-fnref1"></a>1 And [an outside link](https://example.test/x).

### Deeper heading

Last paragraph.

Speaker words for the **last** slide.

---

1. The footnote body.[↩︎](#epub-text-ch001-xhtml-fnref1)
)");
}

TEST(ProducerFixtures, ParityWithPandoc)
{
    if (std::system("command -v pandoc >/dev/null") != 0)
        GTEST_SKIP() << "pandoc is not installed (scripts/install-deps.sh installs it)";
    // pandoc takes a Title paragraph (and a book's title and title page) as
    // metadata; we keep it as a level-1 heading (a style named Title is a
    // heading; a book starts with its title). strict.docx is left out:
    // pandoc reads only the transitional vocabulary.
    const std::pair<std::string_view, std::string_view> kFiles[] = {
        {"features.docx", "1 Field guide"}, {"merged.docx", ""},         {"office.docx", ""},
        {"sample.docx", "1 Sample"},        {"features.epub", "1 Field guide"}, {"sample.epub", "1 Sample"}};
    for (auto [file, title] : kFiles) {
        auto theirs = test::markdown_outline(test::run_command("pandoc -t gfm --columns=1000 '" + (kFixtures / file).string() + "'"));
        auto mine = test::markdown_outline(ours(file, file.ends_with(".epub") ? Format::Epub : Format::Docx));
        std::erase(theirs.first, "1 Table of Contents");  // pandoc makes its contents field a heading
        std::erase(mine.first, title);
        EXPECT_EQ(mine.first, theirs.first) << file;
        EXPECT_EQ(mine.second, theirs.second) << file;
    }
}

}  // namespace
}  // namespace pelunox::dedevi
