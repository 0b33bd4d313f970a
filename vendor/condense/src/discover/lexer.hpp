#pragma once
// A small lexer for the shell command lines an agent writes. It knows just
// enough POSIX shell syntax to find words, quotes, operators, pipes and
// redirections; it never runs or fully parses anything. No operation fails.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::condense::lexer {

enum class TokenKind { Pipe, PipeStderr, Arg, Operator, Redirect, Special };

struct ParsedToken {
    TokenKind kind;
    // The exact slice of the input (quotes and backslashes included); a
    // newline operator is "\n" also where the input had a carriage return.
    std::string value;
    size_t offset;  // byte offset of the token's first byte
};

// The words of a command line with quotes removed. Only space and tab
// separate words; a backslash outside single quotes takes the next character
// literally; empty words are dropped.
std::vector<std::string> shell_split(std::string_view line);

// The command line as typed tokens in input order.
std::vector<ParsedToken> tokenize_inner(std::string_view line, bool newlines_are_operators);

// True for a command line whose effect cannot be judged from its text:
// command substitution ("$(" or a backquote outside single quotes), process
// substitution ("<(" or ">(" outside quotes), or a redirection other than a
// descriptor copy or close (2>&1, 2>&-) or one into /dev/null.
bool contains_unattestable_construct(std::string_view line);

}  // namespace pelunox::condense::lexer
