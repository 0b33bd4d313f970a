#pragma once
// List markers at the start of a PDF line: bullets ("•", "◦", "▪", "–",
// "-", ...) and numbers or letters followed by "." or ")" ("3.", "b)",
// "(iv)"). A line that starts with one starts a list item.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dedevi/model/document.hpp"

namespace pelunox::dedevi::pdf {

struct Marker {
    MarkerKind kind = MarkerKind::Bullet;
    uint64_t number = 1;
    size_t length = 0;  // bytes of the marker and the blanks after it
};

// The marker a line's text begins with, when text follows it. Numbers may
// be written in Arabic-Indic or Persian digits ("۱.").
std::optional<Marker> marker_of(std::string_view line);

// Text that is a list marker and nothing else ("•", "12.", "b)"), also as
// drawn right to left (".۱").
bool lone_marker(std::string_view text);

// A line of a table of contents, its title led by dots to its page
// ("Scope ........ 12", "Scope . . . . xii"): the title and the page with
// one space between them.
std::optional<std::string> contents_entry(std::string_view line);

// A contents line whose page is not in it: its title and then its dots
// ("Scope ........"), the page drawn apart, beside it.
bool leads_to_page(std::string_view line);

}  // namespace pelunox::dedevi::pdf
