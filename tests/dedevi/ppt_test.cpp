// The legacy PowerPoint reader on presentations built byte by byte: slide
// and notes order, the edit chain and persist directory with their damage,
// the recovery path, encryption markers, pictures, and the text runs with
// their paragraph and character styles.

#include <gtest/gtest.h>

#include "dedevi/convert.hpp"
#include "dedevi/formats/ppt/ppt.hpp"
#include "dedevi/formats/ppt/styletext.hpp"
#include "dedevi/log.hpp"
#include "dedevi/render/markdown/document.hpp"
#include "legacy_builders.hpp"

namespace pelunox::dedevi {
namespace {

using test::le16;
using test::le32;
using test::ppt_container;
using test::ppt_record;
using test::ppt_text_shape;
namespace styletext = formats::ppt::styletext;

std::string ppt_md(const test::PptDeck& deck)
{
    auto doc = formats::ppt::parse(test::make_ppt(deck));
    return doc ? markdown::document_to_markdown(*doc) : "error: " + doc.error().display();
}

test::PptSlide slide(int32_t id, std::u16string_view text, std::optional<std::u16string> notes = std::nullopt)
{
    test::PptSlide s{id, ppt_text_shape(1, text)};
    if (notes)
        s.notes = ppt_text_shape(2, *notes);
    return s;
}

// A master whose body level 0 has the bullet on and whose title level 0 is bold.
std::string bulleted_master()
{
    const std::string body_level = le16(1) + le32(1) + le16(1) + le32(0);           // hasBullet on; no CF fields
    const std::string title_level = le16(1) + le32(0) + le32(1) + le16(1);            // no PF fields; bold on
    return ppt_record(1 << 4, 0x0FA3, body_level) + ppt_record(0, 0x0FA3, title_level);
}

TEST(PptReader, SlidesWithTheirNotes)
{
    test::PptDeck deck;
    deck.slides = {slide(256, u"one"), slide(257, u"two", u"notes of two"), slide(258, u"three")};
    EXPECT_EQ(ppt_md(deck), "one\n\ntwo\n\n> notes of two\n\nthree\n");
    deck.slides[1].notes_for = 999;
    EXPECT_EQ(ppt_md(deck), "one\n\ntwo\n\nthree\n\n> notes of two\n");
}

TEST(PptReader, DamagedDirectoriesAreRecovered)
{
    test::PptDeck deck;
    deck.slides = {slide(256, u"one", u"note"), slide(257, u"two")};
    const std::string healthy = ppt_md(deck);
    EXPECT_EQ(healthy, "one\n\n> note\n\ntwo\n");
    const struct {
        std::string name;
        test::PptDeck deck;
        std::string md;
        size_t warnings;
    } cases[] = {
        {"no Current User", {deck.slides, {}, false, false, std::string()}, "one\n\ntwo\n\n> note\n", 1},
        {"directory outside the stream", {deck.slides, {}, true}, "one\n\ntwo\n\n> note\n", 1},
        {"edits naming each other", {deck.slides, {}, false, true}, healthy, 0},
    };
    for (const auto& c : cases) {
        logging::LogCapture log;
        EXPECT_EQ(ppt_md(c.deck), c.md) << c.name;
        EXPECT_EQ(log.count(logging::Level::Warn, "ppt persist directory unusable"), c.warnings) << c.name;
    }
}

TEST(PptReader, ALaterSaveReplacesASlide)
{
    // The newest edit's offset stands for a persist id that an older edit
    // gives too, wherever the two lie in the stream.
    test::PptDeck deck;
    deck.slides = {slide(256, u"one"), slide(257, u"two")};
    EXPECT_EQ(ppt_md(deck), "one\n\ntwo\n");
    deck.first_slide_saved_again = ppt_text_shape(1, u"one, saved again");
    EXPECT_EQ(ppt_md(deck), "one, saved again\n\ntwo\n");
}

TEST(PptReader, SlideListTextGoesWithItsSlide)
{
    // Text the slide list holds after a slide's SlidePersistAtom comes
    // before that slide's own; what comes before the first one is a page of
    // its own, and a record cut short ends the list.
    const std::string drawing = ppt_container(0x040C, ppt_text_shape(4, u"drawn"));
    const struct {
        std::string name;
        std::string head, first, second, tail;
        std::string md;
    } cases[] = {
        {"none", "", "", "", "", "one\n\n> note\n\ntwo\n"},
        {"after each slide", "", ppt_text_shape(4, u"a") + ppt_text_shape(4, u"b"), ppt_text_shape(4, u"c"), "",
         "a\n\nb\n\none\n\n> note\n\nc\n\ntwo\n"},
        {"before the first slide", ppt_text_shape(4, u"head"), "", "", "", "head\n\none\n\n> note\n\ntwo\n"},
        {"inside a container", "", drawing, "", "", "drawn\n\none\n\n> note\n\ntwo\n"},
        {"characters before the slide's first header", "", "", ppt_record(0, 0x0FA0, test::utf16(u"open ")), "",
         "one\n\n> note\n\nopen\n\ntwo\n"},
        {"a record cut short", "", "", ppt_text_shape(4, u"c"), ppt_record(0, 0x0FA0, "").substr(0, 4) + le32(99),
         "one\n\n> note\n\nc\n\ntwo\n"},
    };
    for (const auto& c : cases) {
        test::PptDeck deck;
        deck.slides = {{256, ppt_text_shape(4, u"one"), ppt_text_shape(2, u"note")}, {257, ppt_text_shape(4, u"two")}};
        deck.slides[0].list_text = c.first;
        deck.slides[1].list_text = c.second;
        deck.slide_list_head = c.head;
        deck.slide_list_tail = c.tail;
        EXPECT_EQ(ppt_md(deck), c.md) << c.name;
    }
}

TEST(PptReader, ContainersNestUpToTheDepthLimit)
{
    // A slide's text inside `levels` containers, one in the other. The
    // limit counts every container open, from the stream's own records on
    // in the raw walk of a damaged deck (where notes are walked apart).
    auto nested = [](int levels, std::string body) {
        for (int i = 0; i < levels; ++i)
            body = ppt_container(0x040C, body);
        return body;
    };
    const struct {
        std::string name;
        bool damaged;
        bool in_notes;
        int levels;
        bool read;
    } cases[] = {
        {"slide at the limit", false, false, 63, true},
        {"slide past it", false, false, 64, false},
        {"notes at the limit", false, true, 63, true},
        {"notes past it", false, true, 64, false},
        {"raw walk at the limit", true, false, 62, true},
        {"raw walk past it", true, false, 63, false},
        {"raw notes at the limit", true, true, 62, true},
        {"raw notes past it", true, true, 63, false},
    };
    for (const auto& c : cases) {
        test::PptDeck deck;
        deck.damaged_directory = c.damaged;
        const std::string deep = nested(c.levels, ppt_text_shape(4, u"deep"));
        deck.slides = {{256, c.in_notes ? ppt_text_shape(4, u"slide") : deep}};
        if (c.in_notes)
            deck.slides[0].notes = deep;
        const std::string md = ppt_md(deck);
        if (c.read)
            EXPECT_NE(md.find("deep"), std::string::npos) << c.name << ": " << md;
        else
            EXPECT_NE(md.find("max_record_depth"), std::string::npos) << c.name << ": " << md;
    }
}

TEST(PptReader, EncryptionMarkers)
{
    test::PptDeck deck;
    deck.slides = {slide(256, u"text")};
    deck.slides[0].body += ppt_container(0x2F14, ppt_record(0, 0x2F15, "x"));
    auto crypt = formats::ppt::parse(test::make_ppt(deck));
    ASSERT_FALSE(crypt);
    EXPECT_EQ(crypt.error().kind(), ConvertError::Kind::Encrypted);
    test::PptDeck token;
    token.slides = {slide(256, u"text")};
    token.current_user = ppt_record(0, 0x0FF6, le32(0x14) + le32(0xF3D1C4DF) + le32(0));
    auto locked = formats::ppt::parse(test::make_ppt(token));
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().kind(), ConvertError::Kind::Encrypted);
}

TEST(PptReader, PicturesStream)
{
    const std::string png = "\x89PNG\r\n\x1a\n", jpeg = "\xFF\xD8\xFF";
    test::PptDeck deck;
    deck.slides = {slide(256, u"x")};
    const std::string jpeg_blip = ppt_record(0x46A0, 0xF01D, std::string(17, '\0') + jpeg);
    std::string fbse = std::string(33, '\0') + std::string(1, '\0') + std::string(2, '\0') + jpeg_blip;
    deck.pictures = ppt_record(2, 0xF007, fbse) + ppt_record(0, 0xF018, "odd") +
                    ppt_record(0x6E00, 0xF01E, std::string(17, '\0') + png);
    logging::LogCapture log;
    auto doc = formats::ppt::parse(test::make_ppt(deck));
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->assets.size(), 2u);
    EXPECT_EQ(doc->assets[0].name, "pictures/1.jpg");
    EXPECT_EQ(doc->assets[1].name, "pictures/3.png");
}

TEST(PptText, ShapesBecomeHeadingsParagraphsAndBullets)
{
    // Paragraph runs: 4 characters at level 0 bullet off, then the rest.
    const std::string pf_off = le32(4) + le16(0) + le32(1) + le16(0);
    const std::string pf_rest = le32(100) + le16(0) + le32(0);
    // The title's bold is the master's, so the heading carries none.
    // Character runs: 8 plain, 3 bold (with pp10runid skipped), the rest plain.
    const std::string cf = le32(8) + le32(0) + le32(3) + le32(1 | 1 << 20) + le16(1) + le32(0) + le32(100) + le32(0);
    const struct {
        std::string name;
        std::string body;
        std::string md;
    } cases[] = {
        {"title", ppt_text_shape(0, u"Title text"), "## Title text\n"},
        {"centred title", ppt_text_shape(6, u"Centre"), "## Centre\n"},
        {"bullets from the master", ppt_text_shape(1, u"a\rb\rc") + ppt_text_shape(4, u"plain"),
         "- a\n- b\n- c\n\nplain\n"},
        {"empty line ends a list", ppt_text_shape(1, u"a\r\rb"), "- a\n\n- b\n"},
        {"two shapes, two lists", ppt_text_shape(1, u"a") + ppt_text_shape(1, u"b"), "- a\n\n- b\n"},
        {"bullet off, then styled runs", ppt_text_shape(1, u"off\rone two\x0Bthree", pf_off + pf_rest + cf),
         "off\n\n- one **two**\\\n  three\n"},
        {"header without text", ppt_record(0, 0x0F9F, le32(1)), ""},
        // A two-unit character on a run of one ends that run; the count
        // does not wrap around and keep it going.
        {"run ends inside a surrogate pair",
         ppt_text_shape(4, u"\U0001F600ab", le32(100) + le16(0) + le32(0) + le32(1) + le32(1) + le16(1) + le32(100) + le32(0)),
         "**\U0001F600**ab\n"},
        // Emphasis follows the character runs across breaks and pairs: a
        // run ends after the character that uses up its count, also when a
        // pair goes past it or the count is 0 (which ends the runs).
        {"character runs across a paragraph break",
         ppt_text_shape(4, u"ab\rcd\x0B" u"ef", le32(100) + le16(0) + le32(0) + le32(1) + le32(0) + le32(3) + le32(1) +
                                            le16(1) + le32(2) + le32(2) + le16(2) + le32(100) + le32(0)),
         "a**b**\n\n**c***d*\\\nef\n"},
        {"a pair inside a run",
         ppt_text_shape(4, u"a\U0001F600bc", le32(100) + le16(0) + le32(0) + le32(2) + le32(1) + le16(1) + le32(100) + le32(0)),
         "**a\U0001F600**bc\n"},
        {"a character run of none", ppt_text_shape(4, u"abcd", le32(100) + le16(0) + le32(0) + le32(0) + le32(1) + le16(1) + le32(2) + le32(0)),
         "**a**bcd\n"},
        // A paragraph takes the run that stands at its end: one of none
        // is gone by then, and the master's bullet holds.
        {"a paragraph run of none", ppt_text_shape(1, u"a\rb\rc", le32(0) + le16(0) + le32(1) + le16(0)),
         "- a\n- b\n- c\n"},
        {"odd byte and lone surrogate", ppt_record(0, 0x0F9F, le32(4)) + ppt_record(0, 0x0FA0, test::utf16(u"x\xD800") + "!"),
         "x\xEF\xBF\xBD\n"},
    };
    for (const auto& c : cases) {
        test::PptDeck deck;
        deck.master_body = bulleted_master();
        deck.slides = {{256, c.body}};
        EXPECT_EQ(ppt_md(deck), c.md) << c.name;
    }
}

TEST(PptText, ExceptionMasksSkipTheirFields)
{
    const struct {
        uint32_t masks;
        std::string fields;
        styletext::Tri bullet;
    } cases[] = {
        {0, "", styletext::Tri::Unset},
        {1, le16(1), styletext::Tri::On},
        {1 << 1, le16(1), styletext::Tri::Unset},
        {1 << 7 | 1 << 5, le16(0) + le32(0), styletext::Tri::Unset},
        {1 << 20, le16(2) + std::string(8, '\0'), styletext::Tri::Unset},
        {1 << 17 | 1 << 18 | 1 << 21, le16(0) + le16(0), styletext::Tri::Unset},
    };
    for (const auto& c : cases) {
        const std::string body = le32(c.masks) + c.fields + "tail";
        auto pf = styletext::parse_pf_exception(body, 0);
        ASSERT_TRUE(pf) << c.masks;
        EXPECT_EQ(pf->first, c.bullet) << c.masks;
        EXPECT_EQ(pf->second, body.size() - 4) << c.masks;
        EXPECT_FALSE(styletext::parse_pf_exception(body.substr(0, body.size() - 5), 0)) << c.masks;
    }
    // Each character field is skipped by its own size (four bytes for
    // bits 18, 20 and 26, two for the rest), alone and all together: the
    // bold run after it is read where it starts.
    uint32_t all = 0;
    std::string all_fields;
    auto second_run_bold = [](uint32_t masks, const std::string& fields) {
        const std::string body = le32(10) + le16(0) + le32(0) + le32(1) + le32(masks) + fields + le32(9) + le32(1) +
                                 le16(1);
        auto runs = styletext::parse_style_text(body, 9);
        return runs.characters.size() == 2 && runs.characters[1].bold == styletext::Tri::On &&
               runs.characters[1].count == 9;
    };
    for (unsigned b = 16; b <= 26; ++b) {
        const std::string fields(b == 18 || b == 20 || b == 26 ? 4 : 2, '\x7F');
        EXPECT_TRUE(second_run_bold(1u << b, fields)) << b;
        all |= 1u << b;
        all_fields += fields;
    }
    EXPECT_TRUE(second_run_bold(all, all_fields));
    EXPECT_TRUE(second_run_bold(all | 1, le16(0) + all_fields));
    // A character run cut in the middle keeps the runs before it.
    logging::LogCapture log;
    auto runs = styletext::parse_style_text(le32(10) + le16(0) + le32(0) + le32(3) + le32(1) + le16(1) + le32(7) + le32(3),
                                            9);
    ASSERT_EQ(runs.characters.size(), 1u);
    EXPECT_EQ(runs.characters[0].bold, styletext::Tri::On);
    EXPECT_EQ(log.count(logging::Level::Debug, "unparseable character style run"), 1u);
}

}  // namespace
}  // namespace pelunox::dedevi
