// Desktop input and screen capture under a private Xvfb of 3840x2160 split
// into two monitors, with a GTK window that records what reaches it and
// xdotool reading the pointer: moves, clicks, drags, the wheel, typed text
// (ASCII and Persian), key chords, the capture and its reduction, the
// computer tool's consent, mapping and limits, and the stop chord.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sstream>

#include "computer_use/capture.hpp"
#include "computer_use/desktop_fixture.hpp"
#include "computer_use/image.hpp"
#include "computer_use/input.hpp"
#include "computer_use/keys.hpp"
#include "computer_use/stop_chord.hpp"
#include "core/async.hpp"
#include "desktop/xvfb_support.hpp"
#include "support/temp_dir.hpp"
#include "tools/computer.hpp"

namespace pelunox::computer_use {
namespace {

using desktop_test::Child;
using desktop_test::eventually;
using desktop_test::XServer;
using namespace std::chrono_literals;
// The checks share one pointer and one recording window, so each block drains the output with
// fresh() before the next one counts or searches events.
TEST_F(Desktop, PointerMovesClicksDragsAndScrolls)
{
    // Coordinates outside the screen are clamped: -5 becomes 0, and 20000 becomes 2159, the last
    // row of 2160.
    ASSERT_TRUE(input::mouse_move(-5, 20000));
    EXPECT_NE(pointer().find("X=0\nY=2159\n"), std::string::npos) << pointer();
    auto size = input::screen_size();
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 3840u);
    EXPECT_EQ(size->height, 2160u);

    // 100 notches are cut to 30. The second call gives no point, so it scrolls where the pointer
    // already is, and its two left notches are also recorded at 800 800.
    ASSERT_TRUE(input::scroll(input::Point{800, 800}, 0, 100));
    ASSERT_TRUE(input::scroll(std::nullopt, -2, 0));
    // The left scroll is sent last, so seeing it means the downward ones are on their way. The
    // pause lets the remaining notches arrive before fresh() takes the output.
    ASSERT_TRUE(wait_for("scroll left"));
    std::this_thread::sleep_for(300ms);
    std::string wheel = fresh();
    size_t downs = 0, lefts = 0;
    std::istringstream lines(wheel);
    for (std::string line; std::getline(lines, line);) {
        downs += line == "scroll down 800 800";
        lefts += line == "scroll left 800 800";
    }
    EXPECT_EQ(downs, 30u) << wheel;
    EXPECT_EQ(lefts, 2u) << wheel;

    // On the second monitor: right button, count 7 clicks three times.
    ASSERT_TRUE(input::click(2939, 980, "Right ", 7));
    ASSERT_TRUE(wait_for("release 3 2939 980")) << window_->output();
    std::this_thread::sleep_for(300ms);
    std::string clicks = fresh();
    std::set<std::string> presses;  // by server time: a repeated event counts once
    std::istringstream click_lines(clicks);
    for (std::string line; std::getline(click_lines, line);)
        if (line.starts_with("press 3 2939 980 "))
            presses.insert(line);
    EXPECT_EQ(presses.size(), 3u) << clicks;
    // "primary" is the left button, and a count of 0 still clicks.
    ASSERT_TRUE(input::click(500, 600, "primary", 0));
    ASSERT_TRUE(wait_for("release 1 500 600"));
    EXPECT_EQ(input::cursor_position().value(), (input::Point{500, 600}));

    ASSERT_TRUE(input::drag(100, 200, 1500, 900, {}));
    ASSERT_TRUE(wait_for("release 1 1500 900"));
    EXPECT_NE(fresh().find("press 1 100 200 "), std::string::npos);

    // A stop flag already set: the button goes up where it was pressed.
    auto stop = std::make_shared<std::atomic<bool>>(true);
    // Even an interrupted drag has to release the button; left pressed, it would turn later
    // pointer moves into drags.
    auto stopped = input::drag(300, 300, 900, 900, input::Stop{{stop}});
    EXPECT_EQ(stopped.error().message(), "Agent interrupted.");
    ASSERT_TRUE(wait_for("release 1 300 300"));
    fresh();

}

TEST_F(Desktop, TextIsTypedInAnyScriptAndChordsHoldTheirModifiers)
{
    clear_entry();
    ASSERT_TRUE(input::type_text("Hello, World! 42", {}));
    // The window handles keys in its own process, so its text is polled until it matches instead
    // of being read once.
    ASSERT_TRUE(eventually([&] { return last_text() == "Hello, World! 42"; }, 5s, 20ms)) << last_text();

    clear_entry();
    std::string persian = "\u0633\u0644\u0627\u0645 \u062f\u0646\u06cc\u0627\u060c \u06f1\u06f2\u06f3";
    ASSERT_TRUE(input::type_text(persian, {}));
    ASSERT_TRUE(eventually([&] { return last_text() == persian; }, 5s, 20ms)) << last_text();

    // A long text goes in 48-character chunks; a set flag stops before one.
    clear_entry();
    // 100 characters make chunks of 48, 48 and 4, so a chunk lost or typed twice would change the
    // length.
    std::string long_text(100, 'x');
    ASSERT_TRUE(input::type_text(long_text, {}));
    ASSERT_TRUE(eventually([&] { return last_text() == long_text; }, 5s, 20ms)) << last_text().size();
    auto stop = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(input::type_text("never", input::Stop{{stop}}).error().message(), "Agent interrupted.");

    fresh();
    // Spaces and commas both separate chords, and the result lists them as they were written, with
    // their letter case.
    auto struck = input::key_sequence("shift+a b, Ctrl+Shift+T  End", {});
    ASSERT_TRUE(struck) << struck.error().message();
    EXPECT_EQ(*struck, (std::vector<std::string>{"shift+a", "b", "Ctrl+Shift+T", "End"}));
    // End is struck last, so once it shows up the earlier keys are in the output too.
    ASSERT_TRUE(wait_for("key End"));
    std::string keys = fresh();
    // The two numbers are the states of Ctrl and Shift. "b 0 0" after "A 0 1" shows that Shift was
    // let go between the chords.
    EXPECT_NE(keys.find("key A 0 1\n"), std::string::npos) << keys;
    EXPECT_NE(keys.find("key b 0 0\n"), std::string::npos) << keys;
    EXPECT_NE(keys.find("key T 1 1\n"), std::string::npos) << keys;

    // Blanks split chords before "+" joins keys, so in "Ctrl + T" the "+" stands alone with
    // nothing on either side. A lone comma leaves no chord at all. For a bad chord the error names
    // just the part that is unknown.
    struct Case {
        std::string keys;
        std::string error;
    } failures[] = {
        {"Ctrl + T", "empty key token"},
        {"+", "empty key token"},
        {",", "no keys given"},
        {"", "no keys given"},
        {"\u00e9", "unknown key \"\u00e9\""},
        {"f13", "unknown key \"f13\""},
        {"ctrl+Foo", "unknown key \"Foo\""},
    };
    for (const auto& f : failures)
        EXPECT_EQ(input::key_sequence(f.keys, {}).error().message(), f.error) << f.keys;
}

TEST_F(Desktop, TheWholeScreenIsCapturedAndReduced)
{
    // One picture covers both monitors. 3840 is reduced to 1568, a factor of about 2.449, and 2160
    // by the same factor gives 882.
    auto shot = capture_screen();
    ASSERT_TRUE(shot) << shot.error().message();
    EXPECT_EQ(shot->screen_width, 3840u);
    EXPECT_EQ(shot->screen_height, 2160u);
    EXPECT_EQ(shot->width, 1568u);
    EXPECT_EQ(shot->height, 882u);
    EXPECT_EQ(png_dims(shot->png), (std::pair<uint32_t, uint32_t>{1568, 882}));
    EXPECT_TRUE(shot->data_url().starts_with("data:image/png;base64,iVBORw0KGgo"));
}


TEST_F(Desktop, TheToolAsksOnceMapsShotPixelsAndClicksOnMonitorTwo)
{
    ToolTurn denied;
    *denied.answer = "Deny";
    EXPECT_EQ(denied.call("screenshot"), "\u26d4 the guard refused computer use was not approved by the user");
    EXPECT_EQ(denied.call("move", {{"x", 1}, {"y", 1}}),
              "\u26d4 the guard refused computer use was not approved by the user");
    // A refusal is not remembered: each of the two calls asked anew. An "Allow", checked below,
    // holds for the rest of the turn.
    EXPECT_EQ(denied.asked->size(), 2u);

    ToolTurn t;
    EXPECT_EQ(t.call("click", {{"x", 1}, {"y", 1}}),
              "Error: take a computer_screenshot first - coordinates are given in the pixel space of the latest "
              "screenshot");
    // Consent comes before the check for a screenshot, so even the failed click has asked its
    // question.
    ASSERT_EQ(t.asked->size(), 1u);
    EXPECT_NE((*t.asked)[0].find("Ctrl+Shift+Space"), std::string::npos);
    std::string shot = t.call("screenshot");
    EXPECT_TRUE(shot.starts_with("Screenshot captured: 1568x882 (screen 3840x2160, scale 2.449x/2.449x from "))
        << shot;
    // The picture is not part of the text result; it waits in the tools object until it is taken.
    auto images = t.tools.take_pending_images();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].first, "computer_screenshot");
    EXPECT_EQ(t.asked->size(), 1u);

    fresh();
    // 1200 times 2.449 is 2938.8, rounded to 2939, and 400.2 becomes 980.1, rounded to 980. That
    // point lies on the right monitor, which starts at x 1920. A count of 0 is reported and done
    // as one click.
    EXPECT_EQ(t.call("click", {{"x", 1200}, {"y", 400.2}, {"count", 0}}),
              "Clicked left button 1x at screen (2939, 980) \u2014 screenshot coords (1200, 400)");
    ASSERT_TRUE(wait_for("release 1 2939 980"));
    // Beyond the screen the pointer stops at its edge, and the answer says
    // where.
    EXPECT_EQ(t.call("click", {{"x", 5000}, {"y", 5000}}),
              "Clicked left button 1x at screen (3839, 2159) \u2014 screenshot coords (5000, 5000)");
    ASSERT_TRUE(wait_for("release 1 3839 2159"));
    // The centre of the shot maps to the centre of the screen: 784 and 441 are half of 1568 and
    // 882.
    EXPECT_EQ(t.call("move", {{"x", 784}, {"y", 441}}),
              "Moved cursor to screen (1920, 1080) \u2014 screenshot coords (784, 441)");
    EXPECT_NE(pointer().find("X=1920\nY=1080\n"), std::string::npos);
    // An x without a y is accepted, a missing dy counts as 1, and the reply repeats dx as it was
    // given.
    EXPECT_EQ(t.call("scroll", {{"x", 784}, {"dx", 100}}), "Scrolled dx=100 dy=1");
    EXPECT_EQ(t.call("key", {{"keys", "f13"}}), "Error: unknown key \"f13\"");
    EXPECT_EQ(t.call("fly"), "Error: unknown computer operation 'fly' \u2014 use screenshot,click,move,drag,scroll,"
                             "type,key,windows,ui_tree,click_element,type_element,set_value,read_element");
    // Still the single question from the first call, after clicks, a move, a scroll and two failed
    // operations.
    EXPECT_EQ(t.asked->size(), 1u);

    // The turn's consent holds the stop chord: Ctrl+Shift+Space stops it.
    // The grab is made on a thread of its own: press until it holds.
    EXPECT_FALSE(t.turn.cancelled());
    EXPECT_TRUE(eventually(
        [&] {
            run_tool(server_->name(), {"xdotool", "key", "ctrl+shift+space"});
            return eventually([&] { return t.turn.cancelled(); }, 300ms, 20ms);
        },
        5s));

    // The interrupt flag stops a call separately from the turn's cancel token, and here it yields
    // the interrupt message in place of a screenshot.
    t.tools.interrupt->store(true);
    EXPECT_EQ(t.call("screenshot"), "Agent interrupted.");
}

TEST_F(Desktop, TypingPastItsLimitStopsAtTheNextChunk)
{
    clear_entry();
    // The same flag goes to run_within, which sets it when the time is up, and to type_text, which
    // reads it between chunks. With two separate flags the typing would not notice the limit.
    auto limit_flag = std::make_shared<std::atomic<bool>>(false);
    std::string text(20000, 'z');
    std::function<Result<std::string>()> job = [&text, limit_flag]() -> Result<std::string> {
        auto r = input::type_text(text, input::Stop{{limit_flag}});
        if (!r)
            return fail(r.error());
        return std::string("typed");
    };
    auto out = block_on(tools::computer::run_within(job, 150ms, limit_flag, "type"));
    EXPECT_FALSE(out);
    EXPECT_TRUE(limit_flag->load());
    // The window may still be reading what was typed before the stop: wait
    // until its text stops growing, then it must be short of the whole.
    size_t typed = 0;
    // Steady means two readings in a row, 700 ms apart, with the same length above zero. Zero is
    // excluded so that a window that has not started reading does not count as finished.
    ASSERT_TRUE(eventually(
        [&] {
            size_t now = last_text().size();
            bool steady = now > 0 && now == typed;
            typed = now;
            return steady;
        },
        15s, 700ms));
    EXPECT_LT(typed, 20000u);
}

TEST_F(Desktop, OneChordGrabServesEveryTurnUntilTheLastLetsGo)
{
    // The owners are shared pointers whose lifetime decides how long the chord is held. The
    // counters are separate objects kept alive by the callbacks, so they can still be read after
    // an owner is reset.
    auto first = std::make_shared<int>(1), second = std::make_shared<int>(2);
    auto a = std::make_shared<std::atomic<int>>(0), b = std::make_shared<std::atomic<int>>(0);
    hold_stop_chord(first, [a] { ++*a; });
    hold_stop_chord(second, [b] { ++*b; });
    // Adding 1000 makes a second binding visible: had this callback been installed, the counter of
    // the first owner would reach 1000 at the next press.
    hold_stop_chord(first, [a] { *a += 1000; });  // the same owner binds once
    auto chord = [&] { run_tool(server_->name(), {"xdotool", "key", "ctrl+shift+space"}); };
    // The grab may not be in place at once, so the chord is pressed again until both callbacks
    // have run.
    ASSERT_TRUE(eventually(
        [&] {
            chord();
            return *a > 0 && *b > 0;
        },
        5s, 300ms));
    EXPECT_LT(a->load(), 1000);

    second.reset();
    int b_before = -1;
    int a_before = *a;
    ASSERT_TRUE(eventually(
        [&] {
            // Taken anew before each press, so a press from an earlier round does not count
            // against the released owner.
            b_before = *b;
            chord();
            return eventually([&] { return *a > a_before; }, 1s, 20ms);
        },
        5s, 300ms));
    EXPECT_EQ(b->load(), b_before);

    // The last owner gone, the chord reaches the focused window again.
    first.reset();
    // Called for its side effect: it moves seen_ to the end of the output, so the search below
    // finds only what arrives after the last owner has gone.
    fresh();
    EXPECT_TRUE(eventually(
        [&] {
            chord();
            return window_->output().find("key space 1 1", seen_) != std::string::npos;
        },
        5s, 300ms));
}

// Each name has to give both codes of its key, the Windows virtual key and the X11 keysym. Names
// are matched without regard to case or surrounding blanks, as "LF" and " Enter " show.
TEST(KeyNames, EverySpellingMapsToItsKey)
{
    struct Case {
        std::vector<std::string> names;
        uint32_t vk;
        unsigned long keysym;
    } named[] = {
        {{"enter", "return", "cr", "LF", " Enter "}, 0x0D, XK_Return},
        {{"tab"}, 0x09, XK_Tab},
        {{"esc", "escape"}, 0x1B, XK_Escape},
        {{"space", "spacebar"}, 0x20, XK_space},
        {{"backspace", "bksp"}, 0x08, XK_BackSpace},
        {{"delete", "del"}, 0x2E, XK_Delete},
        {{"insert"}, 0x2D, XK_Insert},
        {{"home"}, 0x24, XK_Home},
        {{"end"}, 0x23, XK_End},
        {{"pageup", "page_up", "pgup"}, 0x21, XK_Prior},
        {{"pagedown", "page_down", "pgdn"}, 0x22, XK_Next},
        {{"up", "uparrow"}, 0x26, XK_Up},
        {{"down", "downarrow"}, 0x28, XK_Down},
        {{"left", "leftarrow"}, 0x25, XK_Left},
        {{"right", "rightarrow"}, 0x27, XK_Right},
        {{"ctrl", "control", "ctrl_l"}, 0x11, XK_Control_L},
        {{"alt", "option", "opt"}, 0x12, XK_Alt_L},
        {{"shift"}, 0x10, XK_Shift_L},
        {{"meta", "command", "cmd", "super", "win", "windows"}, 0x5B, XK_Super_L},
        {{"capslock", "caps_lock"}, 0x14, XK_Caps_Lock},
        {{"numlock"}, 0x90, XK_Num_Lock},
        {{"scrolllock", "scroll_lock"}, 0x91, XK_Scroll_Lock},
        {{"printscreen", "prtsc"}, 0x2C, XK_Print},
        {{"pause"}, 0x13, XK_Pause},
        {{"f1"}, 0x70, XK_F1},
        {{"F12"}, 0x7B, XK_F12},
    };
    for (const auto& c : named)
        for (const auto& n : c.names) {
            auto k = input::map_key(n);
            ASSERT_TRUE(k) << n;
            EXPECT_EQ(k->vk, c.vk) << n;
            EXPECT_EQ(k->keysym, c.keysym) << n;
        }
    // A capital letter maps to the plain key, so "A" on its own does not imply Shift.
    EXPECT_EQ(input::map_key("A")->ch, U'a');
    EXPECT_EQ(input::map_key("/")->ch, U'/');
    EXPECT_EQ(input::map_key(" 1 ")->ch, U'1');
    // Matching is exact beyond case and blanks: a dash does not stand for an underscore, "entr" is
    // not completed to "enter", and a tab character is not the Tab key.
    for (const char* unknown : {"", "f13", "\u00e9", "ctrl-l", "page-up", "\t", "entr"})
        EXPECT_FALSE(input::map_key(unknown)) << unknown;
}

TEST(NoDisplay, EveryOperationSaysSo)
{
    // Removes DISPLAY for the length of this test. Input errors carry the prefix "input init
    // failed", while the capture reports the bare reason.
    test::ScopedEnv none("DISPLAY", std::nullopt);
    EXPECT_EQ(input::click(1, 1, "left", 1).error().message(), "input init failed: no display (DISPLAY is not set)");
    EXPECT_EQ(input::key_sequence("a", {}).error().message(), "input init failed: no display (DISPLAY is not set)");
    EXPECT_EQ(capture_screen().error().message(), "no display (DISPLAY is not set)");
}

TEST(ShotImage, ReductionAndPngDimensions)
{
    using Size = std::pair<uint32_t, uint32_t>;
    // The longer side is limited to 1568 and the other follows in proportion: 3200x1200 becomes
    // 1568x588. A smaller picture keeps its size. For 100000x10 the height would come to 0.16 and
    // is held at 1.
    EXPECT_EQ(reduced_size(3840, 2160), (Size{1568, 882}));
    EXPECT_EQ(reduced_size(1280, 1024), (Size{1280, 1024}));
    EXPECT_EQ(reduced_size(3200, 1200), (Size{1568, 588}));
    EXPECT_EQ(reduced_size(100000, 10), (Size{1568, 1}));

    // A flat colour stays that colour through the filter; a two-colour
    // split keeps its sides.
    Rgba img{400, 200, std::vector<uint8_t>(400 * 200 * 4)};
    for (uint32_t y = 0; y < 200; ++y)
        for (uint32_t x = 0; x < 400; ++x) {
            // Pixels are stored row by row, four bytes each, with no padding between rows.
            uint8_t* p = &img.pixels[(y * 400 + x) * 4];
            p[0] = x < 200 ? 200 : 10;
            p[1] = 50;
            p[2] = 30;
            p[3] = 255;
        }
    // A reduction by four moves the colour split from x 200 to x 50. The samples, the first pixel
    // and the last one of row 25, lie far enough from it that the filter must not mix the two
    // sides.
    Rgba small = resize_triangle(img, 100, 50);
    EXPECT_EQ(small.pixels[0], 200);
    EXPECT_EQ(small.pixels[(25 * 100 + 99) * 4], 10);
    EXPECT_EQ(small.pixels[(25 * 100 + 99) * 4 + 1], 50);
    auto png = encode_png(small);
    ASSERT_TRUE(png) << png.error().message();
    EXPECT_EQ(png_dims(*png), (Size{100, 50}));

    // In a PNG the width and height take up bytes 16 to 23, so 24 bytes are needed and 23 are one
    // too few.
    EXPECT_EQ(png_dims(png->substr(0, 23)), std::nullopt);
    std::string not_ihdr = *png;
    // Byte 12 is the first letter of the chunk type IHDR, after the 8-byte signature and the
    // 4-byte length.
    not_ihdr[12] = 'X';
    EXPECT_EQ(png_dims(not_ihdr), std::nullopt);
}

TEST(ShotMapping, PointsScaleByTheLatestScreenshot)
{
    tools::Tools t = tools::Tools::make({}, nullptr, "s", "m");
    // With no screenshot taken there is no scale, and the mapping fails instead of assuming 1.
    EXPECT_FALSE(tools::computer::map_shot_coords(t, 1, 1));
    *t.shot_scale = std::make_pair(3840.0 / 1568.0, 2160.0 / 882.0);
    EXPECT_EQ(tools::computer::map_shot_coords(t, 784, 441).value(), (tools::computer::ScreenPoint{1920, 1080}));
    *t.shot_scale = std::make_pair(1.0, 1.0);
    // Halves round away from zero: 10.5 gives 11 and -0.5 gives -1. The negative result also shows
    // that the mapping itself does not clamp to the screen.
    EXPECT_EQ(tools::computer::map_shot_coords(t, 10.5, -0.5).value(), (tools::computer::ScreenPoint{11, -1}));
    // Converting NaN or an out-of-range double straight to an integer is undefined in C++, so NaN
    // has to become 0 and 1e300 the largest 32-bit value.
    EXPECT_EQ(tools::computer::map_shot_coords(t, std::nan(""), 1e300).value(),
              (tools::computer::ScreenPoint{0, INT32_MAX}));
}

}  // namespace
}  // namespace pelunox::computer_use
