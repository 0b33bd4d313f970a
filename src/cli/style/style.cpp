/*
 * Turns environment variables and console queries into escape sequences for standard error, a
 * Markdown colour set and terminal sizes. Private helpers read one variable or ask the console,
 * and the exported functions add the fallback, so an unset variable gives a default rather than an
 * error. The same PELUNOX_*_RGB variable feeds two paths: theme_color pastes its text into a
 * sequence, while md_style goes through parse_rgb to get numbers. Only the first path depends on
 * standard error being a console.
 */
#include "cli/style/style.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "cli/numbers.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::cli::style {

namespace {

// Unset and malformed UTF-8 look the same to callers: both give nothing.
std::optional<std::string> env_text(const char* name)
{
    const char* v = std::getenv(name);
    if (!v || !utf8_well_formed(v))
        return std::nullopt;
    return std::string(v);
}

// Empty pieces are kept: "1;;3" gives "1", "" and "3", and a text without ";" gives one piece. The
// views point into `text`, which must outlive them.
std::vector<std::string_view> split_semicolons(std::string_view text)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t at = text.find(';', start);
        out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return out;
        start = at + 1;
    }
}

md::color::Rgba8 colour_of(const char* variable, md::color::Rgba8 fallback)
{
    if (auto v = env_text(variable))
        if (auto c = parse_rgb(*v))
            return *c;
    return fallback;
}

// The size the terminal reports, from the first console among standard
// output and standard error.
std::optional<winsize> console_size()
{
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        // A console that reports a width of 0 is passed over for the next one. The height is not
        // tested, so term_rows can still return 0 from here.
        winsize ws{};
        if (isatty(fd) && ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
            return ws;
    }
    return std::nullopt;
}

std::optional<std::size_t> env_count(const char* name)
{
    auto v = env_text(name);
    return v ? parse_count(*v) : std::nullopt;
}

}  // namespace

bool err_is_tty() { return isatty(STDERR_FILENO) == 1; }
bool out_is_tty() { return isatty(STDOUT_FILENO) == 1; }

std::optional<md::color::Rgba8> parse_rgb(std::string_view value)
{
    std::vector<unsigned> numbers;
    // Pieces that are no number or exceed 255 are dropped before the count is taken: "300;1;2"
    // leaves two numbers and gives nothing.
    for (auto piece : split_semicolons(value)) {
        auto n = parse_unsigned(ascii_trim(piece));
        if (n && *n <= 255)
            numbers.push_back(static_cast<unsigned>(*n));
    }
    if (numbers.size() != 3)
        return std::nullopt;
    return md::color::Rgba8{static_cast<std::uint8_t>(numbers[0]), static_cast<std::uint8_t>(numbers[1]),
                            static_cast<std::uint8_t>(numbers[2]), 255};
}

std::optional<std::size_t> parse_count(std::string_view value)
{
    auto n = parse_unsigned(ascii_trim(value));
    // The bound matters where size_t is narrower than the 64-bit parse result; the cast below
    // would cut the number there.
    if (!n || *n > static_cast<std::uint64_t>(~std::size_t{0}))
        return std::nullopt;
    return static_cast<std::size_t>(*n);
}

std::string theme_color(const char* variable, std::string_view fallback)
{
    if (!err_is_tty())
        return {};
    if (auto v = env_text(variable); v && split_semicolons(*v).size() == 3)
        return "\x1b[38;2;" + *v + "m";
    return std::string(fallback);
}

std::string accent() { return theme_color("PELUNOX_ACCENT_RGB", "\x1b[36m"); }
std::string muted() { return theme_color("PELUNOX_MUTED_RGB", "\x1b[2m"); }
std::string success() { return theme_color("PELUNOX_SUCCESS_RGB", "\x1b[32m"); }
std::string warn() { return theme_color("PELUNOX_WARN_RGB", "\x1b[33m"); }
std::string danger() { return theme_color("PELUNOX_ERROR_RGB", "\x1b[31m"); }
std::string bold() { return err_is_tty() ? "\x1b[1m" : ""; }
std::string reset() { return err_is_tty() ? "\x1b[0m" : ""; }

// Does not test for a console; that choice is the caller's, through `wanted` in markdown_opts.
// Heading, accent and link share one variable, so setting it makes all three equal, and the code
// colour has no variable.
md::render::Style md_style()
{
    using md::color::Rgba8;
    md::render::Style s;
    s.enabled = true;
    s.heading = colour_of("PELUNOX_ACCENT_RGB", Rgba8{125, 207, 255, 255});
    s.accent = colour_of("PELUNOX_ACCENT_RGB", Rgba8{122, 162, 247, 255});
    s.code = Rgba8{158, 206, 106, 255};
    s.muted = colour_of("PELUNOX_MUTED_RGB", Rgba8{86, 95, 137, 255});
    s.link = colour_of("PELUNOX_ACCENT_RGB", Rgba8{122, 162, 247, 255});
    s.success = colour_of("PELUNOX_SUCCESS_RGB", Rgba8{158, 206, 106, 255});
    s.warn = colour_of("PELUNOX_WARN_RGB", Rgba8{224, 175, 104, 255});
    s.danger = colour_of("PELUNOX_ERROR_RGB", Rgba8{247, 118, 142, 255});
    return s;
}

std::size_t md_width()
{
    std::size_t cols = term_cols();
    // Guards the unsigned subtraction from wrapping below 0. 80 columns give 78, 20 give 18 and
    // are raised to 24, 500 give 498 and are cut to 400.
    std::size_t w = cols < 2 ? 0 : cols - 2;
    if (w < 25)
        w = 24;
    return w > 400 ? 400 : w;
}

std::optional<std::pair<md::render::Style, std::size_t>> markdown_opts(bool wanted)
{
    if (!wanted)
        return std::nullopt;
    return std::make_pair(md_style(), md_width());
}

std::size_t term_cols()
{
    // The variable's presence decides: when COLUMNS is set but holds no count, the result is 80
    // and the console is not asked.
    if (std::getenv("COLUMNS"))
        return env_count("COLUMNS").value_or(80);
    if (auto ws = console_size())
        return ws->ws_col;
    return 80;
}

std::size_t term_rows()
{
    // Same rule as for the columns, with 0 standing for an unknown height.
    if (std::getenv("LINES"))
        return env_count("LINES").value_or(0);
    if (auto ws = console_size())
        return ws->ws_row;
    return 0;
}

}  // namespace pelunox::cli::style
