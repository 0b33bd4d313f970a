#pragma once
// The syntax tree of a code action. Every node owns its children outright;
// operators are kept as their source text ("+", "//", "in", "and").

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "executor/value.hpp"

namespace pelunox::executor {

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;
struct DictEntry;  // key: value in a dict display
struct Keyword;    // name=value in a call

// What an f-string field holds (its kind, and the slot of the variable it
// names), kept once the field has been read.
struct FStrField {
    int8_t kind = -1;
    int32_t slot = -1;
    // Where its braces stand in the template and its trimmed text.
    uint32_t start = 0, close = 0, inner_from = 0, inner_len = 0;
};

namespace expr {
struct Int { int64_t value; };
struct Float { double value; };
struct Str {
    std::string value;
    mutable Value cached;  // the literal's value, made on first use
};
// The template with escapes decoded and the {...} fields still as text.
struct FStr {
    std::string value;
    mutable std::vector<FStrField> fields;  // what each {...} field is, read on first use
};
struct Bool { bool value; };
struct None {};
struct Name {
    std::string id;
    mutable int32_t slot = -1;  // run-variable slot, resolved on first use
};
struct List { std::vector<Expr> elements; };
struct Dict { std::vector<DictEntry> entries; };
struct Tuple { std::vector<Expr> elements; };
struct Call {
    ExprPtr func;
    std::vector<Expr> args;
    std::vector<Keyword> kwargs;
    mutable int8_t is_tool = -1;  // the fixed-name test, kept while the interpreter has no plugin lookup
};
struct Attribute {
    ExprPtr value;
    std::string attr;
    mutable int8_t method = -1;  // the method named, read on first call
};
struct Index { ExprPtr value; ExprPtr index; };
struct BinOp {
    ExprPtr left;
    std::string op;
    ExprPtr right;
    mutable int8_t code = -1;  // the operator, read on first use
};
struct UnaryOp { std::string op; ExprPtr operand; };
struct Compare {
    ExprPtr left;
    std::string op;
    ExprPtr right;
    mutable int8_t code = -1;  // the operator, read on first use
};
struct BoolOp { std::string op; ExprPtr left; ExprPtr right; };
struct IfExpr { ExprPtr cond; ExprPtr then; ExprPtr orelse; };
}  // namespace expr

struct Expr {
    using Node = std::variant<expr::Int, expr::Float, expr::Str, expr::FStr, expr::Bool, expr::None,
                              expr::Name, expr::List, expr::Dict, expr::Tuple, expr::Call,
                              expr::Attribute, expr::Index, expr::BinOp, expr::UnaryOp,
                              expr::Compare, expr::BoolOp, expr::IfExpr>;
    Node node;
    // Levels of nesting below and including this node; the parser keeps it
    // bounded so that walking and freeing a tree stays shallow.
    uint32_t height = 1;

    template <typename T>
    const T* as() const { return std::get_if<T>(&node); }
    template <typename T>
    bool is() const { return std::holds_alternative<T>(node); }
};

struct DictEntry {
    Expr key;
    Expr value;
};

struct Keyword {
    std::string name;
    Expr value;
};

struct Stmt;
using StmtList = std::vector<Stmt>;

// A name that a statement assigns; the slot is resolved on first use.
struct Target {
    std::string name;
    mutable int32_t slot = -1;
};

namespace stmt {
struct Assign { Target target; Expr value; };
struct AugAssign {
    Target target;
    std::string op;
    Expr value;
    mutable int8_t code = -1;  // the operator, read on first use
};
struct ExprStmt { Expr expr; };
struct If { Expr cond; StmtList body; StmtList orelse; };
// The target is the verbatim text between "for " and " in ", taken as one name.
// `orelse` runs when the loop ends without break.
struct For { Target target; Expr iter; StmtList body; StmtList orelse; bool has_else = false; };
struct Pass {};
struct Break {};
struct Continue {};
struct Import { std::vector<std::string> names; };
// try with an optional except clause (`handler`), an optional else clause
// (run when the body did not fail) and an optional finally clause (run always).
struct Try {
    StmtList body;
    StmtList handler;
    bool has_handler = false;
    StmtList orelse;
    bool has_else = false;
    StmtList finalbody;
    bool has_finally = false;
};
struct Return { std::optional<Expr> value; };
}  // namespace stmt

struct Stmt {
    using Node = std::variant<stmt::Assign, stmt::AugAssign, stmt::ExprStmt, stmt::If, stmt::For,
                              stmt::Pass, stmt::Break, stmt::Continue, stmt::Import, stmt::Try,
                              stmt::Return>;
    Node node;

    template <typename T>
    const T* as() const { return std::get_if<T>(&node); }
    template <typename T>
    T* as() { return std::get_if<T>(&node); }
    template <typename T>
    bool is() const { return std::holds_alternative<T>(node); }
};

}  // namespace pelunox::executor
