// Expression parser: precedence climbing over the tokens of one expression.
#include <algorithm>

#include "core/error.hpp"
#include "core/text/unicode.hpp"
#include "executor/parser.hpp"
#include "executor/unicode.hpp"

namespace pelunox::executor {

namespace {

uint32_t h(const Expr& e) { return e.height; }

Result<Expr> make(Expr::Node node, uint32_t child_height)
{
    if (child_height + 1 > kMaxExprHeight)
        return fail("Expression nested too deeply");
    return Expr{std::move(node), child_height + 1};
}

Result<Expr> leaf(Expr::Node node) { return Expr{std::move(node), 1}; }

ExprPtr box(Expr e) { return std::make_unique<Expr>(std::move(e)); }

Result<Expr> binary_node(std::string_view op, Expr left, Expr right, int kind)
{
    uint32_t ch = std::max(h(left), h(right));
    ExprPtr l = box(std::move(left)), r = box(std::move(right));
    switch (kind) {
    case 0: return make(expr::BinOp{std::move(l), std::string(op), std::move(r)}, ch);
    case 1: return make(expr::Compare{std::move(l), std::string(op), std::move(r)}, ch);
    default: return make(expr::BoolOp{std::string(op), std::move(l), std::move(r)}, ch);
    }
}

std::string describe(const Tok* t) { return t ? t->debug() : "end of input"; }

// Bounds the parser's own recursion (brackets, unary and not chains).
class DepthGuard {
public:
    explicit DepthGuard(unsigned& d) : d_(d) { ++d_; }
    ~DepthGuard() { --d_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    unsigned& d_;
};

}  // namespace

const Tok* ExprParser::peek(size_t ahead) const
{
    return pos_ + ahead < toks_.size() ? &toks_[pos_ + ahead] : nullptr;
}

bool ExprParser::peek_is(Tok::Kind k) const
{
    const Tok* t = peek();
    return t && t->kind == k;
}

bool ExprParser::peek_name(std::string_view name) const
{
    const Tok* t = peek();
    return t && t->kind == Tok::Kind::Name && t->text == name;
}

bool ExprParser::peek_op(std::string_view op) const
{
    const Tok* t = peek();
    return t && t->kind == Tok::Kind::Op && t->text == op;
}

std::optional<Tok> ExprParser::next()
{
    if (pos_ >= toks_.size())
        return std::nullopt;
    return toks_[pos_++];
}

Result<void> ExprParser::expect(const Tok& t)
{
    const Tok* found = peek();
    if (found && *found == t) {
        ++pos_;
        return ok();
    }
    if (found)
        ++pos_;
    return fail("Expected " + t.debug() + ", got " + describe(found));
}

Result<void> ExprParser::enter()
{
    if (depth_ >= kMaxExprRecursion)
        return fail("Expression nested too deeply");
    return ok();
}

Result<Expr> ExprParser::parse_expr()
{
    TRY(enter());
    DepthGuard guard(depth_);
    Expr value = TRY(parse_or());
    if (!peek_name("if"))
        return value;
    ++pos_;
    Expr cond = TRY(parse_or());
    if (!peek_name("else"))
        return value;
    ++pos_;
    Expr orelse = TRY(parse_or());
    uint32_t ch = std::max({h(value), h(cond), h(orelse)});
    return make(expr::IfExpr{box(std::move(cond)), box(std::move(value)), box(std::move(orelse))}, ch);
}

Result<Expr> ExprParser::parse_or()
{
    Expr left = TRY(parse_and());
    while (peek_name("or")) {
        ++pos_;
        Expr right = TRY(parse_and());
        left = TRY(binary_node("or", std::move(left), std::move(right), 2));
    }
    return left;
}

Result<Expr> ExprParser::parse_and()
{
    Expr left = TRY(parse_not());
    while (peek_name("and")) {
        ++pos_;
        Expr right = TRY(parse_not());
        left = TRY(binary_node("and", std::move(left), std::move(right), 2));
    }
    return left;
}

Result<Expr> ExprParser::parse_not()
{
    if (peek_name("not")) {
        ++pos_;
        TRY(enter());
        DepthGuard guard(depth_);
        Expr operand = TRY(parse_not());
        uint32_t ch = h(operand);
        return make(expr::UnaryOp{"not", box(std::move(operand))}, ch);
    }
    Expr left = TRY(parse_arith());
    for (;;) {
        const Tok* t = peek();
        if (!t)
            break;
        std::string op;
        if (t->kind == Tok::Kind::Op &&
            (t->text == "<" || t->text == ">" || t->text == "==" || t->text == "!=" || t->text == "<=" ||
             t->text == ">="))
            op = t->text;
        else if (t->kind == Tok::Kind::Name && t->text == "in")
            op = "in";
        else
            break;
        ++pos_;
        Expr right = TRY(parse_arith());
        left = TRY(binary_node(op, std::move(left), std::move(right), 1));
    }
    return left;
}

Result<Expr> ExprParser::parse_arith()
{
    Expr left = TRY(parse_term());
    while (peek_op("+") || peek_op("-")) {
        std::string op = toks_[pos_++].text;
        Expr right = TRY(parse_term());
        left = TRY(binary_node(op, std::move(left), std::move(right), 0));
    }
    return left;
}

Result<Expr> ExprParser::parse_term()
{
    Expr left = TRY(parse_power());
    while (peek_op("*") || peek_op("/") || peek_op("%") || peek_op("//")) {
        std::string op = toks_[pos_++].text;
        Expr right = TRY(parse_power());
        left = TRY(binary_node(op, std::move(left), std::move(right), 0));
    }
    return left;
}

Result<Expr> ExprParser::parse_power()
{
    Expr base = TRY(parse_unary());
    if (!peek_op("**"))
        return base;
    ++pos_;
    Expr exp = TRY(parse_unary());
    return binary_node("**", std::move(base), std::move(exp), 0);
}

Result<Expr> ExprParser::parse_unary()
{
    if (peek_op("-")) {
        ++pos_;
        TRY(enter());
        DepthGuard guard(depth_);
        Expr operand = TRY(parse_unary());
        uint32_t ch = h(operand);
        return make(expr::UnaryOp{"-", box(std::move(operand))}, ch);
    }
    return parse_postfix();
}

Result<Expr> ExprParser::parse_postfix()
{
    Expr e = TRY(parse_atom());
    for (;;) {
        if (peek_is(Tok::Kind::LParen)) {
            ++pos_;
            expr::Call call;
            uint32_t ch = h(e);
            if (peek_is(Tok::Kind::RParen)) {
                ++pos_;
            } else {
                for (;;) {
                    const Tok* t0 = peek();
                    const Tok* t1 = peek(1);
                    if (t0 && t0->kind == Tok::Kind::Name && t1 && t1->kind == Tok::Kind::Op && t1->text == "=") {
                        std::string name = t0->text;
                        pos_ += 2;
                        Expr v = TRY(parse_expr());
                        ch = std::max(ch, h(v));
                        call.kwargs.push_back(Keyword{std::move(name), std::move(v)});
                    } else {
                        Expr v = TRY(parse_expr());
                        ch = std::max(ch, h(v));
                        call.args.push_back(std::move(v));
                    }
                    if (peek_is(Tok::Kind::Comma)) {
                        ++pos_;
                        if (peek_is(Tok::Kind::RParen)) {
                            ++pos_;
                            break;
                        }
                        continue;
                    }
                    if (peek_is(Tok::Kind::RParen)) {
                        ++pos_;
                        break;
                    }
                    return fail("Expected ',' or ')' in call args");
                }
            }
            call.func = box(std::move(e));
            e = TRY(make(std::move(call), ch));
        } else if (peek_is(Tok::Kind::LBracket)) {
            ++pos_;
            Expr index = TRY(parse_expr());
            TRY(expect(Tok::make(Tok::Kind::RBracket)));
            uint32_t ch = std::max(h(e), h(index));
            e = TRY(make(expr::Index{box(std::move(e)), box(std::move(index))}, ch));
        } else if (peek_is(Tok::Kind::Dot)) {
            ++pos_;
            auto t = next();
            if (!t)
                return fail("Expected attribute name");
            if (t->kind != Tok::Kind::Name)
                return fail("Expected attribute name, got " + t->debug());
            uint32_t ch = h(e);
            e = TRY(make(expr::Attribute{box(std::move(e)), std::move(t->text)}, ch));
        } else {
            return e;
        }
    }
}

Result<Expr> ExprParser::parse_atom()
{
    auto t = next();
    if (!t)
        return fail("Unexpected end of expression");
    switch (t->kind) {
    case Tok::Kind::Int: return leaf(expr::Int{t->int_value});
    case Tok::Kind::Float: return leaf(expr::Float{t->float_value});
    case Tok::Kind::Str: return leaf(expr::Str{std::move(t->text), {}});
    case Tok::Kind::FStr: return leaf(expr::FStr{std::move(t->text)});
    case Tok::Kind::Name:
        if (t->text == "True")
            return leaf(expr::Bool{true});
        if (t->text == "False")
            return leaf(expr::Bool{false});
        if (t->text == "None")
            return leaf(expr::None{});
        return leaf(expr::Name{std::move(t->text)});
    case Tok::Kind::LParen: {
        if (peek_is(Tok::Kind::RParen)) {
            ++pos_;
            return leaf(expr::Tuple{});
        }
        Expr first = TRY(parse_expr());
        if (peek_is(Tok::Kind::RParen)) {
            ++pos_;
            return first;
        }
        if (!peek_is(Tok::Kind::Comma))
            return fail("Expected ')'");
        uint32_t ch = h(first);
        expr::Tuple tuple;
        tuple.elements.push_back(std::move(first));
        while (peek_is(Tok::Kind::Comma)) {
            ++pos_;
            if (peek_is(Tok::Kind::RParen))
                break;
            Expr v = TRY(parse_expr());
            ch = std::max(ch, h(v));
            tuple.elements.push_back(std::move(v));
        }
        TRY(expect(Tok::make(Tok::Kind::RParen)));
        return make(std::move(tuple), ch);
    }
    case Tok::Kind::LBracket: {
        expr::List list;
        uint32_t ch = 0;
        if (peek_is(Tok::Kind::RBracket)) {
            ++pos_;
            return leaf(std::move(list));
        }
        for (;;) {
            Expr v = TRY(parse_expr());
            ch = std::max(ch, h(v));
            list.elements.push_back(std::move(v));
            if (peek_is(Tok::Kind::Comma)) {
                ++pos_;
                continue;
            }
            if (peek_is(Tok::Kind::RBracket)) {
                ++pos_;
                return make(std::move(list), ch);
            }
            return fail("Expected ',' or ']' in list");
        }
    }
    case Tok::Kind::LBrace: {
        expr::Dict dict;
        uint32_t ch = 0;
        if (peek_is(Tok::Kind::RBrace)) {
            ++pos_;
            return leaf(std::move(dict));
        }
        for (;;) {
            Expr k = TRY(parse_expr());
            TRY(expect(Tok::make(Tok::Kind::Colon)));
            Expr v = TRY(parse_expr());
            ch = std::max({ch, h(k), h(v)});
            dict.entries.push_back(DictEntry{std::move(k), std::move(v)});
            if (peek_is(Tok::Kind::Comma)) {
                ++pos_;
                continue;
            }
            if (peek_is(Tok::Kind::RBrace)) {
                ++pos_;
                return make(std::move(dict), ch);
            }
            return fail("Expected ',' or '}' in dict");
        }
    }
    default:
        return fail("Unexpected token in expression: " + t->debug());
    }
}

namespace parser {

Result<Expr> parse_expr_str(std::string_view text)
{
    auto toks = TRY(lexer::tokenize(unicode_trim(text)));
    ExprParser p(std::move(toks));
    Expr e = TRY(p.parse_expr());
    if (!p.at_end())
        return fail("Unexpected trailing tokens");
    return e;
}

}  // namespace parser

}  // namespace pelunox::executor
