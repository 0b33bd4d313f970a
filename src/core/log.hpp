#pragma once
// Log lines on standard error, each with its time, its level and a bracketed
// source prefix:
//   log::line("plugins", "manifest missing")
//     ->  "2026-12-01T10:00:00.123Z INFO [plugins] manifest missing"
// (under the journal, "<6>[plugins] manifest missing": see core/log_file.hpp,
// which also keeps a log file within its bound). Each line is written with
// one call, so lines from threads never interleave.

#include <string_view>

#include <fmt/format.h>

namespace pelunox::log {

// Writes "<time> INFO [source] text\n" (or without "[source] " when source
// is empty) to stderr.
void line(std::string_view source, std::string_view text);

template <typename... Args>
void linef(std::string_view source, fmt::format_string<Args...> f, Args&&... args)
{
    line(source, fmt::format(f, std::forward<Args>(args)...));
}

// Like line, at the WARN level, for lines that a fault elsewhere can make
// come again and again (a peer that reconnects in a loop): the same line is
// written at most `kRepeatsPerMinute` times a minute; the next one written
// after a quiet spell says how many were left out.
inline constexpr int kRepeatsPerMinute = 3;
void line_limited(std::string_view source, std::string_view text);

template <typename... Args>
void linef_limited(std::string_view source, fmt::format_string<Args...> f, Args&&... args)
{
    line_limited(source, fmt::format(f, std::forward<Args>(args)...));
}

// Writes the text as a WARN line without a source, adding a line end when
// it has none.
void raw(std::string_view text);

}  // namespace pelunox::log
