// Readers on documents LibreOffice made from styled sources. PDF: Persian
// and Arabic text in reading order, word for word against the source's
// text, right-to-left lists and tables, a long report whose headings,
// lists and tables agree with the same document read from its DOCX,
// headings from the PDF's outline and, without one, from their sizes, a
// book's running headers and a table's wrapped cell. RTF
// and DOC: links to headings' outline entries. The fixtures are written by
// fixtures/make_documents.py and converted at test time, all of them by
// one LibreOffice instance.

#include <cstdlib>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "core/text/quote.hpp"
#include "dedevi/convert.hpp"
#include "dedevi/formats/pdf/bidi.hpp"
#include "dedevi/formats/pdf/markers.hpp"
#include "support/one_processor.hpp"
#include "support/shared_folder.hpp"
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
        pdf::Mirroring mirroring = pdf::Mirroring::ByLine;
        pdf::Direction direction = pdf::Direction::ByLetters;
    } cases[] = {
        {"latin unchanged", "plain text (1)", "plain text (1)", false},
        // Drawn left to right: the last word first, digits as read.
        {"persian with digits", "ششوپ ار ۱۴۰۲ لاس", "سال ۱۴۰۲ را پوشش", true},
        // The closing mark at the left: a right-to-left paragraph.
        {"mark at the left", ".دهد‌یم", "می‌دهد.", true},
        // At the right, after right-to-left text: a left-to-right one.
        {"mark at the right", "دوش ربارب ود.", "دو برابر شود.", false},
        {"english with a persian word", "the word باتک is Persian", "the word کتاب is Persian", false},
        // A character past the Basic Multilingual Plane, and an ill-formed
        // byte, which becomes U+FFFD.
        {"letter past the first plane", "the word باتک is \U0001D400 Persian", "the word کتاب is \U0001D400 Persian",
         false},
        {"ill-formed byte", "the word باتک is \xFF", "the word کتاب is \uFFFD", false},
        {"persian around a character past the first plane", "ششوپ \U0001F600 \U0001F601 لاس",
         "سال \U0001F601 \U0001F600 پوشش", true},
        {"brackets kept", ")زاریش(", "(شیراز)", true},
        // A date in brackets after a year: the pair, drawn right to left,
        // keeps its place and its order around the digits.
        {"date in brackets", "،)۱۴۰۲/۱۲/۲۸( ۱۴۰۲ لاس", "سال ۱۴۰۲ (۱۴۰۲/۱۲/۲۸)،", true},
        {"latin in brackets", ")ABC( هدنامرف", "فرمانده (ABC)", true},
        {"joiner kept beside brackets", ")اه\u200Cنیمز(", "(زمین\u200Cها)", true},
        {"brackets the right way round", "the (نتم) and (x)", "the (متن) and (x)", false},
        // Brackets mapped to the glyphs they show, drawn mirrored: a
        // citation, a Latin name after Persian text, digits beside.
        {"glyph brackets", "تسا (LATEX) اب [۲] نتم", "متن [۲] با (LATEX) است", true},
        {"glyph brackets before a page number", "۱۰ (TEX) کتالیز", "زیلاتک (TEX) ۱۰", true},
        {"glyph guillemets", "تسا «نتم»", "«متن» است", true},
        // Latin brackets among Latin words stay with them.
        {"latin brackets in latin", "a (b) c نتم نتم", "متن متن a (b) c", true},
        {"latin brackets in latin, glyphs", "a (b) c نتم نتم", "متن متن a (b) c", true, pdf::Mirroring::Drawn},
        // A bracket alone goes by what the page's other lines say.
        {"lone glyph bracket", "نتم (۲", "۲) متن", true, pdf::Mirroring::Drawn},
        {"lone typed bracket", "نتم )۲", "۲) متن", true, pdf::Mirroring::AsRead},
        // A bracket left open at the line's end, beside a pair: the pair
        // is the two that enclose their text, whichever way the glyphs
        // were mapped.
        {"open bracket beside a pair", "رتیت( plain ،)نمور رتیت( definition دننام",
         "مانند definition (تیتر رومن)، plain (تیتر", true, pdf::Mirroring::ByLine, pdf::Direction::RightToLeft},
        {"open bracket beside a pair, glyphs", "رتیت) plain ،(نمور رتیت) definition دننام",
         "مانند definition (تیتر رومن)، plain (تیتر", true, pdf::Mirroring::ByLine, pdf::Direction::RightToLeft},
        // The line's own pairs outweigh its page.
        {"own pairs first", ")زاریش(", "(شیراز)", true, pdf::Mirroring::Drawn},
        {"own glyph pairs first", "(زاریش)", "(شیراز)", true, pdf::Mirroring::AsRead},
        // Mostly Latin, numbered at its right: left to right alone, right
        // to left among lines written so.
        {"latin title alone", "AMSLATEX فالک ۱.۳", "AMSLATEX کلاف ۱.۳", false},
        {"latin title amid persian", "AMSLATEX فالک ۱.۳", "۱.۳ کلاف AMSLATEX", true, pdf::Mirroring::ByLine,
         pdf::Direction::AmidRightToLeft},
        {"latin line amid persian", "see the AMSLATEX فالک manual", "see the AMSLATEX کلاف manual", false,
         pdf::Mirroring::ByLine, pdf::Direction::AmidRightToLeft},
        // Latin code set left to right among Persian words keeps its
        // signs at its ends, a closing mark of the sentence aside; a Latin
        // word opening a pair of Persian brackets leaves the pair to them.
        {"code among persian words", "دربیم نیب زا ار \\mbox{} کی", "یک \\mbox{} را از بین میبرد", true},
        {"code with an argument, glyphs", "دنکیم هئارا ار \\theoremstyle{style} نامرف",
         "فرمان \\theoremstyle{style} را ارائه میکند", true, pdf::Mirroring::Drawn, pdf::Direction::RightToLeft},
        {"code ending a sentence", ".\\quad نیب", "بین \\quad.", true, pdf::Mirroring::ByLine, pdf::Direction::RightToLeft},
        {"code beside typed brackets", "\\mbox{} )رگید( ای )نتم(", "(متن) یا (دیگر) \\mbox{}", true},
        // A backslash and a sign, brackets or a sentence's mark, are a
        // command of their own.
        {"commands of a sign", "دیهد رارق \\] و \\[ نیب", "بین \\[ و \\] قرار دهید", true},
        {"a command of a mark", "دعب \\, لبق", "قبل \\, بعد", true},
        {"latin word opening a pair", "(نتم XeLaTeX) اب", "با (XeLaTeX متن)", true, pdf::Mirroring::Drawn,
         pdf::Direction::RightToLeft},
        // A contents line whose title ends in Latin text: the dot leaders
        // part it from the page's number.
        {"latin title before dot leaders", "۳۷ . . . . AMS-LATEX فالک ۱.۳", "۱.۳ کلاف AMS-LATEX . . . . ۳۷", true,
         pdf::Mirroring::ByLine, pdf::Direction::RightToLeft},
        {"persian title before dot leaders", "۲۲ . . . . رگید یاهنابز ۵.۲", "۵.۲ زبانهای دیگر . . . . ۲۲", true},
        // Presentation forms: lam-alef ligature, final and initial forms.
        {"presentation forms", "\uFEFB\uFE8E\uFEE3", "مالا", true},
        // A hamza drawn as a word of its own goes back on its letter.
        {"stray mark", "هٔ جدوب", "بودجهٔ", true},
    };
    for (const auto& c : cases) {
        const auto got = pdf::to_logical(c.visual, c.direction, c.mirroring);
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

bool have_office()
{
    return std::system("command -v soffice >/dev/null && command -v python3 >/dev/null && command -v timeout "
                       ">/dev/null") == 0;
}

std::string shell_quoted(const std::filesystem::path& path) { return pelunox::shell_quoted(path.string()).value(); }

// LibreOffice's PDF export without the outline, and tagged without it.
constexpr const char* kPlainPdf = "pdf:writer_pdf_Export:{\"ExportBookmarks\":{\"type\":\"boolean\",\"value\":"
                                  "\"false\"}}";
constexpr const char* kTaggedPdf =
    "pdf:writer_pdf_Export:{\"ExportBookmarks\":{\"type\":\"boolean\",\"value\":\"false\"},"
    "\"UseTaggedPDF\":{\"type\":\"boolean\",\"value\":\"true\"}}";

// Every document the tests below read, written once and converted by one
// LibreOffice instance (its start costs far more than converting these
// documents): NAME.fodt and NAME.txt in the folder, and the conversions
// beside them; those exported without an outline in plain/, tagged ones
// in tagged/. Each test runs in a process of its own: the first one makes
// the folder, and the others of the build read it.
class Produced {
public:
    static const Produced& get()
    {
        static const Produced produced;
        return produced;
    }
    // The base path of a document (NAME, without extension), or of its
    // conversion in the folder `sub`.
    std::filesystem::path base(const std::string& name, const std::string& sub = "") const
    {
        return (sub.empty() ? dir_ : dir_ / sub) / name;
    }
    const std::string& failure() const { return failure_; }

private:
    struct Group {
        std::string sub;
        std::vector<std::string> formats;
        std::vector<std::string> names;
    };

    static constexpr std::pair<const char*, const char*> kDocuments[] = {
        {"persian", ""},     {"arabic", ""},        {"mixed", ""},        {"persian_lists", ""},
        {"long", "90"},      {"hyphens", ""},       {"outline", ""},      {"dense", "3"},
        {"code", ""},        {"links", ""},         {"manual", ""},       {"book", ""},
        {"article", ""},     {"ruled", ""},         {"nested_lists", ""}, {"persian_nested_lists", ""},
        {"two_columns", ""}, {"long_outline", "6"},
    };

    static std::vector<Group> groups()
    {
        return {
            {"",
             {"pdf"},
             {"persian", "arabic", "mixed", "persian_lists", "long", "hyphens", "outline", "dense", "code", "book",
              "article", "ruled", "nested_lists", "persian_nested_lists", "two_columns"}},
            {"", {"docx"}, {"long", "ruled"}},
            {"", {"rtf", "doc"}, {"links"}},
            {"plain", {kPlainPdf}, {"manual", "long", "book", "article"}},
            {"tagged", {kTaggedPdf}, {"outline", "manual", "persian_lists", "long_outline", "long"}},
        };
    }

    // Everything the documents are made from: the scripts, the lists above
    // and the LibreOffice installed.
    static std::string key()
    {
        const auto fixtures = kMaker.parent_path();
        std::string key = test::key_of_file(kMaker) + test::key_of_file(fixtures / "convert_documents.sh") +
                          test::key_of_file(fixtures / "soffice_session.sh");
        for (const auto& [name, extra] : kDocuments)
            key += std::string(name) + " " + extra + "\n";
        for (const Group& group : groups()) {
            key += group.sub + ":";
            for (const auto& format : group.formats)
                key += " " + format;
            for (const auto& name : group.names)
                key += " " + name;
            key += "\n";
        }
        std::error_code ec;
        for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
            const auto office = std::filesystem::canonical(std::filesystem::path(dir) / "soffice", ec);
            if (!ec)
                key += office.string() + " " + std::to_string(std::filesystem::file_size(office, ec)) + " " +
                       std::to_string(std::filesystem::last_write_time(office, ec).time_since_epoch().count());
        }
        return key;
    }

    Produced()
    {
        auto shared =
            test::shared_folder("pdf-structure", key(), [](const std::filesystem::path& dir) { return make(dir); });
        dir_ = shared.path;
        failure_ = shared.failure;
    }

    static std::string make(const std::filesystem::path& dir)
    {
        for (const auto& [name, extra] : kDocuments) {
            const std::string make =
                "python3 " + shell_quoted(kMaker) + " " + name + " " + shell_quoted(dir / name) + " " + extra;
            if (std::system(make.c_str()) != 0)
                return "could not write " + std::string(name) + ": " + make;
        }
        const auto fixtures = kMaker.parent_path();
        std::string script = ". " + shell_quoted(fixtures / "soffice_session.sh") +
                             " && trap soffice_session_stop EXIT && " + "soffice_session_start " + shell_quoted(dir);
        for (const Group& group : groups()) {
            script += " && " + shell_quoted(fixtures / "convert_documents.sh") + " " +
                      shell_quoted((group.sub.empty() ? dir : dir / group.sub) / "");
            for (const std::string& format : group.formats)
                script += " " + shell_quoted(format);
            script += " --";
            for (const std::string& name : group.names)
                script += " " + shell_quoted((dir / name).string() + ".fodt");
        }
        test::write_text(dir / "convert.sh", script + "\n");
        const std::string command = "bash " + shell_quoted(dir / "convert.sh") + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return "LibreOffice did not convert the documents: " + command;
        return {};
    }

    std::filesystem::path dir_;
    std::string failure_;
};

// The documents, or the test skipped without LibreOffice.
#define PRODUCED(name)                                                                                                 \
    if (!have_office())                                                                                                \
        GTEST_SKIP() << "LibreOffice, python3 or timeout is not installed";                                            \
    const Produced& name = Produced::get();                                                                            \
    ASSERT_TRUE(name.failure().empty()) << name.failure()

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
    PRODUCED(produced);
    for (const char* name : {"persian", "arabic", "mixed"}) {
        const auto base = produced.base(name);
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

// A report long enough (about 65 pages) to be read by two readers, its
// outline from a document of its own.
TEST(DedeviPdfProduced, LongReportHasTheStructureOfItsDocx)
{
    PRODUCED(produced);
    const auto base = produced.base("long");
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
    for (int n = 1; n <= 90; ++n) {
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
    PRODUCED(produced);
    const auto base = produced.base("links");
    const auto source = non_empty_lines(test::read_text(base.string() + ".txt"));
    for (const char* format : {".rtf", ".doc"}) {
        const std::string ours = converted_text(base.string() + format);
        EXPECT_EQ(non_empty_lines(ours), source) << format << ":\n" << ours;
    }
}

// A word hyphenated at a line's end is whole again, whether the text
// holds it whole elsewhere or not; a compound broken at its own hyphen
// keeps it, with no space after it.
TEST(DedeviPdfProduced, LineEndHyphensJoinWords)
{
    PRODUCED(produced);
    const auto base = produced.base("hyphens");
    const std::string ours = converted_text(base.string() + ".pdf");
    const auto source = non_empty_lines(test::read_text(base.string() + ".txt"));
    ASSERT_EQ(source.size(), 5u);
    EXPECT_EQ(non_empty_lines(ours), source) << ours;
}

// LibreOffice writes the headings into the PDF's outline: they come out at
// their levels where their look says nothing (one set like the body text,
// one numbered like a list item, one wrapped over two lines), a large
// quote and a bold label stay text, and the footer on every page goes.
TEST(DedeviPdfProduced, OutlineHeadingsAndNoRunningFooter)
{
    PRODUCED(produced);
    const auto base = produced.base("outline");
    const std::string ours = converted_text(base.string() + ".pdf");
    EXPECT_EQ(non_empty_lines(ours), non_empty_lines(test::read_text(base.string() + ".txt"))) << ours;
}

// Exported tagged and without an outline, the same document's headings
// come from its heading elements, at their levels, where their look says
// nothing; so does a tagged manual's and a right-to-left report's.
TEST(DedeviPdfProduced, TaggedHeadingsWithoutAnOutline)
{
    PRODUCED(produced);
    for (const char* name : {"outline", "manual", "persian_lists"}) {
        const std::string ours = converted_text(produced.base(name, "tagged").string() + ".pdf");
        std::vector<std::string> lines = non_empty_lines(ours);
        std::erase_if(lines, [](const std::string& line) { return line.starts_with("| ---"); });
        EXPECT_EQ(lines, non_empty_lines(test::read_text(produced.base(name).string() + ".txt"))) << name << ":\n"
                                                                                                  << ours;
    }
}

// A document converted by this process as it is, and again with the
// process narrowed to one of its processors; false when it has only one.
bool converted_on_all_and_on_one(const std::string& path, std::string& on_all, std::string& on_one)
{
    on_all = converted_text(path);
    test::OnOneProcessor one;
    if (!one.held())
        return false;
    on_one = converted_text(path);
    return one.processors_before() > 1;
}

// A tagged document of a dozen pages is read by two readers beside the
// caller, each from a document of its own, or on the calling thread by a
// process on one processor (or on a machine with none to spare); one of
// about 65 pages has its structure read while its readers read the first
// pages, which are told their headings as they are delivered, or before
// its pages on one processor. Either way the headings come from the
// heading elements, at their levels, and the Markdown is the same.
TEST(DedeviPdfProduced, TaggedHeadingsReadByTwoReadersOrByOne)
{
    PRODUCED(produced);
    std::string by_two, by_one;
    const bool two =
        converted_on_all_and_on_one(produced.base("long_outline", "tagged").string() + ".pdf", by_two, by_one);
    std::vector<std::string> lines = non_empty_lines(by_two);
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("| ---"); });
    EXPECT_EQ(lines, non_empty_lines(test::read_text(produced.base("long_outline").string() + ".txt"))) << by_two;
    EXPECT_EQ(by_two, by_one);

    std::string long_by_two, long_by_one;
    converted_on_all_and_on_one(produced.base("long", "tagged").string() + ".pdf", long_by_two, long_by_one);
    ASSERT_FALSE(long_by_two.starts_with("error")) << long_by_two;
    const std::regex heading("^#+ ");
    const auto headings = lines_matching(test::read_text(produced.base("long").string() + ".txt"), heading);
    EXPECT_FALSE(headings.empty());
    EXPECT_EQ(lines_matching(long_by_two, heading), headings);
    EXPECT_EQ(long_by_two, long_by_one);
    if (!two)
        GTEST_SKIP() << "one processor: both were read on the calling thread";
}

// Paragraphs set with no space between them, over pages, are told apart
// by a short last line or an indented first one, never run into one.
TEST(DedeviPdfProduced, DenseParagraphsStayApart)
{
    PRODUCED(produced);
    const auto base = produced.base("dense");
    const std::string ours = converted_text(base.string() + ".pdf");
    EXPECT_EQ(non_empty_lines(ours), non_empty_lines(test::read_text(base.string() + ".txt"))) << ours;
}

// A code block in a fixed-width font is fenced code with its lines, their
// indents and inner spaces, whose aligned columns make no table; the
// ruled table after it is one.
TEST(DedeviPdfProduced, CodeBlocksStayCodeAndTablesStayTables)
{
    PRODUCED(produced);
    const auto base = produced.base("code");
    const std::string ours = converted_text(base.string() + ".pdf");
    // The table's rule row aside, line for line; the code keeps its blank line.
    std::vector<std::string> lines = non_empty_lines(ours);
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("| ---"); });
    EXPECT_EQ(lines, non_empty_lines(test::read_text(base.string() + ".txt"))) << ours;
    EXPECT_NE(ours.find("}\n\nreturn total;"), std::string::npos) << ours;
}

// Without an outline, a manual's headings go by their size, three levels
// of them, the first wrapped over two lines and still one; its contents
// lines, led by dots to their pages, are a list; a bold label starting a
// paragraph stays in it; the ruled table is a table and the code fenced.
// Exported with its outline, the long report's headings are those of the
// same report exported without one.
TEST(DedeviPdfProduced, ManualWithoutAnOutlineHasTheStructureOfItsSource)
{
    PRODUCED(produced);
    const std::string ours = converted_text(produced.base("manual", "plain").string() + ".pdf");
    std::vector<std::string> lines = non_empty_lines(ours);
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("| ---"); });
    EXPECT_EQ(lines, non_empty_lines(test::read_text(produced.base("manual").string() + ".txt"))) << ours;

    const std::regex heading("^#+ ");
    const auto with_outline = lines_matching(converted_text(produced.base("long").string() + ".pdf"), heading);
    EXPECT_EQ(lines_matching(converted_text(produced.base("long", "plain").string() + ".pdf"), heading), with_outline);
    EXPECT_EQ(with_outline, lines_matching(test::read_text(produced.base("long").string() + ".txt"), heading));
}

// A book's header names the chapter its page is in and its footer gives
// the page's number: both go, though no header stands on half of the
// pages. A table's cell that wraps stays in its row, and its header row,
// centred over the cells, is its first. A manual set the way pdfTeX sets
// one: numbered headings on three levels, the third bold at the body's
// size, under a header naming the numbered chapter right above the text.
// Each with its outline and without it.
TEST(DedeviPdfProduced, BooksAndManualsHaveTheStructureOfTheirSource)
{
    PRODUCED(produced);
    for (const char* name : {"book", "article"}) {
        const auto source = non_empty_lines(test::read_text(produced.base(name).string() + ".txt"));
        for (const char* sub : {"", "plain"}) {
            const std::string ours = converted_text(produced.base(name, sub).string() + ".pdf");
            std::vector<std::string> lines = non_empty_lines(ours);
            std::erase_if(lines, [](const std::string& line) { return line.starts_with("| ---"); });
            EXPECT_EQ(lines, source) << name << " " << (*sub ? sub : "with its outline") << ":\n" << ours;
        }
    }
}

// Tables ruled cell by cell, whose text alone lines up no columns (a cell
// wrapped over three lines beside one-line cells, a header cell merged
// over two columns), are tables with the source's rows, as the same
// document's DOCX reads; the paragraphs around them stay paragraphs.
TEST(DedeviPdfProduced, RuledTablesReadAsTheirSource)
{
    PRODUCED(produced);
    const auto base = produced.base("ruled");
    const std::string ours = converted_text(base.string() + ".pdf");
    // The rule rows aside, and the empty header row the converter writes
    // over a table whose first row is no header.
    auto rows = [](const std::string& text) {
        std::vector<std::string> lines = non_empty_lines(text);
        std::erase_if(lines, [](const std::string& line) {
            return line.starts_with("| ---") || line.find_first_not_of("| ") == std::string::npos;
        });
        return lines;
    };
    EXPECT_EQ(rows(ours), non_empty_lines(test::read_text(base.string() + ".txt"))) << ours;
    const std::regex row("^\\|");
    EXPECT_EQ(lines_matching(ours, row), lines_matching(converted_text(base.string() + ".docx"), row)) << ours;
}

// Written right to left: each list marker ("•", "۱.") stays with its item,
// the table's cells keep their columns in the source's order (its first
// column drawn at the right), and a date in brackets after a year keeps
// its place.
TEST(DedeviPdfProduced, RightToLeftListsAndTablesKeepTheirStructure)
{
    PRODUCED(produced);
    const auto base = produced.base("persian_lists");
    const std::string ours = converted_text(base.string() + ".pdf");
    std::vector<std::string> lines = non_empty_lines(ours);
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("| ---"); });
    EXPECT_EQ(lines, non_empty_lines(test::read_text(base.string() + ".txt"))) << ours;
}

// A section in two columns between paragraphs across the page, over two
// pages: read column by column, a paragraph going on from the foot of one
// column (and page) at the head of the next, each paragraph whole.
TEST(DedeviPdfProduced, TwoColumnsReadColumnByColumn)
{
    PRODUCED(produced);
    const auto base = produced.base("two_columns");
    const std::string ours = converted_text(base.string() + ".pdf");
    EXPECT_EQ(non_empty_lines(ours), non_empty_lines(test::read_text(base.string() + ".txt"))) << ours;
}

// Lists nested by their markers' indentation, from the left or, written
// right to left, from the right: items under an item, a third level, and
// back out.
TEST(DedeviPdfProduced, NestedListsKeepTheirLevelsInBothDirections)
{
    PRODUCED(produced);
    for (const char* name : {"nested_lists", "persian_nested_lists"}) {
        const auto base = produced.base(name);
        const std::string ours = converted_text(base.string() + ".pdf");
        EXPECT_EQ(non_empty_lines(ours), non_empty_lines(test::read_text(base.string() + ".txt"))) << name << ":\n"
                                                                                                    << ours;
    }
}

}  // namespace
}  // namespace pelunox::dedevi
