#pragma once
// Plain log lines on standard error with a bracketed source prefix:
//   log::warn("plugins", "manifest missing")  ->  "[plugins] manifest missing"
// Each line is written with one call, so lines from threads never interleave.

#include <string_view>

#include <fmt/format.h>

namespace pelunox::log {

// Writes "[source] text\n" (or "text\n" when source is empty) to stderr.
void line(std::string_view source, std::string_view text);

template <typename... Args>
void linef(std::string_view source, fmt::format_string<Args...> f, Args&&... args)
{
    line(source, fmt::format(f, std::forward<Args>(args)...));
}

// Like line, for lines that a fault elsewhere can make come again and again
// (a peer that reconnects in a loop): the same line is written at most
// `kRepeatsPerMinute` times a minute; the next one written after a quiet
// spell says how many were left out.
inline constexpr int kRepeatsPerMinute = 3;
void line_limited(std::string_view source, std::string_view text);

template <typename... Args>
void linef_limited(std::string_view source, fmt::format_string<Args...> f, Args&&... args)
{
    line_limited(source, fmt::format(f, std::forward<Args>(args)...));
}

// Writes the text as it stands, adding a line end when it has none.
void raw(std::string_view text);

}  // namespace pelunox::log
