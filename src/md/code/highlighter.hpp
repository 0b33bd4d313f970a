#pragma once
// A small line-by-line syntax highlighter for fenced code: it classifies the
// text of each line into tokens; the renderer picks their colours.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelunox::md::code {

enum class Kind : std::uint8_t { Plain, Comment, Str, Number, Keyword, Type, Added, Removed };

// A token's text is a view into the line it was read from.
struct Token {
    Kind kind = Kind::Plain;
    std::string_view text;
    bool operator==(const Token&) const = default;
};

// One language description; all parts are fixed data.
struct LanguageRules {
    std::string_view line_comment;  // empty: none
    std::string_view quotes;        // characters that open a string
    std::span<const std::string_view> keywords;  // sorted
    std::span<const std::string_view> types;     // sorted
    std::string_view block_open;    // empty: no block comments
    std::string_view block_close;
};

// The description a language key ("rs", "python", ...) selects, if any.
const LanguageRules* find_language(std::string_view key);

class Highlighter {
public:
    // From a code block's info string ("rust", "js.erb", "diff").
    explicit Highlighter(std::string_view info);

    // The tokens of the next line of the block (without its line feed);
    // concatenated they give the line back.
    std::vector<Token> line(std::string_view text);
    // The same into `out` (emptied first), for callers reading many lines.
    void line(std::string_view text, std::vector<Token>& out);

    const LanguageRules* rules() const { return rules_; }
    bool diff() const { return diff_; }
    bool in_block() const { return in_block_; }

private:
    const LanguageRules* rules_ = nullptr;
    bool diff_ = false;
    bool in_block_ = false;
};

}  // namespace pelunox::md::code
