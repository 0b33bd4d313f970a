// Expression evaluation of a code-action run.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <boost/container/small_vector.hpp>

#include "core/error.hpp"
#include "core/text/unicode.hpp"
#include "executor/lexer.hpp"
#include "executor/parser.hpp"
#include "executor/run.hpp"
#include "executor/unicode.hpp"

namespace pelunox::executor {

namespace {

// Goes through unsigned arithmetic, where overflow is defined to wrap modulo 2^64; the same
// overflow in int64_t would be undefined. The largest int64_t plus 1 gives the smallest.
int64_t wrap_add(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
// Wraps like wrap_add: 2^62 times 4 gives 0, the low 64 bits of the product.
int64_t wrap_mul(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// Subtracting from zero as unsigned covers the one value with no positive counterpart: the
// smallest int64_t comes back unchanged.
int64_t wrap_neg(int64_t a) { return static_cast<int64_t>(0 - static_cast<uint64_t>(a)); }

// The character at `index` of a text, as its own text.
std::string_view char_at(const Value& s, size_t index)
{
    // `index` counts characters and must already be checked against str_chars(). The view returned
    // points into the text of `s`, so it is good only while that value lives unchanged.
    const std::string& text = s.str_value();
    size_t at = s.str_byte_offset(index);
    // The length the lead byte announces is capped at the bytes left, so a sequence cut short at
    // the end of the text stays within it.
    size_t len = std::min(unicode::sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
    return std::string_view(text).substr(at, len);
}

Cmp cmp_of(std::string_view op)
{
    if (op == "==")
        return Cmp::Eq;
    if (op == "!=")
        return Cmp::Ne;
    if (op == "<")
        return Cmp::Lt;
    if (op == ">")
        return Cmp::Gt;
    if (op == "<=")
        return Cmp::Le;
    if (op == ">=")
        return Cmp::Ge;
    if (op == "in")
        return Cmp::In;
    // Other is no error yet: compare() is what refuses it, since it has the spelling to put in the
    // message.
    return Cmp::Other;
}

// parse_float_text, skipped at once for texts that cannot be a number
// (names, quoted texts), which cannot start with a digit, a point or the
// first letter of inf and nan.
std::optional<double> maybe_float_text(std::string_view s)
{
    size_t k = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    // Covers both the empty text and a sign standing alone, so that s[k] below exists.
    if (k >= s.size())
        return std::nullopt;
    char c = s[k];
    // This only sorts out hopeless texts. A name such as `item` passes because of its first letter
    // and is then refused by the full parse.
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'i' || c == 'I' || c == 'n' || c == 'N'))
        return std::nullopt;
    return parse_float_text(s);
}

// The elements of a list display, left to right, and the budget for its slots.
template <typename Items>
Status eval_elements(Run& run, const std::vector<Expr>& elements, Items& items)
{
    // Only the slots are charged here, and only once all elements are made; an element that fails
    // returns early with the slots uncharged.
    items.reserve(elements.size());
    for (const Expr& x : elements)
        items.push_back(TRY(run.eval(x)));
    return run.reserve(items.size() * sizeof(Value));
}

// What an f-string field holds, tried in this order.
enum class Field : int8_t { Int, Float, Bool, None, Name, Quoted, Method, Nested, Bad };

// `dot` is the position of the first point in `inner`, or npos. The order of the tests decides
// ambiguous texts: `12` would also read as a float but is an Int, and `nan` or `inf` is a Float
// even where a variable has that name.
Field field_kind(std::string_view inner, size_t dot)
{
    if (parse_int_text(inner))
        return Field::Int;
    if (maybe_float_text(inner))
        return Field::Float;
    if (inner == "True" || inner == "False")
        return Field::Bool;
    if (inner == "None")
        return Field::None;
    if (lexer::is_identifier(inner))
        return Field::Name;
    // At least two characters are needed, or a lone quote would count as both its own opening and
    // closing.
    if (inner.size() >= 2 && (inner.front() == '"' || inner.front() == '\'') && inner.back() == inner.front())
        return Field::Quoted;
    if (dot != std::string_view::npos && lexer::is_identifier(inner.substr(0, dot)) &&
        lexer::is_identifier(inner.substr(dot + 1)))
        return Field::Method;
    if (inner.size() >= 2 && inner.front() == '{' && inner.back() == '}')
        return Field::Nested;
    return Field::Bad;
}

}  // namespace

// Turns the spelling into a code that BinOp nodes keep, so the text is compared once per node
// rather than once per evaluation. Spellings not listed become Other, which binop() refuses.
Bin bin_of(std::string_view op)
{
    if (op.size() == 1) {
        switch (op[0]) {
        case '+': return Bin::Add;
        case '-': return Bin::Sub;
        case '*': return Bin::Mul;
        case '/': return Bin::Div;
        case '%': return Bin::Mod;
        default: return Bin::Other;
        }
    }
    if (op == "//")
        return Bin::FloorDiv;
    if (op == "**")
        return Bin::Pow;
    return Bin::Other;
}

Res<Value> Run::resolve(const expr::Name& name)
{
    // The variable's value is copied out here; eval_ref() and index_ref() exist to avoid that copy
    // where the value is only read.
    if (const Value* v = lookup(name.id, name.slot))
        return *v;
    return fail("Name '" + name.id + "' is not defined");
}

Res<Value> Run::call_tool(const std::string& name, std::vector<Value> args, KeywordArgs kwargs)
{
    // A run may have no callback at all, and calling an empty one would throw rather than give a
    // failure the script's run can report.
    if (!ex_.callback_)
        return fail("Tool '" + name + "' not available");
    Value v = TRY(ex_.callback_(name, std::move(args), std::move(kwargs)));
    // What a tool returns is built outside the evaluator, so it passes through checked() like the
    // lists and dicts made here.
    return checked(std::move(v));
}

bool Run::calls_tool(const expr::Call& call, const std::string& name)
{
    // With plugin tools present the answer depends on this run's own set, so it is worked out on
    // each call and never stored in the node.
    if (ex_.plugin_tools_)
        return exec::is_tool_name(name, ex_.plugin_tools_);
    // Without plugin tools the answer rests on the name alone and is kept in the node: negative
    // means not asked yet, then 0 or 1.
    if (call.is_tool < 0)
        call.is_tool = exec::is_tool_name(name) ? 1 : 0;
    return call.is_tool == 1;
}

Fail Run::not_defined(const std::string& name) { return Fail(Failure(Error("Name '" + name + "' is not defined"))); }

namespace {

// The position of node type T in the variant `V`.
template <typename T, typename V>
struct NodeIndex;
template <typename T, typename... Ts>
struct NodeIndex<T, std::variant<Ts...>> {
    // The fold walks the types in order: each one that differs from T adds one to `i` and goes on,
    // while T itself yields false and stops it. For the third type of the variant the result is 2.
    // A type that is not in the variant gives the number of its types, which no index equals.
    static constexpr size_t value = [] {
        size_t i = 0;
        (void)((std::is_same_v<T, Ts> ? false : (++i, true)) && ...);
        return i;
    }();
};
template <typename T>
constexpr size_t kNode = NodeIndex<T, Expr::Node>::value;

}  // namespace

// The pointer returned leads either to `held` or to a value that already exists, such as a cached
// literal, a variable or an element within it. Callers compare it with &held to learn whether they
// may move the value away or must copy it. `held` has to outlive each use of the pointer.
Res<const Value*> Run::eval_ref_node(const Expr& e, Value& held)
{
    // A text literal once made, an indexed element, an operator, a method
    // call and a built-in of one argument are worked out here without a
    // second dispatch; each is charged and checked as eval() would.
#define PELUNOX_ENTER_NODE()                                                                                           \
    do {                                                                                                               \
        if (++meter.steps > meter.limit) [[unlikely]]                                                                  \
            return steps_exceeded();                                                                                   \
        if (eval_depth >= kMaxEvalDepth) [[unlikely]]                                                                  \
            return too_deep();                                                                                         \
    } while (0)
    switch (e.node.index()) {
    case kNode<expr::Str>: {
        const auto& str = *std::get_if<expr::Str>(&e.node);
        // Leaves before a step is counted; eval() at the end counts the node once and fills the
        // cache, so the next evaluation returns the pointer below.
        if (!str.cached.is_str())
            break;
        PELUNOX_ENTER_NODE();
        return &str.cached;
    }
    case kNode<expr::Bool>: {
        // `found = True`, `if x == None`: no dispatch of eval() for a constant.
        PELUNOX_ENTER_NODE();
        held = Value::boolean(std::get_if<expr::Bool>(&e.node)->value);
        return &held;
    }
    case kNode<expr::None>: {
        PELUNOX_ENTER_NODE();
        held = Value();
        return &held;
    }
    case kNode<expr::Index>: {
        PELUNOX_ENTER_NODE();
        // The guard accounts for one more level while the parts of this node are evaluated. The
        // constants above evaluate nothing further and do without it.
        EvalDepth guard(eval_depth);
        return index_ref(*std::get_if<expr::Index>(&e.node), held);
    }
    case kNode<expr::BinOp>: {
        PELUNOX_ENTER_NODE();
        EvalDepth guard(eval_depth);
        TRY(binop_into(*std::get_if<expr::BinOp>(&e.node), held));
        return &held;
    }
    case kNode<expr::Compare>: {
        PELUNOX_ENTER_NODE();
        EvalDepth guard(eval_depth);
        TRY(compare_into(*std::get_if<expr::Compare>(&e.node), held));
        return &held;
    }
    case kNode<expr::BoolOp>: {
        // The operand that decides is answered in place, as eval() answers
        // a copy of it: a condition such as `part and 'key' in part` makes
        // no copy of `part`.
        const auto& n = *std::get_if<expr::BoolOp>(&e.node);
        PELUNOX_ENTER_NODE();
        EvalDepth guard(eval_depth);
        const Value* a = TRY(eval_ref(*n.left, held));
        // `or` is settled by a true left side, `and` by a false one; the right side is then not
        // evaluated at all. `0 or 5` goes on and yields 5, `0 and f(x)` yields 0 without the call.
        if (std::string_view(n.op) == "or" ? a->truthy() : !a->truthy())
            return a;
        // `held` can be used again here, because the left value, even if it lies there, is no
        // longer needed.
        return eval_ref(*n.right, held);
    }
    case kNode<expr::Call>: {
        const auto& call = *std::get_if<expr::Call>(&e.node);
        if (call.func->is<expr::Attribute>()) {
            PELUNOX_ENTER_NODE();
            EvalDepth guard(eval_depth);
            return method_ref(call, held);
        }
        const auto* fn = call.func->as<expr::Name>();
        // Calls of another shape leave before a step is charged, so that eval() charges them once.
        if (!fn || call.args.size() != 1 || !call.kwargs.empty())
            break;
        // As eval(): the argument is read in place.
        PELUNOX_ENTER_NODE();
        EvalDepth guard(eval_depth);
        Value arg_held;
        const Value* arg = nullptr;
        // Kept in the node: negative until first looked at, then 1 for `len` and 0 for other
        // names.
        if (call.builtin < 0)
            call.builtin = fn->id == "len" ? 1 : 0;
        const auto* inner = call.builtin == 1 ? call.args[0].as<expr::Call>() : nullptr;
        const auto* split = inner ? inner->func->as<expr::Attribute>() : nullptr;
        // The shortcut needs split() without arguments under a len() that is the built-in. If a
        // tool goes by that name it must get the real list of parts, which is why calls_tool() is
        // asked before anything is counted.
        if (split &&
            (split->method < 0 ? split->attr == "split" : split->method == static_cast<int8_t>(Method::split)) &&
            inner->args.empty() && inner->kwargs.empty() && !calls_tool(call, fn->id)) {
            // len(t.split()): the parts of an ASCII text are counted, not
            // made; charged as eval_ref() of the call would be.
            if (++meter.steps > meter.limit) [[unlikely]]
                return steps_exceeded();
            if (eval_depth >= kMaxEvalDepth) [[unlikely]]
                return too_deep();
            EvalDepth inner_guard(eval_depth);
            Value recv_held;
            const Value* recv = TRY(method_receiver(*split, recv_held));
            // The method code is read directly here, without the test for a negative value made
            // above, so it counts on method_receiver() having settled it.
            if (static_cast<Method>(split->method) == Method::split && recv->is_str()) {
                // An empty result means the words could not be counted this way. The call then
                // continues in method_on() with the receiver already at hand, so the receiver
                // expression is not evaluated twice.
                if (auto words = TRY(split_word_count(*recv))) {
                    held = Value::integer(static_cast<int64_t>(*words));
                    return &held;
                }
            }
            // The result may point at the receiver's variable or at arg_held, but not into
            // recv_held, which goes at the end of this block.
            arg = TRY(method_on(*inner, recv, recv_held, arg_held));
        } else {
            arg = TRY(eval_ref(call.args[0], arg_held));
        }
        if (!calls_tool(call, fn->id)) {
            if (call.builtin < 0)
                call.builtin = fn->id == "len" ? 1 : 0;
            // len() of a text, a list or a dict, as call_builtin answers it.
            if (call.builtin == 1 && arg->kind() >= Value::Kind::Str) {
                // Kinds from Str upward are taken to be text, list and dict, so what is neither of
                // the first two is read as a dict. A text is measured in characters, not bytes.
                size_t n = arg->is_str()    ? arg->str_chars()
                           : arg->is_list() ? arg->list_items().size()
                                            : arg->dict_items().size();
                held = Value::integer(static_cast<int64_t>(n));
                return &held;
            }
            held = TRY(call_builtin(fn->id, std::span<const Value>(arg, 1), {}));
            return &held;
        }
        std::vector<Value> one;
        // Only a value made for this call may be moved into the tool's arguments; a variable's
        // value is copied, since the variable must keep it.
        one.push_back(arg == &arg_held ? std::move(arg_held) : *arg);
        held = TRY(call_tool(fn->id, std::move(one), {}));
        return &held;
    }
    default: break;
    }
    // All remaining node types, and the cases that left the switch, are evaluated in full and
    // their value parked in `held`.
    held = TRY(eval(e));
    return &held;
#undef PELUNOX_ENTER_NODE
}

// Appends the elements to the list already held by the variable at `slot`, so that growing a list
// in a loop does not copy it each time. The slot must be defined and hold a list when this is
// called.
Status Run::extend_by_display(int32_t slot, const std::vector<Expr>& elements)
{
    // Two steps are spent besides those of the elements: this one and the one for the display node
    // below.
    TRY(tick());
    // As eval() of the display, without making the list.
    if (++meter.steps > meter.limit)
        return steps_exceeded();
    if (eval_depth >= kMaxEvalDepth)
        return too_deep();
    // The elements are all evaluated before the variable is touched. They may read it, so
    // `[len(x)]` added to a three-element x appends 3, and an element that fails leaves x as it
    // was. Up to four values fit without a heap allocation.
    boost::container::small_vector<Value, 4> items;
    {
        EvalDepth guard(eval_depth);
        TRY(eval_elements(*this, elements, items));
    }
    // A list is one level deeper than its deepest element, and at least 1 when empty.
    uint32_t depth = 1;
    for (const Value& x : items)
        depth = std::max(depth, x.depth() + 1);
    // Tested before the append, so that elements nested too deeply never reach the variable.
    TRY(check_depth(depth));
    // The sum is charged while the display's own list would still be alive.
    TRY(reserve(items.size() * sizeof(Value) + Value::list_charge(items.size())));
    Value& held = slot_value(slot);
    // Between this move and the one back, the slot holds a moved-from value. Nothing that can
    // return early belongs in between, or the variable would lose its list.
    Value grown = std::move(held);
    for (Value& x : items)
        grown.push_back(std::move(x));
    held = std::move(grown);
    return check_depth(held);
}

// Answers in one of three ways: a pointer into the variable, a pointer to `held`, or null with the
// character's bytes in `*char_out`. Null comes only to callers that pass `char_out`, and they must
// test for it before following the pointer.
Res<const Value*> Run::index_ref(const expr::Index& n, Value& held, std::string_view* char_out)
{
    // A variable being indexed is read in place rather than copied, and so
    // is the element found in it.
    const Value* target = nullptr;
    Value container;
    if (const auto* var = n.value->as<expr::Name>()) {
        // The step that eval() would have counted for the name, which is not evaluated as a node
        // of its own here.
        TRY(tick());
        target = lookup(var->id, var->slot);
        if (!target)
            return fail("Name '" + var->id + "' is not defined");
    } else {
        container = TRY(eval(*n.value));
        target = &container;
    }
    // An element of a container made here is copied out before it goes.
    auto found = [&](const Value& x) -> const Value* {
        if (target != &container)
            return &x;
        held = x;
        return &held;
    };
    const Value& v = *target;
    Value index_held;
    const Value& i = *TRY(eval_ref(*n.index, index_held));
    if (v.is_str()) {
        if (!i.is_int())
            return fail("String indices must be integers");
        int64_t len = static_cast<int64_t>(v.str_chars());
        // A negative index counts from the end: with 5 characters, -1 becomes 4 and is accepted,
        // while -6 becomes -1 and is refused below.
        int64_t k = i.int_value() < 0 ? i.int_value() + len : i.int_value();
        if (k < 0 || k >= len)
            return fail("String index out of range");
        if (char_out && target != &container) {
            // The character of a variable's text, read where it lies.
            *char_out = char_at(v, static_cast<size_t>(k));
            return nullptr;
        }
        // The count of 1 is passed along because it is known, which saves counting the characters
        // of the new text.
        held = Value::str_counted(char_at(v, static_cast<size_t>(k)), 1);
        return &held;
    }
    if (v.is_list()) {
        if (!i.is_int())
            return fail("List indices must be integers");
        const auto& items = v.list_items();
        int64_t len = static_cast<int64_t>(items.size());
        int64_t k = i.int_value() < 0 ? i.int_value() + len : i.int_value();
        if (k < 0 || k >= len)
            return fail("List index out of range");
        return found(items[static_cast<size_t>(k)]);
    }
    if (v.is_dict()) {
        // Lists and dicts as keys need the structural walk further down; dict_find_scalar() takes
        // the plain ones and reports how many keys it compared.
        if (!i.is_list() && !i.is_dict()) {
            // A plain key: one step per key compared, as below.
            size_t compared = 0;
            const size_t at = v.dict_find_scalar(i, compared);
            // At least one step is charged, even for an empty dict, so that a loop of lookups
            // always uses up its budget.
            if (!meter.tick(std::max<size_t>(compared, 1))) [[unlikely]]
                return steps_exceeded();
            if (at < v.dict_items().size())
                return found(v.dict_items()[at].second);
            // A key that is not there yields None rather than a failure, unlike an index out of
            // range in a list.
            held = Value();
            return &held;
        }
        for (const auto& [key, val] : v.dict_items()) {
            if (structural_equal(key, i, meter))
                return found(val);
            // A comparison cut off by the step budget also reads as unequal, so the budget is
            // looked at before the next key is tried.
            TRY(after_walk());
        }
        TRY(after_walk());
        held = Value();
        return &held;
    }
    return fail("Cannot index this value");
}

Res<const Value*> Run::method_ref(const expr::Call& n, Value& held)
{
    const auto& attr = *n.func->as<expr::Attribute>();
    // Lives through the call of method_on(), which must not leave a result pointing into it; the
    // caller sees only `held` or a value that lies elsewhere.
    Value recv_held;
    const Value* recv = TRY(method_receiver(attr, recv_held));
    return method_on(n, recv, recv_held, held);
}

// Second half of a method call, split off so that the len(t.split()) path can enter with a
// receiver it has already evaluated. `recv` may or may not point at `recv_held`, and that decides
// whether the receiver can be moved from.
[[gnu::always_inline]] inline Res<const Value*> Run::method_on(const expr::Call& n, const Value* recv, Value& recv_held,
                                                               Value& held)
{
    const auto& attr = *n.func->as<expr::Attribute>();
    auto m = static_cast<Method>(attr.method);
    if (n.args.empty() && n.kwargs.empty()) {
        if (m == Method::isdigit && recv->is_str()) {
            // As text_method: a step per 64 bytes walked.
            const std::string& text = recv->str_value();
            // A text of 640 bytes costs 10 steps and one below 64 bytes none. The outcome of
            // tick() is not used, as after_walk() is where a spent budget becomes a failure.
            meter.tick(text.size() / 64);
            TRY(after_walk());
            held = Value::boolean(unicode::all_digits(text));
            return &held;
        }
        // Where the method would give back an equal text, the receiver itself is the answer and no
        // new text is made.
        if (recv->is_str() && same_text_result(*recv, m)) {
            if (recv != &recv_held)
                return recv;
            // The receiver sits in the caller's local, which ends before the result is used, so
            // its text moves over to `held`.
            held = std::move(recv_held);
            return &held;
        }
        held = TRY(call_method(*recv, m, attr.attr, {}));
        return &held;
    }
    // Arguments are evaluated after the receiver, in the order written, and before the method
    // looks at any of them.
    CallArgs args;
    for (const Expr& x : n.args)
        args.push_back(TRY(eval(x)));
    for (const auto& kw : n.kwargs)
        args.push_back(TRY(eval(kw.value)));
    held = TRY(call_method(*recv, m, attr.attr, args));
    return &held;
}

// Writes the result to `out` only after both operands are done with, so a failure on the way
// leaves `out` untouched.
Status Run::binop_into(const expr::BinOp& n, Value& out)
{
    Value left_held, right_held;
    // Both references may point into variables or into the two locals; they hold until this
    // function returns.
    const Value& a = *TRY(eval_ref(*n.left, left_held));
    const Value& b = *TRY(eval_ref(*n.right, right_held));
    // Negative means the operator has not been looked up yet. The code stays in the node for later
    // evaluations.
    if (n.code < 0)
        n.code = static_cast<int8_t>(bin_of(n.op));
    auto kind = static_cast<Bin>(n.code);
    // int_binop() answers false for what it does not handle, and the general path below takes
    // over.
    if (a.is_int() && b.is_int() && int_binop(kind, a.int_value(), b.int_value(), out))
        return {};
    // A text worked out for this sum alone ('a' + b + 'c') is added to in
    // place rather than copied into a new one.
    if (kind == Bin::Add && &a == &left_held && a.is_str() && b.is_str()) {
        // Line `if` above lets this through only when the left text sits in left_held; a
        // variable's text must not change because it was added to something. The charge is for the
        // whole sum, not just the part appended.
        TRY(reserve(a.str_value().size() + b.str_value().size()));
        // The character count of the right side goes along so that the total need not be counted
        // anew. `b` cannot be the text being extended, since nothing but `a` refers to left_held.
        left_held.append_text(b.str_value(), b.str_chars());
        out = std::move(left_held);
        return {};
    }
    out = TRY(binop(kind, n.op, a, b));
    return {};
}

namespace {

// Whether `needle` occurs in `text`. A short text is looked through byte by
// byte for the needle's first byte, which costs less than the calls of
// memchr and memcmp a search makes for each candidate.
bool text_contains(std::string_view text, std::string_view needle)
{
    // Has to come first: the loop bound subtracts the needle's size from the text's, which would
    // wrap for a longer needle.
    if (needle.size() > text.size())
        return false;
    // The empty text occurs in every text, and needle[0] below needs a first byte.
    if (needle.empty())
        return true;
    if (text.size() > 64)
        return text.find(needle) != std::string_view::npos;
    const char first = needle[0];
    // `last` is the final position where the needle still fits: for `bc` in `abc` it is 1, so
    // positions 0 and 1 are tried.
    for (size_t i = 0, last = text.size() - needle.size(); i <= last; ++i)
        if (text[i] == first && text.compare(i, needle.size(), needle) == 0)
            return true;
    return false;
}

}  // namespace

Status Run::compare_into(const expr::Compare& n, Value& out)
{
    Value left_held, right_held;
    // Looked up once per node and kept there, as binop_into() does for its operators.
    if (n.code < 0)
        n.code = static_cast<int8_t>(cmp_of(n.op));
    auto kind = static_cast<Cmp>(n.code);
    // `text[i] == 'x'`: the character is compared where it lies in the
    // variable's text, which the literal on the right cannot change, instead
    // of being made a text of its own; charged as eval_ref() of the index.
    const auto* char_index = n.left->as<expr::Index>();
    // Stays null when the character path found its answer in `ch`; any other outcome sets it.
    const Value* left = nullptr;
    std::string_view ch;
    if (char_index && (kind == Cmp::Eq || kind == Cmp::Ne) && n.right->is<expr::Str>()) {
        if (++meter.steps > meter.limit) [[unlikely]]
            return steps_exceeded();
        if (eval_depth >= kMaxEvalDepth) [[unlikely]]
            return too_deep();
        EvalDepth guard(eval_depth);
        // The target may turn out to be a list, a dict or a text made on the spot. Then an
        // ordinary pointer comes back and the general comparison below takes it.
        left = TRY(index_ref(*char_index, left_held, &ch));
    } else {
        left = TRY(eval_ref(*n.left, left_held));
    }
    const Value& b = *TRY(eval_ref(*n.right, right_held));
    if (!left) {
        // As the text comparison below: one element visited.
        if (!meter.tick()) [[unlikely]]
            return steps_exceeded();
        // Comparing the equality with `kind == Cmp::Eq` flips it for `!=`: for 'a' != 'b' both
        // sides are false, which gives true. The right side is a literal text here, so str_value()
        // applies.
        out = Value::boolean((b.str_value() == ch) == (kind == Cmp::Eq));
        return {};
    }
    const Value& a = *left;
    // Two integers are compared as int64_t, without the rounding that a detour through double
    // brings beyond 2^53. `in` and unknown operators go on to compare(), which has its own answers
    // for them.
    if (a.is_int() && b.is_int() && kind != Cmp::In && kind != Cmp::Other) {
        int64_t x = a.int_value(), y = b.int_value();
        bool r;
        switch (kind) {
        case Cmp::Eq: r = x == y; break;
        case Cmp::Ne: r = x != y; break;
        case Cmp::Lt: r = x < y; break;
        case Cmp::Gt: r = x > y; break;
        case Cmp::Le: r = x <= y; break;
        // Only Ge can arrive here, as the condition above keeps out the other codes.
        default: r = x >= y; break;
        }
        out = Value::boolean(r);
        return {};
    }
    if ((kind == Cmp::Eq || kind == Cmp::Ne) && a.is_number() && b.is_number()) {
        // An integer beside a float is compared as double, so 1 == 1.0 is true.
        bool eq = a.is_int() && b.is_int() ? a.int_value() == b.int_value() : a.number_value() == b.number_value();
        out = Value::boolean(eq == (kind == Cmp::Eq));
        return {};
    }
    if (kind == Cmp::In && a.is_str() && b.is_str()) {
        // The right operand is the text searched and the left one what is looked for.
        out = Value::boolean(text_contains(b.str_value(), a.str_value()));
        return {};
    }
    if ((kind == Cmp::Eq || kind == Cmp::Ne) && a.is_str() && b.is_str()) {
        // As compare(): one element visited.
        if (!meter.tick()) [[unlikely]]
            return steps_exceeded();
        out = Value::boolean(scalar_equal(a, b) == (kind == Cmp::Eq));
        return {};
    }
    out = TRY(compare(kind, n.op, a, b));
    return {};
}

Res<Value> Run::eval(const Expr& e)
{
    // The limit itself may still be reached: with a limit of 10 the tenth step goes through and
    // the eleventh fails.
    if (++meter.steps > meter.limit)
        return steps_exceeded();
    if (eval_depth >= kMaxEvalDepth)
        return too_deep();
    // Taken after the depth test and given back on each way out, including the early returns
    // inside TRY.
    EvalDepth guard(eval_depth);

    // Each node type gets its own branch at compile time. The static_assert in the last one turns
    // a node type without a branch into a build error instead of a wrong evaluation.
    return std::visit(
        [&](const auto& n) -> Res<Value> {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, expr::Int>) {
                return Value::integer(n.value);
            } else if constexpr (std::is_same_v<T, expr::Float>) {
                return Value::floating(n.value);
            } else if constexpr (std::is_same_v<T, expr::Str>) {
                if (!n.cached.is_str()) {
                    // The text is charged once, when first made; later evaluations copy the cached
                    // value. eval_ref_node() hands out a pointer to the same cache.
                    TRY(reserve(n.value.size()));
                    n.cached = Value::str(n.value);
                }
                return n.cached;
            } else if constexpr (std::is_same_v<T, expr::FStr>) {
                // The field table belongs to the node, so an f-string in a loop has its braces
                // matched only the first time.
                return eval_fstring(n.value, &n.fields);
            } else if constexpr (std::is_same_v<T, expr::Bool>) {
                return Value::boolean(n.value);
            } else if constexpr (std::is_same_v<T, expr::None>) {
                return Value();
            } else if constexpr (std::is_same_v<T, expr::Name>) {
                return resolve(n);
            } else if constexpr (std::is_same_v<T, expr::List> || std::is_same_v<T, expr::Tuple>) {
                // A tuple becomes a list value; after this point the two cannot be told apart.
                Value::ListItems items;
                TRY(eval_elements(*this, n.elements, items));
                return checked(Value::list(std::move(items)));
            } else if constexpr (std::is_same_v<T, expr::Dict>) {
                Value::DictItems items;
                items.reserve(n.entries.size());
                // Each key is evaluated before its value, entry by entry, and the pairs are handed
                // to Value::dict in the order written, repeated keys included.
                for (const auto& [k, v] : n.entries) {
                    Value key = TRY(eval(k));
                    Value val = TRY(eval(v));
                    items.emplace_back(std::move(key), std::move(val));
                }
                TRY(reserve(items.size() * sizeof(items[0])));
                return checked(Value::dict(std::move(items)));
            } else if constexpr (std::is_same_v<T, expr::Call>) {
                if (const auto* fn = n.func->template as<expr::Name>()) {
                    // A built-in of one plain argument reads it in place.
                    if (n.args.size() == 1 && n.kwargs.empty()) {
                        Value held;
                        // The argument is evaluated before the name is looked at, so an argument's
                        // failure is reported ahead of any complaint about the function.
                        const Value* arg = TRY(eval_ref(n.args[0], held));
                        if (!calls_tool(n, fn->id))
                            return call_builtin(fn->id, std::span<const Value>(arg, 1), {});
                        std::vector<Value> one;
                        one.push_back(arg == &held ? std::move(held) : *arg);
                        return call_tool(fn->id, std::move(one), {});
                    }
                    // Positional arguments first, then keyword ones, each group from left to
                    // right; all are evaluated before it is settled whether a tool or a built-in
                    // gets them.
                    CallArgs args;
                    for (const Expr& x : n.args)
                        args.push_back(TRY(eval(x)));
                    KeywordArgs kwargs;
                    for (const auto& [k, x] : n.kwargs) {
                        Value v = TRY(eval(x));
                        kwargs.emplace_back(k, std::move(v));
                    }
                    // The arguments were gathered in a CallArgs and a tool wants a std::vector, so
                    // the values are moved over one by one rather than copied.
                    if (calls_tool(n, fn->id))
                        return call_tool(fn->id, std::vector<Value>(std::make_move_iterator(args.begin()),
                                                                    std::make_move_iterator(args.end())),
                                         std::move(kwargs));
                    return call_builtin(fn->id, args, kwargs);
                }
                if (n.func->template is<expr::Attribute>()) {
                    Value held;
                    const Value* v = TRY(method_ref(n, held));
                    // eval() returns a value of its own: one made in `held` can be moved out, one
                    // living elsewhere is copied.
                    return v == &held ? std::move(held) : *v;
                }
                return fail("Cannot call non-function");
            } else if constexpr (std::is_same_v<T, expr::Attribute>) {
                // An attribute on its own never has a value. What it hangs on is evaluated first,
                // so a failure there is the one reported, and then the message depends on whether
                // it was a text.
                Value v = TRY(eval(*n.value));
                if (v.is_str())
                    return fail("Attribute access requires call: ." + n.attr);
                return fail("Cannot access attribute '" + n.attr + "' on this value");
            } else if constexpr (std::is_same_v<T, expr::Index>) {
                Value held;
                const Value* v = TRY(index_ref(n, held));
                return v == &held ? std::move(held) : *v;
            } else if constexpr (std::is_same_v<T, expr::BinOp>) {
                Value out;
                TRY(binop_into(n, out));
                return out;
            } else if constexpr (std::is_same_v<T, expr::UnaryOp>) {
                Value v = TRY(eval(*n.operand));
                // `not` takes any value and goes by its truth; only the minus sign below insists
                // on a number.
                if (n.op == "not")
                    return Value::boolean(!v.truthy());
                if (n.op == "-") {
                    if (v.is_int())
                        return Value::integer(wrap_neg(v.int_value()));
                    if (v.is_float())
                        return Value::floating(-v.float_value());
                    return fail("Unary minus on non-number");
                }
                return fail("Unsupported unary op");
            } else if constexpr (std::is_same_v<T, expr::Compare>) {
                Value out;
                TRY(compare_into(n, out));
                return out;
            } else if constexpr (std::is_same_v<T, expr::BoolOp>) {
                Value a = TRY(eval(*n.left));
                // The operand itself is the result, not True or False, as in eval_ref_node(), and
                // the right side is evaluated only if the left one did not decide.
                if (std::string_view(n.op) == "or" ? a.truthy() : !a.truthy())
                    return a;
                return eval(*n.right);
            } else {
                static_assert(std::is_same_v<T, expr::IfExpr>);
                Value c = TRY(eval(*n.cond));
                // Only the branch chosen is evaluated, so `a[0] if a else None` does not index an
                // empty list.
                return eval(c.truthy() ? *n.then : *n.orelse);
            }
        },
        e.node);
}

Res<Value> Run::binop(std::string_view op, const Value& a, const Value& b) { return binop(bin_of(op), op, a, b); }

Res<Value> Run::binop(Bin kind, std::string_view op, const Value& a, const Value& b)
{
    // Refused before the operands are looked at, so the message names the operator whatever they
    // are.
    if (kind == Bin::Other)
        return fail("Unsupported binary op: " + std::string(op));

    if (a.is_number() && b.is_number()) {
        bool ints = a.is_int() && b.is_int();
        // Sum and product of two integers stay integers and wrap; the other operators here work on
        // the doubles, so 7 / 2 is 3.5.
        double x = a.number_value(), y = b.number_value();
        switch (kind) {
        case Bin::Add: return ints ? Value::integer(wrap_add(a.int_value(), b.int_value())) : Value::floating(x + y);
        case Bin::Mul: return ints ? Value::integer(wrap_mul(a.int_value(), b.int_value())) : Value::floating(x * y);
        case Bin::Sub: return Value::floating(x - y);
        case Bin::Pow: return Value::floating(std::pow(x, y));
        case Bin::Mod: {
            // Equality with 0.0 holds for integer 0, 0.0 and -0.0 alike, and also keeps a zero
            // divisor away from the integer remainder below.
            if (y == 0.0)
                return fail("Modulo by zero");
            // Whole numbers that binary64 holds exactly: the integer remainder
            // is fmod's result, zero taking the sign of the left operand.
            constexpr int64_t kExact = int64_t{1} << 53;
            // The bounds also keep out the smallest int64_t divided by -1, which overflows.
            if (ints && a.int_value() > -kExact && a.int_value() < kExact && b.int_value() > -kExact &&
                b.int_value() < kExact) {
                int64_t r = a.int_value() % b.int_value();
                // -7 and 3 give -1.0; -6 and 3 give -0.0, which the plain conversion of an integer
                // 0 would lose.
                return Value::floating(r == 0 && a.int_value() < 0 ? -0.0 : static_cast<double>(r));
            }
            return Value::floating(std::fmod(x, y));
        }
        case Bin::Div:
            if (y == 0.0)
                return fail("Division by zero");
            return Value::floating(x / y);
        case Bin::FloorDiv:
            if (y == 0.0)
                return fail("Division by zero");
            // Rounds towards minus infinity: -7 // 2 is floor(-3.5), that is -4.0.
            return Value::floating(std::floor(x / y));
        case Bin::Other: break;
        }
    }

    if (kind == Bin::Add) {
        if (a.is_str() && b.is_str()) {
            // Charged before the memory is taken, so a sum that would break the budget is refused
            // without being built.
            TRY(reserve(a.str_value().size() + b.str_value().size()));
            std::string s;
            s.reserve(a.str_value().size() + b.str_value().size());
            s += a.str_value();
            s += b.str_value();
            // The character counts of the two sides add up, so the joined text is not scanned
            // again.
            return Value::str_counted(std::move(s), a.str_chars() + b.str_chars());
        }
        if (a.is_list() && b.is_list()) {
            // Both operands stay as they are, and the elements are copied into a new list: the
            // left ones first, then the right ones.
            TRY(reserve((a.list_items().size() + b.list_items().size()) * sizeof(Value)));
            Value::ListItems items;
            items.reserve(a.list_items().size() + b.list_items().size());
            items.insert(items.end(), a.list_items().begin(), a.list_items().end());
            items.insert(items.end(), b.list_items().begin(), b.list_items().end());
            return checked(Value::list(std::move(items)));
        }
        return fail("Unsupported + operands");
    }
    if (kind == Bin::Mul) {
        // Finds the text on either side, for 'ab' * 3 as well as 3 * 'ab'. Without one text and
        // one integer it is null and the general message at the end applies.
        const Value* s = a.is_str() && b.is_int() ? &a : b.is_str() && a.is_int() ? &b : nullptr;
        if (s) {
            int64_t count = (s == &a ? b : a).int_value();
            const std::string& text = s->str_value();
            // A count of zero or less gives the empty text. Leaving here for an empty text also
            // keeps the division below from dividing by zero.
            if (count < 1 || text.empty())
                return Value::str(std::string());
            // Dividing the limit instead of multiplying the sizes makes the test itself free of
            // overflow; once past it, the product below fits in size_t.
            if (static_cast<uint64_t>(count) > std::numeric_limits<size_t>::max() / 2 / text.size())
                return memory_exceeded();
            size_t total = text.size() * static_cast<size_t>(count);
            TRY(reserve(total));
            meter.tick(total / 64);
            TRY(after_walk());
            // The copies are doubled rather than added one by one: some
            // twenty copies of memory for a million repetitions.
            std::string out;
            // More than a saving: append() below copies from the string's own buffer, and with the
            // full room set aside that buffer never moves while it is read.
            out.reserve(total);
            out += text;
            // The last round takes only what is missing: 'ab' five times grows through 2, 4 and 8
            // to 10 bytes.
            while (out.size() < total)
                out.append(out.data(), std::min(out.size(), total - out.size()));
            return Value::str_counted(std::move(out), s->str_chars() * static_cast<size_t>(count));
        }
    }
    return fail("Operands must be numbers");
}

Res<Value> Run::compare(std::string_view op, const Value& a, const Value& b) { return compare(cmp_of(op), op, a, b); }

Res<Value> Run::compare(Cmp kind, std::string_view op, const Value& a, const Value& b)
{
    if (kind == Cmp::Eq || kind == Cmp::Ne) {
        // The result of loose_equal() counts only if the step budget held out, which after_walk()
        // checks before it is used.
        bool eq = loose_equal(a, b, meter);
        TRY(after_walk());
        return Value::boolean(kind == Cmp::Eq ? eq : !eq);
    }
    if (kind == Cmp::Lt || kind == Cmp::Gt || kind == Cmp::Le || kind == Cmp::Ge) {
        // Gives the order as a sign, or nothing for values that have no order between them.
        auto c = compare_order(a, b);
        if (!c)
            return fail("Cannot compare values");
        bool r = kind == Cmp::Lt ? *c < 0 : kind == Cmp::Gt ? *c > 0 : kind == Cmp::Le ? *c <= 0 : *c >= 0;
        return Value::boolean(r);
    }
    if (kind == Cmp::In) {
        if (b.is_str()) {
            if (a.is_str())
                return Value::boolean(text_contains(b.str_value(), a.str_value()));
            // Something other than a text is searched for in its printed form, so 1 in 'a1' is
            // true.
            std::string needle = TRY(display(a));
            return Value::boolean(b.str_value().find(needle) != std::string::npos);
        }
        if (b.is_list()) {
            for (const Value& x : b.list_items()) {
                // Elements are matched by structural_equal(), not by the loose_equal() that serves
                // `==`.
                if (structural_equal(a, x, meter))
                    return Value::boolean(true);
                TRY(after_walk());
            }
            return Value::boolean(false);
        }
        if (b.is_dict() && !a.is_list() && !a.is_dict()) {
            size_t compared = 0;
            // Returns the number of entries when the key is absent, hence the comparison with the
            // size below.
            const size_t at = b.dict_find_scalar(a, compared);
            meter.tick(std::max<size_t>(compared, 1));
            TRY(after_walk());
            return Value::boolean(at < b.dict_items().size());
        }
        if (b.is_dict()) {
            // Membership in a dict tests its keys.
            for (const auto& pair : b.dict_items()) {
                if (structural_equal(a, pair.first, meter))
                    return Value::boolean(true);
                TRY(after_walk());
            }
            return Value::boolean(false);
        }
        // A right side that is no text, list or dict contains nothing; that is an answer, not a
        // failure.
        return Value::boolean(false);
    }
    return fail("Unsupported comparison: " + std::string(op));
}

Res<Value> Run::eval_fstring(std::string_view tmpl, std::vector<FStrField>* fields)
{
    // A nested field calls this function directly and not through eval(), so the depth must be
    // tested here too, or a long run of nested braces could exhaust the stack.
    if (eval_depth >= kMaxEvalDepth)
        return too_deep();
    EvalDepth guard(eval_depth);

    if (tmpl.size() >= UINT32_MAX)
        fields = nullptr;  // positions are kept in 32 bits
    std::string out;
    // `field` numbers the fields that have a closing brace; it is the index into the table kept
    // with the node.
    size_t i = 0, n = tmpl.size(), field = 0;
    while (i < n) {
        // Plain text up to the next brace is copied as one run; a brace that
        // ends the template is plain text too.
        size_t brace = tmpl.find('{', i);
        if (brace == std::string_view::npos || brace + 1 >= n) {
            out.append(tmpl.substr(i));
            break;
        }
        out.append(tmpl.substr(i, brace - i));
        i = brace;
        char c = tmpl[i];
        // What a field is, where it ends, and the slot of the variable it
        // names are read once per template; a brace that matched before
        // matches again.
        FStrField* known = fields && field < fields->size() ? &(*fields)[field] : nullptr;
        // An entry counts only if it was classified and begins at this very brace; otherwise the
        // field is worked out again.
        bool cached = known && known->kind >= 0 && known->start == i;
        size_t j = i;
        if (cached) {
            j = known->close;
        } else {
            // Counts nested braces until the level falls back to zero. The scan starts on an
            // opening brace, so the level is at least 1 when a closing one is met.
            size_t depth = 0;
            for (; j < n; ++j) {
                if (tmpl[j] == '{')
                    ++depth;
                else if (tmpl[j] == '}' && --depth == 0)
                    break;
            }
        }
        // Finding the partner scans ahead; charge it so that long runs of
        // unmatched braces stay within the step budget.
        meter.tick((j - i) / 16);
        TRY(tick());
        // No partner was found, so the brace is plain text and reading goes on right behind it. In
        // `{a {b}` the first brace is copied and `{b}` is still a field, the first one, because
        // `field` has not moved.
        if (j >= n) {
            out += c;
            ++i;
            continue;
        }
        std::string_view inner =
            cached ? tmpl.substr(known->inner_from, known->inner_len) : unicode_trim(tmpl.substr(i + 1, j - i - 1));
        FStrField local;
        FStrField* f = &local;
        if (fields) {
            // Growing the table can move its entries, so `f` is taken afterwards and `known` must
            // not be used from here on.
            if (fields->size() <= field)
                fields->resize(field + 1);
            f = &(*fields)[field];
        }
        ++field;
        if (!cached) {
            f->start = static_cast<uint32_t>(i);
            f->close = static_cast<uint32_t>(j);
            // Kept as an offset, which requires the trimmed text to be a view into the template
            // and not a copy.
            f->inner_from = static_cast<uint32_t>(inner.data() - tmpl.data());
            f->inner_len = static_cast<uint32_t>(inner.size());
        }
        if (f->kind < 0)
            f->kind = static_cast<int8_t>(field_kind(inner, inner.find('.')));
        Value v;
        // Points at `v` for a value made here, or at the variable itself, so that showing a long
        // list does not copy it.
        const Value* shown = &v;
        switch (static_cast<Field>(f->kind)) {
        // The optional can be read without a test: the field was classified as Int because the
        // same text parsed, and the template does not change. The same goes for Float.
        case Field::Int: v = Value::integer(*parse_int_text(inner)); break;
        case Field::Float: v = Value::floating(*maybe_float_text(inner)); break;
        case Field::Bool: v = Value::boolean(inner == "True"); break;
        case Field::None: break;
        case Field::Name: {
            // The slot is known after the first time; the name is spelled
            // out only to find it.
            int32_t slot = f->slot;
            // A known slot does not mean a defined variable: the template may run again when the
            // name has no value. lookup() then decides.
            const Value* found = slot >= 0 && slot_defined(slot) ? &slot_value(slot) : nullptr;
            if (!found) {
                found = lookup(std::string(inner), f->slot);
                if (!found)
                    return fail("Name '" + std::string(inner) + "' is not defined");
            }
            shown = found;
            break;
        }
        case Field::Quoted: v = Value::str(inner.substr(1, inner.size() - 2)); break;
        case Field::Method: {
            size_t dot = inner.find('.');
            std::string name(inner.substr(0, dot));
            const Value* found = lookup(name, f->slot);
            if (!found)
                return fail("Name '" + name + "' is not defined");
            // The method is named without parentheses in the template, as in `{name.upper}`, and
            // is called with no arguments.
            v = TRY(call_method(*found, inner.substr(dot + 1), {}));
            break;
        }
        // What lies between the inner braces is a template of its own, evaluated without a field
        // table, so its fields are worked out each time.
        case Field::Nested: v = TRY(eval_fstring(inner.substr(1, inner.size() - 2))); break;
        case Field::Bad: return fail("Cannot parse expression: " + std::string(inner));
        }
        // The printable form goes straight into the text, within the room
        // the memory budget leaves.
        size_t room = budget_exceeded() ? 0 : budget_room();
        if (shown->is_str() || shown->is_int()) {
            // A text or an integer is written here, charged and checked as
            // display_to does.
            if (!meter.tick()) [[unlikely]]
                return steps_exceeded();
            // The longest int64_t takes 20 characters, sign included, so to_chars cannot run out
            // of space.
            char digits[24];
            std::string_view piece;
            if (shown->is_str()) {
                piece = shown->str_value();
            } else {
                auto r = std::to_chars(digits, digits + sizeof digits, shown->int_value());
                piece = std::string_view(digits, static_cast<size_t>(r.ptr - digits));
            }
            if (piece.size() > room) [[unlikely]]
                return memory_exceeded();
            out.append(piece);
        } else if (!shown->display_to(out, out.size() + room, meter)) {
            // display_to() can stop for either budget; the meter tells which one to report.
            return meter.exhausted() ? steps_exceeded() : memory_exceeded();
        }
        // Checks the whole text so far after each field, not only at the end, so that many fields
        // together cannot outgrow the budget unnoticed.
        TRY(reserve(out.size()));
        i = j + 1;
    }
    TRY(reserve(out.size()));
    return Value::str(std::move(out));
}

// ---- number reading shared with the built-ins ------------------------------

int64_t float_to_int(double v)
{
    // NaN fails both range tests below and would reach the cast, which is undefined for it.
    if (std::isnan(v))
        return 0;
    // The literal is rounded to 2^63 as a double, one above the largest int64_t. The test must be
    // `>=`, since casting 2^63 itself is undefined.
    if (v >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    // Drops the fraction towards zero: 2.7 becomes 2 and -2.7 becomes -2.
    return static_cast<int64_t>(v);
}

std::optional<int64_t> parse_int_text(std::string_view s)
{
    std::string_view digits = s;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-'))
        digits.remove_prefix(1);
    // Only plain digits after at most one sign pass; blanks, points and a lone sign give no value.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int64_t v = 0;
    // from_chars reads a minus sign but not a plus, so only the plus is stepped over. `s` is not
    // empty here, as it has at least one digit.
    const char* first = s.data() + (s[0] == '+' ? 1 : 0);
    auto [p, ec] = std::from_chars(first, s.data() + s.size(), v);
    // A number beyond int64_t gives no value instead of wrapping. In an f-string field,
    // 9223372036854775808 is then tried as a float.
    if (ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

std::optional<double> parse_float_text(std::string_view s)
{
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        // The sign is taken off and put back at the end, because from_chars would refuse a plus.
        body.remove_prefix(1);
    }
    if (body.empty())
        return std::nullopt;
    std::string lower;
    // Lowers ASCII letters only, whatever the locale, so that `INF`, `NaN` and `1E5` are read like
    // their lower-case forms.
    for (char c : body)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "inf" || lower == "infinity")
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (lower == "nan")
        return std::numeric_limits<double>::quiet_NaN();
    // Digits with at most one point, at least one digit, an optional exponent.
    size_t i = 0, n = lower.size(), mant_digits = 0;
    while (i < n && lower[i] >= '0' && lower[i] <= '9')
        ++i, ++mant_digits;
    if (i < n && lower[i] == '.') {
        ++i;
        while (i < n && lower[i] >= '0' && lower[i] <= '9')
            ++i, ++mant_digits;
    }
    // Refuses `.` and `e5`, while `5.` and `.5` each have the one digit needed.
    if (mant_digits == 0)
        return std::nullopt;
    if (i < n && lower[i] == 'e') {
        ++i;
        if (i < n && (lower[i] == '+' || lower[i] == '-'))
            ++i;
        size_t exp_start = i;
        while (i < n && lower[i] >= '0' && lower[i] <= '9')
            ++i;
        // An exponent needs digits: `1e` and `1e+` are no numbers.
        if (i == exp_start)
            return std::nullopt;
    }
    // Anything left over, as in `1.2.3` or `12px`, refuses the whole text.
    if (i != n)
        return std::nullopt;
    double v = 0.0;
    auto [p, ec] = std::from_chars(lower.data(), lower.data() + n, v);
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero.
        size_t e = lower.find('e');
        bool tiny = e != std::string::npos && lower.find('-', e) != std::string::npos;
        v = tiny ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc() || p != lower.data() + n) {
        return std::nullopt;
    }
    // Negating after the parse keeps the sign of zero: `-0.0` reads as minus zero.
    return negative ? -v : v;
}

}  // namespace pelunox::executor
