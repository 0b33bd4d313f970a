#pragma once
// The run-time value of the code-action interpreter.
//
// Values have value semantics: a copy never shares a change with the
// original. Texts, lists and dicts keep their contents in immutable,
// reference-counted payloads, so copying is cheap and a change copies the
// payload first when it is shared. Freeing a deeply nested value does not
// recurse. While a MemoryScope is active on a thread, payloads created there
// are counted against that scope's budget until they are freed.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelunox::executor {

class Value;

class MemoryBudget;

namespace detail {
// The shared header of every text, list and dict payload.
struct Box {
    std::atomic<uint32_t> refs{1};
    uint8_t kind;
    MemoryBudget* budget = nullptr;
    size_t charged = 0;

    inline explicit Box(uint8_t k);
    inline ~Box();
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;
    // Sets the bytes this payload counts against its budget.
    inline void charge(size_t bytes);
};
struct StrBox;
struct ListBox;
struct DictBox;
// Frees a payload whose last reference went away, without recursing.
void destroy(Box* b) noexcept;
}  // namespace detail

namespace detail {
// The budget of the scope active on this thread, and the bytes charged to
// it (less those freed) on this thread that its count does not hold yet.
extern thread_local MemoryBudget* tl_budget;
extern thread_local size_t tl_pending;
}  // namespace detail

// Live bytes of the texts, lists and dicts of one run. The owner's hold
// counts as one byte of its own, so the count reaches zero exactly once:
// when the owner has let go and the last payload is freed, on whichever
// thread that happens. Payloads thus keep the budget alive without a
// reference count of their own.
//
// While a MemoryScope for a budget is active on a thread, that thread's
// changes to it are summed in a thread-local count (no atomic operation per
// payload) and added when the scope ends; the scope holds a large share of
// the count meanwhile, so frees on other threads cannot bring it to zero.
class MemoryBudget {
public:
    explicit MemoryBudget(size_t max_bytes) : max_(max_bytes) {}

    // Meaningful while the owner holds the budget, on the thread of its
    // active scope (or with no scope active).
    size_t live() const
    {
        size_t v = live_.load(std::memory_order_relaxed) - 1;
        if (detail::tl_budget == this)
            v += detail::tl_pending - kScopeHold;
        return v;
    }
    size_t max() const { return max_; }
    bool exceeded() const { return live() > max_; }
    // Whether `extra` more bytes would still fit.
    bool fits(size_t extra) const { return extra <= max_ && live() <= max_ - extra; }

    void add(size_t n)
    {
        if (detail::tl_budget == this)
            detail::tl_pending += n;
        else
            live_.fetch_add(n, std::memory_order_relaxed);
    }
    void sub(size_t n)
    {
        if (detail::tl_budget == this)
            detail::tl_pending -= n;
        else
            sub_shared(n);
    }

    // Lets go of the owner's hold.
    void release() { sub(1); }

private:
    friend class MemoryScope;
    static constexpr size_t kScopeHold = size_t{1} << 62;

    void add_shared(size_t n) { live_.fetch_add(n, std::memory_order_relaxed); }
    void sub_shared(size_t n)
    {
        if (live_.fetch_sub(n, std::memory_order_acq_rel) == n)
            delete this;
    }

    ~MemoryBudget() = default;
    std::atomic<size_t> live_{1};
    size_t max_;
};

// Charges payloads created on this thread to `budget` while alive.
class MemoryScope {
public:
    explicit MemoryScope(MemoryBudget* budget);
    ~MemoryScope();
    MemoryScope(const MemoryScope&) = delete;
    MemoryScope& operator=(const MemoryScope&) = delete;

private:
    // Adds what this thread counted for the active scope's budget to its count.
    static void flush_pending();

    MemoryBudget* prev_;
};

// Counts the work of operations that walk whole values (equality, printing,
// sorting), so that a run's step limit also bounds them.
struct Meter {
    uint64_t steps = 0;
    uint64_t limit = UINT64_MAX;
    bool tick(uint64_t n = 1)
    {
        steps += n;
        return steps <= limit;
    }
    bool exhausted() const { return steps > limit; }
};

class Value {
public:
    enum class Kind : uint8_t { None, Bool, Int, Float, Str, List, Dict };
    using ListItems = std::vector<Value>;
    using DictItems = std::vector<std::pair<Value, Value>>;

    Value() noexcept { u_.i = 0; }
    [[gnu::always_inline]] Value(const Value& o) noexcept : kind_(o.kind_), u_(o.u_) { retain(); }
    Value(Value&& o) noexcept : kind_(o.kind_), u_(o.u_)
    {
        o.kind_ = Kind::None;
        o.u_.i = 0;
    }
    [[gnu::always_inline]] Value& operator=(const Value& o) noexcept
    {
        if (this != &o) {
            o.retain();
            release();
            kind_ = o.kind_;
            u_ = o.u_;
        }
        return *this;
    }
    [[gnu::always_inline]] Value& operator=(Value&& o) noexcept
    {
        if (this != &o) {
            release();
            kind_ = o.kind_;
            u_ = o.u_;
            o.kind_ = Kind::None;
            o.u_.i = 0;
        }
        return *this;
    }
    [[gnu::always_inline]] ~Value()
    {
        if (kind_ >= Kind::Str)
            drop(u_.box);
    }

    static Value none() { return Value(); }
    static Value boolean(bool b)
    {
        Value v;
        v.kind_ = Kind::Bool;
        v.u_.b = b;
        return v;
    }
    static Value integer(int64_t i)
    {
        Value v;
        v.kind_ = Kind::Int;
        v.u_.i = i;
        return v;
    }
    static Value floating(double f)
    {
        Value v;
        v.kind_ = Kind::Float;
        v.u_.f = f;
        return v;
    }
    // Texts are taken by reference, so that making one moves the bytes of a
    // short text once; other strings come in through the string_view forms.
    static Value str(std::string&& s);
    // A text whose character count the caller already knows.
    static Value str_counted(std::string&& s, size_t chars);
    // Made once per part of a split or a strip: inlined where its body is
    // seen (the interpreter's own files), so that a part costs no calls.
    [[gnu::always_inline]] static Value str_counted(std::string_view s, size_t chars);
    static Value str(std::string_view s) { return str(std::string(s)); }
    static Value str(const char* s) { return str(std::string(s)); }
    static Value list(ListItems items = {});
    // A list whose elements the caller knows to be no lists or dicts.
    static Value flat_list(ListItems items);
    static Value dict(DictItems items = {});
    // The bytes a list of `n` elements counts against the memory budget.
    static size_t list_charge(size_t n);
    // Appends `n` copies of `v` to `out`, counting them with one change of
    // its payload's count.
    static void append_copies(ListItems& out, const Value& v, size_t n);
    // Lets go of every element of `items`, leaving None: neighbours that
    // share a payload (a sorted list of repeated words) let go of it with
    // one change of its count.
    static void release_all(std::span<Value> items) noexcept;

    Kind kind() const { return kind_; }
    // Whether both hold the one payload (a text, list or dict) itself.
    bool same_payload(const Value& o) const { return kind_ >= Kind::Str && kind_ == o.kind_ && u_.box == o.u_.box; }
    bool is_none() const { return kind_ == Kind::None; }
    bool is_bool() const { return kind_ == Kind::Bool; }
    bool is_int() const { return kind_ == Kind::Int; }
    bool is_float() const { return kind_ == Kind::Float; }
    bool is_number() const { return kind_ == Kind::Int || kind_ == Kind::Float; }
    bool is_str() const { return kind_ == Kind::Str; }
    bool is_list() const { return kind_ == Kind::List; }
    bool is_dict() const { return kind_ == Kind::Dict; }

    // Payload access; the caller has checked the kind.
    bool bool_value() const { return u_.b; }
    int64_t int_value() const { return u_.i; }
    double float_value() const { return u_.f; }
    inline const std::string& str_value() const;
    inline const ListItems& list_items() const;
    inline const DictItems& dict_items() const;
    // The position among dict_items() of the first key that equals `key`,
    // a value that is no list nor dict (as scalar_equal compares them), or
    // dict_items().size() when none does; without a walk of the keys for a
    // dict of more than a few. `compared` counts the keys looked at.
    inline size_t dict_find_scalar(const Value& key, size_t& compared) const;
    // A hash of a Str's text, made once for each text.
    uint64_t str_hash() const;
    // An Int or Float as binary64.
    double number_value() const { return kind_ == Kind::Int ? static_cast<double>(u_.i) : u_.f; }

    // Characters (Unicode scalar values) of a Str.
    inline size_t str_chars() const;
    // The byte of the text where its character at `index` (< str_chars())
    // starts, without a walk from the start for a long text.
    inline size_t str_byte_offset(size_t index) const;
    // Levels of list and dict nesting: 0 for scalars and texts, 1 for a flat list.
    inline uint32_t depth() const;
    // Bytes that this value's own payload holds (not its elements' payloads).
    size_t payload_bytes() const;

    // Whether both hold the same text, list or dict payload.
    bool shares_payload(const Value& o) const { return kind_ >= Kind::Str && kind_ == o.kind_ && u_.box == o.u_.box; }

    // A copy of the text of a Str; nothing for other variants.
    std::optional<std::string> as_str() const;

    // The elements of a list whose payload this value alone holds, to be
    // taken out (a list no one else can see); nothing when it is shared.
    inline ListItems* sole_list_items();

    // In-place changes; a shared payload is copied first.
    void append_text(std::string_view more);
    // append_text of a text of `more_chars` characters.
    void append_text(std::string_view more, size_t more_chars);
    void push_back(Value v);
    // Makes this Str hold `text` of `chars` characters in its own payload,
    // whose buffer is kept, when no one else holds that payload and it counts
    // against the memory budget active here; false, with nothing changed,
    // otherwise. A loop variable given a new text each round thus needs no
    // new payload.
    inline bool set_sole_text(std::string_view text, size_t chars);
    void extend(std::span<const Value> more);

    // The printable form: texts without quotes, lists as [a, b], dicts as {k: v}.
    std::string to_display() const;
    // Appends the printable form to `out`; false (with `out` cut short) when
    // it would grow past `max_bytes` or the meter runs out.
    bool display_to(std::string& out, size_t max_bytes, Meter& meter) const;

    // "None", "bool", "int", "float", "str", "list", "dict".
    std::string_view type_name() const;
    [[gnu::always_inline]] inline bool truthy() const;

    // Structural equality: same variant, same payload, element by element.
    friend bool operator==(const Value& a, const Value& b);

private:
    [[gnu::always_inline]] void retain() const noexcept
    {
        if (kind_ >= Kind::Str)
            u_.box->refs.fetch_add(1, std::memory_order_relaxed);
    }
    [[gnu::always_inline]] void release() noexcept
    {
        if (kind_ >= Kind::Str)
            drop(u_.box);
        kind_ = Kind::None;
        u_.i = 0;
    }
    // Lets go of one reference to a payload. The sole holder frees it without
    // a read-modify-write: no other thread can take a new reference to a
    // payload that only this one can reach.
    [[gnu::always_inline]] static void drop(detail::Box* box) noexcept
    {
        if (box->refs.load(std::memory_order_acquire) == 1 || box->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            detail::destroy(box);
    }

    Kind kind_ = Kind::None;
    union {
        bool b;
        int64_t i;
        double f;
        detail::Box* box;
        detail::StrBox* s;
        detail::ListBox* l;
        detail::DictBox* d;
    } u_;
};

namespace detail {

inline Box::Box(uint8_t k) : kind(k), budget(tl_budget) {}

inline Box::~Box()
{
    if (budget)
        budget->sub(charged);
}

inline void Box::charge(size_t bytes)
{
    if (budget) {
        if (bytes > charged)
            budget->add(bytes - charged);
        else
            budget->sub(charged - bytes);
    }
    charged = bytes;
}

// Texts are made and freed by the thousand, so their payloads come from a
// per-thread store of freed ones.
struct StrBox : Box {
    // Inlined into str_counted, as is the constructor from a view below.
    [[gnu::always_inline]] static void* operator new(size_t size);
    static void operator delete(void* p);

    std::string text;
    size_t chars;
    // Where every 16th character of a text that is not all ASCII starts,
    // made the first time one of its characters past the first 16 is asked
    // by position, so that asking is not a walk from its start; dropped when
    // the text changes (which only its sole holder does). Made once by
    // whichever thread asks first. Not charged: at most a quarter of the
    // text's own bytes.
    mutable std::atomic<const std::vector<uint32_t>*> marks{nullptr};
    // The character last asked by position and its byte (32 bits each), so
    // that a loop over the characters in order steps from one to the next.
    mutable std::atomic<uint64_t> last_asked{0};
    // The text's hash as a dict key, once asked (0: not yet).
    mutable std::atomic<uint64_t> key_hash{0};
    ~StrBox() { delete marks.load(std::memory_order_relaxed); }
    // Called by the payload's sole holder only, so no other thread can be
    // making the marks meanwhile: most texts have none, and cost no atomic
    // exchange.
    void forget_marks()
    {
        if (marks.load(std::memory_order_relaxed))
            delete marks.exchange(nullptr, std::memory_order_acq_rel);
        last_asked.store(0, std::memory_order_relaxed);
        key_hash.store(0, std::memory_order_relaxed);
    }
    // The byte where the character at `index` (< chars) starts.
    size_t byte_offset(size_t index) const;
    // The texts are taken by reference: moving a short text copies its
    // bytes, so each move saved is a copy saved.
    explicit StrBox(std::string&& t);
    StrBox(std::string&& t, size_t n);
    [[gnu::always_inline]] StrBox(std::string_view t, size_t n);
    void recharge() { charge(sizeof(StrBox) + text.size()); }
};

struct ListBox : Box {
    Value::ListItems items;
    uint32_t depth = 1;
    explicit ListBox(Value::ListItems v);
    ListBox(Value::ListItems v, uint32_t d);
    ~ListBox() { Value::release_all(items); }
    void recharge() { charge(Value::list_charge(items.size())); }
};

struct DictBox : Box {
    Value::DictItems items;
    uint32_t depth = 1;
    // Where each key that is no list or dict sits among the items, hashed:
    // the first of equal keys, as a walk in order finds it. Made the first
    // time a key is looked up in a dict of more than a few keys, by
    // whichever thread asks first (the items never change). Not charged: a
    // few bytes a key beside the items' own.
    mutable std::atomic<const std::vector<uint64_t>*> slots{nullptr};
    explicit DictBox(Value::DictItems v);
    ~DictBox() { delete slots.load(std::memory_order_relaxed); }
    void recharge() { charge(sizeof(DictBox) + items.size() * sizeof(std::pair<Value, Value>)); }
    // The position of the first key equal to `key` (no list nor dict), or
    // items.size(); `compared` counts the keys looked at.
    size_t find_scalar(const Value& key, size_t& compared) const;
};

}  // namespace detail

inline const std::string& Value::str_value() const { return u_.s->text; }
inline const Value::ListItems& Value::list_items() const { return u_.l->items; }
inline const Value::DictItems& Value::dict_items() const { return u_.d->items; }
inline size_t Value::dict_find_scalar(const Value& key, size_t& compared) const
{
    return u_.d->find_scalar(key, compared);
}
inline size_t Value::str_chars() const { return u_.s->chars; }
inline size_t Value::str_byte_offset(size_t index) const
{
    // A text of ASCII alone is its own index.
    return u_.s->chars == u_.s->text.size() ? index : u_.s->byte_offset(index);
}
inline Value::ListItems* Value::sole_list_items()
{
    return u_.l->refs.load(std::memory_order_acquire) == 1 ? &u_.l->items : nullptr;
}

inline bool Value::set_sole_text(std::string_view text, size_t chars)
{
    if (kind_ != Kind::Str || u_.s->refs.load(std::memory_order_acquire) != 1 || u_.s->budget != detail::tl_budget)
        return false;
    u_.s->forget_marks();
    // `text` may lie in this very text (x = x.strip()), never before its
    // start: a copy to the front, front first, is safe, and the length is
    // cut only after it. A character of a loop costs no call.
    std::string& own = u_.s->text;
    const size_t n = text.size();
    if (n <= own.size() && n <= 16) {
        for (size_t k = 0; k < n; ++k)
            own[k] = text[k];
        own.resize(n);
    } else {
        own.assign(text.data(), n);
    }
    u_.s->chars = chars;
    u_.s->recharge();
    return true;
}

inline uint32_t Value::depth() const
{
    switch (kind_) {
    case Kind::List: return u_.l->depth;
    case Kind::Dict: return u_.d->depth;
    default: return 0;
    }
}

[[gnu::always_inline]] inline bool Value::truthy() const
{
    switch (kind_) {
    case Kind::None: return false;
    case Kind::Bool: return u_.b;
    case Kind::Int: return u_.i != 0;
    case Kind::Float: return u_.f != 0.0;
    case Kind::Str: return !u_.s->text.empty();
    case Kind::List: return !u_.l->items.empty();
    case Kind::Dict: return !u_.d->items.empty();
    }
    return false;
}

// The Float printable form: one decimal for whole numbers below 1e15
// ("3.0"), else the shortest round-trip decimal in positional notation;
// "NaN", "inf", "-inf".
std::string float_display(double v);

// Structural equality that charges the meter per element visited.
bool structural_equal(const Value& a, const Value& b, Meter& meter);

// structural_equal when `b` is neither a list nor a dict: it visits one
// element, whose step the caller charges.
inline bool scalar_equal(const Value& a, const Value& b)
{
    if (a.kind() != b.kind())
        return false;
    switch (b.kind()) {
    case Value::Kind::None: return true;
    case Value::Kind::Bool: return a.bool_value() == b.bool_value();
    case Value::Kind::Int: return a.int_value() == b.int_value();
    case Value::Kind::Float: return a.float_value() == b.float_value();
    case Value::Kind::Str: {
        // Most texts that differ differ in length or in the first byte.
        // A key looked up as the dict gave it (`for w in d.keys()`) is the
        // dict's own text.
        const std::string& x = a.str_value();
        const std::string& y = b.str_value();
        return &x == &y || (x.size() == y.size() && (x.empty() || (x[0] == y[0] && x == y)));
    }
    default: return false;
    }
}

// `==` of the language: an Int equals a Float of the same value; lists and
// dicts compare structurally.
bool loose_equal(const Value& a, const Value& b, Meter& meter);

// The ordering of `<`, `<=`, `>`, `>=`: numbers with numbers, texts with
// texts; -1, 0 or 1, or nothing when the pair cannot be compared.
std::optional<int> compare_order(const Value& a, const Value& b);

// The ordering of sorting: numbers numerically (first), then texts by code
// point, then lists element by element, then every other value by its
// printable form. A total order, so mixed lists sort without failing.
int sort_order(const Value& a, const Value& b, Meter& meter);

// Sorts `items` in the order of sort_order (ascending, or descending with
// equal elements in their original order) when every element is a text and
// the meter has room for the sort, charging it per comparison; false, with
// `items` untouched, otherwise.
bool sort_texts(Value::ListItems& items, bool reverse, Meter& meter);
// sort_texts into `out`, leaving `items` as it is: copies of its texts in
// that order; false, with `out` untouched, when sort_texts would be.
bool sorted_texts(const Value::ListItems& items, bool reverse, Meter& meter, Value::ListItems& out);

}  // namespace pelunox::executor
