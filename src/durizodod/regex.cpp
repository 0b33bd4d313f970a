#include "durizodod/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "core/log.hpp"

namespace pelunox::durizodod {

namespace {

// Unicode word characters (UTS #18): Alphabetic, marks, decimal digits,
// connector punctuation and Join_Control (ZWNJ, ZWJ).
constexpr std::string_view kWordItems = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D})";
constexpr std::string_view kSpaceItems = R"(\p{White_Space})";

// Bounds on the work of one search step, far above anything the fixed
// expressions need on real text.
constexpr uint32_t kMatchLimit = 50'000'000;

std::string word_class() { return fmt::format("[{}]", kWordItems); }

}  // namespace

std::string translate_classes(std::string_view p)
{
    std::string out;
    out.reserve(p.size() * 2);
    bool in_class = false;
    size_t class_start = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            const char e = p[++i];
            switch (e) {
            case 'w': out += in_class ? std::string(kWordItems) : word_class(); break;
            case 's':
                out += in_class ? std::string(kSpaceItems) : fmt::format("[{}]", kSpaceItems);
                break;
            case 'W':
            case 'S':
                if (in_class) {
                    // No negated classes inside brackets in our expressions;
                    // keep the engine's meaning there.
                    out += '\\';
                    out += e;
                } else {
                    out += fmt::format("[^{}]", e == 'W' ? kWordItems : kSpaceItems);
                }
                break;
            case 'b':
            case 'B':
                if (in_class) {
                    out += '\\';
                    out += e;
                } else {
                    const std::string w = word_class();
                    out += e == 'b' ? fmt::format("(?:(?<={0})(?!{0})|(?<!{0})(?={0}))", w)
                                    : fmt::format("(?:(?<={0})(?={0})|(?<!{0})(?!{0}))", w);
                }
                break;
            default:
                out += '\\';
                out += e;
                break;
            }
            continue;
        }
        if (!in_class && c == '[') {
            in_class = true;
            class_start = i;
        } else if (in_class && c == ']') {
            // A "]" right after "[" or "[^" is a member, not the end.
            const bool first = i == class_start + 1 || (i == class_start + 2 && p[class_start + 1] == '^');
            if (!first)
                in_class = false;
        }
        out += c;
    }
    return out;
}

Result<Regex> Regex::compile(std::string_view pattern)
{
    Regex re;
    re.engine_pattern_ = translate_classes(pattern);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(re.engine_pattern_.data()), re.engine_pattern_.size(),
        PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (code == nullptr) {
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(error, buffer, sizeof buffer);
        return fail(fmt::format("regular expression error at offset {}: {}", offset,
                                reinterpret_cast<const char*>(buffer)));
    }
    re.code_.reset(code, pcre2_code_free);
    // JIT is an optimisation; the interpreter gives the same matches.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    pcre2_match_context* ctx = pcre2_match_context_create(nullptr);
    if (ctx == nullptr)
        return fail("out of memory for a regular-expression match context");
    pcre2_set_match_limit(ctx, kMatchLimit);
    re.match_context_.reset(ctx, pcre2_match_context_free);
    return re;
}

void Regex::for_each_match(std::string_view text,
                           const std::function<void(size_t, size_t)>& on_match) const
{
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_.get(), nullptr), pcre2_match_data_free);
    if (!data)
        return;
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    size_t pos = 0;
    while (pos <= text.size()) {
        const int rc = pcre2_match(code_.get(), subject, text.size(), pos, 0, data.get(),
                                   match_context_.get());
        if (rc == PCRE2_ERROR_NOMATCH)
            return;
        if (rc < 0) {
            // A resource limit: give up on this position only.
            log::linef("durizodod", "pattern search stopped at byte {} (error {}); resuming after it",
                       pos, rc);
            ++pos;
            while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
                ++pos;
            continue;
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
        const size_t start = ov[0];
        const size_t end = ov[1];
        on_match(start, end);
        if (end > pos) {
            pos = end;
        } else {
            // An empty match: step over one character.
            ++pos;
            while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
                ++pos;
        }
    }
}

}  // namespace pelunox::durizodod
