// Methods of texts, lists and dicts. No method changes its receiver: the
// list methods that would change a list answer a changed copy.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/error.hpp"
#include "core/text/unicode.hpp"
#include "executor/run.hpp"
#include "executor/unicode.hpp"

namespace pelunox::executor {

namespace {

std::string_view str_arg(std::span<const Value> args, size_t i, std::string_view fallback)
{
    return i < args.size() && args[i].is_str() ? std::string_view(args[i].str_value()) : fallback;
}

// Whether each ASCII character is a space (is_unicode_space below 128);
// bytes from 128 up read as no space.
constexpr std::array<bool, 256> kAsciiSpace = [] {
    std::array<bool, 256> t{};
    for (char c : {'\t', '\n', '\v', '\f', '\r', ' '})
        t[static_cast<unsigned char>(c)] = true;
    return t;
}();
const std::array<bool, 256>& ascii_space() { return kAsciiSpace; }

// One bit per byte of the 16 at `p`, set where the byte is an ASCII space
// (' ', '\t'..'\r'); a byte from 0x80 up is no space.
inline uint32_t ascii_space_mask16(const char* p)
{
#if defined(__SSE2__)
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
    __m128i off = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
    __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(off, _mm_set1_epi8('\r' - '\t')), off);  // '\t'..'\r'
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(blank, control)));
#else
    // Eight bytes at a time: the top bit of each byte that is a space, then
    // those eight bits gathered into one byte by a multiplication.
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = kOnes * 0x80;
    auto half = [](const char* q) {
        uint64_t w;
        std::memcpy(&w, q, 8);
        if constexpr (std::endian::native == std::endian::big)
            w = __builtin_bswap64(w);
        uint64_t low = w & ~kHigh;
        uint64_t x = low ^ (kOnes * ' ');
        uint64_t blank = ~((x + ~kHigh) | x) & kHigh;
        uint64_t control = (low + kOnes * (0x80 - '\t')) & ~(low + kOnes * (0x80 - '\r' - 1));
        uint64_t top = (blank | control) & ~w & kHigh;
        return static_cast<uint32_t>(((top >> 7) * 0x0102040810204080ull) >> 56);
    };
    return half(p) | (half(p + 8) << 8);
#endif
}

// How often the byte `c` occurs in `t`, sixteen bytes at a time.
size_t count_byte(std::string_view t, char c)
{
    size_t n = 0, i = 0;
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi8(c);
    for (; i + 16 <= t.size(); i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
        n += static_cast<size_t>(std::popcount(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want)))));
    }
#endif
    for (; i < t.size(); ++i)
        n += t[i] == c;
    return n;
}

inline bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The words of an ASCII text: the starts of runs of characters other than
// spaces, found sixteen bytes at a time.
size_t ascii_word_count(std::string_view t)
{
    size_t words = 0, i = 0, n = t.size();
    uint32_t before = 1;  // the text starts after a space
    for (; i + 16 <= n; i += 16) {
        uint32_t sp = ascii_space_mask16(t.data() + i);
        uint32_t starts = ~sp & ((sp << 1) | before) & 0xffff;
        words += static_cast<size_t>(std::popcount(starts));
        before = sp >> 15;
    }
    bool after_space = before;
    for (; i < n; ++i) {
        bool space = is_ascii_space(static_cast<unsigned char>(t[i]));
        words += after_space && !space;
        after_space = space;
    }
    return words;
}

// Calls `emit(start, length)` for each word of an ASCII text in order. The
// bytes where a word starts or ends are found sixteen at a time and visited
// by their bits, so the scan takes no branch per byte.
template <typename Emit>
void each_ascii_word(std::string_view t, Emit&& emit)
{
    size_t i = 0, n = t.size(), start = 0;
    bool in_word = false;
    uint32_t before = 1;  // the text starts after a space
    for (; i + 16 <= n; i += 16) {
        uint32_t sp = ascii_space_mask16(t.data() + i);
        // A byte whose kind (space or not) differs from the byte before it.
        uint32_t edges = (sp ^ ((sp << 1) | before)) & 0xffff;
        before = sp >> 15;
        for (; edges; edges &= edges - 1) {
            size_t at = i + static_cast<size_t>(std::countr_zero(edges));
            if (in_word)
                emit(start, at - start);
            else
                start = at;
            in_word = !in_word;
        }
    }
    for (; i < n; ++i) {
        if (is_ascii_space(static_cast<unsigned char>(t[i])) == in_word) {
            if (in_word)
                emit(start, i - start);
            else
                start = i;
            in_word = !in_word;
        }
    }
    if (in_word)
        emit(start, n - start);
}

// Length of the UTF-8 sequence at `i`, kept inside the text.
size_t char_len(std::string_view text, size_t i)
{
    return std::min(unicode::sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
}

}  // namespace

Method method_of(std::string_view name)
{
    static constexpr std::pair<std::string_view, Method> kNames[] = {
        {"append", Method::append},
        {"capitalize", Method::capitalize},
        {"count", Method::count},
        {"endswith", Method::endswith},
        {"extend", Method::extend},
        {"find", Method::find},
        {"get", Method::get},
        {"isdigit", Method::isdigit},
        {"items", Method::items},
        {"join", Method::join},
        {"keys", Method::keys},
        {"lower", Method::lower},
        {"lstrip", Method::lstrip},
        {"pop", Method::pop},
        {"replace", Method::replace},
        {"rstrip", Method::rstrip},
        {"sort", Method::sort},
        {"split", Method::split},
        {"startswith", Method::startswith},
        {"strip", Method::strip},
        {"upper", Method::upper},
        {"values", Method::values},
    };
    for (const auto& [text, m] : kNames)
        if (text == name)
            return m;
    return Method::other;
}

bool Run::same_text_result(const Value& recv, Method m)
{
    // The checks of text_method, text_case and text_strip below, in their
    // order; any that would fail leaves the call to call_method, which then
    // fails the same way.
    const std::string& text = recv.str_value();
    size_t walk = text.size() / 64;
    if (meter.steps > meter.limit || walk > meter.limit - meter.steps)
        return false;
    if (m == Method::upper || m == Method::lower) {
        if (!budget_.fits(text.size() * 3))
            return false;
        char first = m == Method::upper ? 'a' : 'A';
        auto changes = [first](char c) {
            return static_cast<unsigned char>(c) >= 0x80 || (c >= first && c <= first + 25);
        };
        if (std::any_of(text.begin(), text.end(), changes))
            return false;
    } else if (m == Method::strip || m == Method::lstrip || m == Method::rstrip) {
        auto solid_end = [&](size_t at) {
            auto c = static_cast<unsigned char>(text[at]);
            return c < 0x80 && !kAsciiSpace[c];
        };
        if (text.empty() || !(m == Method::rstrip || solid_end(0)) ||
            !(m == Method::lstrip || solid_end(text.size() - 1)))
            return false;
        if (!budget_.fits(text.size()))
            return false;
    } else {
        return false;
    }
    meter.steps += walk;
    return true;
}

std::optional<TextParts> TextParts::of(const Value& text, std::span<const Value> args)
{
    // The separator as text_split reads it.
    std::string_view t = text.str_value();
    bool ascii = text.str_chars() == t.size();
    if (args.empty())
        return ascii ? std::optional<TextParts>(TextParts(t, {}, true)) : std::nullopt;
    std::string_view sep = args[0].is_str() ? std::string_view(args[0].str_value()) : " ";
    return sep.empty() ? std::nullopt : std::optional<TextParts>(TextParts(t, sep, ascii));
}

bool TextParts::next(std::string_view& part)
{
    if (sep_.empty()) {
        // The words of an ASCII text, as each_ascii_word finds them.
        size_t n = text_.size(), i = at_;
        while (i < n && kAsciiSpace[static_cast<unsigned char>(text_[i])])
            ++i;
        if (i == n) {
            at_ = n;
            return false;
        }
        size_t start = i;
        while (i < n && !kAsciiSpace[static_cast<unsigned char>(text_[i])])
            ++i;
        part = text_.substr(start, i - start);
        at_ = i;
        return true;
    }
    // Every separator ends a part, and the text after the last one is the
    // last part, even when empty.
    if (done_)
        return false;
    size_t found = sep_.size() == 1 ? text_.find(sep_[0], at_) : text_.find(sep_, at_);
    if (found == std::string_view::npos) {
        part = text_.substr(at_);
        done_ = true;
    } else {
        part = text_.substr(at_, found - at_);
        at_ = found + sep_.size();
    }
    return true;
}

Res<Value> Run::call_method(const Value& recv, std::string_view name, std::span<const Value> args)
{
    return call_method(recv, method_of(name), name, args);
}

namespace {

// Whether `bytes` more fit in the run's memory budget.
bool budget_fits(const Run& run, size_t bytes) { return !run.budget_exceeded() && bytes <= run.budget_room(); }

[[gnu::cold]] Res<Value> unsupported(const Value& recv, std::string_view name)
{
    return fail("Unsupported method: " + std::string(recv.type_name()) + "." + std::string(name) + "()");
}

// ---- texts

// upper() and lower().
Res<Value> text_case(Run& run, const Value& recv, Method m)
{
    const std::string& text = recv.str_value();
    TRY(run.reserve(text.size() * 3));
    // An ASCII text without a letter to change is its own result.
    char first = m == Method::upper ? 'a' : 'A';
    auto changes = [first](char c) { return static_cast<unsigned char>(c) >= 0x80 || (c >= first && c <= first + 25); };
    if (std::none_of(text.begin(), text.end(), changes))
        return recv;
    if (recv.str_chars() == text.size()) {
        // ASCII: a letter to change was found, so the result differs.
        std::string out(text);
        // Without a branch per character, so that the loop is vectorized.
        for (char& c : out)
            c = static_cast<char>(c ^ ((static_cast<unsigned char>(c - first) < 26) << 5));
        return Value::str_counted(std::move(out), text.size());
    }
    std::string out = m == Method::upper ? unicode::to_upper(text) : unicode::to_lower(text);
    // A result equal to the receiver is the receiver itself: values never
    // change, so sharing its payload is the same as a copy.
    return out == text ? recv : Value::str(std::move(out));
}

Res<Value> text_capitalize(Run& run, const Value& recv)
{
    const std::string& text = recv.str_value();
    if (text.empty())
        return recv;
    size_t first = char_len(text, 0);
    TRY(run.reserve(text.size() * 3));
    return Value::str(unicode::to_upper(text.substr(0, first)) + unicode::to_lower(text.substr(first)));
}

// The part of a text that strip(), lstrip() or rstrip() keeps, charged as
// the result would be.
Res<std::string_view> strip_view(Run& run, const Value& recv, Method m)
{
    std::string_view text = recv.str_value();
    const auto& spaces = ascii_space();
    // Ends that are ASCII characters other than spaces are not trimmed.
    auto solid_end = [&](size_t at) {
        auto c = static_cast<unsigned char>(text[at]);
        return c < 0x80 && !spaces[c];
    };
    if (!text.empty() && (m == Method::rstrip || solid_end(0)) && (m == Method::lstrip || solid_end(text.size() - 1))) {
        TRY(run.reserve(text.size()));
        return text;
    }
    // The spaces of an ASCII text are ASCII spaces.
    if (recv.str_chars() == text.size()) {
        size_t from = 0, to = text.size();
        if (m != Method::rstrip)
            while (from < to && spaces[static_cast<unsigned char>(text[from])])
                ++from;
        if (m != Method::lstrip)
            while (to > from && spaces[static_cast<unsigned char>(text[to - 1])])
                --to;
        TRY(run.reserve(to - from));
        return text.substr(from, to - from);
    }
    std::string_view part = m == Method::strip    ? unicode_trim(text)
                            : m == Method::lstrip ? unicode_trim_start(text)
                                                  : unicode_trim_end(text);
    TRY(run.reserve(part.size()));
    return part;
}

// The characters of a part of `text`: its length when the text is ASCII.
size_t part_chars(const Value& text, std::string_view part)
{
    return text.str_chars() == text.str_value().size() ? part.size() : unicode::count_chars(part);
}

// strip(), lstrip() and rstrip(): a part that is the whole text is the
// text itself.
Res<Value> text_strip(Run& run, const Value& recv, Method m)
{
    std::string_view part = TRY(strip_view(run, recv, m));
    if (part.size() == recv.str_value().size())
        return recv;
    return Value::str_counted(part, part_chars(recv, part));
}

// The parts of a split as they are made: each is charged as it is added,
// the list's own slots every few hundred parts.
struct SplitParts {
    Run& run;
    // The parts of an ASCII text are ASCII: their length is their
    // character count.
    bool ascii;
    Value::ListItems items;

    Status push(std::string_view part)
    {
        if (items.size() % 512 == 0)
            TRY(run.reserve((items.size() + 512) * sizeof(Value) + 512 * 48));
        items.push_back(ascii ? Value::str_counted(part, part.size()) : Value::str(part));
        return {};
    }
    // Room for `n` parts when the budget has it.
    void expect(size_t n)
    {
        if (budget_fits(run, n * sizeof(Value)))
            items.reserve(n);
    }
};

// split() of an ASCII text: at runs of spaces.
Status split_ascii_words(SplitParts& parts, std::string_view t)
{
    size_t words = ascii_word_count(t);
    // When the whole list and every part fit at once, the parts are made
    // without a check each; else they are checked as they are made, and the
    // first that does not fit fails.
    size_t most = words * (sizeof(Value) + sizeof(detail::StrBox)) + t.size();
    if (budget_fits(parts.run, most)) {
        parts.items.reserve(words);
        each_ascii_word(
            t, [&](size_t start, size_t len) { parts.items.push_back(Value::str_counted(t.substr(start, len), len)); });
        return {};
    }
    parts.expect(words);
    Status failed;
    each_ascii_word(t, [&](size_t start, size_t len) {
        if (failed)
            failed = parts.push(t.substr(start, len));
    });
    return failed;
}

// Calls `emit(word)` for each run of characters other than Unicode spaces.
template <typename Emit>
Status each_unicode_word(std::string_view t, Emit&& emit)
{
    const auto& spaces = ascii_space();
    size_t start = std::string_view::npos;
    for (size_t i = 0; i < t.size();) {
        auto lead = static_cast<unsigned char>(t[i]);
        size_t len = lead < 0x80 ? 1 : char_len(t, i);
        bool space = lead < 0x80 ? spaces[lead] : is_unicode_space(unicode::decode(t.substr(i, len))[0]);
        if (space) {
            if (start != std::string_view::npos)
                TRY(emit(t.substr(start, i - start)));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos)
        TRY(emit(t.substr(start)));
    return {};
}

// split() of a text that is not all ASCII: at runs of Unicode spaces.
Status split_unicode_words(SplitParts& parts, std::string_view t)
{
    // Counting first lets the list be made at its size when the budget has
    // room for it.
    size_t words = 0;
    (void)each_unicode_word(t, [&](std::string_view) -> Status {  // counting cannot fail
        ++words;
        return {};
    });
    parts.expect(words);
    return each_unicode_word(t, [&](std::string_view word) { return parts.push(word); });
}

// split(sep): at each separator; an empty one parts every character, with
// an empty part before and after.
Status split_on(SplitParts& parts, std::string_view t, std::string_view sep)
{
    if (sep.empty()) {
        TRY(parts.push({}));
        for (size_t i = 0; i < t.size(); i += char_len(t, i))
            TRY(parts.push(t.substr(i, char_len(t, i))));
        return parts.push({});
    }
    // A one-byte separator is looked for as a byte (memchr alone); the parts
    // are counted first so that the list is made at its size when the budget
    // has room for it.
    auto next = [&](size_t at) { return sep.size() == 1 ? t.find(sep[0], at) : t.find(sep, at); };
    size_t count = 1;
    if (sep.size() == 1)
        count += count_byte(t, sep[0]);
    else
        for (size_t at = next(0); at != std::string_view::npos; at = next(at + sep.size()))
            ++count;
    parts.expect(count);
    size_t start = 0;
    for (;;) {
        size_t at = next(start);
        TRY(parts.push(t.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start)));
        if (at == std::string_view::npos)
            return {};
        start = at + sep.size();
    }
}

Res<Value> text_split(Run& run, const Value& recv, std::span<const Value> args)
{
    std::string_view t = recv.str_value();
    SplitParts parts{run, recv.str_chars() == t.size(), {}};
    if (args.empty() && parts.ascii)
        TRY(split_ascii_words(parts, t));
    else if (args.empty())
        TRY(split_unicode_words(parts, t));
    else
        TRY(split_on(parts, t, args[0].is_str() ? std::string_view(args[0].str_value()) : " "));
    TRY(run.reserve(parts.items.size() * sizeof(Value)));
    // Its parts are texts.
    return Value::flat_list(std::move(parts.items));
}

Res<Value> text_join(Run& run, const Value& recv, std::span<const Value> args)
{
    if (args.empty())
        return fail("join needs a list");
    if (!args[0].is_list())
        return fail("join argument must be a list");
    std::string s = TRY(run.join_display(args[0].list_items(), recv.str_value()));
    TRY(run.reserve(s.size()));
    return Value::str(std::move(s));
}

Res<Value> text_find(const Value& recv, std::span<const Value> args)
{
    const std::string& text = recv.str_value();
    size_t at = text.find(str_arg(args, 0, ""));
    if (at == std::string::npos)
        return Value::integer(-1);
    return Value::integer(static_cast<int64_t>(unicode::count_chars(std::string_view(text).substr(0, at))));
}

Res<Value> text_count(const Value& recv, std::span<const Value> args)
{
    const std::string& text = recv.str_value();
    std::string_view needle = str_arg(args, 0, "");
    if (needle.empty())
        return Value::integer(static_cast<int64_t>(recv.str_chars() + 1));
    int64_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return Value::integer(n);
}

// replace("", to): `to` before every character and after the last.
Status replace_between_chars(Run& run, const Value& recv, std::string_view to, std::string& out)
{
    const std::string& text = recv.str_value();
    size_t slots = recv.str_chars() + 1;
    if (!to.empty() && slots > (SIZE_MAX / 2 - text.size()) / to.size())
        return run.memory_exceeded();
    TRY(run.reserve(text.size() + to.size() * slots));
    for (size_t i = 0; i < text.size(); i += char_len(text, i)) {
        out += to;
        out.append(text, i, char_len(text, i));
    }
    out += to;
    return {};
}

// replace(from, to) with a needle that is not empty: how many it replaced
// into `out` (none: `out` is left empty).
Res<size_t> replace_each(Run& run, const std::string& text, std::string_view from, std::string_view to,
                         std::string& out)
{
    // A one-byte needle is looked for as a byte (memchr alone).
    auto next = [&](size_t at) { return from.size() == 1 ? text.find(from[0], at) : text.find(from, at); };
    size_t count = 0;
    if (from.size() == 1)
        count = count_byte(text, from[0]);
    else
        for (size_t at = next(0); at != std::string::npos; at = next(at + from.size()))
            ++count;
    if (count == 0) {
        TRY(run.reserve(text.size()));
        return size_t{0};
    }
    size_t grow = to.size() > from.size() ? (to.size() - from.size()) * count : 0;
    TRY(run.reserve(text.size() + grow));
    out.reserve(text.size() + grow);
    size_t start = 0;
    for (size_t at = next(0); at != std::string::npos; at = next(start)) {
        out.append(text, start, at - start);
        out += to;
        start = at + from.size();
    }
    out.append(text, start, std::string::npos);
    return count;
}

Res<Value> text_replace(Run& run, const Value& recv, std::span<const Value> args)
{
    if (args.empty() || !args[0].is_str())
        return fail("replace needs old");
    if (args.size() < 2 || !args[1].is_str())
        return fail("replace needs new");
    const std::string& text = recv.str_value();
    std::string_view from = args[0].str_value(), to = args[1].str_value();
    // Characters are counted byte by byte, so the result's count follows
    // from the receiver's and the replacements'.
    size_t chars = recv.str_chars(), to_chars = args[1].str_chars();
    std::string out;
    if (from.empty()) {
        TRY(replace_between_chars(run, recv, to, out));
        chars += (recv.str_chars() + 1) * to_chars;
    } else if (from.size() == 1 && to.size() == 1) {
        // One byte for another: both are ASCII characters, so the result has
        // the receiver's length and character count.
        TRY(run.reserve(text.size()));
        if (text.find(from[0]) == std::string::npos)
            return recv;
        out = text;
        // Without a branch per byte, so that the loop is vectorized.
        const char a = from[0], b = to[0];
        for (char& c : out)
            c = c == a ? b : c;
    } else {
        size_t count = TRY(replace_each(run, text, from, to, out));
        if (count == 0)
            return recv;
        chars = chars - count * args[0].str_chars() + count * to_chars;
    }
    run.meter.tick(out.size() / 64);
    TRY(run.after_walk());
    return Value::str_counted(std::move(out), chars);
}

// startswith() and endswith().
Res<Value> text_affix(const Value& recv, Method m, std::span<const Value> args)
{
    std::string_view a = str_arg(args, 0, "");
    std::string_view t = recv.str_value();
    bool r = a.size() <= t.size() &&
             (m == Method::startswith ? t.substr(0, a.size()) == a : t.substr(t.size() - a.size()) == a);
    return Value::boolean(r);
}

Res<Value> text_isdigit(const Value& recv) { return Value::boolean(unicode::all_digits(recv.str_value())); }

Res<Value> text_method(Run& run, const Value& recv, Method m, std::string_view name, std::span<const Value> args)
{
    run.meter.tick(recv.str_value().size() / 64);
    TRY(run.after_walk());
    switch (m) {
    case Method::upper:
    case Method::lower: return text_case(run, recv, m);
    case Method::capitalize: return text_capitalize(run, recv);
    case Method::strip:
    case Method::lstrip:
    case Method::rstrip: return text_strip(run, recv, m);
    case Method::split: return text_split(run, recv, args);
    case Method::join: return text_join(run, recv, args);
    case Method::find: return text_find(recv, args);
    case Method::count: return text_count(recv, args);
    case Method::replace: return text_replace(run, recv, args);
    case Method::startswith:
    case Method::endswith: return text_affix(recv, m, args);
    case Method::isdigit: return text_isdigit(recv);
    default: return unsupported(recv, name);
    }
}

// ---- lists

Res<Value> list_pop(const Value::ListItems& items, std::span<const Value> args)
{
    if (args.empty()) {
        if (items.empty())
            return fail("pop from empty list");
        return items.back();
    }
    if (!args[0].is_int())
        return fail("pop index must be an integer");
    int64_t len = static_cast<int64_t>(items.size());
    int64_t k = args[0].int_value() < 0 ? args[0].int_value() + len : args[0].int_value();
    if (k < 0 || k >= len)
        return fail("pop index out of range");
    return items[static_cast<size_t>(k)];
}

Res<Value> list_sort(Run& run, const Value::ListItems& items)
{
    TRY(run.reserve(items.size() * sizeof(Value)));
    Value::ListItems sorted;
    if (sorted_texts(items, false, run.meter, sorted))
        return Value::flat_list(std::move(sorted));
    sorted = items;
    if (!sort_texts(sorted, false, run.meter))
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](const Value& a, const Value& b) { return sort_order(a, b, run.meter) < 0; });
    TRY(run.after_walk());
    return Value::list(std::move(sorted));
}

Res<Value> list_method(Run& run, const Value& recv, Method m, std::string_view name, std::span<const Value> args)
{
    const auto& items = recv.list_items();
    switch (m) {
    case Method::append: {
        TRY(run.reserve((items.size() + 1) * sizeof(Value)));
        Value copy = recv;
        copy.push_back(args.empty() ? Value() : args[0]);
        run.meter.tick(items.size() / 16);
        return run.checked(std::move(copy));
    }
    case Method::extend: {
        if (args.empty() || !args[0].is_list())
            return fail("extend argument must be a list");
        TRY(run.reserve((items.size() + args[0].list_items().size()) * sizeof(Value)));
        Value copy = recv;
        copy.extend(args[0].list_items());
        run.meter.tick(items.size() / 16);
        return run.checked(std::move(copy));
    }
    case Method::pop: return list_pop(items, args);
    case Method::sort: return list_sort(run, items);
    default: return unsupported(recv, name);
    }
}

// ---- dicts

Res<Value> dict_get(Run& run, const Value& recv, std::span<const Value> args)
{
    const auto& items = recv.dict_items();
    Value key = args.empty() ? Value() : args[0];
    if (!key.is_list() && !key.is_dict()) {
        size_t compared = 0;
        const size_t at = recv.dict_find_scalar(key, compared);
        run.meter.tick(std::max<size_t>(compared, 1));
        TRY(run.after_walk());
        if (at < items.size())
            return items[at].second;
        return args.size() >= 2 ? args[1] : Value();
    }
    for (const auto& [k, v] : items) {
        if (structural_equal(k, key, run.meter))
            return v;
        TRY(run.after_walk());
    }
    return args.size() >= 2 ? args[1] : Value();
}

// keys(), values() and items().
Res<Value> dict_listing(Run& run, const Value::DictItems& items, Method m)
{
    TRY(run.reserve(items.size() * (m == Method::items ? 3 : 1) * (sizeof(Value) + 48)));
    Value::ListItems out;
    out.reserve(items.size());
    for (const auto& [k, v] : items) {
        if (m == Method::keys)
            out.push_back(k);
        else if (m == Method::values)
            out.push_back(v);
        else
            out.push_back(Value::list({k, v}));
    }
    return run.checked(Value::list(std::move(out)));
}

Res<Value> dict_method(Run& run, const Value& recv, Method m, std::string_view name, std::span<const Value> args)
{
    const auto& items = recv.dict_items();
    if (m == Method::get)
        return dict_get(run, recv, args);
    run.meter.tick(items.size());
    TRY(run.after_walk());
    switch (m) {
    case Method::keys:
    case Method::values:
    case Method::items: return dict_listing(run, items, m);
    default: return unsupported(recv, name);
    }
}

}  // namespace

// ---- text methods in statements of their own

Res<const Value*> Run::method_operands(const expr::Call& n, Value& held, CallArgs& args)
{
    TRY(tick());
    if (eval_depth >= kMaxEvalDepth)
        return too_deep();
    EvalDepth guard(eval_depth);
    const Value* recv = TRY(method_receiver(*n.func->as<expr::Attribute>(), held));
    for (const Expr& x : n.args)
        args.push_back(TRY(eval(x)));
    for (const auto& kw : n.kwargs)
        args.push_back(TRY(eval(kw.value)));
    return recv;
}

Res<Flow> Run::exec_strip_assign(const stmt::Assign* a, const expr::Call& call, int32_t slot)
{
    const auto& attr = *call.func->as<expr::Attribute>();
    auto m = static_cast<Method>(attr.method);
    Value held;
    CallArgs none;
    const Value* recv = STMT_TRY(method_operands(call, held, none));
    if (!recv->is_str()) {
        assign(a->target, STMT_TRY(call_method(*recv, m, attr.attr, {})));
        return Flow{};
    }
    meter.tick(recv->str_value().size() / 64);
    STMT_TRY(after_walk());
    std::string_view part = STMT_TRY(strip_view(*this, *recv, m));
    // `part` may lie in the variable's own text (x = x.strip()): assigning
    // from it in place is safe, and a new value is made before the old one
    // is let go.
    Value& target = slot_value(slot);
    bool defined = slot_defined(slot);
    if (part.size() == recv->str_value().size()) {
        if (!defined || !target.shares_payload(*recv))
            target = *recv;
    } else if (size_t chars = part_chars(*recv, part); !defined || !target.set_sole_text(part, chars)) {
        target = Value::str_counted(part, chars);
    }
    set_defined(slot);
    return Flow{};
}

Res<std::optional<Flow>> Run::exec_for_parts(const stmt::For* f, const expr::Call& call, Value& iterable)
{
    Value held;
    CallArgs args;
    const Value* text = STMT_TRY(method_operands(call, held, args));
    const auto& attr = *call.func->as<expr::Attribute>();
    std::optional<TextParts> parts;
    if (!text->is_str() || !(parts = TextParts::of(*text, args))) {
        iterable = STMT_TRY(call_method(*text, static_cast<Method>(attr.method), attr.attr, args));
        return std::nullopt;
    }
    meter.tick(text->str_value().size() / 64);
    STMT_TRY(after_walk());
    // The parts are views of the text, which `iterable` keeps until the
    // loop ends.
    iterable = text == &held ? std::move(held) : *text;
    std::string_view part;
    while (parts->next(part)) {
        STMT_TRY(step());
        STMT_TRY(reserve(part.size()));
        size_t chars = parts->ascii() ? part.size() : unicode::count_chars(part);
        int32_t slot = slot_of(f->target.name, f->target.slot);
        if (!slot_defined(slot) || !slot_value(slot).set_sole_text(part, chars))
            assign(f->target, Value::str_counted(part, chars));
        Flow flow = TRY(exec_block(f->body));
        if (flow.kind == Flow::Kind::Break)
            return Flow{};
        if (flow.kind != Flow::Kind::Normal && flow.kind != Flow::Kind::Continue)
            return flow;
    }
    if (f->has_else)
        return TRY(exec_block(f->orelse));
    return Flow{};
}

Res<std::optional<size_t>> Run::split_word_count(const Value& text)
{
    std::string_view t = text.str_value();
    if (text.str_chars() != t.size())
        return std::nullopt;
    size_t words = ascii_word_count(t);
    // What split_ascii_words makes at once, and the list's own part.
    if (!budget_fits(*this, words * (2 * sizeof(Value) + sizeof(detail::StrBox)) + t.size()))
        return std::nullopt;
    // As text_method.
    meter.tick(t.size() / 64);
    TRY(after_walk());
    return words;
}

Res<Value> Run::call_method(const Value& recv, Method m, std::string_view name, std::span<const Value> args)
{
    if (recv.is_str())
        return text_method(*this, recv, m, name, args);
    if (recv.is_list())
        return list_method(*this, recv, m, name, args);
    if (recv.is_dict())
        return dict_method(*this, recv, m, name, args);
    return unsupported(recv, name);
}

}  // namespace pelunox::executor
