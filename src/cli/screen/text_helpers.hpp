#pragma once
// Text rules both terminal interfaces share: entry times, display clipping,
// word boundaries of the input editors, the Markdown transcript of copy and
// export, the timeline line, numbered answers and the provider name taken
// from a base URL.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::cli::screen {

// A local time with its own UTC offset, as an entry records it.
using Stamp = std::tm;
Stamp now_stamp();
// "%H:%M:%S".
std::string hms(const Stamp& t);

// Cuts a text to `max` display columns, ending it with "…".
std::string clip_display(std::string_view text, size_t max);

// Unicode Alphabetic or Numeric.
bool is_word_char(char32_t c);
// Where the word left of byte `pos` begins: first non-word characters are
// skipped leftwards, then word characters.
size_t word_start(std::string_view text, size_t pos);
// The mirror: where the word right of `pos` ends.
size_t word_end(std::string_view text, size_t pos);
// Byte position of the character before / after `pos`.
size_t prev_char(std::string_view text, size_t pos);
size_t next_char(std::string_view text, size_t pos);

enum class TranscriptKind : uint8_t { User, Assistant, Other };
struct TranscriptItem {
    TranscriptKind kind = TranscriptKind::Other;
    std::string_view text;
    std::optional<Stamp> at;
};
// "\n## User\n\n{}\n" / "\n## Assistant\n\n{}\n" per prompt and answer, the
// text's trailing white space removed; other entries add nothing.
std::string markdown_transcript(const std::vector<TranscriptItem>& items);
// "{:>3}  {}  {}  {}": number, time, "you" / "ai " / "sys", first line clipped.
std::string timeline_line(size_t index, const TranscriptItem& item, size_t clip);

// An optional "+" and ASCII digits that fit 64 bits; nothing otherwise.
std::optional<uint64_t> parse_number(std::string_view line);

// The provider name a base URL gives: the host part after "://" cut at
// "/", "?" or "#"; "custom" when nothing is left.
std::string provider_name_from_url(std::string_view url);

// Renders Markdown without escape sequences and splits it into lines (one
// empty line at least).
std::vector<std::string> markdown_lines(std::string_view text, size_t width);

// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view s);

// Splits at runs of Unicode white space.
std::vector<std::string> split_words(std::string_view text);

}  // namespace pelunox::cli::screen
