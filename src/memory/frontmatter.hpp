#pragma once
// The small front matter of memory files: "key = value" lines between two
// "---" markers. The reader accepts any text: without a front matter the
// whole text is the body; lines it does not understand are skipped.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pelunox::memory {

// The value of one key: a text, a signed integer, a boolean or a list (whose
// elements, as the reader makes them, are texts).
struct FmValue {
    std::variant<std::string, int64_t, bool, std::vector<FmValue>> value;

    const std::string* text() const { return std::get_if<std::string>(&value); }
    const std::vector<FmValue>* list() const { return std::get_if<std::vector<FmValue>>(&value); }
    // An integer unchanged; a text trimmed and read as a signed decimal
    // integer (optional sign, digits only, must fit 64 bits); else nothing.
    std::optional<int64_t> as_int() const;
    // The text elements of a list value (other elements dropped).
    std::vector<std::string> texts() const;
};

struct Frontmatter {
    std::string body;
    // A later line with the same key replaces an earlier one.
    std::map<std::string, FmValue, std::less<>> keys;
};

Frontmatter parse_frontmatter(std::string_view text);

// A signed decimal integer that fits 64 bits: optional "+" or "-", then
// digits and nothing else.
std::optional<int64_t> parse_decimal_i64(std::string_view text);

}  // namespace pelunox::memory
