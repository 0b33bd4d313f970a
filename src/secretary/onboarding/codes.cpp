#include "secretary/onboarding/codes.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/text/utf8.hpp"
#include "unicode/case.hpp"

namespace pelunox::secretary {

namespace {

// The maximal runs of digits of the text, each with the character position
// of its first digit, whatever their length.
std::vector<login::CodeRun> digit_runs(std::string_view text)
{
    std::vector<login::CodeRun> runs;
    login::CodeRun current;
    bool open = false;
    std::size_t position = 0;
    for (std::size_t at = 0; at < text.size(); ++position) {
        const Utf8Char c = utf8_decode(text, at);
        at += c.size;
        if (auto d = c.valid ? login::ascii_digit(c.code) : std::nullopt) {
            if (!open)
                current = login::CodeRun{position, {}};
            open = true;
            current.digits += *d;
            continue;
        }
        if (open)
            runs.push_back(std::move(current));
        open = false;
    }
    if (open)
        runs.push_back(std::move(current));
    return runs;
}

}  // namespace

namespace login {

namespace {

constexpr std::size_t kShortestCode = 4;
constexpr std::size_t kLongestCode = 8;

// Where the first keyword of the text lies, in characters: its first
// character and the one after its last (the longer word when two start at
// the same place).
struct KeywordSpan {
    std::size_t start = 0;
    std::size_t end = 0;
};

std::optional<KeywordSpan> keyword_span(std::string_view lowered)
{
    std::optional<KeywordSpan> best;
    for (std::string_view word : kCodeKeywords) {
        const auto byte = lowered.find(word);
        if (byte == std::string_view::npos)
            continue;
        const std::size_t start = utf8_char_count(lowered.substr(0, byte));
        const std::size_t end = start + utf8_char_count(word);
        if (!best || start < best->start || (start == best->start && end > best->end))
            best = KeywordSpan{start, end};
    }
    return best;
}

}  // namespace

std::optional<char> ascii_digit(char32_t c)
{
    if (c >= U'0' && c <= U'9')
        return static_cast<char>(c);
    if (c >= 0x0660 && c <= 0x0669)
        return static_cast<char>('0' + (c - 0x0660));
    if (c >= 0x06F0 && c <= 0x06F9)
        return static_cast<char>('0' + (c - 0x06F0));
    return std::nullopt;
}

std::string normalize_digits(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = utf8_decode(text, at);
        if (auto d = c.valid ? ascii_digit(c.code) : std::nullopt)
            out += *d;
        else
            out.append(text.substr(at, c.size));
        at += c.size;
    }
    return out;
}

std::vector<CodeRun> code_runs(std::string_view text)
{
    auto runs = digit_runs(text);
    std::erase_if(runs, [](const CodeRun& r) {
        return r.digits.size() < kShortestCode || r.digits.size() > kLongestCode;
    });
    return runs;
}

bool mentions_code_keyword(std::string_view lowered) { return keyword_span(lowered).has_value(); }

std::vector<std::string> entry_codes(std::string_view text, bool plausible)
{
    const std::string lowered = unicode::lower_case(normalize_digits(text));
    auto runs = code_runs(lowered);
    if (!plausible || runs.empty())
        return {};
    if (runs.size() > 1) {
        auto keyword = keyword_span(lowered);
        if (!keyword)
            return {};
        // A code follows its keyword ("your code is 918273"): the runs after
        // it come first, nearest first, then those before it, nearest first,
        // so an order number ahead of the keyword is only a later candidate.
        auto rank = [&](const CodeRun& r) {
            return r.start >= keyword->end ? std::pair{0, r.start - keyword->end}
                                           : std::pair{1, keyword->start - r.start};
        };
        std::stable_sort(runs.begin(), runs.end(),
                         [&](const CodeRun& a, const CodeRun& b) { return rank(a) < rank(b); });
    }
    std::vector<std::string> codes;
    for (auto& run : runs)
        codes.push_back(std::move(run.digits));
    return codes;
}

std::optional<std::string> entry_code(std::string_view text, bool plausible)
{
    auto codes = entry_codes(text, plausible);
    if (codes.empty())
        return std::nullopt;
    return std::move(codes.front());
}

}  // namespace login

namespace pairing {

std::optional<std::string> pairing_candidate(std::string_view text)
{
    const auto runs = digit_runs(text);
    if (runs.size() == 1)
        return runs[0].digits;
    if (runs.size() == 2)
        return runs[0].digits + runs[1].digits;
    return std::nullopt;
}

bool text_carries_code(std::string_view text, std::string_view code)
{
    if (code.empty())
        return false;
    auto candidate = pairing_candidate(text);
    return candidate && *candidate == code;
}

}  // namespace pairing

}  // namespace pelunox::secretary
