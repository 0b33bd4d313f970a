#pragma once
// The desktop's applications as accessibility elements (AT-SPI2): the window
// list, an application's element tree as compact text, and reading,
// clicking, typing into and setting the value of an element found by a
// selector (selector.hpp) scoped to one application. Every operation
// blocks (the element lookup waits up to 8 s): run them on worker threads.
// Errors are written so that the model can fall back to screenshots.
//
//   auto text = imp::window_tree("gedit", 4);
//   auto done = imp::click_element("gedit", "role:Button && name:Save", "");

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "computer_use/input.hpp"

namespace pelunox::computer_use_uia::imp {

template <typename T>
using Outcome = Result<T>;

// Appended to the errors for a missing element and an empty window list.
inline constexpr std::string_view kFallbackHint =
    " \u2014 fall back to computer_screenshot + coordinate-based computer_click / computer_type";
inline constexpr size_t kOutputLimit = 24000;
inline constexpr std::string_view kTruncatedMark = "\n\u2026 [truncated]";

// "name | pid | role" and a line per named top-level window.
Outcome<std::string> list_windows();
// The application's window and its elements, one line each, down to
// `depth` levels below the window (none: all).
Outcome<std::string> window_tree(std::string_view app, std::optional<uint32_t> depth);
// The texts of the element and its descendants, `depth` levels (default 3,
// within 1..10).
Outcome<std::string> read_element(std::string_view app, std::string_view selector, std::optional<uint32_t> depth);
// "invoke", "right_click", "double_click", anything else a plain click.
Outcome<std::string> click_element(std::string_view app, std::string_view selector, std::string_view action);
// Focus, optionally select all and delete, type, optionally Enter.
Outcome<std::string> type_into_element(std::string_view app, std::string_view selector, std::string_view text,
                                       bool clear, bool submit, const computer_use::input::Stop& stop = {});
Outcome<std::string> set_value(std::string_view app, std::string_view selector, std::string_view value);

// The selector looked up: as written when it begins "process:", else
// "process:{app} >> {selector}".
std::string scoped(std::string_view app, std::string_view selector);
// At most 24,000 characters, then the mark.
std::string truncate(std::string_view text);
// The control type name of an AT-SPI role ("Button", "Edit", ...).
std::string_view control_type(int atspi_role);

}  // namespace pelunox::computer_use_uia::imp
