#pragma once
// One run of a code action (internal to the executor module): the run's
// variables, its output, its budgets, and the statement executor, expression
// evaluator, built-ins and methods that work on them.

#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "executor/ast.hpp"
#include "executor/exec.hpp"
#include "executor/parser.hpp"
#include "executor/value.hpp"

// TRY inside a statement: a failure is reported with the "Code execution
// error: " prefix (and without the context of the expression that failed).
#define STMT_TRY(...)                                                                                                  \
    ({                                                                                                                 \
        auto&& PELUNOX_TRY_CONCAT(stmt_result_, __LINE__) = (__VA_ARGS__);                                             \
        if (!PELUNOX_TRY_CONCAT(stmt_result_, __LINE__)) [[unlikely]]                                                  \
            return fail(                                                                                               \
                Error(PythonExecutor::exec_error(PELUNOX_TRY_CONCAT(stmt_result_, __LINE__).error().message())));      \
        ::pelunox::detail::try_take(std::move(PELUNOX_TRY_CONCAT(stmt_result_, __LINE__)));                            \
    })

namespace pelunox::executor {

// A failure kept behind a pointer: a result that holds none is one null
// test to check and nothing to destroy, which matters on the paths taken for
// every evaluated node. Freeing one is out of line, so that results stay
// small wherever they are dropped. It converts to and from Error, so TRY
// moves failures between these results and Result.
class Failure {
public:
    Failure(Error e);
    Failure(Failure&& o) noexcept : e_(o.e_) { o.e_ = nullptr; }
    Failure& operator=(Failure&& o) noexcept
    {
        std::swap(e_, o.e_);
        return *this;
    }
    ~Failure()
    {
        if (e_) [[unlikely]]
            free(e_);
    }
    operator Error() &&;
    const std::string& message() const { return e_->message(); }

private:
    [[gnu::cold, gnu::noinline]] static void free(Error* e) noexcept;
    Error* e_;
};

// The outcome of a check: nothing, or the failure.
using Status = tl::expected<void, Failure>;
// A value or the failure, as the interpreter's own functions answer them.
template <typename T>
using Res = tl::expected<T, Failure>;
// The failure side of Status and Res.
using Fail = tl::unexpected<Failure>;

// Walking a tree is bounded by the parser; f-string fields nest on top.
inline constexpr unsigned kMaxEvalDepth = kMaxExprHeight + 100;

// One more level of evaluation for as long as it lives.
class EvalDepth {
public:
    explicit EvalDepth(unsigned& d) : d_(d) { ++d_; }
    ~EvalDepth() { --d_; }
    EvalDepth(const EvalDepth&) = delete;
    EvalDepth& operator=(const EvalDepth&) = delete;

private:
    unsigned& d_;
};

// What executing one statement yields (a failure is the error side). The
// value of a return is worked out and let go: nothing reads it.
struct Flow {
    enum class Kind : uint8_t { Normal, Break, Continue, Return, Stop };
    Kind kind = Kind::Normal;
};

// The operators of binary operations and comparisons.
enum class Bin : int8_t { Add, Sub, Mul, Div, FloorDiv, Mod, Pow, Other };
enum class Cmp : int8_t { Eq, Ne, Lt, Gt, Le, Ge, In, Other };

// The methods of texts, lists and dicts, by name.
enum class Method : int8_t {
    append,
    capitalize,
    count,
    endswith,
    extend,
    find,
    get,
    isdigit,
    items,
    join,
    keys,
    lower,
    lstrip,
    pop,
    replace,
    rstrip,
    sort,
    split,
    startswith,
    strip,
    upper,
    values,
    other
};
Method method_of(std::string_view name);

// Call arguments; most calls have few, so they stay off the heap.
using CallArgs = boost::container::small_vector<Value, 4>;

// The parts that split() answers for a text, one at a time, for a loop that
// walks them without the list: split(sep) with a separator that is not
// empty, and split() of an ASCII text at runs of spaces.
class TextParts {
public:
    // The walk of split(args) on `text`, or nothing when the parts must be
    // made as a list (an empty separator, split() of a text that is not all
    // ASCII).
    static std::optional<TextParts> of(const Value& text, std::span<const Value> args);

    // The next part, or false after the last.
    bool next(std::string_view& part);
    // Whether the text is ASCII, so that a part's length is its character count.
    bool ascii() const { return ascii_; }

private:
    TextParts(std::string_view text, std::string_view sep, bool ascii) : text_(text), sep_(sep), ascii_(ascii) {}

    std::string_view text_;
    std::string_view sep_;  // empty: at runs of spaces
    size_t at_ = 0;
    bool ascii_;
    bool done_ = false;
};

Bin bin_of(std::string_view op);
// An operation of two integers that needs no failure or allocation; false
// when it takes the generic path.
[[gnu::always_inline]] inline bool int_binop(Bin kind, int64_t x, int64_t y, Value& out)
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
    Res<Flow> exec_block(const StmtList& block);
    Res<Flow> exec_stmt(const Stmt& s);
    // The statements with more than a few lines of their own, each out of
    // line so that the others are not slowed by their stack frames.
    [[gnu::noinline]] Res<Flow> exec_assign(const stmt::Assign* a);
    [[gnu::noinline]] Res<Flow> exec_aug_assign(const stmt::AugAssign* a);
    [[gnu::noinline]] Res<Flow> exec_expr_stmt(const stmt::ExprStmt* es);
    [[gnu::noinline]] Res<Flow> exec_for(const stmt::For* f);
    [[gnu::noinline]] Res<Flow> exec_try(const stmt::Try* t);
    // x = t.strip() (or lstrip, rstrip): the result goes into the variable's
    // own payload when no one else holds it, charged and checked as the
    // method call would be.
    [[gnu::noinline]] Res<Flow> exec_strip_assign(const stmt::Assign* a, const expr::Call& call, int32_t slot);
    // for part in t.split(...) without the list: the whole loop when its
    // parts can be walked one at a time (see TextParts), each made into the
    // loop variable's own payload when the body kept no other reference to
    // the last one; else nothing, with the list of the parts in `iterable`.
    // Charged and checked as the loop over the list would be.
    [[gnu::noinline]] Res<std::optional<Flow>> exec_for_parts(const stmt::For* f, const expr::Call& call,
                                                              Value& iterable);
    Status grow_in_place(int32_t slot, std::span<const Expr* const> rights);
    // x += [a, b] for a list variable x: the display's elements go straight
    // onto x, charged and checked as the display and the sum would be.
    Status extend_by_display(int32_t slot, const std::vector<Expr>& elements);

    // ---- expressions (eval.cpp)
    Res<Value> eval(const Expr& e);
    // As eval, but a variable, a text literal or an element of a variable is
    // answered in place (valid for the rest of the statement); other values
    // are kept in `held`. Leaves are read here, without a call.
    [[gnu::always_inline]] Res<const Value*> eval_ref(const Expr& e, Value& held)
    {
        // Charged and checked as eval() would.
        if (const auto* name = e.as<expr::Name>()) {
            if (++meter.steps > meter.limit) [[unlikely]]
                return steps_exceeded();
            if (eval_depth >= kMaxEvalDepth) [[unlikely]]
                return too_deep();
            if (const Value* v = lookup(name->id, name->slot)) [[likely]]
                return v;
            return not_defined(name->id);
        }
        if (const auto* num = e.as<expr::Int>()) {
            if (++meter.steps > meter.limit) [[unlikely]]
                return steps_exceeded();
            if (eval_depth >= kMaxEvalDepth) [[unlikely]]
                return too_deep();
            held = Value::integer(num->value);
            return &held;
        }
        // A text literal already made (the right of `ch == '"'`), read
        // without a call.
        if (const auto* str = e.as<expr::Str>(); str && str->cached.is_str()) {
            if (++meter.steps > meter.limit) [[unlikely]]
                return steps_exceeded();
            if (eval_depth >= kMaxEvalDepth) [[unlikely]]
                return too_deep();
            return &str->cached;
        }
        return eval_ref_node(e, held);
    }
    Res<const Value*> eval_ref_node(const Expr& e, Value& held);
    // "Name 'x' is not defined".
    [[gnu::cold]] static Fail not_defined(const std::string& name);
    Res<Value> resolve(const expr::Name& name);
    // An element of a list, a dict or a text; the answer points into a
    // variable's value when it can, else at `held`. Given `char_out`, a
    // character of a variable's text is set there instead, answering null.
    Res<const Value*> index_ref(const expr::Index& n, Value& held, std::string_view* char_out = nullptr);
    // A method call (the callee is an attribute); a result that is the
    // receiver itself points at it.
    Res<const Value*> method_ref(const expr::Call& n, Value& held);
    // method_ref once the receiver is known (in place or in `recv_held`).
    Res<const Value*> method_on(const expr::Call& n, const Value* recv, Value& recv_held, Value& held);
    // The receiver of a method call: a variable is read in place rather
    // than copied, and so is the receiver of a chained call
    // (a.strip().lower()); another value is kept in `held`. The attribute's
    // method is looked up once.
    [[gnu::always_inline]] Res<const Value*> method_receiver(const expr::Attribute& attr, Value& held)
    {
        const Value* recv = nullptr;
        if (const auto* var = attr.value->as<expr::Name>()) {
            TRY(tick());
            recv = lookup(var->id, var->slot);
            if (!recv)
                return not_defined(var->id);
        } else {
            recv = TRY(eval_ref_node(*attr.value, held));
        }
        if (attr.method < 0)
            attr.method = static_cast<int8_t>(method_of(attr.attr));
        return recv;
    }
    // For a method call made by a statement of its own: the call charged
    // and checked as eval() charges it, then its receiver (in place or in
    // `held`) and, in `args`, its arguments, evaluated as method_ref does.
    Res<const Value*> method_operands(const expr::Call& n, Value& held, CallArgs& args);
    // A binary operation or a comparison, into `out`.
    Status binop_into(const expr::BinOp& n, Value& out);
    Status compare_into(const expr::Compare& n, Value& out);
    // Whether a method without arguments answers the text itself; when it
    // does, the steps and memory checks are those call_method makes.
    bool same_text_result(const Value& text, Method m);
    // The number of parts split() without arguments makes of an ASCII text,
    // with the steps and checks that making them takes; nothing, and nothing
    // charged, for a text that is not ASCII or whose parts would not all fit
    // the memory budget at once (the parts are then made to find out).
    Res<std::optional<size_t>> split_word_count(const Value& text);
    Res<Value> binop(std::string_view op, const Value& a, const Value& b);
    Res<Value> binop(Bin kind, std::string_view op, const Value& a, const Value& b);
    Res<Value> compare(std::string_view op, const Value& a, const Value& b);
    Res<Value> compare(Cmp kind, std::string_view op, const Value& a, const Value& b);
    // `fields` keeps what the template's fields are, field by field.
    Res<Value> eval_fstring(std::string_view tmpl, std::vector<FStrField>* fields = nullptr);
    Res<Value> call_tool(const std::string& name, std::vector<Value> args, KeywordArgs kwargs);
    // Whether a call of this bare name goes to the tool callback.
    bool calls_tool(const expr::Call& call, const std::string& name);

    // ---- built-ins (builtins.cpp) and methods (methods.cpp)
    Res<Value> call_builtin(const std::string& name, std::span<const Value> args, const KeywordArgs& kwargs);
    Res<Value> call_method(const Value& recv, std::string_view name, std::span<const Value> args);
    Res<Value> call_method(const Value& recv, Method m, std::string_view name, std::span<const Value> args);

    // ---- run variables
    int32_t slot_of(const std::string& name, int32_t& cache)
    {
        if (cache >= 0) [[likely]]
            return cache;
        return new_slot(name, cache);
    }
    bool slot_defined(int32_t slot) const { return defined_[static_cast<size_t>(slot)]; }
    void set_defined(int32_t slot) { defined_[static_cast<size_t>(slot)] = true; }
    Value& slot_value(int32_t slot) { return *slot_ptrs_[static_cast<size_t>(slot)]; }
    void assign(const Target& target, Value v)
    {
        int32_t slot = slot_of(target.name, target.slot);
        *slot_ptrs_[static_cast<size_t>(slot)] = std::move(v);
        defined_[static_cast<size_t>(slot)] = true;
    }
    // A variable's current value: the run's own, then the executor's. The
    // pointer stays valid for the rest of the statement (an expression
    // cannot assign).
    const Value* lookup(const std::string& name, int32_t& cache)
    {
        int32_t slot = slot_of(name, cache);
        if (defined_[static_cast<size_t>(slot)]) [[likely]]
            return slot_ptrs_[static_cast<size_t>(slot)];
        return lookup_executor(name);
    }

    // ---- budgets
    // A statement or loop iteration: counts a step, asks the interrupt
    // check, and checks the memory budget.
    [[gnu::always_inline]] Status step()
    {
        if (++meter.steps > meter.limit) [[unlikely]]
            return steps_exceeded();
        if (ex_.interrupted_ && ex_.interrupted_()) [[unlikely]]
            return fatal("Agent interrupted.");
        if (budget_.exceeded()) [[unlikely]]
            return memory_exceeded();
        return {};
    }
    // Counts one evaluated node.
    [[gnu::always_inline]] Status tick()
    {
        if (++meter.steps > meter.limit) [[unlikely]]
            return steps_exceeded();
        return {};
    }
    bool budget_exceeded() const { return budget_.exceeded(); }
    // Bytes still free in the memory budget (when not exceeded).
    size_t budget_room() const { return budget_.max() - budget_.live(); }
    // Fails unless `bytes` more fit in the memory budget.
    [[gnu::always_inline]] Status reserve(size_t bytes)
    {
        if (!budget_.fits(bytes)) [[unlikely]]
            return memory_exceeded();
        return {};
    }
    // Fails when a walk over values ran out of steps.
    [[gnu::always_inline]] Status after_walk()
    {
        if (meter.exhausted()) [[unlikely]]
            return steps_exceeded();
        return {};
    }
    // Fails when the value nests deeper than the limit.
    Res<Value> checked(Value v);
    Status check_depth(const Value& v) { return check_depth(v.depth()); }
    [[gnu::always_inline]] Status check_depth(uint32_t depth)
    {
        if (depth > ex_.limits_.max_value_depth) [[unlikely]]
            return depth_exceeded();
        return {};
    }
    // The printable form within the memory and step budgets.
    Res<std::string> display(const Value& v);
    Res<std::string> join_display(const std::vector<Value>& values, std::string_view sep);

    // A failure that no except clause catches (limits, interruption).
    [[gnu::cold]] Fail fatal(std::string message);
    [[gnu::cold]] Fail steps_exceeded();
    [[gnu::cold]] Fail memory_exceeded();
    [[gnu::cold]] Fail depth_exceeded();
    // "Expression nested too deeply".
    [[gnu::cold]] Fail too_deep();
    bool is_fatal() const { return fatal_; }

    Meter meter;
    unsigned eval_depth = 0;

private:
    void add_output(std::string line);
    int32_t new_slot(const std::string& name, int32_t& cache);
    const Value* lookup_executor(const std::string& name) const;

    PythonExecutor& ex_;
    MemoryBudget& budget_;
    std::unordered_map<std::string, int32_t> slot_index_;
    // A deque keeps references to variables valid while new names get slots.
    std::deque<Value> slots_;
    // Where each slot's value lives, so that reading one is a single load.
    std::vector<Value*> slot_ptrs_;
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
