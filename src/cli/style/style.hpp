#pragma once
// How the line-mode terminal looks: whether standard error and standard
// output are consoles, the colour roles of the decorations on standard error
// (each overridable by a PELUNOX_*_RGB variable), the colour set handed to
// the Markdown renderer, and the terminal's size. Nothing is cached: every
// call reads the environment and tests the console again.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "md/render/style.hpp"

namespace pelunox::cli::style {

bool err_is_tty();
bool out_is_tty();

// The sequence of a colour role: empty when standard error is no console;
// ESC "[38;2;" + value + "m" when the variable holds three ";"-separated
// pieces (not validated); else the default.
std::string theme_color(const char* variable, std::string_view fallback);

std::string accent();
std::string muted();
std::string success();
std::string warn();
std::string danger();
// Fixed sequences, empty when standard error is no console.
std::string bold();
std::string reset();

// The Markdown colours (switch on), each position overridable by its role's
// variable when that holds exactly three numbers 0..255.
md::render::Style md_style();
// term_cols() - 2, kept within 24..400.
std::size_t md_width();
// Style and width when `wanted`, else nothing.
std::optional<std::pair<md::render::Style, std::size_t>> markdown_opts(bool wanted);

// COLUMNS / LINES when they hold a decimal number; otherwise the size of the
// terminal on standard output or standard error (bash does not export the
// two variables); otherwise 80 columns and 0 rows (no height).
std::size_t term_cols();
std::size_t term_rows();

// The three colour numbers of a PELUNOX_*_RGB value, or nothing.
std::optional<md::color::Rgba8> parse_rgb(std::string_view value);
// A decimal count with an optional "+", white space around it allowed.
std::optional<std::size_t> parse_count(std::string_view value);

}  // namespace pelunox::cli::style
