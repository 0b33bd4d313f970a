/*
 * Compiles and runs patterns through PCRE2's 8-bit API. A compiled pattern is owned by one Regex
 * and is only read while matching, whereas the scratch memory of a match belongs to the thread and
 * is shared by the patterns that run on it. Searching, testing, finding, replacing and iterating
 * all go through run, which sets the pattern's limits, matches, and copies the spans out before
 * the scratch is used again. Offsets are bytes counted from the start of the text.
 */
#include "regex/regex.hpp"
#include "core/log_file.hpp"

// Must come before pcre2.h: it makes the generic names (pcre2_compile, pcre2_match) stand for the
// 8-bit functions, so offsets count bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace pelunox::regex {

namespace {

// One pair is the whole match, so patterns with up to 63 capture groups fit; a 64th group makes
// run allocate its own match data.
constexpr uint32_t kMaxPairs = 64;

// Per-thread match state: match data, a match context (each match sets its
// pattern's limits in it) and a JIT stack. Patterns are shared read-only
// between threads.
struct ThreadState {
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jit_stack = nullptr;

    ThreadState()
    {
        data = pcre2_match_data_create(kMaxPairs, nullptr);
        context = pcre2_match_context_create(nullptr);
        // Starts at 32 KiB and may grow to 4 MiB. If creation fails, the context has no stack
        // assigned and JIT matching uses PCRE2's default one.
        jit_stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
        if (jit_stack)
            pcre2_jit_stack_assign(context, nullptr, jit_stack);
    }
    ~ThreadState()
    {
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
        if (jit_stack)
            pcre2_jit_stack_free(jit_stack);
    }
};

ThreadState& thread_state()
{
    // Scratch of the matching on this thread; it holds no result between calls.
    thread_local ThreadState state;
    return state;
}

// The header keeps the code as void*, so its includers do not need pcre2.h.
pcre2_code* as_code(void* p) { return static_cast<pcre2_code*>(p); }

std::string error_text(int code)
{
    PCRE2_UCHAR buf[256];
    int n = pcre2_get_error_message(code, buf, sizeof buf);
    // Negative when PCRE2 does not know the code or the text does not fit the buffer; the number
    // is then shown instead.
    if (n < 0)
        return fmt::format("regex error {}", code);
    return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

}  // namespace

std::optional<std::string_view> RegexMatch::group(size_t i) const
{
    if (i >= spans_.size())
        return std::nullopt;
    auto [b, e] = spans_[i];
    // A group that matched empty text has real offsets and yields an empty view; only one that
    // took no part yields nothing. The view points into the searched text, which must outlive it.
    if (b == PCRE2_UNSET || e == PCRE2_UNSET)
        return std::nullopt;
    return subject_.substr(b, e - b);
}

Result<Regex> Regex::compile(std::string_view pattern, MatchLimits limits)
{
    int err = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_MATCH_INVALID_UTF lets malformed bytes in the text be searched around instead of
    // failing the match; the pattern itself must still be valid UTF-8.
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     options, &err, &offset, nullptr);
    if (!code)
        return fail(fmt::format("{} at offset {}", error_text(err), offset));
    // JIT is an optimisation only: without it the interpreter runs.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    uint32_t captures = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
    Regex r;
    r.code_ = code;
    r.pattern_ = std::string(pattern);
    r.groups_ = captures;
    r.limits_ = limits;
    return r;
}

Regex Regex::must(std::string_view pattern, const char* failure_text)
{
    auto r = compile(pattern);
    if (!r) {
        log::error("", fmt::format("{}: {}: {}", failure_text, pattern, r.error().message()));
        std::abort();
    }
    return std::move(*r);
}

// Taking the code and leaving null keeps a single owner, so it is freed once. A moved-from Regex
// reports NoMatch, because run checks for null first.
Regex::Regex(Regex&& other) noexcept
    : code_(std::exchange(other.code_, nullptr)),
      pattern_(std::move(other.pattern_)),
      groups_(other.groups_),
      limits_(other.limits_)
{
}

Regex& Regex::operator=(Regex&& other) noexcept
{
    if (this != &other) {
        if (code_)
            pcre2_code_free(as_code(code_));
        code_ = std::exchange(other.code_, nullptr);
        pattern_ = std::move(other.pattern_);
        groups_ = other.groups_;
        limits_ = other.limits_;
    }
    return *this;
}

Regex::~Regex()
{
    if (code_)
        pcre2_code_free(as_code(code_));
}

MatchOutcome Regex::run(std::string_view text, size_t start, std::vector<std::pair<size_t, size_t>>* spans) const
{
    // A start equal to the size is allowed, since an empty match can sit at the very end.
    if (!code_ || start > text.size())
        return MatchOutcome::NoMatch;
    auto& ts = thread_state();
    // Set before each match because the context is shared: it still holds the limits of whichever
    // pattern ran last on this thread.
    pcre2_set_match_limit(ts.context, limits_.match);
    pcre2_set_depth_limit(ts.context, limits_.depth);
    // Patterns with more groups than the shared match data holds get their own.
    pcre2_match_data* own = nullptr;
    pcre2_match_data* data = ts.data;
    if (groups_ + 1 > kMaxPairs) {
        own = pcre2_match_data_create_from_pattern(as_code(code_), nullptr);
        data = own;
    }
    // The whole text is passed with an offset, not a substring, so lookbehind, \b and ^ still see
    // what precedes `start`.
    int rc = pcre2_match(as_code(code_), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start,
                         0, data, ts.context);
    bool matched = rc > 0;
    if (matched && spans) {
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        // PCRE2 returns the highest group that matched plus one, so later groups must be preset as
        // unset. With (a)|(b) on "a", rc is 2: groups 0 and 1 are filled and group 2 stays unset.
        spans->assign(groups_ + 1, {PCRE2_UNSET, PCRE2_UNSET});
        for (int i = 0; i < rc && static_cast<size_t>(i) <= groups_; ++i)
            (*spans)[static_cast<size_t>(i)] = {ov[2 * i], ov[2 * i + 1]};
    }
    if (own)
        pcre2_match_data_free(own);
    if (matched)
        return MatchOutcome::Match;
    // Limits hit and every other failure but "no match" itself.
    return rc == PCRE2_ERROR_NOMATCH ? MatchOutcome::NoMatch : MatchOutcome::LimitHit;
}

bool Regex::search(std::string_view text) const
{
    return run(text, 0, nullptr) == MatchOutcome::Match;
}

MatchOutcome Regex::test(std::string_view text) const
{
    return run(text, 0, nullptr);
}

std::optional<RegexMatch> Regex::find(std::string_view text, size_t start) const
{
    std::vector<std::pair<size_t, size_t>> spans;
    if (run(text, start, &spans) != MatchOutcome::Match)
        return std::nullopt;
    return RegexMatch(text, std::move(spans));
}

std::string Regex::replace_all(std::string_view text, std::string_view with) const
{
    // `copied` marks how far the input has been carried into `out`. Replacing x* with "-" in "axb"
    // gives "-a--b-": empty matches at 0, 2 and 3, and "x" at 1.
    std::string out;
    size_t pos = 0;  // where the next search starts
    size_t copied = 0;
    while (pos <= text.size()) {
        auto m = find(text, pos);
        if (!m)
            break;
        size_t b = m->begin(), e = m->end();
        out.append(text.substr(copied, b - copied));
        out.append(with);
        copied = e;
        if (e == b) {
            // Empty match: step over one whole character.
            if (e >= text.size())
                break;
            size_t step = 1;
            // Bytes of the form 10xxxxxx continue a UTF-8 character, so "é" (C3 A9) is stepped
            // over as two bytes and never split.
            while (e + step < text.size() && (static_cast<unsigned char>(text[e + step]) & 0xC0) == 0x80)
                ++step;
            out.append(text.substr(e, step));
            copied = e + step;
            pos = e + step;
        } else {
            pos = e;
        }
    }
    if (copied < text.size())
        out.append(text.substr(copied));
    return out;
}

void Regex::for_each_match(std::string_view text, const std::function<void(size_t, size_t)>& on_match,
                           const std::function<void(size_t)>& on_limit) const
{
    // The start of the character after the one at `pos`.
    auto next_char = [&](size_t pos) {
        // At the end of the text this returns size + 1, which ends the loop below.
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
            ++pos;
        return pos;
    };
    std::vector<std::pair<size_t, size_t>> spans;
    size_t pos = 0;
    while (pos <= text.size()) {
        MatchOutcome outcome = run(text, pos, &spans);
        if (outcome == MatchOutcome::NoMatch)
            return;
        if (outcome == MatchOutcome::LimitHit) {
            on_limit(pos);
            pos = next_char(pos);
            continue;
        }
        auto [start, end] = spans[0];
        // The spans are already copied out of the thread's scratch, so the callback may run other
        // patterns itself.
        on_match(start, end);
        pos = end > pos ? end : next_char(pos);
    }
}

std::string regex_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        // Letters, digits and "_" stay bare, as a backslash could give them a meaning (\d). Bytes
        // from 0x80 up also stay, since a backslash inside a UTF-8 sequence would break it. "a.b"
        // becomes "a\.b".
        bool punct = u < 0x80 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                   c == '_' || u <= 0x20 || u == 0x7F);
        if (punct)
            out += '\\';
        out += c;
    }
    return out;
}

}  // namespace pelunox::regex
