#include "executor/value.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "executor/unicode.hpp"

namespace pelunox::executor {

namespace detail {

thread_local MemoryBudget* tl_budget = nullptr;
thread_local size_t tl_pending = 0;

// Text payloads are made and freed by the thousand (splitting, loops over
// words), so each thread keeps a bounded stack of freed ones for reuse,
// linked through the freed blocks themselves. It holds the parts of one
// split of a few hundred kilobytes (a 108 KB text has some 18,000 words):
// at 16,384 every split of one beyond that went to malloc for the rest.
class StrBoxCache {
public:
    static constexpr size_t kMaxKept = 65536;

    ~StrBoxCache()
    {
        while (head_) {
            Free* next = head_->next;
            ::operator delete(head_);
            head_ = next;
        }
    }
    void* take(size_t size)
    {
        if (!head_)
            return ::operator new(size);
        Free* p = head_;
        head_ = p->next;
        --kept_;
        return p;
    }
    void give(void* p)
    {
        if (kept_ >= kMaxKept) {
            ::operator delete(p);
            return;
        }
        auto* f = static_cast<Free*>(p);
        f->next = head_;
        head_ = f;
        ++kept_;
    }

private:
    struct Free {
        Free* next;
    };
    Free* head_ = nullptr;
    size_t kept_ = 0;
};

thread_local StrBoxCache tl_str_boxes;

void* StrBox::operator new(size_t size) { return tl_str_boxes.take(size); }
void StrBox::operator delete(void* p) { tl_str_boxes.give(p); }

StrBox::StrBox(std::string&& t)
    : Box(static_cast<uint8_t>(Value::Kind::Str)),
      text(std::move(t)),
      chars(unicode::count_chars(text))
{
    recharge();
}
StrBox::StrBox(std::string&& t, size_t n) : Box(static_cast<uint8_t>(Value::Kind::Str)), text(std::move(t)), chars(n)
{
    recharge();
}
namespace {

// Copies the `n` bytes (at most 15) of a short text with loads and stores of
// fixed size, which costs less than a call to memcpy at these lengths.
[[gnu::always_inline]] inline void copy_short(char* to, const char* from, size_t n)
{
    if (n >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

}  // namespace

// A text that fits in the string's own buffer is copied there without a
// call; longer ones are made as usual (and must be: libstdc++ 12's
// resize_and_overwrite sets a wrong length when it grows the string).
constexpr size_t kShortText = sizeof(std::string) / 2;

StrBox::StrBox(std::string_view t, size_t n)
    : Box(static_cast<uint8_t>(Value::Kind::Str)),
      text(t.size() < kShortText ? std::string() : std::string(t)),
      chars(n)
{
    if (t.size() < kShortText)
        text.resize_and_overwrite(t.size(), [&](char* to, size_t size) {
            copy_short(to, t.data(), size);
            return size;
        });
    recharge();
}

constexpr size_t kCharsPerMark = 16;

size_t StrBox::byte_offset(size_t index) const
{
    if (chars == text.size())
        return index;
    // A text of 4 GiB or more (which no budget allows) is walked.
    if (index < kCharsPerMark || text.size() > UINT32_MAX)
        return unicode::byte_offset(text, index);
    size_t from_char = 0;
    size_t from = 0;
    const uint64_t last = last_asked.load(std::memory_order_relaxed);
    const size_t last_char = last >> 32;
    if (last_char + 1 == index && last != 0) {
        // The next character of a loop over the text in order: one step.
        const size_t before = static_cast<uint32_t>(last);
        const size_t at =
            std::min(before + unicode::sequence_length(static_cast<unsigned char>(text[before])), text.size());
        last_asked.store((static_cast<uint64_t>(index) << 32) | at, std::memory_order_relaxed);
        return at;
    }
    if (last_char <= index && index - last_char < kCharsPerMark) {
        from_char = last_char;
        from = static_cast<uint32_t>(last);
    } else {
        const std::vector<uint32_t>* made = marks.load(std::memory_order_acquire);
        if (!made) {
            auto fresh = std::make_unique<std::vector<uint32_t>>();
            fresh->reserve(chars / kCharsPerMark + 1);
            size_t at = 0;
            for (size_t c = 0; at < text.size(); ++c) {
                if (c % kCharsPerMark == 0)
                    fresh->push_back(static_cast<uint32_t>(at));
                at += unicode::sequence_length(static_cast<unsigned char>(text[at]));
            }
            const std::vector<uint32_t>* none = nullptr;
            if (marks.compare_exchange_strong(none, fresh.get(), std::memory_order_acq_rel))
                made = fresh.release();
            else
                made = none;
        }
        const size_t mark = std::min(index / kCharsPerMark, made->size() - 1);
        from_char = mark * kCharsPerMark;
        from = (*made)[mark];
    }
    const size_t at = from + unicode::byte_offset(std::string_view(text).substr(from), index - from_char);
    last_asked.store((static_cast<uint64_t>(index) << 32) | at, std::memory_order_relaxed);
    return at;
}

ListBox::ListBox(Value::ListItems v, uint32_t d)
    : Box(static_cast<uint8_t>(Value::Kind::List)),
      items(std::move(v)),
      depth(d)
{
    recharge();
}

ListBox::ListBox(Value::ListItems v) : Box(static_cast<uint8_t>(Value::Kind::List)), items(std::move(v))
{
    for (const Value& x : items)
        depth = std::max(depth, x.depth() + 1);
    recharge();
}

DictBox::DictBox(Value::DictItems v) : Box(static_cast<uint8_t>(Value::Kind::Dict)), items(std::move(v))
{
    for (const auto& [k, x] : items)
        depth = std::max({depth, k.depth() + 1, x.depth() + 1});
    recharge();
}

namespace {

// Dicts of at most this many keys are walked: a walk costs less there
// than hashing the key.
constexpr size_t kWalkedDict = 8;
constexpr uint64_t kEmptySlot = UINT32_MAX;
constexpr uint64_t kHashPart = ~uint64_t{UINT32_MAX};

uint64_t mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}

// A hash of a key that is no list nor dict, equal for keys scalar_equal
// takes as equal (0.0 and -0.0 among them).
uint64_t scalar_hash(const Value& key)
{
    const auto kind = static_cast<uint64_t>(key.kind()) << 56;
    switch (key.kind()) {
    case Value::Kind::None: return mix(kind);
    case Value::Kind::Bool: return mix(kind | (key.bool_value() ? 1 : 0));
    case Value::Kind::Int: return mix(kind ^ static_cast<uint64_t>(key.int_value()));
    case Value::Kind::Float: {
        const double f = key.float_value() == 0.0 ? 0.0 : key.float_value();
        return mix(kind ^ std::bit_cast<uint64_t>(f));
    }
    case Value::Kind::Str: return key.str_hash();
    default: return mix(kind);
    }
}

bool is_scalar(const Value& v) { return !v.is_list() && !v.is_dict(); }

}  // namespace

size_t DictBox::find_scalar(const Value& key, size_t& compared) const
{
    if (items.size() <= kWalkedDict || items.size() >= kEmptySlot) {
        for (size_t i = 0; i < items.size(); ++i) {
            ++compared;
            if (scalar_equal(items[i].first, key))
                return i;
        }
        return items.size();
    }
    const std::vector<uint64_t>* table = slots.load(std::memory_order_acquire);
    if (!table) {
        // Open addressing, at most half full: a key's slot is the first free
        // one from its hash on. A slot holds the key's position and the high
        // half of its hash, so that a probe past another key rarely reads it.
        size_t size = 16;
        while (size < items.size() * 2)
            size *= 2;
        auto fresh = std::make_unique<std::vector<uint64_t>>(size, kEmptySlot);
        for (size_t i = 0; i < items.size(); ++i) {
            const Value& k = items[i].first;
            if (!is_scalar(k))
                continue;
            const uint64_t h = scalar_hash(k);
            for (size_t at = h & (size - 1);; at = (at + 1) & (size - 1)) {
                uint64_t& slot = (*fresh)[at];
                if (slot == kEmptySlot) {
                    slot = (h & kHashPart) | i;
                    break;
                }
                if ((slot & kHashPart) == (h & kHashPart) && scalar_equal(items[slot & ~kHashPart].first, k))
                    break;  // the first of equal keys stays
            }
        }
        const std::vector<uint64_t>* none = nullptr;
        if (slots.compare_exchange_strong(none, fresh.get(), std::memory_order_acq_rel))
            table = fresh.release();
        else
            table = none;
    }
    const size_t mask = table->size() - 1;
    const uint64_t h = scalar_hash(key);
    for (size_t at = h & mask;; at = (at + 1) & mask) {
        const uint64_t slot = (*table)[at];
        if (slot == kEmptySlot)
            return items.size();
        // Counted as a key looked at whether or not its hash tells it apart.
        ++compared;
        if ((slot & kHashPart) == (h & kHashPart) && scalar_equal(items[slot & ~kHashPart].first, key))
            return static_cast<size_t>(slot & ~kHashPart);
    }
}

namespace {

void free_box(Box* b)
{
    switch (static_cast<Value::Kind>(b->kind)) {
    case Value::Kind::Str: delete static_cast<StrBox*>(b); break;
    case Value::Kind::List: delete static_cast<ListBox*>(b); break;
    case Value::Kind::Dict: delete static_cast<DictBox*>(b); break;
    default: break;
    }
}

// Payloads freed while another one is being freed on this thread are
// queued, so freeing a list nested a million levels deep uses constant stack.
[[gnu::noinline]] void destroy_container(Box* b) noexcept
{
    // Scratch of the freeing on this thread; empty between calls.
    thread_local std::vector<Box*> pending;
    thread_local bool draining = false;
    pending.push_back(b);
    if (draining)
        return;
    draining = true;
    while (!pending.empty()) {
        Box* x = pending.back();
        pending.pop_back();
        free_box(x);
    }
    draining = false;
}

}  // namespace

void destroy(Box* b) noexcept
{
    // A text holds no payloads, so freeing it cannot recurse; it takes no
    // part of the queue's work, which keeps the most frequent case short.
    if (b->kind == static_cast<uint8_t>(Value::Kind::Str)) {
        delete static_cast<StrBox*>(b);
        return;
    }
    destroy_container(b);
}

}  // namespace detail

uint64_t Value::str_hash() const
{
    // A key looked up again and again (a word counted) is hashed once.
    uint64_t known = u_.s->key_hash.load(std::memory_order_relaxed);
    if (known == 0) {
        known = std::hash<std::string_view>{}(u_.s->text) | 1;
        u_.s->key_hash.store(known, std::memory_order_relaxed);
    }
    return known;
}

void MemoryScope::flush_pending()
{
    if (detail::tl_budget && detail::tl_pending)
        detail::tl_budget->add_shared(detail::tl_pending);
    detail::tl_pending = 0;
}

MemoryScope::MemoryScope(MemoryBudget* budget) : prev_(detail::tl_budget)
{
    flush_pending();
    if (budget)
        budget->live_.fetch_add(MemoryBudget::kScopeHold, std::memory_order_relaxed);
    detail::tl_budget = budget;
}

MemoryScope::~MemoryScope()
{
    MemoryBudget* budget = detail::tl_budget;
    size_t pending = detail::tl_pending;
    detail::tl_budget = prev_;
    detail::tl_pending = 0;
    // The hold goes with the last of the count, so it may free the budget.
    if (budget)
        budget->sub_shared(MemoryBudget::kScopeHold - pending);
}

// ---- construction and access ----------------------------------------------

Value Value::str(std::string&& s)
{
    Value v;
    v.u_.s = new detail::StrBox(std::move(s));
    v.kind_ = Kind::Str;
    return v;
}

Value Value::str_counted(std::string&& s, size_t chars)
{
    Value v;
    v.u_.s = new detail::StrBox(std::move(s), chars);
    v.kind_ = Kind::Str;
    return v;
}

Value Value::str_counted(std::string_view s, size_t chars)
{
    Value v;
    v.u_.s = new detail::StrBox(s, chars);
    v.kind_ = Kind::Str;
    return v;
}

Value Value::list(ListItems items)
{
    Value v;
    v.u_.l = new detail::ListBox(std::move(items));
    v.kind_ = Kind::List;
    return v;
}

Value Value::flat_list(ListItems items)
{
    Value v;
    v.u_.l = new detail::ListBox(std::move(items), 1);
    v.kind_ = Kind::List;
    return v;
}

size_t Value::list_charge(size_t n) { return sizeof(detail::ListBox) + n * sizeof(Value); }

Value Value::dict(DictItems items)
{
    Value v;
    v.u_.d = new detail::DictBox(std::move(items));
    v.kind_ = Kind::Dict;
    return v;
}

size_t Value::payload_bytes() const
{
    switch (kind_) {
    case Kind::Str: return sizeof(detail::StrBox) + u_.s->text.size();
    case Kind::List: return sizeof(detail::ListBox) + u_.l->items.size() * sizeof(Value);
    case Kind::Dict: return sizeof(detail::DictBox) + u_.d->items.size() * sizeof(std::pair<Value, Value>);
    default: return 0;
    }
}

std::optional<std::string> Value::as_str() const
{
    if (kind_ != Kind::Str)
        return std::nullopt;
    return u_.s->text;
}

void Value::append_text(std::string_view more) { append_text(more, unicode::count_chars(more)); }

void Value::append_text(std::string_view more, size_t more_chars)
{
    if (u_.box->refs.load(std::memory_order_acquire) != 1) {
        std::string joined;
        joined.reserve(u_.s->text.size() + more.size());
        joined += u_.s->text;
        joined += more;
        *this = Value::str_counted(std::move(joined), u_.s->chars + more_chars);
        return;
    }
    u_.s->forget_marks();
    u_.s->text += more;
    u_.s->chars += more_chars;
    u_.s->recharge();
}

void Value::append_copies(ListItems& out, const Value& v, size_t n)
{
    if (n == 0)
        return;
    if (v.kind_ >= Kind::Str)
        v.u_.box->refs.fetch_add(static_cast<uint32_t>(n), std::memory_order_relaxed);
    for (size_t i = 0; i < n; ++i) {
        Value& c = out.emplace_back();
        c.kind_ = v.kind_;
        c.u_ = v.u_;
    }
}

void Value::release_all(std::span<Value> items) noexcept
{
    for (size_t i = 0, n = items.size(); i < n;) {
        Value& x = items[i];
        if (x.kind_ < Kind::Str) {
            ++i;
            continue;
        }
        detail::Box* box = x.u_.box;
        size_t j = i + 1;
        while (j < n && items[j].kind_ >= Kind::Str && items[j].u_.box == box)
            ++j;
        for (size_t k = i; k < j; ++k) {
            items[k].kind_ = Kind::None;
            items[k].u_.i = 0;
        }
        // As drop(), for the whole run: holding every count there is, this
        // thread is the only one that can reach the payload.
        const auto held = static_cast<uint32_t>(j - i);
        if (box->refs.load(std::memory_order_acquire) == held ||
            box->refs.fetch_sub(held, std::memory_order_acq_rel) == held)
            detail::destroy(box);
        i = j;
    }
}

void Value::push_back(Value x)
{
    if (u_.box->refs.load(std::memory_order_acquire) != 1) {
        ListItems items;
        items.reserve(u_.l->items.size() + 1);
        items = u_.l->items;
        items.push_back(std::move(x));
        *this = Value::list(std::move(items));
        return;
    }
    u_.l->depth = std::max(u_.l->depth, x.depth() + 1);
    u_.l->items.push_back(std::move(x));
    u_.l->recharge();
}

void Value::extend(std::span<const Value> more)
{
    if (u_.box->refs.load(std::memory_order_acquire) != 1) {
        ListItems items;
        items.reserve(u_.l->items.size() + more.size());
        items.insert(items.end(), u_.l->items.begin(), u_.l->items.end());
        items.insert(items.end(), more.begin(), more.end());
        *this = Value::list(std::move(items));
        return;
    }
    for (const Value& x : more)
        u_.l->depth = std::max(u_.l->depth, x.depth() + 1);
    u_.l->items.insert(u_.l->items.end(), more.begin(), more.end());
    u_.l->recharge();
}

std::string_view Value::type_name() const
{
    switch (kind_) {
    case Kind::None: return "None";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::Str: return "str";
    case Kind::List: return "list";
    case Kind::Dict: return "dict";
    }
    return "None";
}

// ---- printable form -------------------------------------------------------

std::string float_display(double v)
{
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    if (std::fabs(v) < 1e15 && v - std::trunc(v) == 0.0)
        return fmt::format("{:.1f}", v);
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

bool Value::display_to(std::string& out, size_t max_bytes, Meter& meter) const
{
    if (!meter.tick())
        return false;
    auto put = [&](std::string_view s) {
        if (out.size() + s.size() > max_bytes) {
            out.append(s.substr(0, max_bytes > out.size() ? max_bytes - out.size() : 0));
            return false;
        }
        out.append(s);
        return true;
    };
    switch (kind_) {
    case Kind::None: return put("None");
    case Kind::Bool: return put(u_.b ? "True" : "False");
    case Kind::Int: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, u_.i);
        return put(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
    }
    case Kind::Float: return put(float_display(u_.f));
    case Kind::Str: return put(u_.s->text);
    case Kind::List: {
        if (!put("["))
            return false;
        bool first = true;
        for (const Value& x : u_.l->items) {
            if (!first && !put(", "))
                return false;
            first = false;
            if (!x.display_to(out, max_bytes, meter))
                return false;
        }
        return put("]");
    }
    case Kind::Dict: {
        if (!put("{"))
            return false;
        bool first = true;
        for (const auto& [k, x] : u_.d->items) {
            if (!first && !put(", "))
                return false;
            first = false;
            if (!k.display_to(out, max_bytes, meter) || !put(": ") || !x.display_to(out, max_bytes, meter))
                return false;
        }
        return put("}");
    }
    }
    return true;
}

std::string Value::to_display() const
{
    std::string out;
    Meter unlimited;
    display_to(out, out.max_size(), unlimited);
    return out;
}

// ---- equality and orderings ----------------------------------------------

bool structural_equal(const Value& a, const Value& b, Meter& meter)
{
    if (!meter.tick())
        return false;
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case Value::Kind::List: {
        const auto& x = a.list_items();
        const auto& y = b.list_items();
        if (x.size() != y.size())
            return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!structural_equal(x[i], y[i], meter))
                return false;
        return true;
    }
    case Value::Kind::Dict: {
        const auto& x = a.dict_items();
        const auto& y = b.dict_items();
        if (x.size() != y.size())
            return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!structural_equal(x[i].first, y[i].first, meter) || !structural_equal(x[i].second, y[i].second, meter))
                return false;
        return true;
    }
    default: return scalar_equal(a, b);
    }
}

bool operator==(const Value& a, const Value& b)
{
    Meter unlimited;
    return structural_equal(a, b, unlimited);
}

bool loose_equal(const Value& a, const Value& b, Meter& meter)
{
    if (a.is_number() && b.is_number()) {
        if (a.is_int() && b.is_int())
            return a.int_value() == b.int_value();
        return a.number_value() == b.number_value();
    }
    return structural_equal(a, b, meter);
}

std::optional<int> compare_order(const Value& a, const Value& b)
{
    if (a.is_int() && b.is_int())
        return (a.int_value() > b.int_value()) - (a.int_value() < b.int_value());
    if (a.is_number() && b.is_number()) {
        double x = a.number_value(), y = b.number_value();
        if (std::isnan(x) || std::isnan(y))
            return std::nullopt;
        return (x > y) - (x < y);
    }
    if (a.is_str() && b.is_str()) {
        int c = a.str_value().compare(b.str_value());
        return (c > 0) - (c < 0);
    }
    return std::nullopt;
}

namespace {

int sort_class(const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Int:
    case Value::Kind::Float: return 0;
    case Value::Kind::Str: return 1;
    case Value::Kind::List: return 2;
    default: return 3;
    }
}

int number_order(const Value& a, const Value& b)
{
    if (a.is_int() && b.is_int())
        return (a.int_value() > b.int_value()) - (a.int_value() < b.int_value());
    double x = a.number_value(), y = b.number_value();
    bool xn = std::isnan(x), yn = std::isnan(y);
    if (xn || yn)
        return xn - yn;  // not-a-number after every other number
    return (x > y) - (x < y);
}

}  // namespace

int sort_order(const Value& a, const Value& b, Meter& meter)
{
    if (!meter.tick())
        return 0;
    int ca = sort_class(a), cb = sort_class(b);
    if (ca != cb)
        return ca < cb ? -1 : 1;
    switch (ca) {
    case 0: return number_order(a, b);
    case 1: {
        int c = a.str_value().compare(b.str_value());
        return (c > 0) - (c < 0);
    }
    case 2: {
        const auto& x = a.list_items();
        const auto& y = b.list_items();
        size_t n = std::min(x.size(), y.size());
        for (size_t i = 0; i < n; ++i) {
            int c = sort_order(x[i], y[i], meter);
            if (c != 0 || meter.exhausted())
                return c;
        }
        return (x.size() > y.size()) - (x.size() < y.size());
    }
    default: {
        std::string sa, sb;
        size_t cap = std::string().max_size();
        a.display_to(sa, cap, meter);
        b.display_to(sb, cap, meter);
        int c = sa.compare(sb);
        return (c > 0) - (c < 0);
    }
    }
}

}  // namespace pelunox::executor

namespace pelunox::executor {

namespace {

struct SortKey {
    uint64_t head;
    size_t at;
};

// The scratch of the text sort on this thread. It is kept between sorts up
// to a bound, so that sorting lists of some thousands of texts again and
// again does not ask the system for fresh memory (and fault it in) each time.
struct SortScratch {
    static constexpr size_t kMaxKept = size_t{1} << 16;
    std::vector<SortKey> keys, left;

    // Lets go of what is over the bound.
    void done()
    {
        if (keys.capacity() > kMaxKept)
            std::vector<SortKey>().swap(keys);
        if (left.capacity() > kMaxKept)
            std::vector<SortKey>().swap(left);
    }
};
thread_local SortScratch tl_sort_scratch;

// Trims the scratch when a sort is over, whichever way it ends.
struct ScratchUse {
    SortScratch& scratch = tl_sort_scratch;
    ~ScratchUse() { scratch.done(); }
};

// Eight bytes of a text from `from` as one number, most significant first
// and padded with zero bytes.
uint64_t eight_bytes(std::string_view t, size_t from)
{
    uint64_t v = 0;
    if (t.size() >= from + 8) {
        std::memcpy(&v, t.data() + from, 8);
        if constexpr (std::endian::native == std::endian::little)
            v = __builtin_bswap64(v);
    } else {
        for (size_t j = from; j < t.size(); ++j)
            v |= uint64_t{static_cast<unsigned char>(t[j])} << (56 - 8 * (j - from));
    }
    return v;
}

// A text of sixteen bytes or fewer, wholly: its bytes as two numbers and
// its size; for a kind of texts, `count` of them.
struct ShortText {
    uint64_t head = 0;
    uint64_t next = 0;
    uint32_t size = 0;
    uint32_t count = 0;
    bool operator==(const ShortText& o) const { return head == o.head && next == o.next && size == o.size; }
};

// Words with repeats: when every text of the list is of sixteen bytes or
// fewer and at most half of them differ, each kind is found once through a
// table, the kinds are sorted (two texts that agree in their padded bytes
// are ordered by size: the shorter is the other's beginning), and each text
// goes to its kind's place in the order it stood, so equal texts keep their
// order. `keys` then holds the positions in the order of the sort; false,
// with `keys` untouched, when the list is not so.
bool order_by_kinds(const Value::ListItems& items, bool reverse, Meter& meter, std::vector<SortKey>& keys)
{
    const size_t n = items.size();
    if (n < 64 || n > std::numeric_limits<uint32_t>::max())
        return false;
    size_t slots = 1;
    while (slots < n)
        slots <<= 1;
    std::vector<uint32_t> table(slots, 0);  // a kind's number + 1, 0 for none
    std::vector<ShortText> kinds;
    std::vector<uint32_t> kind_of(n);
    for (size_t i = 0; i < n; ++i) {
        // Most of the first eighth all different: the list is mostly so.
        if (i == n / 8 && kinds.size() > i / 2)
            return false;
        std::string_view t = items[i].str_value();
        if (t.size() > 16)
            return false;
        const ShortText k{eight_bytes(t, 0), t.size() > 8 ? eight_bytes(t, 8) : 0, static_cast<uint32_t>(t.size())};
        const uint64_t h = (k.head ^ (k.next * 0x9E3779B97F4A7C15ull) ^ k.size) * 0xBF58476D1CE4E5B9ull;
        for (size_t at = static_cast<size_t>(h >> 32) & (slots - 1);; at = (at + 1) & (slots - 1)) {
            if (table[at] == 0) {
                if (kinds.size() >= n / 2)
                    return false;
                kinds.push_back(k);
                table[at] = static_cast<uint32_t>(kinds.size());
            }
            ShortText& kind = kinds[table[at] - 1];
            if (kind == k) {
                ++kind.count;
                kind_of[i] = table[at] - 1;
                break;
            }
        }
    }
    std::vector<uint32_t> order(kinds.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    uint64_t compared = n;
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
        ++compared;
        const ShortText& a = kinds[x];
        const ShortText& b = kinds[y];
        if (a.head != b.head)
            return reverse ? a.head > b.head : a.head < b.head;
        if (a.next != b.next)
            return reverse ? a.next > b.next : a.next < b.next;
        return reverse ? a.size > b.size : a.size < b.size;
    });
    // Where each kind's first text goes, then the texts in their order.
    std::vector<uint32_t> place(kinds.size());
    uint32_t from = 0;
    for (uint32_t kind : order) {
        place[kind] = from;
        from += kinds[kind].count;
    }
    keys.resize(n);
    for (size_t i = 0; i < n; ++i)
        keys[place[kind_of[i]]++] = {0, i};
    meter.tick(compared);
    return true;
}

// Puts into `keys` the positions of `items` in the order of sort_order when
// every element is a text and the meter has room for the sort, charging it
// per comparison; false otherwise.
bool text_order(const Value::ListItems& items, bool reverse, Meter& meter, std::vector<SortKey>& keys,
                std::vector<SortKey>& left)
{
    size_t n = items.size();
    if (n < 2)
        return false;
    for (const Value& v : items)
        if (!v.is_str())
            return false;
    // The comparisons a sort of n elements can take at most, so that the
    // meter cannot run out half-way (the general sort handles that case).
    uint64_t levels = std::bit_width(n);
    uint64_t most = 2 * n * levels + 2 * n;
    if (meter.steps > meter.limit || most > meter.limit - meter.steps)
        return false;

    if (order_by_kinds(items, reverse, meter, keys))
        return true;
    // Each text's first eight bytes as one number, most significant first
    // and padded with zero bytes: where those of two texts differ they order
    // the texts as a comparison byte by byte does, so most comparisons take
    // one integer comparison and never reach the texts' payloads.
    keys.clear();
    keys.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        std::string_view t = items[i].str_value();
        uint64_t head = 0;
        if (t.size() >= 8) {
            std::memcpy(&head, t.data(), 8);
            if constexpr (std::endian::native == std::endian::little)
                head = __builtin_bswap64(head);
        } else {
            for (size_t j = 0; j < t.size(); ++j)
                head |= uint64_t{static_cast<unsigned char>(t[j])} << (56 - 8 * j);
        }
        keys.push_back({head, i});
    }
    uint64_t compared = 0;
    // A strict total order: equal texts order by position, which keeps them
    // in their original order as the stable general sort does.
    auto less = [&](const SortKey& a, const SortKey& b) {
        ++compared;
        if (a.head != b.head)
            return reverse ? a.head > b.head : a.head < b.head;
        int c = items[a.at].str_value().compare(items[b.at].str_value());
        return c != 0 ? (reverse ? c > 0 : c < 0) : a.at < b.at;
    };
    // Lists often come in long ordered stretches (appended in order, or in
    // a few sorted blocks): those are found in one pass and merged, which
    // takes some n comparisons per level of merging instead of n log n.
    // Descending stretches are turned round; no two keys are equal, so that
    // keeps the order of equal texts. Short stretches go to the general sort.
    std::vector<size_t> runs{0};
    for (size_t i = 0; i < n && runs.size() <= n / 32 + 1;) {
        size_t j = i + 1;
        if (j < n && less(keys[j], keys[i])) {
            while (j + 1 < n && less(keys[j + 1], keys[j]))
                ++j;
            std::reverse(keys.begin() + static_cast<ptrdiff_t>(i), keys.begin() + static_cast<ptrdiff_t>(j + 1));
            ++j;
        } else {
            while (j < n && !less(keys[j], keys[j - 1]))
                ++j;
        }
        runs.push_back(j);
        i = j;
    }
    if (runs.back() == n) {
        // Neighbouring stretches are merged pairwise, level by level; the
        // left one of a pair is copied aside and the pair merged in place.
        while (runs.size() > 2) {
            std::vector<size_t> merged{0};
            for (size_t r = 0; r + 2 < runs.size(); r += 2) {
                size_t from = runs[r], mid = runs[r + 1], to = runs[r + 2];
                left.assign(keys.begin() + static_cast<ptrdiff_t>(from), keys.begin() + static_cast<ptrdiff_t>(mid));
                size_t a = 0, b = mid, out = from;
                while (a < left.size() && b < to)
                    keys[out++] = less(keys[b], left[a]) ? keys[b++] : left[a++];
                while (a < left.size())
                    keys[out++] = left[a++];
                merged.push_back(to);
            }
            if ((runs.size() - 1) % 2 == 1)
                merged.push_back(n);  // the odd stretch at the end waits a level
            runs = std::move(merged);
        }
    } else {
        std::sort(keys.begin(), keys.end(), less);
    }
    meter.tick(compared);
    return true;
}

}  // namespace

bool sort_texts(Value::ListItems& items, bool reverse, Meter& meter)
{
    ScratchUse use;
    std::vector<SortKey>& keys = use.scratch.keys;
    if (!text_order(items, reverse, meter, keys, use.scratch.left))
        return false;
    // Each element goes to its place along the cycles of the order, so the
    // list is rearranged without a second one.
    size_t n = items.size();
    for (size_t i = 0; i < n; ++i) {
        if (keys[i].at == i)
            continue;
        Value held = std::move(items[i]);
        for (size_t j = i;;) {
            size_t from = keys[j].at;
            keys[j].at = j;
            if (from == i) {
                items[j] = std::move(held);
                break;
            }
            items[j] = std::move(items[from]);
            j = from;
        }
    }
    return true;
}

bool sorted_texts(const Value::ListItems& items, bool reverse, Meter& meter, Value::ListItems& out)
{
    ScratchUse use;
    if (!text_order(items, reverse, meter, use.scratch.keys, use.scratch.left))
        return false;
    out.clear();
    out.reserve(items.size());
    // Equal texts end side by side; those that are one payload (a word
    // repeated through a variable) are counted once per stretch.
    const std::vector<SortKey>& keys = use.scratch.keys;
    for (size_t i = 0, n = keys.size(); i < n;) {
        const Value& v = items[keys[i].at];
        size_t j = i + 1;
        while (j < n && items[keys[j].at].same_payload(v))
            ++j;
        Value::append_copies(out, v, j - i);
        i = j;
    }
    return true;
}

}  // namespace pelunox::executor
