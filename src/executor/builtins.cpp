// Built-in functions of the code-action language.
#include <algorithm>
#include <cmath>

#include "core/error.hpp"
#include "core/text/unicode.hpp"
#include "executor/run.hpp"
#include "executor/unicode.hpp"

namespace pelunox::executor {

namespace {

constexpr size_t kRangeCap = 100001;

// The characters of a text, each as its own Str.
Value::ListItems chars_of(const Value& s)
{
    Value::ListItems out;
    const std::string& text = s.str_value();
    out.reserve(s.str_chars());
    for (size_t i = 0; i < text.size();) {
        size_t len = std::min(unicode::sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
        out.push_back(Value::str(text.substr(i, len)));
        i += len;
    }
    return out;
}

int64_t range_arg(const Value& v)
{
    if (v.is_int())
        return v.int_value();
    if (v.is_float())
        return float_to_int(v.float_value());
    return 0;
}

}  // namespace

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
    if (step == 0)
        return RangeSpec{start, 1, 0};
    bool up = step > 0;
    uint64_t span = 0;
    if (up && stop > start)
        span = static_cast<uint64_t>(stop) - static_cast<uint64_t>(start);
    else if (!up && start > stop)
        span = static_cast<uint64_t>(start) - static_cast<uint64_t>(stop);
    uint64_t stride = up ? static_cast<uint64_t>(step) : 0 - static_cast<uint64_t>(step);
    size_t count = static_cast<size_t>(std::min<uint64_t>(kRangeCap, span / stride + (span % stride != 0)));
    return RangeSpec{start, step, count};
}

Res<Value> Run::call_builtin(const std::string& name_text, std::span<const Value> args, const KeywordArgs& kwargs)
{
    // Compared as a view: the length is checked before any bytes.
    std::string_view name = name_text;
    const Value* first = args.empty() ? nullptr : &args[0];
    // The elements of a sequence argument, reserving their slots first.
    auto reserve_items = [&](size_t n) { return reserve(n * (sizeof(Value) + 48)); };

    if (name == "print")
        return Value();

    if (name == "len") {
        if (!first)
            return fail("len needs argument");
        if (first->is_str())
            return Value::integer(static_cast<int64_t>(first->str_chars()));
        if (first->is_list())
            return Value::integer(static_cast<int64_t>(first->list_items().size()));
        if (first->is_dict())
            return Value::integer(static_cast<int64_t>(first->dict_items().size()));
        return fail("len() argument has no len()");
    }

    if (name == "str" || name == "repr") {
        if (!first)
            return Value::str(std::string());
        if (first->is_str())
            return *first;
        return Value::str(TRY(display(*first)));
    }

    if (name == "int") {
        if (!first)
            return fail("int needs argument");
        switch (first->kind()) {
        case Value::Kind::Bool: return Value::integer(first->bool_value() ? 1 : 0);
        case Value::Kind::Int: return *first;
        case Value::Kind::Float: return Value::integer(float_to_int(first->float_value()));
        case Value::Kind::Str: {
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

    if (name == "float") {
        if (!first)
            return fail("float needs argument");
        switch (first->kind()) {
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

    if (name == "bool")
        return Value::boolean(first && first->truthy());

    if (name == "list" || name == "tuple" || name == "set") {
        Value::ListItems items;
        if (first && first->is_str()) {
            TRY(reserve_items(first->str_chars()));
            items = chars_of(*first);
        } else if (first && first->is_list()) {
            if (name != "set")
                return *first;  // an equal list; payloads are never changed in place while shared
            TRY(reserve_items(first->list_items().size()));
            items = first->list_items();
        } else if (first && name == "list") {
            items.push_back(*first);
            return checked(Value::list(std::move(items)));
        }
        if (name == "set") {
            Value::ListItems unique;
            for (Value& x : items) {
                bool seen = false;
                for (const Value& u : unique)
                    if ((seen = structural_equal(u, x, meter)) || meter.exhausted())
                        break;
                TRY(after_walk());
                if (!seen)
                    unique.push_back(std::move(x));
            }
            items = std::move(unique);
        }
        return Value::list(std::move(items));
    }

    if (name == "range") {
        RangeSpec r = TRY(range_spec(args));
        TRY(reserve(r.count * sizeof(Value)));
        Value::ListItems items;
        items.reserve(r.count);
        int64_t v = r.start;
        for (size_t i = 0; i < r.count; ++i) {
            items.push_back(Value::integer(v));
            v = static_cast<int64_t>(static_cast<uint64_t>(v) + static_cast<uint64_t>(r.step));
        }
        meter.tick(items.size());
        TRY(after_walk());
        return Value::list(std::move(items));
    }

    if (name == "round") {
        if (!first)
            return fail("round needs argument");
        if (first->is_int())
            return *first;
        if (!first->is_float())
            return fail("round() argument must be a number");
        double x = first->float_value();
        if (args.size() >= 2 && args[1].is_int()) {
            double scale = std::pow(10.0, static_cast<double>(args[1].int_value()));
            return Value::floating(std::round(x * scale) / scale);
        }
        return Value::floating(std::round(x));
    }

    if (name == "abs") {
        if (!first)
            return fail("abs needs argument");
        if (first->is_int())
            return Value::integer(first->int_value() < 0
                                      ? static_cast<int64_t>(0 - static_cast<uint64_t>(first->int_value()))
                                      : first->int_value());
        if (first->is_float())
            return Value::floating(std::fabs(first->float_value()));
        return fail("abs() argument must be a number");
    }

    if (name == "sum") {
        double total = 0.0;
        if (first && first->is_list()) {
            for (const Value& x : first->list_items())
                if (x.is_number())
                    total += x.number_value();
            meter.tick(first->list_items().size());
            TRY(after_walk());
        }
        return Value::floating(total);
    }

    if (name == "max" || name == "min") {
        // max(a, b, ...) compares its arguments; max(list) its elements.
        std::vector<const Value*> candidates;
        if (args.size() >= 2) {
            for (const Value& a : args)
                candidates.push_back(&a);
        } else if (first && first->is_list()) {
            for (const Value& x : first->list_items())
                candidates.push_back(&x);
        } else if (first) {
            candidates.push_back(first);
        }
        const Value* best = nullptr;
        for (const Value* c : candidates) {
            if (!best) {
                best = c;
                continue;
            }
            auto order = compare_order(*c, *best);
            if (order && (name == "max" ? *order > 0 : *order < 0))
                best = c;
        }
        meter.tick(candidates.size());
        TRY(after_walk());
        return best ? *best : Value();
    }

    if (name == "all" || name == "any") {
        bool is_all = name == "all";
        if (!first || !first->is_list())
            return Value::boolean(is_all);
        for (const Value& x : first->list_items())
            if (x.truthy() != is_all)
                return Value::boolean(!is_all);
        return Value::boolean(is_all);
    }

    if (name == "sorted") {
        Value::ListItems items;
        if (first && first->is_str()) {
            TRY(reserve_items(first->str_chars()));
            items = chars_of(*first);
        }
        bool reverse = false;
        for (const auto& [k, v] : kwargs) {
            if (k == "reverse") {
                reverse = v.truthy();
                break;
            }
        }
        if (first && first->is_list()) {
            TRY(reserve_items(first->list_items().size()));
            // Texts are put in order straight from the list, without a copy
            // of it first; the result holds texts only.
            if (sorted_texts(first->list_items(), reverse, meter, items)) {
                TRY(after_walk());
                return Value::flat_list(std::move(items));
            }
            items = first->list_items();
        }
        // Descending keeps equal elements in their original order, as ascending does.
        if (!sort_texts(items, reverse, meter))
            std::stable_sort(items.begin(), items.end(), [&](const Value& a, const Value& b) {
                int c = sort_order(a, b, meter);
                return reverse ? c > 0 : c < 0;
            });
        TRY(after_walk());
        return Value::list(std::move(items));
    }

    if (name == "reversed") {
        Value::ListItems items;
        if (first && first->is_str()) {
            TRY(reserve_items(first->str_chars()));
            items = chars_of(*first);
        } else if (first && first->is_list()) {
            TRY(reserve(first->list_items().size() * sizeof(Value)));
            items = first->list_items();
        }
        std::reverse(items.begin(), items.end());
        return Value::list(std::move(items));
    }

    if (name == "enumerate") {
        Value::ListItems rows;
        if (first && first->is_list()) {
            const auto& items = first->list_items();
            TRY(reserve_items(items.size() * 2));
            rows.reserve(items.size());
            for (size_t i = 0; i < items.size(); ++i)
                rows.push_back(Value::list({Value::integer(static_cast<int64_t>(i)), items[i]}));
            meter.tick(items.size());
            TRY(after_walk());
        }
        return checked(Value::list(std::move(rows)));
    }

    if (name == "zip") {
        std::vector<const Value::ListItems*> lists;
        size_t rows_n = args.empty() ? 0 : SIZE_MAX;
        for (const Value& a : args) {
            if (a.is_list()) {
                lists.push_back(&a.list_items());
                rows_n = std::min(rows_n, a.list_items().size());
            } else {
                rows_n = 0;
            }
        }
        if (rows_n == SIZE_MAX)
            rows_n = 0;
        TRY(reserve_items(rows_n * (lists.size() + 1)));
        Value::ListItems rows;
        rows.reserve(rows_n);
        for (size_t i = 0; i < rows_n; ++i) {
            Value::ListItems row;
            row.reserve(lists.size());
            for (const auto* l : lists)
                row.push_back((*l)[i]);
            rows.push_back(Value::list(std::move(row)));
        }
        meter.tick(rows_n);
        TRY(after_walk());
        return checked(Value::list(std::move(rows)));
    }

    if (name == "getattr") {
        if (!first)
            return fail("getattr needs argument");
        if (args.size() < 2 || !args[1].is_str())
            return fail("getattr needs attr");
        return call_method(*first, args[1].str_value(), {});
    }

    if (name == "type")
        return Value::str("type");

    if (name == "map" || name == "filter" || name == "ord" || name == "chr")
        return fail("Builtin '" + name_text + "' not supported");

    return fail("Tool '" + name_text + "' not defined");
}

}  // namespace pelunox::executor
