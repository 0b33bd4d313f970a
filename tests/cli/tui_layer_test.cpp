// The terminal layer and the pure pieces of the widget interface, without a
// terminal: key decoding, theme colours, input wrapping and caret, clipping,
// the usage bar, logo fitting, and frame diffs.

#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/app/app.hpp"
#include "cli/app/theme.hpp"
#include "cli/app/view.hpp"
#include "cli/term/buffer.hpp"
#include "cli/term/keys.hpp"

namespace pelunox::cli {
namespace {

using term::Event;
using term::Key;
using term::KeyCode;
using term::Mods;

// Mods is filled by position as shift, ctrl, alt. Reordering its fields would still compile but
// would change what these constants mean.
constexpr Mods kCtrl{false, true, false};
constexpr Mods kAlt{false, false, true};
constexpr Mods kShift{true, false, false};

// Feeds all the bytes at once and drains the decoder before flushing. The flush then releases what
// next() still holds back, such as a lone ESC that might have begun a sequence, so a second drain
// is needed to collect it.
std::vector<Event> decode(std::string_view bytes, bool flush = true)
{
    term::KeyDecoder d;
    d.feed(bytes);
    std::vector<Event> out;
    while (auto e = d.next())
        out.push_back(*e);
    if (flush) {
        d.flush();
        while (auto e = d.next())
            out.push_back(*e);
    }
    return out;
}

TEST(KeyDecoder, BytesBecomeKeysWithModifiers)
{
    struct Case {
        std::string bytes;
        Key key;
    };
    // Literals such as "\x1b" "b" are split because a hex escape takes every hex digit that
    // follows it. Control bytes map to letters by position: 0x17 is 23, so Ctrl+W. The second CSI
    // parameter is one plus a modifier mask (shift 1, alt 2, ctrl 4), so 3 is Alt and 5 is Ctrl.
    const Case cases[] = {
        {"a", Key::character(U'a')},
        {"\xC3\xA9", Key::character(U'é')},
        {"\r", Key::of(KeyCode::Enter)},
        {"\n", Key::character(U'j', kCtrl)},
        {"\x7f", Key::of(KeyCode::Backspace)},
        {"\t", Key::of(KeyCode::Tab)},
        {"\x17", Key::character(U'w', kCtrl)},
        {"\x18", Key::character(U'x', kCtrl)},
        {"\x1b", Key::of(KeyCode::Esc)},
        {"\x1b" "b", Key::character(U'b', kAlt)},
        {"\x1b\x04", Key::character(U'd', Mods{false, true, true})},
        {"\x1b[A", Key::of(KeyCode::Up)},
        {"\x1bOB", Key::of(KeyCode::Down)},
        {"\x1b[1;3A", Key::of(KeyCode::Up, kAlt)},
        {"\x1b\x1b[A", Key::of(KeyCode::Up, kAlt)},
        {"\x1b[1;5D", Key::of(KeyCode::Left, kCtrl)},
        {"\x1b[H", Key::of(KeyCode::Home)},
        {"\x1b[4~", Key::of(KeyCode::End)},
        {"\x1b[3~", Key::of(KeyCode::Delete)},
        {"\x1b[5~", Key::of(KeyCode::PageUp)},
        {"\x1b[6;2~", Key::of(KeyCode::PageDown, kShift)},
        {"\x1b[Z", Key::of(KeyCode::Tab, kShift)},
        {"\x1bOQ", Key{KeyCode::F, 0, 2, {}}},
        {"\x1b[1;2Q", Key{KeyCode::F, 0, 2, kShift}},
        {"\x1b[12~", Key{KeyCode::F, 0, 2, {}}},
        {"\x1b[24~", Key{KeyCode::F, 0, 12, {}}},
        {"\x1b[1;7G", Key{}},  // unknown final: dropped
    };
    for (const auto& c : cases) {
        auto events = decode(c.bytes);
        // A default Key marks a row whose bytes must produce no event at all.
        if (c.key.code == KeyCode::Null) {
            EXPECT_TRUE(events.empty()) << c.bytes;
            continue;
        }
        // ASSERT stops the test here, so events[0] is not read from an empty vector.
        ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(events[0].key, c.key) << ::testing::PrintToString(c.bytes);
    }
}

TEST(KeyDecoder, LoneEscWaitsAndSequencesSplitAcrossReadsJoin)
{
    term::KeyDecoder d;
    d.feed("\x1b");
    EXPECT_FALSE(d.next());  // may begin a sequence
    EXPECT_TRUE(d.pending());
    d.feed("[1;5");
    EXPECT_FALSE(d.next());
    // The "C" completes ESC [1;5C, while 0xE6 is the first of the three UTF-8 bytes of 日. One read
    // can thus end one key and begin another.
    d.feed("C\xE6");
    auto e = d.next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->key, Key::of(KeyCode::Right, kCtrl));
    EXPECT_FALSE(d.next());  // half of a character
    d.feed("\x97\xa5");
    ASSERT_TRUE((e = d.next()));
    EXPECT_EQ(e->key, Key::character(U'日'));
}

TEST(KeyDecoder, BracketedPasteIsOneEventWithItsBytes)
{
    // Outside a paste, ESC b would be Alt+B and \r would be Enter. Between the 200~ and 201~
    // markers they must stay raw text, and the x and y show that normal decoding holds on both
    // sides.
    auto events = decode("x\x1b[200~a\x1b" "b\r\n\x1b[201~y");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].key, Key::character(U'x'));
    EXPECT_EQ(events[1].kind, Event::Kind::Paste);
    EXPECT_EQ(events[1].text, "a\x1b" "b\r\n");
    EXPECT_EQ(events[2].key, Key::character(U'y'));
}

TEST(Theme, ColoursFromTheEnvironment)
{
    struct Case {
        const char* value;
        std::optional<term::Rgb> rgb;
    };
    // Spaces and a leading plus are accepted, and a part that is not a number is passed over:
    // "1;x;2;3" still yields three values. A result needs exactly three values within 0 to 255.
    const Case cases[] = {
        {"122;162;247", term::Rgb{122, 162, 247}},
        {"1 ; 2 ; 3", term::Rgb{1, 2, 3}},
        {"1;x;2;3", term::Rgb{1, 2, 3}},
        {"+1;2;3", term::Rgb{1, 2, 3}},
        {"1;2", std::nullopt},
        {"1;2;3;4", std::nullopt},
        {"300;1;2", std::nullopt},
        {"-1;2;3", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::parse_rgb(c.value), c.rgb) << c.value;
    ::setenv("PELUNOX_WARN_RGB", "1;2;3", 1);
    ::setenv("PELUNOX_ACCENT_RGB", "300;1;2", 1);
    // load() reads the environment during the call, so the variables are set before it and removed
    // straight after, which keeps them from reaching later tests in this process.
    app::Theme t = app::Theme::load();
    ::unsetenv("PELUNOX_WARN_RGB");
    ::unsetenv("PELUNOX_ACCENT_RGB");
    EXPECT_EQ(t.warn, (term::Rgb{1, 2, 3}));
    EXPECT_EQ(t.highlight, (term::Rgb{1, 2, 3}));  // the same variable
    // 300 is out of range, so the accent keeps its default instead of taking a partial colour.
    EXPECT_EQ(t.accent, (term::Rgb{122, 162, 247}));
}

TEST(InputWrap, RowsAndCaretOnDisplayWidths)
{
    struct Case {
        std::string text;
        size_t width;
        std::vector<std::string> rows;
        size_t caret;
        std::pair<size_t, size_t> at;
    };
    // The caret is a byte offset, while the expected position is a row and a display column. In
    // 日本語x, caret 10 is three 3-byte characters plus one; row 1 holds 語 (2 columns) and x, giving
    // {1, 3}. A caret on a soft wrap stays at the end of the upper row, but one after a newline
    // moves down. Width 0 behaves as width 1.
    const Case cases[] = {
        {"", 10, {""}, 0, {0, 0}},
        {"abcdef", 4, {"abcd", "ef"}, 4, {0, 4}},
        {"abcdef", 4, {"abcd", "ef"}, 5, {1, 1}},
        {"abcdef", 4, {"abcd", "ef"}, 6, {1, 2}},
        {"ab\ncd", 10, {"ab", "cd"}, 3, {1, 0}},
        {"ab\n", 10, {"ab", ""}, 3, {1, 0}},
        {"日本語", 3, {"日", "本", "語"}, 9, {2, 2}},
        {"日本語x", 4, {"日本", "語x"}, 10, {1, 3}},
        {"ab", 0, {"a", "b"}, 2, {1, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::input::wrap_input(c.text, c.width), c.rows) << c.text << " @" << c.width;
        EXPECT_EQ(app::input::cursor_pos(c.text, c.caret, c.width), c.at) << c.text << " caret " << c.caret;
    }
}

TEST(ViewText, ClipUsageBarTitleCaseAndDuration)
{
    EXPECT_EQ(app::clip_display("abcdef", 4), "abc…");
    EXPECT_EQ(app::clip_display("abc", 3), "abc");
    EXPECT_EQ(app::clip_display("a日本", 3), "a…");  // the wide character never crosses the limit
    // The ellipsis is kept even when the limit has no room for it.
    EXPECT_EQ(app::clip_display("ab", 0), "…");
    struct Bar {
        double percent;
        int filled;
    };
    // The filled count is percent * 8 / 100, rounded to nearest: 6 gives 0.48 and no cell, 7 gives
    // 0.56 and one cell.
    for (Bar b : {Bar{0, 0}, Bar{6, 0}, Bar{7, 1}, Bar{50, 4}, Bar{99, 8}, Bar{100, 8}, Bar{-5, 0}}) {
        std::string want;
        for (int i = 0; i < 8; ++i)
            want += i < b.filled ? "■" : "⬝";
        EXPECT_EQ(app::usage_bar(b.percent), want) << b.percent;
    }
    EXPECT_EQ(app::titlecase("build"), "Build");
    // Uppercasing can lengthen the text, since ß becomes two letters.
    EXPECT_EQ(app::titlecase("ßa"), "SSa");
    EXPECT_EQ(app::titlecase(""), "");
    EXPECT_EQ(app::duration_text(4200), "4.2s");
    // The unit is chosen before rounding: 59960 ms is under a minute, so it stays in seconds
    // although it prints as 60.0.
    EXPECT_EQ(app::duration_text(59960), "60.0s");
    EXPECT_EQ(app::duration_text(60000), "1m 0s");
    EXPECT_EQ(app::duration_text(90400), "1m 30s");
}

TEST(ViewText, LogoFitsByWholeFactors)
{
    std::vector<std::string> lines(28, std::string(43, '#'));
    lines[0] = "#" + std::string(42, ' ');
    // Factor 2 would need 22 by 14 cells, so factor 3 is used. Partial blocks round up: 43 / 3
    // gives 15 columns and 28 / 3 gives 10 rows.
    auto fitted = app::view::fit_logo(lines, 20, 10);
    ASSERT_EQ(fitted.size(), 10u);
    EXPECT_EQ(fitted[0].size(), 15u);
    EXPECT_EQ(fitted[0][0], '#');   // any covered "#" fills the cell
    EXPECT_EQ(fitted[0][1], '#');   // row 0 of the cell is blank, rows 1-2 are not
    EXPECT_EQ(app::view::fit_logo({"# #"}, 10, 10), std::vector<std::string>{"# #"});
    EXPECT_EQ(app::view::logo().size(), 28u);
    // Height decides here: halving 28 rows leaves 14, one over the limit of 13.
    EXPECT_EQ(app::view::fit_logo(app::view::logo(), 76, 13).size(), 10u);
}

TEST(FrameDiff, WritesOnlyChangedCellsAndPlacesTheCursor)
{
    term::Buffer a(40, 5), b(40, 5);
    a.put(0, 0, "hello world", {});
    b.put(0, 0, "hello there", {});
    // The cursor is zero-based column then row, whereas the escape sequence is one-based row then
    // column, so (3, 4) appears as 5;4 below.
    b.cursor = std::make_pair<uint16_t, uint16_t>(3, 4);
    std::string d = term::diff_frames(a, b);
    EXPECT_NE(d.find("\x1b[1;7H"), std::string::npos);  // the run starts at column 7
    // "world" and "there" differ in all five positions, so the new word is written as one unbroken
    // run.
    EXPECT_NE(d.find("there"), std::string::npos);
    EXPECT_EQ(d.find("hello"), std::string::npos);
    EXPECT_NE(d.find("\x1b[5;4H\x1b[?25h"), std::string::npos);
    EXPECT_LT(d.size(), term::full_frame(b).size() / 4);
    term::Buffer wide(4, 1);
    EXPECT_EQ(wide.put(0, 0, "ab日", {}), 4);
    EXPECT_EQ(wide.put(0, 0, "abc日", {}), 3);  // a wide character that does not fit is left out
    // The earlier 日 covered columns 2 and 3. Writing c over its first half must leave column 3
    // blank, not half a character.
    EXPECT_EQ(wide.row_text(0), "abc ");
}

}  // namespace
}  // namespace pelunox::cli
