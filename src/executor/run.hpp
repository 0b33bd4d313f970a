#pragma once
// One run of a code action (internal to the executor module): the run's
// variables, its output, its budgets, and the statement executor, expression
// evaluator, built-ins and methods that work on them.

#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "executor/ast.hpp"
#include "executor/exec.hpp"
#include "executor/value.hpp"

namespace pelunox::executor {

// What executing one statement yields (a failure is the error side).
struct Flow {
    enum class Kind : uint8_t { Normal, Break, Continue, Return, Stop };
    Kind kind = Kind::Normal;
    Value value;  // the value of Return
};

// The operators of binary operations and comparisons.
enum class Bin : int8_t { Add, Sub, Mul, Div, FloorDiv, Mod, Pow, Other };
enum class Cmp : int8_t { Eq, Ne, Lt, Gt, Le, Ge, In, Other };

// The methods of texts, lists and dicts, by name.
enum class Method : int8_t {
    append, capitalize, count, endswith, extend, find, get, isdigit, items, join, keys, lower, lstrip, pop, replace, rstrip, sort, split, startswith, strip, upper, values,
    other
};
Method method_of(std::string_view name);

Bin bin_of(std::string_view op);
// An operation of two integers that needs no failure or allocation; false
// when it takes the generic path.
inline bool int_binop(Bin kind, int64_t x, int64_t y, Value& out)
{
    switch (kind) {
    // Sums and products wrap around as the generic path does.
    case Bin::Add:
        out = Value::integer(static_cast<int64_t>(static_cast<uint64_t>(x) + static_cast<uint64_t>(y)));
        return true;
    case Bin::Mul:
        out = Value::integer(static_cast<int64_t>(static_cast<uint64_t>(x) * static_cast<uint64_t>(y)));
        return true;
    case Bin::Sub: out = Value::floating(static_cast<double>(x) - static_cast<double>(y)); return true;
    case Bin::Mod: {
        // As the generic path: whole numbers that binary64 holds exactly.
        constexpr int64_t kExact = int64_t{1} << 53;
        if (y == 0 || x <= -kExact || x >= kExact || y <= -kExact || y >= kExact)
            return false;
        int64_t r = x % y;
        out = Value::floating(r == 0 && x < 0 ? -0.0 : static_cast<double>(r));
        return true;
    }
    default: return false;
    }
}

class Run {
public:
    Run(PythonExecutor& ex, MemoryBudget& budget);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Executes the top-level statements; fills output, answer and is_final.
    Result<void> execute(const StmtList& program);

    std::string take_output();
    Value answer;
    bool is_final = false;

    // ---- statements (run_stmt.cpp)
    Result<Flow> exec_block(const StmtList& block);
    Result<Flow> exec_stmt(const Stmt& s);
    Result<void> grow_in_place(int32_t slot, std::span<const Expr* const> rights);
    // x += [a, b] for a list variable x: the display's elements go straight
    // onto x, charged and checked as the display and the sum would be.
    Result<void> extend_by_display(int32_t slot, const std::vector<Expr>& elements);

    // ---- expressions (eval.cpp)
    Result<Value> eval(const Expr& e);
    // As eval, but a variable or a text literal is answered in place (valid
    // for the rest of the statement); other values are kept in `held`.
    Result<const Value*> eval_ref(const Expr& e, Value& held);
    Result<Value> resolve(const expr::Name& name);
    Result<Value> binop(std::string_view op, const Value& a, const Value& b);
    Result<Value> binop(Bin kind, std::string_view op, const Value& a, const Value& b);
    Result<Value> compare(std::string_view op, const Value& a, const Value& b);
    Result<Value> compare(Cmp kind, std::string_view op, const Value& a, const Value& b);
    // `fields` keeps what the template's fields are, field by field.
    Result<Value> eval_fstring(std::string_view tmpl, std::vector<FStrField>* fields = nullptr);
    Result<Value> call_tool(const std::string& name, std::vector<Value> args, KeywordArgs kwargs);
    // Whether a call of this bare name goes to the tool callback.
    bool calls_tool(const expr::Call& call, const std::string& name);

    // ---- built-ins (builtins.cpp) and methods (methods.cpp)
    Result<Value> call_builtin(const std::string& name, std::span<const Value> args, const KeywordArgs& kwargs);
    Result<Value> call_method(const Value& recv, std::string_view name, std::span<const Value> args);
    Result<Value> call_method(const Value& recv, Method m, std::string_view name, std::span<const Value> args);

    // ---- run variables
    int32_t slot_of(const std::string& name, int32_t& cache);
    bool slot_defined(int32_t slot) const { return defined_[static_cast<size_t>(slot)]; }
    Value& slot_value(int32_t slot) { return slots_[static_cast<size_t>(slot)]; }
    void assign(const Target& target, Value v);
    // A variable's current value: the run's own, then the executor's. The
    // pointer stays valid for the rest of the statement (an expression
    // cannot assign).
    const Value* lookup(const std::string& name, int32_t& cache);

    // ---- budgets
    // A statement or loop iteration: counts a step, asks the interrupt
    // check, and checks the memory budget.
    Result<void> step();
    // Counts one evaluated node.
    Result<void> tick()
    {
        if (++meter.steps > meter.limit)
            return steps_exceeded();
        return ok();
    }
    bool budget_exceeded() const { return budget_.exceeded(); }
    // Bytes still free in the memory budget (when not exceeded).
    size_t budget_room() const { return budget_.max() - budget_.live(); }
    // Fails unless `bytes` more fit in the memory budget.
    Result<void> reserve(size_t bytes);
    // Fails when a walk over values ran out of steps.
    Result<void> after_walk();
    // Fails when the value nests deeper than the limit.
    Result<Value> checked(Value v);
    Result<void> check_depth(const Value& v) { return check_depth(v.depth()); }
    Result<void> check_depth(uint32_t depth);
    // The printable form within the memory and step budgets.
    Result<std::string> display(const Value& v);
    Result<std::string> join_display(const std::vector<Value>& values, std::string_view sep);

    // A failure that no except clause catches (limits, interruption).
    tl::unexpected<Error> fatal(std::string message);
    tl::unexpected<Error> steps_exceeded();
    tl::unexpected<Error> memory_exceeded();
    bool is_fatal() const { return fatal_; }

    Meter meter;
    unsigned eval_depth = 0;

private:
    void add_output(std::string line);

    PythonExecutor& ex_;
    MemoryBudget& budget_;
    std::unordered_map<std::string, int32_t> slot_index_;
    // A deque keeps references to variables valid while new names get slots.
    std::deque<Value> slots_;
    std::vector<uint8_t> defined_;
    std::vector<std::string> output_;
    size_t output_bytes_ = 0;
    bool fatal_ = false;
};

// The values of range(start, stop, step): start, step and how many (at most
// the cap of 100001).
struct RangeSpec {
    int64_t start = 0;
    int64_t step = 1;
    size_t count = 0;
};
Result<RangeSpec> range_spec(std::span<const Value> args);

// Integer reading of `int()` and `range()`: truncation toward zero, not-a-number
// to 0, values beyond the 64-bit range to the nearest bound.
int64_t float_to_int(double v);

// A decimal integer with an optional sign, the whole text.
std::optional<int64_t> parse_int_text(std::string_view s);
// A decimal floating-point number (exponents, inf, infinity, nan in any case,
// an optional sign), the whole text.
std::optional<double> parse_float_text(std::string_view s);

}  // namespace pelunox::executor
