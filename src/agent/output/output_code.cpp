#include "agent/output/output_code.hpp"

#include <fmt/format.h>

#include "agent/output/output_recovery.hpp"
#include "core/text/unicode.hpp"
#include "executor/parser.hpp"
#include "regex/regex.hpp"

namespace pelunox::agent::streaming {

namespace {

const regex::Regex& code_block_re()
{
    static const regex::Regex re = regex::Regex::must(
        "(?s)" + regex::regex_escape("<code>") + "(.*?)" + regex::regex_escape("</code>"), "code block pattern");
    return re;
}

const regex::Regex& fenced_block_re()
{
    static const regex::Regex re = regex::Regex::must("(?s)```(?:python|py)\\n(.*?)\\n```", "fenced block pattern");
    return re;
}

const regex::Regex& code_block_whole_re()
{
    static const regex::Regex re = regex::Regex::must(
        "(?s)" + regex::regex_escape("<code>") + ".*?" + regex::regex_escape("</code>"), "code block pattern");
    return re;
}

const regex::Regex& fenced_block_whole_re()
{
    static const regex::Regex re = regex::Regex::must("(?s)```(?:python|py)\\n.*?\\n```", "fenced block pattern");
    return re;
}

// The captured bodies of every match, trimmed and cleaned, joined by a blank line.
std::optional<std::string> joined_blobs(const regex::Regex& re, std::string_view text)
{
    std::string joined;
    bool any = false;
    size_t at = 0;
    while (at <= text.size()) {
        auto m = re.find(text, at);
        if (!m)
            break;
        if (any)
            joined += "\n\n";
        joined += strip_trailing_literal_escapes(unicode_trim(m->group(1).value_or("")));
        any = true;
        at = m->end() > m->begin() ? m->end() : m->end() + 1;
    }
    if (!any)
        return std::nullopt;
    return joined;
}

bool is_word_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool parses_as_code(std::string_view text) { return executor::parser::parse_code(text).has_value(); }

const regex::Regex& code_tag_re()
{
    static const regex::Regex re = regex::Regex::must("(?i)</?code[^>]*>");
    return re;
}

}  // namespace

Result<std::string> parse_code_blobs(std::string_view text)
{
    if (auto code = joined_blobs(code_block_re(), text))
        return std::move(*code);
    if (auto code = joined_blobs(fenced_block_re(), text))
        return std::move(*code);
    std::string cleaned = strip_trailing_literal_escapes(unicode_trim(text));
    if (parses_as_code(cleaned))
        return cleaned;
    if (parses_as_code(text))
        return std::string(text);
    return fail(fmt::format(
        "Your code snippet is invalid, because the pattern {} was not found in it. Here is your code snippet:\n{}\n"
        "Make sure to include code with the correct pattern.",
        "<code>", text));
}

std::string strip_code_tags(std::string_view text) { return code_tag_re().replace_all(text, ""); }

std::string strip_code_block(std::string_view text)
{
    std::string out = code_block_whole_re().replace_all(text, "");
    out = fenced_block_whole_re().replace_all(out, "");
    out = clean_narration(out);
    return std::string(unicode_trim(out));
}

std::string fix_final_answer_code(std::string_view code)
{
    static constexpr std::string_view kWord = "final_answer";
    if (code.find("final_answer(") == std::string_view::npos)
        return std::string(code);

    std::string out;
    out.reserve(code.size() + 32);
    size_t i = 0;
    while (i < code.size()) {
        char c = code[i];
        if (c == '#') {
            // A comment runs to the end of the line.
            size_t end = code.find('\n', i);
            if (end == std::string_view::npos)
                end = code.size();
            out.append(code.substr(i, end - i));
            i = end;
            continue;
        }
        if (c == '"' || c == '\'') {
            // A string literal, single or triple quoted; a backslash makes the
            // next character plain (raw strings included: their closing quote
            // cannot follow a backslash either).
            const bool triple = code.substr(i, 3) == std::string(3, c);
            const size_t quote_len = triple ? 3 : 1;
            size_t j = i + quote_len;
            while (j < code.size()) {
                if (code[j] == '\\') {
                    j += 2;
                    continue;
                }
                if (triple ? code.substr(j, 3) == std::string(3, c) : code[j] == c) {
                    j += quote_len;
                    break;
                }
                if (!triple && code[j] == '\n')
                    break;
                ++j;
            }
            j = std::min(j, code.size());
            out.append(code.substr(i, j - i));
            i = j;
            continue;
        }
        if (!is_word_byte(c)) {
            out.push_back(c);
            ++i;
            continue;
        }
        size_t end = i;
        while (end < code.size() && is_word_byte(code[end]))
            ++end;
        std::string_view word = code.substr(i, end - i);
        bool replace = false;
        if (word == kWord && (i == 0 || code[i - 1] != '.')) {
            size_t k = end;
            while (k < code.size() && (code[k] == ' ' || code[k] == '\t'))
                ++k;
            replace = k >= code.size() || code[k] != '(';
        }
        out.append(replace ? std::string_view("final_answer_variable") : word);
        i = end;
    }
    return out;
}

std::string strip_trailing_literal_escapes(std::string_view text)
{
    std::string_view s = unicode_trim_end(text);
    for (;;) {
        if (s.size() >= 2 && s[s.size() - 2] == '\\' &&
            (s.back() == 'n' || s.back() == 't' || s.back() == 'r')) {
            s = unicode_trim_end(s.substr(0, s.size() - 2));
        } else if (!s.empty() && s.back() == '\\') {
            s = unicode_trim_end(s.substr(0, s.size() - 1));
        } else {
            break;
        }
    }
    return std::string(s);
}

}  // namespace pelunox::agent::streaming
