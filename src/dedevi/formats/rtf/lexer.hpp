#pragma once
// The RTF tokenizer: braces, control words with their optional parameter,
// control symbols, escaped bytes, plain bytes and \bin payloads, borrowed
// from the input without copying. Also the finder of destination groups
// that the prelude reads, and the destinations the main pass skips.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace pelunox::dedevi::formats::rtf::lexer {

struct Token {
    enum class Kind { GroupStart, GroupEnd, ControlWord, ControlSymbol, HexByte, TextByte, Binary };
    Kind kind = Kind::TextByte;
    std::string_view name;          // ControlWord: the letters; Binary: the payload
    std::optional<int32_t> param;   // ControlWord only
    uint8_t byte = 0;               // ControlSymbol, HexByte, TextByte
};

class Lexer {
public:
    explicit Lexer(std::string_view input) : input_(input) {}
    // The next token, none at the end of the input.
    std::optional<Token> next_token();
    // The position of the next unread byte.
    size_t position() const { return pos_; }
    // The plain text bytes from here to the next brace or backslash, taken
    // at once (line breaks and NUL bytes in it are not text), at most `max`
    // of them. The same bytes would come as TextByte tokens one by one.
    std::string_view text_run(size_t max = SIZE_MAX);

private:
    std::string_view input_;
    size_t pos_ = 0;
};

// The byte ranges [begin, end) of the groups whose content starts with the
// destination word `name` ({\name ...} or {\*\name ...}), in input order.
std::vector<std::pair<size_t, size_t>> destination_groups(std::string_view input, std::string_view name);

// The same for several destinations in one pass over the input (one list
// per name, in the order given), with the parameter of the first control
// word `first_word` that has one.
// `stop`, when given, is asked every few thousand tokens whether to give
// up; the scan then ends early with `stopped` set.
struct DestinationScan {
    std::vector<std::vector<std::pair<size_t, size_t>>> groups;
    std::optional<int32_t> first_param;
    bool stopped = false;
};
DestinationScan scan_destinations(std::string_view input, std::span<const std::string_view> names,
                                  std::string_view first_word, const std::function<bool()>& stop = {});

// Whether the main pass skips the text of this destination.
bool is_skipped_destination(std::string_view name);

}  // namespace pelunox::dedevi::formats::rtf::lexer
