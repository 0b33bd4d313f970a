#include "agent/output/output_markers.hpp"

#include "core/json/json.hpp"
#include "core/text/unicode.hpp"
#include "executor/lexer.hpp"
#include "executor/unicode.hpp"

namespace pelunox::agent::streaming {

namespace {

namespace uni = executor::unicode;

// White space between the marker's word and its "(" or "{", and after "(".
bool is_marker_space(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

size_t skip_marker_space(std::string_view text, size_t i)
{
    while (i < text.size() && is_marker_space(text[i]))
        ++i;
    return i;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// The value of the string literal (optionally prefixed) starting at `at`.
std::optional<std::string> read_literal(std::string_view text, size_t at)
{
    std::u32string chars = uni::decode(text.substr(at));
    auto literal = executor::read_string(chars, 0);
    if (!literal)
        return std::nullopt;
    return std::move(literal->text);
}

std::optional<std::string> answer_of_object(std::string_view object_text)
{
    Json value = Json::parse(object_text, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    auto it = value.find("answer");
    if (it == value.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<size_t> json_object_end(std::string_view text, size_t open)
{
    int depth = 0;
    bool in_string = false;
    for (size_t i = open; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '{')
            ++depth;
        else if (c == '}' && --depth == 0)
            return i + 1;
    }
    return std::nullopt;
}

MarkerSplit split_final_answer_marker(std::string_view text)
{
    for (size_t d = text.find(kFinalAnswerWord); d != std::string_view::npos;
         d = text.find(kFinalAnswerWord, d + 1)) {
        size_t i = skip_marker_space(text, d + kFinalAnswerWord.size());
        if (i >= text.size())
            continue;
        std::optional<std::string> answer;
        if (text[i] == '(') {
            i = skip_marker_space(text, i + 1);
            if (i >= text.size())
                continue;
            char c = text[i];
            bool starts_literal = is_quote(c) || ((c == 'f' || c == 'F' || c == 'r' || c == 'R') &&
                                                  i + 1 < text.size() && is_quote(text[i + 1]));
            if (!starts_literal)
                continue;
            answer = read_literal(text, i);
        } else if (text[i] == '{') {
            auto end = json_object_end(text, i);
            if (!end)
                continue;
            answer = answer_of_object(text.substr(i, *end - i));
        }
        if (answer)
            return MarkerSplit{std::string(unicode_trim_end(text.substr(0, d))), std::move(answer)};
    }
    return MarkerSplit{std::string(text), std::nullopt};
}

size_t unfinished_marker_tail_len(std::string_view text)
{
    size_t last = text.rfind(kFinalAnswerWord);
    if (last == std::string_view::npos)
        return 0;
    const size_t tail = text.size() - last;
    std::string_view rest = unicode_trim_start(text.substr(last + kFinalAnswerWord.size()));
    if (rest.empty())
        return tail;
    if (rest.front() != '{')
        return 0;
    return json_object_end(rest, 0) ? 0 : tail;
}

size_t unfinished_call_marker_tail_len(std::string_view text)
{
    size_t last = text.rfind(kFinalAnswerWord);
    if (last == std::string_view::npos)
        return 0;
    const size_t tail = text.size() - last;
    size_t i = skip_marker_space(text, last + kFinalAnswerWord.size());
    if (i >= text.size())
        return tail;
    if (text[i] != '(')
        return 0;
    i = skip_marker_space(text, i + 1);
    if (i >= text.size())
        return tail;
    const char c = text[i];
    if (c == 'f' || c == 'F' || c == 'r' || c == 'R') {
        if (i + 1 >= text.size())
            return tail;
        if (!is_quote(text[i + 1]))
            return 0;
    } else if (!is_quote(c)) {
        return 0;
    }
    return read_literal(text, i) ? 0 : tail;
}

size_t incomplete_marker_tail_len(std::string_view text)
{
    for (size_t n = kFinalAnswerWord.size() - 1; n >= 1; --n)
        if (text.ends_with(kFinalAnswerWord.substr(0, n)))
            return n;
    return unfinished_marker_tail_len(text);
}

}  // namespace pelunox::agent::streaming
