/*
 * Cuts lines of code into tokens by kind. The constructor settles the mode from the info string:
 * diff, a language's rules, or plain text. With rules, line() scans left to right, and LineTokens
 * gathers plain stretches until another kind flushes them. in_block_ carries an open comment over
 * to the next call, so a block's lines must go through one Highlighter in order.
 */
#include "md/code/highlighter.hpp"

#include <algorithm>
#include <cassert>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::md::code {

namespace {

constexpr size_t kMaxLanguageKey = 10;

bool word_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool word_char(char c) { return word_start(c) || digit(c); }

// Word lists are sorted (checked where they are defined). Most steps of the
// search are told apart by the first letters, so those are compared before
// the whole words.
bool listed(std::span<const std::string_view> words, std::string_view w)
{
    if (w.empty())
        return std::binary_search(words.begin(), words.end(), w);
    // The bytes are compared unsigned because string_view orders them so; a signed char would put
    // bytes from 0x80 up before the ASCII letters and break the partition.
    const auto first = static_cast<unsigned char>(w[0]);
    const auto before = [&](std::string_view a) {
        if (a.empty())
            return true;
        const auto c = static_cast<unsigned char>(a[0]);
        return c != first ? c < first : a < w;
    };
    const auto at = std::partition_point(words.begin(), words.end(), before);
    return at != words.end() && *at == w;
}

Kind diff_kind(std::string_view line)
{
    if (line.starts_with("@"))
        return Kind::Keyword;
    // The three-sign headers must be tested before the single signs, or "--- a" would come out as
    // Removed.
    if (line.starts_with("---") || line.starts_with("+++"))
        return Kind::Comment;
    if (line.starts_with("-"))
        return Kind::Removed;
    if (line.starts_with("+"))
        return Kind::Added;
    return Kind::Plain;
}

// Plain pieces of a line arrive one after another, so the pending plain
// text is one stretch of the line.
class LineTokens {
public:
    explicit LineTokens(std::vector<Token>& out) : out_(out) {}
    void plain(std::string_view s)
    {
        // Only the lengths are added, so s must begin exactly where pending_ ends: "a", " " and
        // "b" become the one token "a b".
        if (pending_.empty())
            pending_ = s;
        else
            pending_ = std::string_view(pending_.data(), pending_.size() + s.size());
    }
    void add(Kind kind, std::string_view s)
    {
        flush();
        out_.push_back({kind, s});
    }

    void flush()
    {
        if (!pending_.empty())
            out_.push_back({Kind::Plain, pending_});
        pending_ = {};
    }

private:
    std::vector<Token>& out_;
    std::string_view pending_;
};

}  // namespace

Highlighter::Highlighter(std::string_view info)
{
    const std::string lower = ascii_lower(unicode_trim(info));
    diff_ = lower == "diff" || lower == "patch";
    // "Rust,no_run" gives the key "rust", and ".js" an empty key that is not looked up; the diff
    // test above takes the whole string instead.
    const size_t stop = lower.find_first_of(" ,-.");
    const std::string_view key = std::string_view(lower).substr(0, stop);
    if (!key.empty() && key.size() <= kMaxLanguageKey)
        rules_ = find_language(key);
}

std::vector<Token> Highlighter::line(std::string_view text)
{
    std::vector<Token> out;
    line(text, out);
    return out;
}

void Highlighter::line(std::string_view text, std::vector<Token>& out)
{
    out.clear();
    if (diff_) {
        out.push_back({diff_kind(text), text});
        return;
    }
    if (!rules_) {
        out.push_back({Kind::Plain, text});
        return;
    }
    if (text.empty())
        return;
    const LanguageRules& rules = *rules_;
    LineTokens tokens(out);
    size_t i = 0;
    if (in_block_) {
        assert(!rules.block_open.empty() && "in a block comment implies the language has them");
        const size_t close = text.find(rules.block_close);
        if (close == std::string_view::npos) {
            tokens.add(Kind::Comment, text);
            tokens.flush();
            return;
        }
        i = close + rules.block_close.size();
        tokens.add(Kind::Comment, text.substr(0, i));
        in_block_ = false;
    }
    // Comment markers are only compared where their first character is.
    const char line_first = rules.line_comment.empty() ? '\0' : rules.line_comment.front();
    const char block_first = rules.block_open.empty() ? '\0' : rules.block_open.front();
    while (i < text.size()) {
        const char c = text[i];
        const std::string_view rest = text.substr(i);
        // A NUL in the text equals the '\0' used for a missing marker, and every string starts
        // with an empty one, so the emptiness test is needed.
        if (c == line_first && !rules.line_comment.empty() && rest.starts_with(rules.line_comment)) {
            tokens.add(Kind::Comment, rest);
            break;
        }
        if (c == block_first && !rules.block_open.empty() && rest.starts_with(rules.block_open)) {
            // The search starts behind the opener, so that a character the two markers share is
            // not used for both.
            const size_t close = rest.find(rules.block_close, rules.block_open.size());
            if (close == std::string_view::npos) {
                tokens.add(Kind::Comment, rest);
                in_block_ = true;
                break;
            }
            const size_t len = close + rules.block_close.size();
            tokens.add(Kind::Comment, rest.substr(0, len));
            i += len;
            continue;
        }
        if (std::find(rules.quotes.begin(), rules.quotes.end(), c) != rules.quotes.end()) {
            size_t j = i + 1;
            // A backslash skips the character after it, so an escaped quote does not end the
            // string; one at the very end of the line carries j to text.size() + 1, which the min
            // below brings back.
            while (j < text.size() && text[j] != c)
                j += text[j] == '\\' ? 2 : 1;
            const size_t end = std::min(j + 1, text.size());
            tokens.add(Kind::Str, text.substr(i, end - i));
            i = end;
            continue;
        }
        if (digit(c) && (i == 0 || !word_char(text[i - 1]))) {
            size_t j = i;
            while (j < text.size() && (word_char(text[j]) || text[j] == '.'))
                ++j;
            tokens.add(Kind::Number, text.substr(i, j - i));
            i = j;
            continue;
        }
        if (word_start(c)) {
            size_t j = i;
            while (j < text.size() && word_char(text[j]))
                ++j;
            // The whole word is taken before the lookup, so "format" never matches a keyword
            // "for"; a word in both lists counts as a keyword.
            const std::string_view word = text.substr(i, j - i);
            if (listed(rules.keywords, word))
                tokens.add(Kind::Keyword, word);
            else if (listed(rules.types, word))
                tokens.add(Kind::Type, word);
            else
                tokens.plain(word);
            i = j;
            continue;
        }
        // A character beyond ASCII is passed over whole, so no token boundary falls inside it.
        const size_t n = static_cast<unsigned char>(c) < 0x80 ? 1 : utf8_decode(text, i).size;
        tokens.plain(text.substr(i, n));
        i += n;
    }
    // Plain text at the end of the line has no later token to push it out.
    tokens.flush();
}

}  // namespace pelunox::md::code
