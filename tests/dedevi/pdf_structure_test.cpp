// Readers on documents LibreOffice made from styled sources. PDF: Persian
// and Arabic text in reading order, word for word against the source's
// text, a long report whose headings, lists and tables agree with the same
// document read from its DOCX, and headings from the PDF's outline. RTF and
// DOC: links to headings' outline entries. The fixtures are written by fixtures/make_documents.py and
// converted at test time.

#include <cstdlib>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "dedevi/convert.hpp"
#include "dedevi/formats/pdf/bidi.hpp"
#include "dedevi/formats/pdf/markers.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::dedevi {
namespace {

const std::filesystem::path kMaker = std::filesystem::path(DEDEVI_FIXTURES_DIR) / "make_documents.py";

TEST(DedeviPdfBidi, VisualLinesToReadingOrder)
{
    struct Case {
        const char* name;
        std::string visual;
        std::string logical;
        bool right_to_left;
    } cases[] = {
        {"latin unchanged", "plain text (1)", "plain text (1)", false},
        // Drawn left to right: the last word first, digits as read.
        {"persian with digits", "ششوپ ار ۱۴۰۲ لاس", "سال ۱۴۰۲ را پوشش", true},
        // The closing mark at the left: a right-to-left paragraph.
        {"mark at the left", ".دهد‌یم", "می‌دهد.", true},
        // At the right, after right-to-left text: a left-to-right one.
        {"mark at the right", "دوش ربارب ود.", "دو برابر شود.", false},
        {"english with a persian word", "the word باتک is Persian", "the word کتاب is Persian", false},
        {"brackets kept", ")زاریش(", "(شیراز)", true},
        // Presentation forms: lam-alef ligature, final and initial forms.
        {"presentation forms", "\uFEFB\uFE8E\uFEE3", "مالا", true},
        // A hamza drawn as a word of its own goes back on its letter.
        {"stray mark", "هٔ جدوب", "بودجهٔ", true},
    };
    for (const auto& c : cases) {
        const auto got = pdf::to_logical(c.visual);
        EXPECT_EQ(got.text, c.logical) << c.name;
        EXPECT_EQ(got.right_to_left, c.right_to_left) << c.name;
    }
    EXPECT_EQ(pdf::unshape("\uFEF5"), "\u0644\u0622");
}

TEST(DedeviPdfMarkers, ListMarkersStartingALine)
{
    struct Case {
        const char* line;
        std::optional<MarkerKind> kind;
        uint64_t number;
    } cases[] = {
        {"• item", MarkerKind::Bullet, 1},   {"– item", MarkerKind::Bullet, 1},
        {"12. item", MarkerKind::Decimal, 12}, {"(3) item", MarkerKind::Decimal, 3},
        {"b) item", MarkerKind::LowerAlpha, 2}, {"iv. item", MarkerKind::LowerRoman, 4},
        {"C. item", MarkerKind::UpperAlpha, 3}, {"e.g. not one", std::nullopt, 0},
        {"2023. A year", std::nullopt, 0},      {"1.", std::nullopt, 0},
        {"Mr. Smith", std::nullopt, 0},         {"plain text", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto marker = pdf::marker_of(c.line);
        ASSERT_EQ(marker.has_value(), c.kind.has_value()) << c.line;
        if (marker) {
            EXPECT_EQ(marker->kind, *c.kind) << c.line;
            EXPECT_EQ(marker->number, c.number) << c.line;
        }
    }
}

// A table of contents' line: its title, dots, its page.
TEST(DedeviPdfMarkers, ContentsLines)
{
    struct Case {
        const char* line;
        std::optional<std::string> entry;
    } cases[] = {
        {"Scope ........ 12", "Scope 12"},   {"2.1 Pumps . . . . . xii", "2.1 Pumps xii"},
        {"Notes \u2026\u2026 7", "Notes 7"}, {"Scope 12", std::nullopt},
        {"Wait... 3", std::nullopt},         {"Scope ........ page", std::nullopt},
        {"........ 3", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pdf::contents_entry(c.line), c.entry) << c.line;
}

bool have_office() { return std::system("command -v soffice >/dev/null && command -v python3 >/dev/null") == 0; }

// Writes each kind's document and has LibreOffice export them all to each
// format: one LibreOffice instance for every conversion (its start costs
// far more than converting these documents). The documents' base paths, in
// the order of `kinds`.
std::vector<std::filesystem::path> make_documents(const test::TempDir& dir, std::initializer_list<std::string> kinds,
                                                  std::initializer_list<std::string_view> formats,
                                                  const std::string& extra = "")
{
    std::vector<std::filesystem::path> bases;
    std::string convert =
        "'" + (kMaker.parent_path() / "convert_documents.sh").string() + "' '" + dir.path().string() + "'";
    for (std::string_view format : formats)
        convert += " " + std::string(format);
    convert += " --";
    for (const std::string& kind : kinds) {
        const auto base = dir.path() / kind;
        const std::string make = "python3 '" + kMaker.string() + "' " + kind + " '" + base.string() + "' " + extra;
        EXPECT_EQ(std::system(make.c_str()), 0) << make;
        convert += " '" + base.string() + ".fodt'";
        bases.push_back(base);
    }
    convert += " >/dev/null 2>&1";
    EXPECT_EQ(std::system(convert.c_str()), 0) << convert;
    return bases;
}

std::vector<std::string> source_words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        if (w.find_first_not_of('#') != std::string::npos)
            words.push_back(w);
    return words;
}

std::vector<std::string> lines_matching(const std::string& text, const std::regex& pattern)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, pattern))
            out.push_back(std::regex_replace(line, std::regex(" +"), " "));
    return out;
}

std::string converted_text(const std::filesystem::path& file)
{
    auto md = to_markdown(file);
    return md ? *md : "error: " + md.error().display();
}

TEST(DedeviPdfProduced, RightToLeftDocumentsReadAsTheirSource)
{
    if (!have_office())
        GTEST_SKIP() << "LibreOffice or python3 is not installed";
    test::TempDir dir;
    const auto bases = make_documents(dir, {"persian", "arabic", "mixed"}, {"pdf"});
    for (const auto& base : bases) {
        const std::string kind = base.filename().string();
        const std::string ours = converted_text(base.string() + ".pdf");
        // Word for word, lam-alef ligatures included.
        EXPECT_EQ(source_words(ours), source_words(test::read_text(base.string() + ".txt"))) << kind << ":\n" << ours;
        // The headings keep their levels.
        const std::regex heading("^#+ ");
        EXPECT_EQ(lines_matching(ours, heading), lines_matching(test::read_text(base.string() + ".txt"), heading))
            << kind;
    }
}

TEST(DedeviPdfProduced, LongReportHasTheStructureOfItsDocx)
{
    if (!have_office())
        GTEST_SKIP() << "LibreOffice or python3 is not installed";
    test::TempDir dir;
    const auto base = make_documents(dir, {"long"}, {"pdf", "docx"}, "40").front();
    const std::string pdf = converted_text(base.string() + ".pdf"), docx = converted_text(base.string() + ".docx");
    ASSERT_FALSE(pdf.starts_with("error")) << pdf;
    ASSERT_FALSE(docx.starts_with("error")) << docx;
    struct Part {
        const char* name;
        std::regex pattern;
    } parts[] = {
        {"headings", std::regex("^#+ ")},
        {"list items", std::regex("^ *([-*]|[0-9]+\\.) ")},
        // Table rows with text (the DOCX tables carry an empty header row).
        {"table rows", std::regex("^\\| *[^ |-]")},
    };
    for (const auto& part : parts) {
        const auto ours = lines_matching(pdf, part.pattern), reference = lines_matching(docx, part.pattern);
        EXPECT_FALSE(reference.empty()) << part.name;
        EXPECT_EQ(ours, reference) << part.name;
    }
    // Each footnote is a paragraph of its own after the paragraph it was
    // drawn under, never inside one.
    for (int n = 1; n <= 40; ++n) {
        const std::string note = "Source note " + std::to_string(n) + " for chapter " + std::to_string(n) + ".";
        const auto lines = lines_matching(pdf, std::regex(note));
        ASSERT_EQ(lines.size(), 1u) << note;
        EXPECT_EQ(lines[0], std::to_string(n) + " " + note) << note;
        EXPECT_LT(pdf.find("# Chapter " + std::to_string(n) + " overview"), pdf.find(lines[0])) << note;
    }
}

std::vector<std::string> non_empty_lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

// LibreOffice writes a link to a heading as a reference to its outline
// entry, which names the heading by its text; the link leads to the
// heading, before or after it, whatever the heading's text holds.
TEST(DedeviLinksProduced, OutlineReferencesLeadToTheirHeadings)
{
    if (!have_office())
        GTEST_SKIP() << "LibreOffice or python3 is not installed";
    test::TempDir dir;
    const auto base = make_documents(dir, {"links"}, {"rtf", "doc"}).front();
    const auto source = non_empty_lines(test::read_text(base.string() + ".txt"));
    for (const char* format : {".rtf", ".doc"}) {
        const std::string ours = converted_text(base.string() + format);
        EXPECT_EQ(non_empty_lines(ours), source) << format << ":\n" << ours;
    }
}

// A word hyphenated at a line's end is whole again when the text holds it
// whole elsewhere; a break the text gives no word for keeps its hyphen.
TEST(DedeviPdfProduced, LineEndHyphensJoinWordsTheTextKnows)
{
    if (!have_office())
        GTEST_SKIP() << "LibreOffice or python3 is not installed";
    test::TempDir dir;
    const auto base = make_documents(dir, {"hyphens"}, {"pdf"}).front();
    const std::string ours = converted_text(base.string() + ".pdf");
    const auto source = non_empty_lines(test::read_text(base.string() + ".txt"));
    ASSERT_EQ(source.size(), 3u);
    EXPECT_EQ(non_empty_lines(ours),
              (std::vector<std::string>{source[0], source[1], "Every district keeps re- corders for the water drawn."}))
        << ours;
}

// LibreOffice writes the headings into the PDF's outline: they come out at
// their levels where their look says nothing (one set like the body text,
// one numbered like a list item, one wrapped over two lines), a large
// quote and a bold label stay text, and the footer on every page goes.
TEST(DedeviPdfProduced, OutlineHeadingsAndNoRunningFooter)
{
    if (!have_office())
        GTEST_SKIP() << "LibreOffice or python3 is not installed";
    test::TempDir dir;
    const auto base = make_documents(dir, {"outline"}, {"pdf"}).front();
    const std::string ours = converted_text(base.string() + ".pdf");
    EXPECT_EQ(non_empty_lines(ours), non_empty_lines(test::read_text(base.string() + ".txt"))) << ours;
}

// Paragraphs set with no space between them, over pages, are told apart
// by a short last line or an indented first one, never run into one.
TEST(DedeviPdfProduced, DenseParagraphsStayApart)
{
    if (!have_office())
        GTEST_SKIP() << "LibreOffice or python3 is not installed";
    test::TempDir dir;
    const auto base = make_documents(dir, {"dense"}, {"pdf"}, "3").front();
    const std::string ours = converted_text(base.string() + ".pdf");
    EXPECT_EQ(non_empty_lines(ours), non_empty_lines(test::read_text(base.string() + ".txt"))) << ours;
}

// A code block in a fixed-width font is fenced code with its lines, their
// indents and inner spaces, whose aligned columns make no table; the
// ruled table after it is one.
TEST(DedeviPdfProduced, CodeBlocksStayCodeAndTablesStayTables)
{
    if (!have_office())
        GTEST_SKIP() << "LibreOffice or python3 is not installed";
    test::TempDir dir;
    const auto base = make_documents(dir, {"code"}, {"pdf"}).front();
    const std::string ours = converted_text(base.string() + ".pdf");
    // The table's rule row aside, line for line; the code keeps its blank line.
    std::vector<std::string> lines = non_empty_lines(ours);
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("| ---"); });
    EXPECT_EQ(lines, non_empty_lines(test::read_text(base.string() + ".txt"))) << ours;
    EXPECT_NE(ours.find("}\n\nreturn total;"), std::string::npos) << ours;
}

}  // namespace
}  // namespace pelunox::dedevi
