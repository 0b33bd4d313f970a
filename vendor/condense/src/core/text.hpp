#pragma once
// Text helpers shared by the condenser's filters and its rewrite registry.
// Texts are UTF-8; "characters" are Unicode scalar values, and white space is
// the Unicode White_Space set (ASCII blanks, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::condense::utils {

// --- characters and white space ---

bool is_unicode_space(char32_t c);
// Decodes the character at `pos` (invalid bytes decode as U+FFFD, one byte
// long); sets `len` to its length in bytes.
char32_t decode_at(std::string_view s, size_t pos, size_t& len);
bool is_valid_utf8(std::string_view s);
// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Trims ASCII blanks only (space, tab, CR, LF, VT, FF).
std::string_view trim_ascii(std::string_view s);

size_t char_count(std::string_view s);
// The first n characters (all of them when there are fewer).
std::string_view first_chars(std::string_view s, size_t n);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);
std::string ascii_lower(std::string_view s);

// --- lines ---

// Splits at line feeds; a carriage return just before a line feed goes with
// it, and a final line feed starts no further line.
std::vector<std::string_view> lines(std::string_view text);

// Calls f(line) for each line, as lines() splits them, without building a list.
template <typename F>
void for_each_line(std::string_view text, F&& f)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        size_t stop = end;
        if (nl != std::string_view::npos && stop > pos && text[stop - 1] == '\r')
            --stop;
        f(text.substr(pos, stop - pos));
        if (nl == std::string_view::npos)
            break;
        pos = nl + 1;
    }
}

// White-space separated words.
std::vector<std::string_view> split_whitespace(std::string_view s);

// Reads an unsigned decimal number: an optional "+", then ASCII digits only,
// fitting in 64 bits.
std::optional<uint64_t> parse_u64(std::string_view s);

// --- shared helpers of the filters ---

// Removes every ESC "[" digits-and-semicolons ASCII-letter sequence.
std::string strip_ansi(std::string_view text);

// The text when it has at most `max_chars` characters; otherwise its first
// max_chars - 3 characters and "..." ("..." alone when max_chars < 3).
std::string truncate(std::string_view text, size_t max_chars);

// The items joined with "\n", then "\n… +{total - limit} more {noun}" when
// the limit is below the total.
std::string join_with_overflow(const std::vector<std::string>& items, size_t total, size_t limit,
                               std::string_view noun);

// Composer bin folders: the trimmed COMPOSER_BIN_DIR value when not blank,
// the "config"."bin-dir" string of composer.json when not blank, then
// "vendor/bin" unless already listed (compared as paths).
std::vector<std::string> composer_bin_dirs_from(std::optional<std::string_view> env_value,
                                                std::optional<std::string_view> composer_json);
// The list for this process, computed once from the environment and the
// composer.json of the current directory.
std::vector<std::string> composer_bin_dirs();

}  // namespace pelunox::condense::utils
