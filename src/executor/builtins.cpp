// Built-in functions of the code-action language.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/error.hpp"
#include "core/text/unicode.hpp"
#include "executor/run.hpp"
#include "executor/unicode.hpp"

namespace pelunox::executor {

namespace {

// Longer ranges are cut to this many elements without an error: range(200000) ends at 100000.
constexpr size_t kRangeCap = 100001;

// The characters of a text, each as its own Str.
Value::ListItems chars_of(const Value& s)
{
    Value::ListItems out;
    const std::string& text = s.str_value();
    out.reserve(s.str_chars());
    for (size_t i = 0; i < text.size();) {
        // The length comes from the lead byte and is clamped to the bytes left, so a sequence cut
        // off at the end of the text is not read past it.
        size_t len = std::min(unicode::sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
        out.push_back(Value::str(text.substr(i, len)));
        i += len;
    }
    return out;
}

// A value that is neither int nor float counts as 0 instead of failing, so range("x") is empty.
int64_t range_arg(const Value& v)
{
    if (v.is_int())
        return v.int_value();
    if (v.is_float())
        return float_to_int(v.float_value());
    return 0;
}

}  // namespace

// Computes start, step and element count without building the elements. Arguments after the third
// are ignored. For range(0, 10, 3) the span is 10 and the stride 3, so the count is 3 plus 1 for
// the remainder: 0, 3, 6, 9.
Result<RangeSpec> range_spec(std::span<const Value> args)
{
    int64_t start = 0, stop = 0, step = 1;
    if (args.size() == 1) {
        stop = range_arg(args[0]);
    } else if (args.size() == 2) {
        start = range_arg(args[0]);
        stop = range_arg(args[1]);
    } else if (args.size() >= 3) {
        start = range_arg(args[0]);
        stop = range_arg(args[1]);
        step = range_arg(args[2]);
    } else {
        return fail("range needs argument");
    }
    // A zero step gives an empty range, and must be caught here because the stride divides below.
    if (step == 0)
        return RangeSpec{start, 1, 0};
    bool up = step > 0;
    // The distance is taken in unsigned arithmetic, since stop - start can exceed int64_t, for
    // example from the smallest to the largest value. It stays 0 when the step leads away from
    // stop.
    uint64_t span = 0;
    if (up && stop > start)
        span = static_cast<uint64_t>(stop) - static_cast<uint64_t>(start);
    else if (!up && start > stop)
        span = static_cast<uint64_t>(start) - static_cast<uint64_t>(stop);
    // Negating as unsigned also works for the smallest int64_t, which has no positive counterpart.
    uint64_t stride = up ? static_cast<uint64_t>(step) : 0 - static_cast<uint64_t>(step);
    // Division rounded up by testing the remainder; adding stride - 1 to the span first could wrap
    // around. range(10, 0, -4) gives 10 / 4 = 2, plus 1, so 10, 6, 2.
    size_t count = static_cast<size_t>(std::min<uint64_t>(kRangeCap, span / stride + (span % stride != 0)));
    return RangeSpec{start, step, count};
}

namespace {

// One call of a built-in: the run it belongs to and its arguments.
struct BuiltinCall {
    Run& run;
    // The name as called, by which handlers serving several names tell them apart, such as min
    // from max.
    std::string_view name;
    // A view of the caller's values, valid only during the call; handlers copy what they return.
    std::span<const Value> args;
    const KeywordArgs& kwargs;
    // The first argument, or null without arguments.
    const Value* first;

    // The elements of a sequence argument, reserving their slots first.
    Status reserve_items(size_t n) const { return run.reserve(n * (sizeof(Value) + 48)); }
};

// Accepts any arguments and discards them; no output is made.
Res<Value> builtin_print(const BuiltinCall&) { return Value(); }

Res<Value> builtin_len(const BuiltinCall& c)
{
    const Value* first = c.first;
    if (!first)
        return fail("len needs argument");
    // Texts are measured in characters, not bytes, which matches how chars_of splits them.
    if (first->is_str())
        return Value::integer(static_cast<int64_t>(first->str_chars()));
    if (first->is_list())
        return Value::integer(static_cast<int64_t>(first->list_items().size()));
    if (first->is_dict())
        return Value::integer(static_cast<int64_t>(first->dict_items().size()));
    return fail("len() argument has no len()");
}

// str() and repr().
Res<Value> builtin_str(const BuiltinCall& c)
{
    if (!c.first)
        return Value::str(std::string());
    // A text comes back as it is for repr() too, without added quotes.
    if (c.first->is_str())
        return *c.first;
    if (c.first->is_int()) {
        // A number's digits go straight into the text, charged and checked
        // as display() does.
        if (!c.run.meter.tick()) [[unlikely]]
            return c.run.steps_exceeded();
        // An int64_t needs at most 20 characters with its sign, so to_chars cannot run out of room
        // here.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, c.first->int_value());
        size_t n = static_cast<size_t>(r.ptr - buf);
        // The size is checked against the remaining budget before the text is made.
        if (c.run.budget_exceeded() || n > c.run.budget_room()) [[unlikely]]
            return c.run.memory_exceeded();
        // Digits and the minus sign are single bytes, so the byte count is also the character
        // count.
        return Value::str_counted(std::string_view(buf, n), n);
    }
    return Value::str(TRY(c.run.display(*c.first)));
}

Res<Value> builtin_int(const BuiltinCall& c)
{
    const Value* first = c.first;
    if (!first)
        return fail("int needs argument");
    switch (first->kind()) {
    case Value::Kind::Bool: return Value::integer(first->bool_value() ? 1 : 0);
    case Value::Kind::Int: return *first;
    case Value::Kind::Float: return Value::integer(float_to_int(first->float_value()));
    case Value::Kind::Str: {
        // The integer reading goes first because a double cannot hold every integer above 2^53:
        // 9007199254740993 would lose its last digit on the way. Text that it refuses is tried as
        // a float and then converted.
        std::string_view t = unicode_trim(first->str_value());
        if (auto i = parse_int_text(t))
            return Value::integer(*i);
        if (auto f = parse_float_text(t))
            return Value::integer(float_to_int(*f));
        return fail("invalid literal for int(): '" + first->str_value() + "'");
    }
    default: return fail("Cannot convert to int");
    }
}

Res<Value> builtin_float(const BuiltinCall& c)
{
    const Value* first = c.first;
    if (!first)
        return fail("float needs argument");
    // A bool is not accepted here, although int() takes one.
    switch (first->kind()) {
    // Integers beyond 2^53 in size may be rounded to a nearby double.
    case Value::Kind::Int: return Value::floating(static_cast<double>(first->int_value()));
    case Value::Kind::Float: return *first;
    case Value::Kind::Str: {
        if (auto f = parse_float_text(unicode_trim(first->str_value())))
            return Value::floating(*f);
        return fail("invalid literal for float(): '" + first->str_value() + "'");
    }
    default: return fail("Cannot convert to float");
    }
}

// Without an argument the result is false.
Res<Value> builtin_bool(const BuiltinCall& c) { return Value::boolean(c.first && c.first->truthy()); }

// list(), tuple() and set(): a list either way, a set's without repeats.
Res<Value> builtin_list(const BuiltinCall& c)
{
    const Value* first = c.first;
    // Only a set drops repeats; tuples are represented as plain lists.
    bool is_set = c.name == "set";
    Value::ListItems items;
    if (first && first->is_str()) {
        TRY(c.reserve_items(first->str_chars()));
        items = chars_of(*first);
    } else if (first && first->is_list()) {
        if (!is_set)
            return *first;  // an equal list; payloads are never changed in place while shared
        TRY(c.reserve_items(first->list_items().size()));
        items = first->list_items();
    } else if (first && c.name == "list") {
        // list() wraps a value that is neither text nor list, so list(5) is [5]. tuple(5) and
        // set(5) skip this branch and end up with an empty list.
        items.push_back(*first);
        return c.run.checked(Value::list(std::move(items)));
    }
    if (is_set) {
        Meter& meter = c.run.meter;
        // Keeps the first of equal elements in their original order, so set([2, 1, 2]) gives [2,
        // 1]. Each element is compared with all those kept so far, so the work can grow with the
        // square of the length; the comparisons are therefore metered.
        Value::ListItems unique;
        for (Value& x : items) {
            bool seen = false;
            for (const Value& u : unique)
                if ((seen = structural_equal(u, x, meter)) || meter.exhausted())
                    break;
            // The inner loop may have stopped on an exhausted meter, which leaves `seen`
            // undecided, so the run is checked before the answer is used.
            TRY(c.run.after_walk());
            if (!seen)
                unique.push_back(std::move(x));
        }
        items = std::move(unique);
    }
    return Value::list(std::move(items));
}

Res<Value> builtin_range(const BuiltinCall& c)
{
    RangeSpec r = TRY(range_spec(c.args));
    // Memory for the whole result is claimed before the vector allocates it.
    TRY(c.run.reserve(r.count * sizeof(Value)));
    Value::ListItems items;
    items.reserve(r.count);
    int64_t v = r.start;
    for (size_t i = 0; i < r.count; ++i) {
        items.push_back(Value::integer(v));
        // The step after the last element may pass the int64_t limits. Unsigned addition wraps
        // there instead of overflowing, and the wrapped value is never stored.
        v = static_cast<int64_t>(static_cast<uint64_t>(v) + static_cast<uint64_t>(r.step));
    }
    // Steps are charged in one go after the loop, which kRangeCap keeps bounded.
    c.run.meter.tick(items.size());
    TRY(c.run.after_walk());
    return Value::list(std::move(items));
}

Res<Value> builtin_round(const BuiltinCall& c)
{
    const Value* first = c.first;
    if (!first)
        return fail("round needs argument");
    // Integers are returned unchanged whatever the digits argument says, so round(1234, -2) stays
    // 1234.
    if (first->is_int())
        return *first;
    if (!first->is_float())
        return fail("round() argument must be a number");
    double x = first->float_value();
    // A digits argument that is not an int is ignored. With 2 digits, 3.14159 is scaled by 100 to
    // 314.159, rounded to 314 and divided back to 3.14.
    if (c.args.size() >= 2 && c.args[1].is_int()) {
        double scale = std::pow(10.0, static_cast<double>(c.args[1].int_value()));
        return Value::floating(std::round(x * scale) / scale);
    }
    // The result remains a float, and halves go away from zero: round(2.5) is 3.0 and round(-2.5)
    // is -3.0.
    return Value::floating(std::round(x));
}

Res<Value> builtin_abs(const BuiltinCall& c)
{
    const Value* first = c.first;
    if (!first)
        return fail("abs needs argument");
    // The negation is done in unsigned arithmetic because the smallest int64_t has no positive
    // counterpart; that one value comes back unchanged.
    if (first->is_int())
        return Value::integer(first->int_value() < 0
                                  ? static_cast<int64_t>(0 - static_cast<uint64_t>(first->int_value()))
                                  : first->int_value());
    if (first->is_float())
        return Value::floating(std::fabs(first->float_value()));
    return fail("abs() argument must be a number");
}

Res<Value> builtin_sum(const BuiltinCall& c)
{
    // The total is a float even for integers, so sum([1, 2]) is 3.0. Elements that are not numbers
    // are skipped, and without a list the result is 0.0.
    double total = 0.0;
    if (c.first && c.first->is_list()) {
        for (const Value& x : c.first->list_items())
            if (x.is_number())
                total += x.number_value();
        c.run.meter.tick(c.first->list_items().size());
        TRY(c.run.after_walk());
    }
    return Value::floating(total);
}

// max() and min(): max(a, b, ...) compares its arguments; max(list) its
// elements.
Res<Value> builtin_max(const BuiltinCall& c)
{
    bool is_max = c.name == "max";
    // Pointers into the caller's arguments, so only the winner is copied, at the end.
    std::vector<const Value*> candidates;
    // With two or more arguments, lists among them are compared whole, not searched.
    if (c.args.size() >= 2) {
        for (const Value& a : c.args)
            candidates.push_back(&a);
    } else if (c.first && c.first->is_list()) {
        for (const Value& x : c.first->list_items())
            candidates.push_back(&x);
    } else if (c.first) {
        // A single value that is not a list is its own maximum and minimum.
        candidates.push_back(c.first);
    }
    const Value* best = nullptr;
    for (const Value* v : candidates) {
        if (!best) {
            best = v;
            continue;
        }
        // Pairs without an order leave the current best in place, and the strict tests keep the
        // first of equal candidates.
        auto order = compare_order(*v, *best);
        if (order && (is_max ? *order > 0 : *order < 0))
            best = v;
    }
    c.run.meter.tick(candidates.size());
    TRY(c.run.after_walk());
    // No arguments or an empty list give a default Value instead of an error.
    return best ? *best : Value();
}

// all() and any().
Res<Value> builtin_all(const BuiltinCall& c)
{
    bool is_all = c.name == "all";
    // Anything but a list is treated like an empty one: true for all(), false for any().
    if (!c.first || !c.first->is_list())
        return Value::boolean(is_all);
    // Stops at the first element that decides the answer: a falsy one for all(), a truthy one for
    // any(). any([0, 3]) passes over 0 and returns true at 3.
    for (const Value& x : c.first->list_items())
        if (x.truthy() != is_all)
            return Value::boolean(!is_all);
    return Value::boolean(is_all);
}

Res<Value> builtin_sorted(const BuiltinCall& c)
{
    const Value* first = c.first;
    Meter& meter = c.run.meter;
    // Stays empty for an argument that is neither text nor list, so sorted(5) gives an empty list.
    Value::ListItems items;
    if (first && first->is_str()) {
        TRY(c.reserve_items(first->str_chars()));
        items = chars_of(*first);
    }
    bool reverse = false;
    // Only `reverse` is looked at; other keywords have no effect.
    for (const auto& [k, v] : c.kwargs) {
        if (k == "reverse") {
            reverse = v.truthy();
            break;
        }
    }
    if (first && first->is_list()) {
        TRY(c.reserve_items(first->list_items().size()));
        // Texts are put in order straight from the list, without a copy
        // of it first; the result holds texts only.
        if (sorted_texts(first->list_items(), reverse, meter, items)) {
            TRY(c.run.after_walk());
            return Value::flat_list(std::move(items));
        }
        // The direct text path declined, so the general sort below needs a copy of its own to
        // rearrange.
        items = first->list_items();
    }
    // Descending keeps equal elements in their original order, as ascending does.
    if (!sort_texts(items, reverse, meter))
        std::stable_sort(items.begin(), items.end(), [&](const Value& a, const Value& b) {
            // Descending flips the test instead of reversing an ascending result, which would also
            // swap equal elements. Equal elements give false either way, as stable_sort requires.
            int order = sort_order(a, b, meter);
            return reverse ? order > 0 : order < 0;
        });
    // The comparator cannot return an error, so the state of the run is checked once the sort is
    // over.
    TRY(c.run.after_walk());
    return Value::list(std::move(items));
}

Res<Value> builtin_reversed(const BuiltinCall& c)
{
    const Value* first = c.first;
    Value::ListItems items;
    if (first && first->is_str()) {
        TRY(c.reserve_items(first->str_chars()));
        items = chars_of(*first);
    } else if (first && first->is_list()) {
        // The copied elements need only their slots here, unlike the characters of a text, for
        // which new values are made.
        TRY(c.run.reserve(first->list_items().size() * sizeof(Value)));
        items = first->list_items();
    }
    // Works on the copy, so the caller's list keeps its order. Other argument kinds reach this
    // with no items and give an empty list.
    std::reverse(items.begin(), items.end());
    return Value::list(std::move(items));
}

Res<Value> builtin_enumerate(const BuiltinCall& c)
{
    Value::ListItems rows;
    // Only a list is numbered, from 0; a text gives an empty result, and a second argument is
    // ignored.
    if (c.first && c.first->is_list()) {
        const auto& items = c.first->list_items();
        TRY(c.reserve_items(items.size() * 2));
        rows.reserve(items.size());
        // Each row is a two-element list of its own: ["a", "b"] becomes [[0, "a"], [1, "b"]].
        for (size_t i = 0; i < items.size(); ++i)
            rows.push_back(Value::list({Value::integer(static_cast<int64_t>(i)), items[i]}));
        c.run.meter.tick(items.size());
        TRY(c.run.after_walk());
    }
    return c.run.checked(Value::list(std::move(rows)));
}

Res<Value> builtin_zip(const BuiltinCall& c)
{
    std::vector<const Value::ListItems*> lists;
    // SIZE_MAX stands for "no limit yet", so that the first list sets the row count through
    // std::min.
    size_t rows_n = c.args.empty() ? 0 : SIZE_MAX;
    for (const Value& a : c.args) {
        if (a.is_list()) {
            lists.push_back(&a.list_items());
            rows_n = std::min(rows_n, a.list_items().size());
        } else {
            // One argument that is not a list empties the whole result; later lists cannot raise
            // the count again.
            rows_n = 0;
        }
    }
    if (rows_n == SIZE_MAX)
        rows_n = 0;
    // Each row takes one slot per list plus one for the row itself: zip([1, 2, 3], [4, 5]) makes 2
    // rows and reserves 2 * 3 = 6.
    TRY(c.reserve_items(rows_n * (lists.size() + 1)));
    Value::ListItems rows;
    rows.reserve(rows_n);
    // The row count is that of the shortest list, so index i exists in each of them.
    for (size_t i = 0; i < rows_n; ++i) {
        Value::ListItems row;
        row.reserve(lists.size());
        for (const auto* l : lists)
            row.push_back((*l)[i]);
        rows.push_back(Value::list(std::move(row)));
    }
    c.run.meter.tick(rows_n);
    TRY(c.run.after_walk());
    return c.run.checked(Value::list(std::move(rows)));
}

Res<Value> builtin_getattr(const BuiltinCall& c)
{
    if (!c.first)
        return fail("getattr needs argument");
    if (c.args.size() < 2 || !c.args[1].is_str())
        return fail("getattr needs attr");
    // The named method is called at once without arguments and its result returned; no reference
    // to the method is produced. A third argument, the usual default, is not consulted.
    return c.run.call_method(*c.first, c.args[1].str_value(), {});
}

// The answer is the same text for every argument.
Res<Value> builtin_type(const BuiltinCall&) { return Value::str("type"); }

// Names the language knows but does not offer.
Res<Value> builtin_not_supported(const BuiltinCall& c)
{
    // Gives these names their own message, distinct from the one for an unknown name.
    return fail("Builtin '" + std::string(c.name) + "' not supported");
}

using Builtin = Res<Value> (*)(const BuiltinCall&);

// Looked up in this order, the most used first.
constexpr std::pair<std::string_view, Builtin> kBuiltins[] = {
    {"print", builtin_print},
    {"len", builtin_len},
    {"str", builtin_str},
    {"repr", builtin_str},
    {"int", builtin_int},
    {"float", builtin_float},
    {"bool", builtin_bool},
    {"list", builtin_list},
    {"tuple", builtin_list},
    {"set", builtin_list},
    {"range", builtin_range},
    {"round", builtin_round},
    {"abs", builtin_abs},
    {"sum", builtin_sum},
    {"max", builtin_max},
    {"min", builtin_max},
    {"all", builtin_all},
    {"any", builtin_all},
    {"sorted", builtin_sorted},
    {"reversed", builtin_reversed},
    {"enumerate", builtin_enumerate},
    {"zip", builtin_zip},
    {"getattr", builtin_getattr},
    {"type", builtin_type},
    {"map", builtin_not_supported},
    {"filter", builtin_not_supported},
    {"ord", builtin_not_supported},
    {"chr", builtin_not_supported},
};

}  // namespace

Res<Value> Run::call_builtin(const std::string& name_text, std::span<const Value> args, const KeywordArgs& kwargs)
{
    // Compared as a view: the length is checked before any bytes.
    std::string_view name = name_text;
    // The first matching entry wins. The call record lives only for this expression, and `first`
    // is null when there are no arguments, which handlers test before using it.
    for (const auto& [known, builtin] : kBuiltins)
        if (known == name)
            return builtin(BuiltinCall{*this, name, args, kwargs, args.empty() ? nullptr : &args[0]});
    // A name that matches no entry is reported as an undefined tool.
    return fail("Tool '" + name_text + "' not defined");
}

}  // namespace pelunox::executor
