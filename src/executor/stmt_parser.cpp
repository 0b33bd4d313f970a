// Statement parser: logical lines, indented blocks and simple statements.
#include <algorithm>

#include "core/text/unicode.hpp"
#include "executor/parser.hpp"
#include "executor/unicode.hpp"

namespace pelunox::executor::parser {

namespace {

// `substr` clamps to the length of `s`, so a text shorter than the prefix compares unequal instead
// of throwing.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string_view cut_at_dot(std::string_view s)
{
    size_t dot = s.find('.');
    return dot == std::string_view::npos ? s : s.substr(0, dot);
}

// The state carried from one physical line to the next while joining.
struct JoinState {
    char open_quote = 0;  // quote of a string still open, or 0
    // Has a meaning only while `open_quote` is set: the string then ends at three quotes in a row,
    // not at one.
    bool triple = false;
    // Brackets opened minus brackets closed outside strings, summed over the physical lines
    // scanned so far.
    long depth = 0;
    // Set anew by each scan: the line just read ended in a backslash outside a string.
    bool continuation = false;

    bool joins() const { return open_quote != 0 || depth > 0 || continuation; }

    // Advances the state over one physical line. A string or bracket left open stays recorded, so
    // the next call resumes in the middle of it.
    void scan(std::string_view s)
    {
        size_t i = 0, n = s.size();
        while (i < n) {
            char c = s[i];
            if (open_quote) {
                // An escaped character is skipped with its backslash, so `\'` does not close the
                // string. A backslash that ends the line moves `i` past `n`, and the string stays
                // open.
                if (c == '\\') {
                    i += 2;
                    continue;
                }
                if (c == open_quote) {
                    if (!triple) {
                        open_quote = 0;
                    } else if (i + 2 < n && s[i + 1] == c && s[i + 2] == c) {
                        open_quote = 0;
                        i += 3;
                        continue;
                    }
                }
                ++i;
                continue;
            }
            if (c == '\'' || c == '"' || c == '`') {
                open_quote = c;
                // Two quotes alone are an empty string: the first opens it with `triple` false and
                // the second closes it on the next pass.
                triple = i + 2 < n && s[i + 1] == c && s[i + 2] == c;
                i += triple ? 3 : 1;
                continue;
            }
            if (c == '(' || c == '[' || c == '{')
                ++depth;
            else if (c == ')' || c == ']' || c == '}')
                --depth;
            ++i;
        }
        // Tested after the whole line is read, because a final backslash inside an open string
        // belongs to that string and is no line continuation.
        continuation = open_quote == 0 && !s.empty() && s.back() == '\\';
    }
};

// The last `If` of the elif chain that starts at `s`, or null.
stmt::If* last_of_chain(Stmt& s)
{
    // The parser stores `if a / elif b / elif c` nested: the If for `b` is the sole statement in
    // the else of `a`, and `c` in that of `b`. The walk follows these single links to the
    // innermost If.
    auto* cur = s.as<stmt::If>();
    while (cur && cur->orelse.size() == 1 && cur->orelse[0].is<stmt::If>())
        cur = cur->orelse[0].as<stmt::If>();
    return cur;
}

// The If whose empty else an elif or else line would fill, or null.
stmt::If* open_if(StmtList& stmts)
{
    if (stmts.empty())
        return nullptr;
    stmt::If* last = last_of_chain(stmts.back());
    // A chain that already has an else body yields null here, so a second else after it is refused
    // by the caller. The pointer reaches into `stmts` and holds only until that list changes.
    return last && last->orelse.empty() ? last : nullptr;
}

// The clause word of a line at a block's indentation: "except", "finally",
// "else" or empty. `text` is the logical line text.
std::string_view clause_of(std::string_view text)
{
    std::string_view t = text;
    if (!t.empty() && t.back() == ':')
        t.remove_suffix(1);
    t = unicode_trim(t);
    if (t == "except" || starts_with(t, "except "))
        return "except";
    if (t == "finally")
        return "finally";
    if (t == "else" && text.back() == ':')
        return "else";
    return {};
}

std::string header_of(std::string_view text)
{
    std::string_view t = text;
    if (!t.empty() && t.back() == ':')
        t.remove_suffix(1);
    return std::string(unicode_trim(t));
}

// Indentation of the body of the header at `pos` inside a block at `indent`.
size_t body_indent(const std::vector<LogicalLine>& lines, size_t pos, size_t indent)
{
    // Reads the line after the header, so it must be called before `pos` moves on. With a header
    // at 0 and the next line at 4 the result is 4. With the next line also at 0 it is 1, and
    // parse_block then returns an empty body at once, as 0 is below 1.
    if (pos + 1 < lines.size() && lines[pos + 1].indent > indent)
        return lines[pos + 1].indent;
    return indent + 1;
}

// The clause line at `pos`, when it stands at `indent` and is the clause `word`.
bool clause_at(const std::vector<LogicalLine>& lines, size_t pos, size_t indent, std::string_view word)
{
    return pos < lines.size() && lines[pos].indent == indent && clause_of(lines[pos].text) == word;
}

// A try statement: its body, then at the try's own indentation an optional
// except clause (with an optional else clause after it) and an optional
// finally clause. Every clause body is read at the indentation of the body.
Result<Stmt> parse_try(const std::vector<LogicalLine>& lines, size_t& pos, size_t d, size_t b, unsigned depth)
{
    stmt::Try t;
    ++pos;
    t.body = TRY(parse_block(lines, pos, b, depth + 1));
    // The words after `except` are not stored in the Try, so exec_try runs the handler for a
    // failure of any kind unless `fatal_` is set.
    if (clause_at(lines, pos, d, "except")) {
        ++pos;
        t.handler = TRY(parse_block(lines, pos, b, depth + 1));
        t.has_handler = true;
        if (clause_at(lines, pos, d, "except"))
            return fail("multiple except clauses not supported");
        // Looked for only after a handler. An else that follows a try body directly is left to
        // parse_block, which finds no open If and reports it.
        if (clause_at(lines, pos, d, "else")) {
            ++pos;
            t.orelse = TRY(parse_block(lines, pos, b, depth + 1));
            t.has_else = true;
        }
    }
    if (clause_at(lines, pos, d, "finally")) {
        ++pos;
        t.finalbody = TRY(parse_block(lines, pos, b, depth + 1));
        t.has_finally = true;
    }
    return Stmt{std::move(t)};
}

}  // namespace

// Joins physical lines into logical ones while a string, a bracket or a backslash keeps them open.
// Blank lines outside a join are dropped, so no entry starts out empty, and parse_block relies on
// that when it reads `text.back()`.
std::vector<LogicalLine> logical_lines(std::string_view text)
{
    std::vector<LogicalLine> out;
    JoinState st;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = nl == std::string_view::npos ? text.substr(start) : text.substr(start, nl - start);
        start = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos)
            line.remove_suffix(1);

        std::string_view s = unicode_trim_end(line);
        std::string_view t = unicode_trim_start(s);
        // These three describe the state before this line and must be read before `scan` replaces
        // it with the state after it.
        bool string_open = st.open_quote != 0;
        bool joined = st.joins();
        bool was_continuation = st.continuation;
        // Skipped before `scan`, so quotes and brackets in a comment line cannot change the state,
        // and a pending join carries on past it. Inside an open string a leading `#` is text.
        if (!string_open && !t.empty() && t.front() == '#')
            continue;
        st.scan(s);
        if (joined && !out.empty()) {
            std::string& logical = out.back().text;
            // The continuation backslash gives way to the newline added below: `x = 1 + \`
            // followed by `2` becomes `x = 1 +`, a space, a newline and `2`.
            if (was_continuation && !logical.empty() && logical.back() == '\\')
                logical.pop_back();
            logical += '\n';
            // Inside a string the leading blanks are content and are kept; elsewhere the
            // indentation of a joined line means nothing and is cut.
            if (!t.empty())
                logical += string_open ? s : t;
        } else if (!t.empty()) {
            // The indentation is the number of bytes trimmed from the front, so a tab counts as
            // one. Only the first physical line of a logical line sets it.
            out.push_back(LogicalLine{s.size() - t.size(), std::string(t)});
        }
    }
    return out;
}

Result<StmtList> parse_code(std::string_view text)
{
    std::vector<LogicalLine> lines = logical_lines(text);
    size_t pos = 0;
    StmtList stmts = TRY(parse_block(lines, pos, 0));
    return stmts;
}

// Reads statements at exactly indentation `d`, starting at `pos`, and leaves `pos` on the first
// line it did not consume. Compound statements recurse with `depth + 1`, which bounds the native
// stack use on nested input.
Result<StmtList> parse_block(const std::vector<LogicalLine>& lines, size_t& pos, size_t d, unsigned depth)
{
    if (depth >= kMaxBlockDepth)
        return fail("Blocks nested too deeply");
    StmtList stmts;
    while (pos < lines.size()) {
        const LogicalLine& line = lines[pos];
        // A shallower line ends this block without being consumed; the caller decides whether it
        // is a clause or the next statement.
        if (line.indent < d)
            return stmts;
        if (line.indent > d)
            return fail("Unexpected indentation");
        if (line.text.back() != ':') {
            stmts.push_back(TRY(parse_simple_stmt(line.text)));
            ++pos;
            continue;
        }
        std::string header = header_of(line.text);
        size_t b = body_indent(lines, pos, d);

        if (header == "try") {
            stmts.push_back(TRY(parse_try(lines, pos, d, b, depth)));
        } else if (starts_with(header, "if ")) {
            Expr cond = TRY(parse_expr_str(std::string_view(header).substr(3)));
            ++pos;
            StmtList body = TRY(parse_block(lines, pos, b, depth + 1));
            stmts.push_back(Stmt{stmt::If{std::move(cond), std::move(body), {}}});
        } else if (starts_with(header, "elif ")) {
            Expr cond = TRY(parse_expr_str(std::string_view(header).substr(5)));
            ++pos;
            StmtList body = TRY(parse_block(lines, pos, b, depth + 1));
            // The body was parsed into a list of its own, so the last entry of `stmts` is still
            // the statement before this elif. An If pushed here becomes the new end of the chain
            // for the next elif or else.
            stmt::If* open = open_if(stmts);
            if (!open)
                return fail("elif without if");
            open->orelse.push_back(Stmt{stmt::If{std::move(cond), std::move(body), {}}});
        } else if (header == "else") {
            stmt::If* open = open_if(stmts);
            if (!open)
                return fail("Unexpected clause: else");
            ++pos;
            // `open` stays valid across this call because the nested parse_block fills its own
            // list and never touches `stmts`.
            open->orelse = TRY(parse_block(lines, pos, b, depth + 1));
        } else if (header == "except" || header == "finally" || starts_with(header, "except ")) {
            // parse_try and the for branch consume their own clauses, so one that arrives here has
            // no statement to belong to.
            return fail("Unexpected clause: " + header);
        } else if (starts_with(header, "for ")) {
            std::string_view rest = std::string_view(header).substr(4);
            // Splits at the first ` in `: for `k in d` it is found at 1, the target is `k`, and
            // the iterable starts at 1 + 4 = 5.
            size_t in = rest.find(" in ");
            if (in == std::string_view::npos)
                return fail("Invalid for header: " + std::string(rest));
            std::string target(unicode_trim(rest.substr(0, in)));
            Expr iter = TRY(parse_expr_str(unicode_trim(rest.substr(in + 4))));
            ++pos;
            stmt::For f{Target{std::move(target)}, std::move(iter), {}, {}, false};
            f.body = TRY(parse_block(lines, pos, b, depth + 1));
            // Claimed here, before the loop goes on, because the general else branch above only
            // looks for an If. Unlike the clauses of a try, this body gets its own indentation.
            if (clause_at(lines, pos, d, "else")) {
                size_t eb = body_indent(lines, pos, d);
                ++pos;
                f.orelse = TRY(parse_block(lines, pos, eb, depth + 1));
                f.has_else = true;
            }
            stmts.push_back(Stmt{std::move(f)});
        } else if (starts_with(header, "while ")) {
            return fail("while loops not supported");
        } else if (starts_with(header, "def ")) {
            return fail("function definitions not supported");
        } else {
            return fail("Unsupported block header: " + header);
        }
    }
    return stmts;
}

// Tries the keyword forms first, then assignment, then augmented assignment; whatever remains is
// parsed as an expression.
Result<Stmt> parse_simple_stmt(std::string_view text)
{
    std::string_view t = unicode_trim(text);

    if (starts_with(t, "import ")) {
        stmt::Import imp;
        std::string_view rest = t.substr(7);
        for (;;) {
            size_t comma = rest.find(',');
            std::string_view part = unicode_trim(rest.substr(0, comma));
            // Only the top-level package is kept: `import a.b, c` gives the names `a` and `c`.
            imp.names.emplace_back(cut_at_dot(part));
            if (comma == std::string_view::npos)
                break;
            rest = rest.substr(comma + 1);
        }
        return Stmt{std::move(imp)};
    }
    if (starts_with(t, "from ")) {
        std::string_view rest = t.substr(5);
        size_t imp = rest.find(" import ");
        std::string_view mod = unicode_trim(imp == std::string_view::npos ? rest : rest.substr(0, imp));
        return Stmt{stmt::Import{{std::string(cut_at_dot(mod))}}};
    }
    if (t == "pass")
        return Stmt{stmt::Pass{}};
    if (t == "break")
        return Stmt{stmt::Break{}};
    if (t == "continue")
        return Stmt{stmt::Continue{}};
    if (starts_with(t, "return")) {
        std::string_view rest = t.substr(6);
        bool is_return = rest.empty();
        if (!is_return) {
            // The keyword must end here: `return(x)` is a return, while `returned` and `return_x`
            // are names. A whole code point is decoded, not one byte, so a non-ASCII letter also
            // continues the name.
            char32_t c = unicode::decode(rest.substr(0, unicode::sequence_length(static_cast<unsigned char>(rest[0]))))[0];
            is_return = !(unicode::is_alphanumeric(c) || c == U'_');
        }
        if (is_return) {
            rest = unicode_trim(rest);
            if (rest.empty())
                return Stmt{stmt::Return{}};
            return Stmt{stmt::Return{TRY(parse_expr_str(rest))}};
        }
    }

    // Assignment: the first "=" at bracket depth 0 that is not part of a comparison.
    {
        // Depth keeps the keyword argument in `f(a=1)` from being taken for an assignment. Quotes
        // need no tracking: for an `=` inside a string, the text before it contains the opening
        // quote and is no identifier.
        long depth = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            char c = t[i];
            if (c == '(' || c == '[' || c == '{') {
                ++depth;
            } else if (c == ')' || c == ']' || c == '}') {
                --depth;
            } else if (c == '=' && depth == 0) {
                char after = i + 1 < t.size() ? t[i + 1] : '\0';
                char before = i > 0 ? t[i - 1] : '\0';
                if (after == '<' || after == '=' || after == '>')
                    continue;
                if (before == '<' || before == '>' || before == '!' || before == '=')
                    continue;
                std::string_view name = unicode_trim(t.substr(0, i));
                if (lexer::is_identifier(name)) {
                    // The value first: a failing TRY inside the braces would
                    // leave the target already built there undestroyed.
                    Expr value = TRY(parse_expr_str(t.substr(i + 1)));
                    return Stmt{stmt::Assign{Target{std::string(name)}, std::move(value)}};
                }
                // Only the first candidate counts. For `x += 1` the name would be `x +`, so the
                // search stops and the operator loop below takes over.
                break;
            }
        }
    }

    for (std::string_view op : {"+=", "-=", "*=", "/=", "//=", "%=", "**="}) {
        size_t at = t.find(op);
        if (at == std::string_view::npos)
            continue;
        std::string_view name = unicode_trim(t.substr(0, at));
        // This test also settles overlapping operators: in `x //= 2` the search for `/=` hits
        // first, but leaves `x /` as the name and is passed over until `//=` leaves `x`.
        if (!lexer::is_identifier(name))
            continue;
        Expr value = TRY(parse_expr_str(t.substr(at + op.size())));
        // Drops the `=`, so `//=` is stored as `//`, the form exec_aug_assign hands to `bin_of`.
        std::string bare(op.substr(0, op.size() - 1));
        return Stmt{stmt::AugAssign{Target{std::string(name)}, std::move(bare), std::move(value)}};
    }

    return Stmt{stmt::ExprStmt{TRY(parse_expr_str(t))}};
}

}  // namespace pelunox::executor::parser
