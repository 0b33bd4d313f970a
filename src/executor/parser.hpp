#pragma once
// The front end of the code-action interpreter: the expression parser over
// tokens and the statement parser over lines. Every failure is an error
// value; no input text makes them fail otherwise (nesting is bounded).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "executor/ast.hpp"
#include "executor/lexer.hpp"

namespace pelunox::executor {

// Nesting bounds of the front end. The parser refuses deeper input with
// "Expression nested too deeply" or "Blocks nested too deeply".
inline constexpr unsigned kMaxExprRecursion = 200;  // brackets, unary chains
inline constexpr unsigned kMaxExprHeight = 1000;    // height of one expression tree
inline constexpr unsigned kMaxBlockDepth = 100;     // nested indented blocks

class ExprParser {
public:
    explicit ExprParser(std::vector<Tok> tokens) : toks_(std::move(tokens)) {}

    Result<Expr> parse_expr();
    Result<Expr> parse_or();
    Result<Expr> parse_and();
    Result<Expr> parse_not();
    Result<Expr> parse_arith();
    Result<Expr> parse_term();
    Result<Expr> parse_power();
    Result<Expr> parse_unary();
    Result<Expr> parse_postfix();

    // The token at the position (a copy), advancing by one; nothing at the end.
    std::optional<Tok> next();
    // Takes the next token; fails unless it equals `t`.
    Result<void> expect(const Tok& t);

    bool at_end() const { return pos_ >= toks_.size(); }

private:
    const Tok* peek(size_t ahead = 0) const;
    bool peek_is(Tok::Kind k) const;
    bool peek_name(std::string_view name) const;
    bool peek_op(std::string_view op) const;
    Result<Expr> parse_atom();
    Result<void> enter();
    void leave() { --depth_; }

    std::vector<Tok> toks_;
    size_t pos_ = 0;
    unsigned depth_ = 0;
};

namespace parser {

// One logical line: the indentation width (bytes of leading white space of
// its first physical line) and the trimmed statement text.
struct LogicalLine {
    size_t indent = 0;
    std::string text;
};

Result<Expr> parse_expr_str(std::string_view text);

Result<StmtList> parse_code(std::string_view text);

// Parses the block at indentation `indent` from `pos`, leaving `pos` at the
// first line not consumed.
Result<StmtList> parse_block(const std::vector<LogicalLine>& lines, size_t& pos, size_t indent,
                             unsigned depth = 0);

Result<Stmt> parse_simple_stmt(std::string_view text);

// The logical lines of a program text (exposed for tests).
std::vector<LogicalLine> logical_lines(std::string_view text);

}  // namespace parser

}  // namespace pelunox::executor
