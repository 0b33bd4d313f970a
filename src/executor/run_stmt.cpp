// Statement execution of a code-action run.
#include <algorithm>

#include <boost/container/small_vector.hpp>

#include "core/error.hpp"
#include "executor/run.hpp"
#include "executor/unicode.hpp"

namespace pelunox::executor {

namespace {

// A failure inside a statement is reported with the "Code execution error: "
// prefix (and without the context of the expression that failed).
Flow normal() { return Flow{}; }

const expr::Name* bare_call_name(const Expr& e)
{
    const auto* call = e.as<expr::Call>();
    return call ? call->func->as<expr::Name>() : nullptr;
}

bool is_name(const Expr& e, const std::string& name)
{
    const auto* n = e.as<expr::Name>();
    return n && n->id == name;
}

}  // namespace

// x = x + r1 + r2 ... (and x += r1) for a run variable x. The operands are
// evaluated left to right as the plain expression would be, and the
// variable is read only after them, which gives the same result because an
// expression cannot assign. When every operand has x's kind (texts to a
// text, lists to a list), the variable's own payload grows in place when
// nothing else shares it, so building a text or a list in a loop is linear.
// Otherwise the sum is computed operator by operator.
Status Run::grow_in_place(int32_t slot, std::span<const Expr* const> rights)
{
    if (rights.size() == 1 && slot_value(slot).is_list()) {
        if (const auto* l = rights[0]->as<expr::List>())
            return extend_by_display(slot, l->elements);
        if (const auto* t = rights[0]->as<expr::Tuple>())
            return extend_by_display(slot, t->elements);
    }
    boost::container::small_vector<Value, 4> pending;
    size_t i = 0;
    for (; i < rights.size(); ++i) {
        TRY(tick());
        Value r = TRY(eval(*rights[i]));
        const Value& held = slot_value(slot);
        bool same_kind = (held.is_str() && r.is_str()) || (held.is_list() && r.is_list());
        pending.push_back(std::move(r));
        if (!same_kind)
            break;
    }
    if (i < rights.size()) {
        Value acc = slot_value(slot);
        for (Value& r : pending)
            acc = TRY(binop("+", acc, r));
        for (++i; i < rights.size(); ++i) {
            TRY(tick());
            Value r = TRY(eval(*rights[i]));
            acc = TRY(binop("+", acc, r));
        }
        slot_value(slot) = std::move(acc);
        return {};
    }
    size_t extra = 0;
    for (const Value& r : pending)
        extra += r.is_str() ? r.str_value().size() : r.list_items().size() * sizeof(Value);
    TRY(reserve(extra));
    Value& held = slot_value(slot);
    Value grown = std::move(held);
    for (const Value& r : pending) {
        if (grown.is_str())
            grown.append_text(r.str_value());
        else
            grown.extend(r.list_items());
    }
    held = std::move(grown);
    TRY(check_depth(held));
    return {};
}

Res<Flow> Run::exec_block(const StmtList& block)
{
    for (const Stmt& s : block) {
        Flow flow = TRY(exec_stmt(s));
        if (flow.kind != Flow::Kind::Normal)
            return flow;
    }
    return normal();
}

Res<Flow> Run::exec_assign(const stmt::Assign* a)
{
    const Expr& v = a->value;
    int32_t slot = slot_of(a->target.name, a->target.slot);
    if (slot_defined(slot)) {
        // x = x + a + b ...: the right operands, left to right.
        boost::container::small_vector<const Expr*, 8> rights;
        const Expr* node = &v;
        while (const auto* bin = node->as<expr::BinOp>()) {
            if (bin->code < 0)
                bin->code = static_cast<int8_t>(bin_of(bin->op));
            if (static_cast<Bin>(bin->code) != Bin::Add)
                break;
            rights.push_back(bin->right.get());
            node = bin->left.get();
        }
        const Value& held = slot_value(slot);
        if (!rights.empty() && (held.is_str() || held.is_list()) && is_name(*node, a->target.name)) {
            std::reverse(rights.begin(), rights.end());
            STMT_TRY(grow_in_place(slot, rights));
            return normal();
        }
        if (const auto* call = v.as<expr::Call>()) {
            const auto* attr = call->func->as<expr::Attribute>();
            // The method is read from its cached code, not by its name.
            if (attr && attr->method < 0)
                attr->method = static_cast<int8_t>(method_of(attr->attr));
            if (attr && static_cast<Method>(attr->method) == Method::append && is_name(*attr->value, a->target.name) &&
                slot_value(slot).is_list()) {
                STMT_TRY(tick());
                STMT_TRY(tick());
                std::vector<Value> args;
                for (const Expr& x : call->args)
                    args.push_back(STMT_TRY(eval(x)));
                for (const auto& kw : call->kwargs)
                    args.push_back(STMT_TRY(eval(kw.value)));
                STMT_TRY(reserve(sizeof(Value)));
                Value& held = slot_value(slot);
                Value grown = std::move(held);
                grown.push_back(args.empty() ? Value() : std::move(args[0]));
                held = std::move(grown);
                STMT_TRY(check_depth(held));
                return normal();
            }
        }
    }
    if (const auto* call = v.as<expr::Call>(); call && call->args.empty() && call->kwargs.empty()) {
        if (const auto* attr = call->func->as<expr::Attribute>()) {
            if (attr->method < 0)
                attr->method = static_cast<int8_t>(method_of(attr->attr));
            auto m = static_cast<Method>(attr->method);
            if (m == Method::strip || m == Method::lstrip || m == Method::rstrip)
                return exec_strip_assign(a, *call, slot);
        }
    }
    // A value read in place is copied in, unless the variable holds it
    // already (name = 'item' in a loop).
    Value held;
    const Value* val = STMT_TRY(eval_ref(v, held));
    if (val == &held) {
        assign(a->target, std::move(held));
    } else {
        int32_t target = slot_of(a->target.name, a->target.slot);
        if (!slot_defined(target) || !slot_value(target).shares_payload(*val))
            assign(a->target, *val);
    }
    return normal();
}

Res<Flow> Run::exec_aug_assign(const stmt::AugAssign* a)
{
    int32_t cache = a->target.slot;
    const Value* cur = lookup(a->target.name, cache);
    a->target.slot = cache;
    if (!cur)
        return tl::unexpected<Error>(Error(PythonExecutor::exec_error("Name '" + a->target.name + "' is not defined")));
    if (a->code < 0)
        a->code = static_cast<int8_t>(bin_of(a->op));
    auto kind = static_cast<Bin>(a->code);
    if (kind == Bin::Add && slot_defined(cache) && (cur->is_str() || cur->is_list())) {
        const Expr* rights[] = {&a->value};
        STMT_TRY(grow_in_place(cache, rights));
        return normal();
    }
    Value held;
    const Value& rhs = *STMT_TRY(eval_ref(a->value, held));
    cur = lookup(a->target.name, cache);
    Value result;
    if (!(cur->is_int() && rhs.is_int() && int_binop(kind, cur->int_value(), rhs.int_value(), result)))
        result = STMT_TRY(binop(kind, a->op, *cur, rhs));
    assign(a->target, std::move(result));
    return normal();
}

Res<Flow> Run::exec_expr_stmt(const stmt::ExprStmt* es)
{
    const expr::Name* fn = bare_call_name(es->expr);
    if (fn && (fn->id == "print" || fn->id == "final_answer")) {
        const auto& call = *es->expr.as<expr::Call>();
        std::vector<Value> values;
        for (const Expr& x : call.args)
            values.push_back(STMT_TRY(eval(x)));
        if (fn->id == "print") {
            for (const auto& kw : call.kwargs)
                values.push_back(STMT_TRY(eval(kw.value)));
            std::string line = STMT_TRY(join_display(values, " "));
            STMT_TRY(reserve(line.size()));
            add_output(std::move(line));
            return normal();
        }
        for (const auto& kw : call.kwargs) {
            Value v = STMT_TRY(eval(kw.value));
            if (kw.name == "status")
                ex_.status_ = STMT_TRY(display(v));
            else
                values.push_back(std::move(v));
        }
        answer = values.empty() ? Value() : std::move(values[0]);
        is_final = true;
        return Flow{Flow::Kind::Stop};
    }
    Value v = STMT_TRY(eval(es->expr));
    std::string line = STMT_TRY(display(v));
    STMT_TRY(reserve(line.size()));
    add_output(std::move(line));
    return normal();
}

Res<Flow> Run::exec_for(const stmt::For* f)
{
    // for i in range(...): the numbers are made one at a time instead of
    // as a list first; the values and the cap are those of range().
    std::optional<RangeSpec> numbers;
    Value iterable;
    const auto* call = f->iter.as<expr::Call>();
    const auto* fn = call ? call->func->as<expr::Name>() : nullptr;
    const auto* attr = call ? call->func->as<expr::Attribute>() : nullptr;
    if (fn && fn->id == "range" && call->kwargs.empty() && !calls_tool(*call, fn->id)) {
        STMT_TRY(tick());
        boost::container::small_vector<Value, 3> args;
        for (const Expr& x : call->args)
            args.push_back(STMT_TRY(eval(x)));
        numbers = STMT_TRY(range_spec(args));
    } else if (attr && attr->attr == "split") {
        // The parts of a text are walked one at a time; a split that must be
        // made as a list leaves it in `iterable` for the walk below.
        if (auto walked = TRY(exec_for_parts(f, *call, iterable)))
            return std::move(*walked);
    } else {
        iterable = STMT_TRY(eval(f->iter));
    }
    bool broken = false;
    auto run_body = [&](Value item) -> Res<std::optional<Flow>> {
        STMT_TRY(step());
        assign(f->target, std::move(item));
        Flow flow = TRY(exec_block(f->body));
        switch (flow.kind) {
        case Flow::Kind::Normal:
        case Flow::Kind::Continue: return std::optional<Flow>();
        case Flow::Kind::Break: broken = true; return std::optional<Flow>(Flow{});
        default: return std::optional<Flow>(std::move(flow));
        }
    };
    // Each arm walks a copy of the iterable, so the body cannot change it.
    std::optional<Flow> end;
    if (numbers) {
        int64_t v = numbers->start;
        for (size_t i = 0; i < numbers->count; ++i) {
            end = TRY(run_body(Value::integer(v)));
            if (end)
                break;
            v = static_cast<int64_t>(static_cast<uint64_t>(v) + static_cast<uint64_t>(numbers->step));
        }
    } else if (iterable.is_str()) {
        // Each character is set in the variable's own text when no one else
        // holds it (the body only compared it), else made a text of its own.
        const std::string& text = iterable.str_value();
        for (size_t i = 0; i < text.size() && !end;) {
            size_t len = std::min(unicode::sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
            const std::string_view ch(text.data() + i, len);
            i += len;
            STMT_TRY(step());
            int32_t slot = slot_of(f->target.name, f->target.slot);
            if (!slot_defined(slot) || !slot_value(slot).set_sole_text(ch, 1))
                assign(f->target, Value::str_counted(ch, 1));
            Flow flow = TRY(exec_block(f->body));
            if (flow.kind == Flow::Kind::Break) {
                broken = true;
                end = Flow{};
            } else if (flow.kind != Flow::Kind::Normal && flow.kind != Flow::Kind::Continue) {
                end = flow;
            }
        }
    } else if (iterable.is_list()) {
        if (Value::ListItems* items = iterable.sole_list_items()) {
            // A list made for the loop alone (`for w in text.split()`): no
            // one else can see it, so its elements are handed over rather
            // than shared, and the variable's last element is freed without
            // an atomic count.
            for (size_t i = 0; i < items->size() && !end; ++i)
                end = TRY(run_body(std::move((*items)[i])));
        } else {
            for (const Value& item : iterable.list_items()) {
                end = TRY(run_body(item));
                if (end)
                    break;
            }
        }
    } else if (iterable.is_dict()) {
        for (const auto& pair : iterable.dict_items()) {
            end = TRY(run_body(pair.first));
            if (end)
                break;
        }
    }
    if (end && !broken)
        return std::move(*end);
    if (!broken && f->has_else)
        return exec_block(f->orelse);
    return normal();
}

Res<Flow> Run::exec_try(const stmt::Try* t)
{
    Res<Flow> outcome = exec_block(t->body);
    if (!outcome && t->has_handler && !fatal_)
        outcome = exec_block(t->handler);
    else if (outcome && outcome->kind == Flow::Kind::Normal && t->has_else)
        outcome = exec_block(t->orelse);
    if (t->has_finally && !fatal_) {
        Flow fin = TRY(exec_block(t->finalbody));
        if (fin.kind != Flow::Kind::Normal)
            return fin;
    }
    return outcome;
}

Res<Flow> Run::exec_stmt(const Stmt& s)
{
    STMT_TRY(step());

    if (const auto* a = s.as<stmt::Assign>())
        return exec_assign(a);

    if (const auto* a = s.as<stmt::AugAssign>())
        return exec_aug_assign(a);

    if (const auto* es = s.as<stmt::ExprStmt>())
        return exec_expr_stmt(es);

    if (const auto* i = s.as<stmt::If>()) {
        // An elif is the one statement of the else block: it is taken here,
        // counted as the statement it is, rather than through another block.
        for (;;) {
            Value held;
            const Value* cond = STMT_TRY(eval_ref(i->cond, held));
            const bool taken = cond->is_bool() ? cond->bool_value() : cond->truthy();
            if (taken)
                return exec_block(i->body);
            const stmt::If* next = i->orelse.size() == 1 ? i->orelse.front().as<stmt::If>() : nullptr;
            if (!next)
                return exec_block(i->orelse);
            STMT_TRY(step());
            i = next;
        }
    }

    if (const auto* f = s.as<stmt::For>())
        return exec_for(f);

    if (const auto* t = s.as<stmt::Try>())
        return exec_try(t);

    if (const auto* r = s.as<stmt::Return>()) {
        if (r->value)
            STMT_TRY(eval(*r->value));
        return Flow{Flow::Kind::Return};
    }

    if (s.is<stmt::Break>())
        return Flow{Flow::Kind::Break};
    if (s.is<stmt::Continue>())
        return Flow{Flow::Kind::Continue};
    return normal();  // pass, import
}

}  // namespace pelunox::executor
