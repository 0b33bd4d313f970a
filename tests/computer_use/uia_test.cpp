// Accessibility elements through AT-SPI: the window of the desktop suite
// runs in its own session bus (dbus-run-session) with at-spi2-core's bus
// started on demand; the operations list it, render its tree, find its
// controls by selector and click, type into, set and read them. The
// selector language and the text helpers are checked without a bus.

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

#include "computer_use/desktop_fixture.hpp"
#include "computer_use_uia/selector.hpp"
#include "computer_use_uia/uia.hpp"

namespace pelunox::computer_use {
namespace {

namespace imp = computer_use_uia::imp;
using computer_use_uia::Facts;
using computer_use_uia::parse_selector;

// None of these checks needs a bus: scoping and parsing work on text, and matching compares a
// parsed step with the facts of one element.
TEST(UiaSelector, ScopingParsingAndMatching)
{
    EXPECT_EQ(imp::scoped("notepad", "role:Button && name:Save"), "process:notepad >> role:Button && name:Save");
    // A selector that opens with its own process: keeps it, so explorer wins over notepad, and the
    // outer blanks are trimmed.
    EXPECT_EQ(imp::scoped("notepad", " process:explorer >> role:Icon "), "process:explorer >> role:Icon");
    // The prefix is recognised in lower case only. With a capital P the text counts as unscoped
    // and gets the app's process step in front.
    EXPECT_EQ(imp::scoped("notepad", "Process:notepad"), "process:notepad >> Process:notepad");

    // && binds tighter than ||, so the last step reads as (role button and name SAV) or (id
    // save-2). The process part goes into its own field, which leaves two steps from three
    // segments.
    auto s = parse_selector("process:gedit >> role:Pane >> role:button && name:SAV || id:save-2");
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->process, "gedit");
    ASSERT_EQ(s->steps.size(), 2u);
    struct Case {
        Facts facts;
        bool step1;
    } cases[] = {
        {{"Button", "Save as", ""}, true},    // role any case, name a part of it
        {{"Button", "Open", ""}, false},      // name missing
        {{"Edit", "Save", ""}, false},        // role differs
        {{"Text", "", "save-2"}, true},       // the other alternative
        {{"Text", "", "Save-2"}, false},      // ids are exact
    };
    // Only the last step is tested, against the element alone; whether it sits in a Pane plays no
    // part. "Save as" passes because SAV is found in it regardless of case, while the id save-2
    // passes through the second alternative with an empty name.
    for (const auto& c : cases)
        EXPECT_EQ(computer_use_uia::matches(s->steps[1], c.facts), c.step1) << c.facts.role << " " << c.facts.name;

    // Each text breaks one rule: an empty step or term, an unknown key, a word without a key, a
    // process after the first step, or a key without a value. An empty value is refused even when
    // a good term follows it.
    for (const char* bad : {"process:a >> ", "role:Button && ", "colour:red", "Button", "role:A >> process:b",
                            "process:", "role:", "name: && role:Button"})
        EXPECT_FALSE(parse_selector(bad)) << bad;
}

TEST(UiaText, TruncationAndControlTypes)
{
    // The limit is inclusive: 24000 characters come back unchanged.
    std::string exact(24000, 'a');
    EXPECT_EQ(imp::truncate(exact), exact);
    std::string persian;
    // Each of these letters takes two bytes in UTF-8, so a limit counted in bytes would show up as
    // a cut at half the length.
    for (int i = 0; i < 30000; ++i)
        persian += "\u0633";
    std::string cut = imp::truncate(persian);
    EXPECT_TRUE(cut.ends_with("\n\u2026 [truncated]"));
    // The marker is added on top of the limit: 24000 letters of 2 bytes make 48000, plus 16 bytes
    // of marker.
    EXPECT_EQ(cut.size(), 24000u * 2 + std::string("\n\u2026 [truncated]").size());
    // Selectors and trees use the control type names on the right, not the AT-SPI ones. The two
    // are easy to mix up for text: the TEXT role is an "Edit", and "Text" stands for a label.
    EXPECT_EQ(imp::control_type(ATSPI_ROLE_PUSH_BUTTON), "Button");
    EXPECT_EQ(imp::control_type(ATSPI_ROLE_TEXT), "Edit");
    EXPECT_EQ(imp::control_type(ATSPI_ROLE_LABEL), "Text");
    EXPECT_EQ(imp::control_type(ATSPI_ROLE_SPIN_BUTTON), "Spinner");
    EXPECT_EQ(imp::control_type(ATSPI_ROLE_FRAME), "Window");
    EXPECT_EQ(imp::control_type(ATSPI_ROLE_FILLER), "Pane");
    EXPECT_EQ(imp::control_type(ATSPI_ROLE_CANVAS), "Custom");
}

TEST(UiaNoDisplay, OperationsSaySo)
{
    // With DISPLAY gone, a listing and an element action both stop at the same message.
    test::ScopedEnv none("DISPLAY", std::nullopt);
    EXPECT_EQ(imp::list_windows().error().message(), "UIA init failed: no display (DISPLAY is not set)");
    EXPECT_EQ(imp::click_element("a", "name:b", "").error().message(),
              "UIA init failed: no display (DISPLAY is not set)");
}

// The process name that selectors are scoped to; the window's title, "input-recorder", is a
// different string.
constexpr const char* kApp = "computer_input_window";

TEST_F(Desktop, WindowsAndTheTreeComeFromTheAccessibilityBus)
{
    ASSERT_TRUE(bus_) << "the window's session bus address was not printed";
    std::string windows;
    // The window and the accessibility bus come up in their own time, so the listing is repeated.
    // The last answer or error stays in windows for the failure message.
    ASSERT_TRUE(eventually(
        [&] {
            auto w = imp::list_windows();
            windows = w ? *w : w.error().message();
            return windows.find("input-recorder | ") != std::string::npos;
        },
        10s))
        << windows;
    EXPECT_TRUE(windows.starts_with("name | pid | role\n")) << windows;
    // xdotool gives the pid independently of AT-SPI. Its output is cut at the first newline before
    // it is compared.
    std::string pid = run_tool(server_->name(), {"xdotool", "search", "--name", "input-recorder", "getwindowpid"});
    EXPECT_NE(windows.find("input-recorder | " + pid.substr(0, pid.find('\n')) + " | Window"), std::string::npos)
        << windows;

    auto tree = imp::window_tree(kApp, std::nullopt);
    ASSERT_TRUE(tree) << tree.error().message();
    EXPECT_TRUE(tree->starts_with("- [Window] input-recorder")) << *tree;
    EXPECT_NE(tree->find("- [Button] Save #save (bounds: ["), std::string::npos) << *tree;
    // The window sets no accessible name for the label, so the label's text appears both as its
    // name and as its text.
    EXPECT_NE(tree->find("- [Text] Status: idle #status (text: Status: idle)"), std::string::npos) << *tree;
    EXPECT_NE(tree->find("- [Spinner] Volume #volume (text: 0, bounds: ["), std::string::npos) << *tree;
    EXPECT_NE(tree->find("focusable, value: 0)"), std::string::npos) << *tree;
    EXPECT_NE(tree->find("- [Edit] Message #message ("), std::string::npos) << *tree;
    // The window starts at the screen's corner and spans its width; the height is left open.
    EXPECT_NE(tree->find("bounds: [0,0,3840,"), std::string::npos) << *tree;

    // By a part of the title, one level: the window's child is not expanded.
    auto shallow = imp::window_tree("Input-Rec", 1);
    ASSERT_TRUE(shallow) << shallow.error().message();
    EXPECT_NE(shallow->find("children)\n"), std::string::npos) << *shallow;
    EXPECT_EQ(shallow->find("[Button]"), std::string::npos) << *shallow;
    EXPECT_FALSE(imp::window_tree("no-such-app", 1));
}

TEST_F(Desktop, ElementsAreClickedTypedIntoSetAndRead)
{
    ASSERT_TRUE(bus_);
    ASSERT_TRUE(eventually([] { return imp::window_tree(kApp, 1).has_value(); }, 10s));

    // The lower-case name still finds "Save". This action goes through the mouse, and the answer
    // carries the point that was clicked.
    auto clicked = imp::click_element(kApp, "role:Button && name:save", "click");
    ASSERT_TRUE(clicked) << clicked.error().message();
    EXPECT_TRUE(clicked->starts_with("clicked via mouse at Some((")) << *clicked;
    EXPECT_TRUE(wait_for("clicked Save"));
    // No waiting is needed here: the window changes the label before it prints "clicked Save",
    // which has already been seen.
    EXPECT_EQ(imp::read_element(kApp, "id:status", std::nullopt).value_or("?"), "Status: saved");

    fresh();
    // The action word is trimmed and its case ignored.
    EXPECT_EQ(imp::click_element(kApp, "id:save", " Invoke ").value_or("?"), "invoke done");
    EXPECT_TRUE(wait_for("clicked Save"));
    EXPECT_EQ(imp::click_element(kApp, "id:save", "right_click").value_or("?"), "right_click done");
    EXPECT_TRUE(wait_for("press 3 "));
    fresh();
    EXPECT_EQ(imp::click_element(kApp, "id:save", "double_click").value_or("?"), "double_click done");
    // The count spans the whole test: one mouse click, one invoke and two from the double click
    // make 4. The right click adds none, as a GTK button reports "clicked" for the primary button
    // only.
    EXPECT_TRUE(eventually([&] { return window_->count("clicked Save") >= 4; }, 5s));

    // Both trailing flags are off here and on in the next call, where the old "x" is gone and a
    // Return key follows the text.
    auto typed = imp::type_into_element(kApp, "role:Edit && name:message", "x", false, false);
    ASSERT_TRUE(typed) << typed.error().message();
    EXPECT_TRUE(eventually([&] { return last_text() == "x"; }, 5s)) << last_text();
    // The answer counts characters, not bytes: four Arabic letters, a blank and "hi" make 7, and
    // the Return is left out.
    EXPECT_EQ(imp::type_into_element(kApp, "id:message", "سلام hi", true, true).value_or("?"),
              "Typed 7 characters into element");
    EXPECT_TRUE(eventually([&] { return last_text() == "سلام hi"; }, 5s)) << last_text();
    EXPECT_TRUE(wait_for("key Return"));

    EXPECT_EQ(imp::set_value(kApp, "id:volume", "42").value_or("?"), "Value set");
    EXPECT_TRUE(wait_for("value 42"));
    // On a text entry the value replaces the whole content, where the spin button took it as a
    // number.
    EXPECT_EQ(imp::set_value(kApp, "id:message", "plain words").value_or("?"), "Value set");
    EXPECT_TRUE(eventually([&] { return last_text() == "plain words"; }, 5s)) << last_text();

    // One level reads the element alone; three reach the row's controls.
    EXPECT_EQ(imp::read_element(kApp, "id:volume", 0).value_or("?"), "42");
    // The Pane found is the window's column, which holds both the entry and the row with the
    // label.
    auto row = imp::read_element(kApp, "role:Window >> role:Pane", 50);
    ASSERT_TRUE(row);
    EXPECT_NE(row->find("plain words"), std::string::npos) << *row;
    EXPECT_NE(row->find("Status: saved"), std::string::npos) << *row;
}

TEST_F(Desktop, AMissingElementIsReportedAfterEightSeconds)
{
    ASSERT_TRUE(bus_);
    ASSERT_TRUE(eventually([] { return imp::window_tree(kApp, 1).has_value(); }, 10s));
    auto start = std::chrono::steady_clock::now();
    auto missing = imp::click_element(kApp, "name:Nope", "");
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "element \"process:computer_input_window >> name:Nope\" not found (Timed out after 8s waiting for "
              "element process:computer_input_window >> name:Nope. Original error: no element matches) \u2014 fall "
              "back to computer_screenshot + coordinate-based computer_click / computer_type");
    // The lower bound leaves 200 ms of slack under the 8 seconds; the upper one leaves room for a
    // slow machine.
    EXPECT_GE(took, 7800ms);
    EXPECT_LT(took, 20s);
    // A selector that cannot be read is reported at once.
    EXPECT_TRUE(
        imp::read_element(kApp, "colour:red", 1)
            .error()
            .message()
            .starts_with("element \"process:computer_input_window >> colour:red\" not found (invalid selector: "));
}

TEST_F(Desktop, TheToolFramesElementOperations)
{
    ASSERT_TRUE(bus_);
    ToolTurn t;
    std::string windows;
    ASSERT_TRUE(eventually([&] { return (windows = t.call("windows")).find("input-recorder") != std::string::npos; },
                           10s))
        << windows;
    // However often the loop above called the tool, only one request was recorded, and the count
    // is still 1 after all the calls below.
    EXPECT_EQ(t.asked->size(), 1u);
    // Depth 0 stops at the window itself.
    std::string tree = t.call("ui_tree", {{"app", kApp}, {"max_depth", 0}});
    EXPECT_TRUE(tree.starts_with("- [Window] input-recorder")) << tree;
    EXPECT_EQ(tree.find("[Button]"), std::string::npos) << tree;
    EXPECT_EQ(t.call("click_element", {{"app", kApp}, {"selector", "id:save"}, {"action", "invoke"}}), "invoke done");
    // An unknown word, another case and an empty action all end in the plain mouse click.
    for (const char* plain : {"tap", "CLICK", ""})
        EXPECT_TRUE(t.call("click_element", {{"app", kApp}, {"selector", "id:save"}, {"action", plain}})
                        .starts_with("clicked via mouse at Some(("))
            << plain;
    // One invoke and three plain clicks make 4.
    EXPECT_TRUE(eventually([&] { return window_->count("clicked Save") >= 4; }, 5s));
    EXPECT_EQ(t.call("set_value", {{"app", kApp}, {"selector", "id:volume"}, {"value", "7"}}), "Value set");
    EXPECT_EQ(t.call("read_element", {{"app", kApp}, {"selector", "id:volume"}}), "7");
    EXPECT_EQ(t.call("type_element", {{"app", kApp}, {"selector", "id:message"}, {"text", "ok"}, {"clear", "true"}}),
              "Typed 2 characters into element");
    // Through the tool a failure comes back as text that starts with "Error: ".
    EXPECT_TRUE(t.call("click_element", {{"app", kApp}, {"selector", "colour:red"}}).starts_with("Error: element "));
    EXPECT_EQ(t.asked->size(), 1u);
}

}  // namespace
}  // namespace pelunox::computer_use
