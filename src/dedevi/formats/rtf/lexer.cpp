/*
 * Cuts RTF bytes into tokens in one forward pass, and uses the same tokens to find where named
 * groups lie. The tokenizer holds just a view of the input and a read position, so token names and
 * payloads are slices that live as long as the input does. next_token and text_run move the same
 * position, so a caller may take a TextByte token and then fetch the rest of the run in bulk.
 * scan_destinations drives a tokenizer of its own while tracking brace depth, and
 * destination_groups is its one-name form.
 */
#include "dedevi/formats/rtf/lexer.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace pelunox::dedevi::formats::rtf::lexer {

namespace {

// Matched exactly, with case. The array size has to grow with the list: too small a size does not
// compile, and too large a one leaves empty names at the end that would match an empty word.
constexpr std::array<std::string_view, 59> kSkippedDestinations = {
    "fonttbl", "colortbl", "stylesheet", "info", "object", "header", "footer", "headerl", "headerr",
    "headerf", "footerl", "footerr", "footerf", "ftnsep", "ftnsepc", "aftnsep", "aftnsepc", "xmlnstbl",
    "themedata", "colorschememapping", "datastore", "latentstyles", "listtable", "listoverridetable",
    "rsidtbl", "generator", "filetbl", "revtbl", "datafield", "bkmkend", "annotation", "atnid",
    "atnauthor", "template", "defchp", "defpap", "panose", "falt", "objdata", "blipuid", "nonshppict",
    "wgrffmtfilter", "pgdsctbl", "docvar", "sp", "sn", "sv", "shpinst", "background", "userprops",
    "operator", "author", "title", "subject", "keywords", "doccomm", "creatim", "revtim", "printim"};

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

int hex_value(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string_view Lexer::text_run(size_t max)
{
    const size_t begin = pos_;
    // Comparing the remaining length with max, instead of adding first, keeps pos_ + max from
    // wrapping when max is the default SIZE_MAX.
    const size_t end = input_.size() - pos_ > max ? pos_ + max : input_.size();
    while (pos_ < end && input_[pos_] != '{' && input_[pos_] != '}' && input_[pos_] != '\\')
        ++pos_;
    return input_.substr(begin, pos_ - begin);
}

std::optional<Token> Lexer::next_token()
{
    const size_t n = input_.size();
    auto at = [&](size_t i) { return uint8_t(input_[i]); };
    while (pos_ < n && (at(pos_) == 0x00 || at(pos_) == 0x0A || at(pos_) == 0x0D))
        ++pos_;
    if (pos_ >= n)
        return std::nullopt;
    const uint8_t c0 = at(pos_);
    if (c0 == '{' || c0 == '}') {
        ++pos_;
        return Token{c0 == '{' ? Token::Kind::GroupStart : Token::Kind::GroupEnd};
    }
    if (c0 != '\\') {
        ++pos_;
        return Token{Token::Kind::TextByte, {}, std::nullopt, c0};
    }
    ++pos_;
    if (pos_ >= n)
        return std::nullopt;
    const uint8_t c = at(pos_);
    if (is_letter(c)) {
        const size_t name_start = pos_;
        while (pos_ < n && is_letter(at(pos_)))
            ++pos_;
        Token token{Token::Kind::ControlWord, input_.substr(name_start, pos_ - name_start)};
        const size_t before_sign = pos_;
        bool negative = false;
        if (pos_ < n && at(pos_) == '-') {
            negative = true;
            ++pos_;
        }
        const size_t digits_start = pos_;
        while (pos_ < n && is_digit(at(pos_)))
            ++pos_;
        // The number is built in 64 bits and then clamped to 32, so 5000000000 becomes 2147483647.
        // Digits that overflow even 64 bits leave param unset, yet they are still consumed and do
        // not turn into text.
        if (pos_ > digits_start) {
            uint64_t value = 0;
            bool overflow = false;
            for (size_t i = digits_start; i < pos_; ++i) {
                const uint64_t d = at(i) - '0';
                if (value > (uint64_t(std::numeric_limits<int64_t>::max()) - d) / 10) {
                    overflow = true;
                    break;
                }
                value = value * 10 + d;
            }
            if (!overflow) {
                const int64_t v = negative ? -int64_t(value) : int64_t(value);
                token.param = int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                          std::numeric_limits<int32_t>::max()));
            }
        } else {
            pos_ = before_sign;  // a sign without digits is given back
        }
        // One space after a control word is its delimiter and is swallowed; a second one is text.
        // From \fi-360 x come the word fi with param -360 and then the byte x.
        if (pos_ < n && at(pos_) == ' ')
            ++pos_;
        // The payload is cut out by length because it may hold braces and backslashes: \bin3 }{x
        // yields the three bytes }{x as one token. A missing or negative length gives an empty
        // payload, and a length past the end is cut to what remains.
        if (token.name == "bin") {
            const uint64_t want = token.param && *token.param > 0 ? uint64_t(*token.param) : 0;
            const size_t take = size_t(std::min<uint64_t>(want, n - pos_));
            Token bin{Token::Kind::Binary, input_.substr(pos_, take)};
            pos_ += take;
            return bin;
        }
        return token;
    }
    if (c == '\'') {
        ++pos_;
        if (n - pos_ < 2)
            return std::nullopt;
        // \'e9 gives 14 and 9, so 14 << 4 | 9 = 233. When either digit is bad, just the apostrophe
        // is returned as text and the two bytes are left to be read as ordinary input.
        const int hi = hex_value(at(pos_)), lo = hex_value(at(pos_ + 1));
        if (hi < 0 || lo < 0)
            return Token{Token::Kind::TextByte, {}, std::nullopt, '\''};
        pos_ += 2;
        return Token{Token::Kind::HexByte, {}, std::nullopt, uint8_t(hi << 4 | lo)};
    }
    ++pos_;
    return Token{Token::Kind::ControlSymbol, {}, std::nullopt, c};
}

std::vector<std::pair<size_t, size_t>> destination_groups(std::string_view input, std::string_view name)
{
    const std::string_view names[] = {name};
    return std::move(scan_destinations(input, names, {}).groups[0]);
}

// A destination word counts when it is the first word of its group, with \* allowed before it. For
// {\info abc} and the name info, the capture opens at 7, just past the delimiter space, and the
// closing brace yields [7, 10). A group of the same name nested in an open capture adds no range
// of its own, and a group left open at the end of the input adds none.
DestinationScan scan_destinations(std::string_view input, std::span<const std::string_view> names,
                                  std::string_view first_word, const std::function<bool()>& stop)
{
    constexpr size_t kTokensPerStopCheck = 65536;
    size_t count = 0;
    DestinationScan out;
    out.groups.resize(names.size());
    // Per name, at most one open capture: its depth and start.
    std::vector<std::optional<std::pair<size_t, size_t>>> captures(names.size());
    size_t open_captures = 0;
    Lexer lexer(input);
    size_t depth = 0;
    bool at_group_start = false;
    size_t last_end = 0;  // end of the previous token
    while (auto token = lexer.next_token()) {
        if (stop && ++count % kTokensPerStopCheck == 0 && stop()) {
            out.stopped = true;
            return out;
        }
        using K = Token::Kind;
        switch (token->kind) {
        case K::GroupStart:
            ++depth;
            at_group_start = true;
            break;
        case K::ControlSymbol:
            if (!(token->byte == '*' && at_group_start))
                at_group_start = false;
            break;
        case K::ControlWord:
            if (!out.first_param && token->param && !first_word.empty() && token->name == first_word)
                out.first_param = token->param;
            if (at_group_start)
                for (size_t i = 0; i < names.size(); ++i)
                    if (!captures[i] && token->name == names[i]) {
                        captures[i] = std::pair{depth, lexer.position()};
                        ++open_captures;
                    }
            at_group_start = false;
            break;
        case K::GroupEnd:
            if (open_captures > 0)
                for (size_t i = 0; i < names.size(); ++i)
                    if (captures[i] && captures[i]->first == depth) {
                        out.groups[i].emplace_back(captures[i]->second, std::max(captures[i]->second, last_end));
                        captures[i].reset();
                        --open_captures;
                    }
            // A stray closing brace must not wrap the unsigned depth.
            if (depth > 0)
                --depth;
            at_group_start = false;
            break;
        case K::TextByte:
            at_group_start = false;
            lexer.text_run();  // text says nothing about groups
            break;
        default:
            at_group_start = false;
            break;
        }
        last_end = lexer.position();
    }
    return out;
}

bool is_skipped_destination(std::string_view name)
{
    for (std::string_view s : kSkippedDestinations)
        if (s == name)
            return true;
    return false;
}

}  // namespace pelunox::dedevi::formats::rtf::lexer
