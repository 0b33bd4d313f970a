#include "condense/src/discover/lexer.hpp"

#include "condense/src/core/text.hpp"

namespace pelunox::condense::lexer {

std::vector<std::string> shell_split(std::string_view line)
{
    std::vector<std::string> words;
    std::string cur;
    bool in_single = false, in_double = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if ((c == ' ' || c == '\t') && !in_single && !in_double) {
            if (!cur.empty()) {
                words.push_back(std::move(cur));
                cur.clear();
            }
        } else if (c == '\'' && !in_double) {
            in_single = !in_single;
        } else if (c == '"' && !in_single) {
            in_double = !in_double;
        } else if (c == '\\' && !in_single) {
            if (i + 1 < line.size()) {
                // The whole next character, whatever it is.
                size_t len;
                utils::decode_at(line, i + 1, len);
                cur.append(line.substr(i + 1, len));
                i += len;
            }
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        words.push_back(std::move(cur));
    return words;
}

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct Tokenizer {
    std::string_view s;
    bool newline_ops;
    std::vector<ParsedToken> out;
    std::string word;
    size_t word_start = 0;
    bool in_word = false;

    void append(std::string_view part, size_t at)
    {
        if (!in_word) {
            in_word = true;
            word_start = at;
        }
        word.append(part);
    }
    void end_word()
    {
        if (in_word && !word.empty())
            out.push_back({TokenKind::Arg, word, word_start});
        word.clear();
        in_word = false;
    }
    void push(TokenKind k, std::string_view v, size_t at) { out.push_back({k, std::string(v), at}); }

    void run()
    {
        char quote = 0;
        size_t i = 0;
        const size_t n = s.size();
        auto peek = [&](size_t j) { return j < n ? s[j] : '\0'; };
        while (i < n) {
            size_t len;
            char32_t cp = utils::decode_at(s, i, len);
            char c = s[i];
            std::string_view ch = s.substr(i, len);
            if (c == '\\' && quote != '\'') {
                // The backslash and the character after it join the word as
                // they are, and the character has no other effect.
                append("\\", i);
                if (i + 1 < n) {
                    size_t l2;
                    utils::decode_at(s, i + 1, l2);
                    word.append(s.substr(i + 1, l2));
                    i += 1 + l2;
                } else {
                    i += 1;
                }
                continue;
            }
            if (quote) {
                append(ch, i);
                if (c == quote)
                    quote = 0;
                i += len;
                continue;
            }
            if (c == '\'' || c == '"') {
                append(ch, i);
                quote = c;
                i += len;
                continue;
            }
            if (utils::is_unicode_space(cp)) {
                if (newline_ops && (c == '\n' || c == '\r')) {
                    end_word();
                    push(TokenKind::Operator, "\n", i);
                } else {
                    end_word();
                }
                i += len;
                continue;
            }
            switch (c) {
            case '|':
                end_word();
                if (peek(i + 1) == '&') {
                    push(TokenKind::PipeStderr, "|&", i);
                    i += 2;
                } else if (peek(i + 1) == '|') {
                    push(TokenKind::Operator, "||", i);
                    i += 2;
                } else {
                    push(TokenKind::Pipe, "|", i);
                    i += 1;
                }
                continue;
            case '&':
                end_word();
                if (peek(i + 1) == '&') {
                    push(TokenKind::Operator, "&&", i);
                    i += 2;
                } else if (peek(i + 1) == '>') {
                    size_t l = peek(i + 2) == '>' ? 3 : 2;
                    push(TokenKind::Redirect, s.substr(i, l), i);
                    i += l;
                } else {
                    push(TokenKind::Special, "&", i);
                    i += 1;
                }
                continue;
            case ';':
                end_word();
                push(TokenKind::Operator, ";", i);
                i += 1;
                continue;
            case '<': {
                end_word();
                size_t l = peek(i + 1) == '<' ? 2 : 1;
                push(TokenKind::Redirect, s.substr(i, l), i);
                i += l;
                continue;
            }
            case '>': {
                std::string value;
                size_t start = i;
                bool digits = in_word && !word.empty();
                for (char d : word)
                    if (!is_ascii_digit(d))
                        digits = false;
                if (digits) {
                    value = word;
                    start = word_start;
                    word.clear();
                    in_word = false;
                } else {
                    end_word();
                }
                size_t j = i + 1;
                if (peek(j) == '>')
                    ++j;
                if (peek(j) == '&') {
                    ++j;
                    while (j < n && (is_ascii_digit(s[j]) || s[j] == '-'))
                        ++j;
                }
                value.append(s.substr(i, j - i));
                out.push_back({TokenKind::Redirect, std::move(value), start});
                i = j;
                continue;
            }
            case '$': {
                end_word();
                char nx = peek(i + 1);
                if (is_ascii_alpha(nx) || nx == '_') {
                    size_t j = i + 1;
                    while (j < n && (is_ascii_alpha(s[j]) || is_ascii_digit(s[j]) || s[j] == '_'))
                        ++j;
                    push(TokenKind::Arg, s.substr(i, j - i), i);
                    i = j;
                } else {
                    push(TokenKind::Special, "$", i);
                    i += 1;
                }
                continue;
            }
            case '!': case '(': case ')': case '*': case '?': case '{': case '}': case '`':
                end_word();
                push(TokenKind::Special, s.substr(i, 1), i);
                i += 1;
                continue;
            default:
                append(ch, i);
                i += len;
            }
        }
        end_word();
    }
};

}  // namespace

std::vector<ParsedToken> tokenize_inner(std::string_view line, bool newlines_are_operators)
{
    Tokenizer t{line, newlines_are_operators, {}, {}, 0, false};
    t.run();
    return std::move(t.out);
}

bool contains_unattestable_construct(std::string_view line)
{
    bool in_single = false, in_double = false;
    const size_t n = line.size();
    for (size_t i = 0; i < n; ++i) {
        char c = line[i];
        if (in_single) {
            if (c == '\'')
                in_single = false;
            continue;
        }
        if (c == '\\') {
            ++i;  // the escaped byte
            continue;
        }
        if (c == '\'') {
            if (!in_double)
                in_single = true;
            continue;
        }
        if (c == '"') {
            in_double = !in_double;
            continue;
        }
        char nx = i + 1 < n ? line[i + 1] : '\0';
        if (c == '$' && nx == '(')
            return true;
        if (c == '`')
            return true;
        if (!in_double && (c == '<' || c == '>') && nx == '(')
            return true;
    }
    auto tokens = tokenize_inner(line, false);
    for (size_t k = 0; k < tokens.size(); ++k) {
        if (tokens[k].kind != TokenKind::Redirect)
            continue;
        const std::string& v = tokens[k].value;
        size_t p = v.find(">&");
        if (p != std::string::npos && p + 2 < v.size()) {
            bool copy = true;
            for (size_t j = p + 2; j < v.size(); ++j)
                if (!is_ascii_digit(v[j]) && v[j] != '-')
                    copy = false;
            if (copy)
                continue;
        }
        if (k + 1 < tokens.size() && tokens[k + 1].kind == TokenKind::Arg && tokens[k + 1].value == "/dev/null")
            continue;
        return true;
    }
    return false;
}

}  // namespace pelunox::condense::lexer
