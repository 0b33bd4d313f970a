#include "durizodod/regex.hpp"

#include <fmt/format.h>

#include "core/log.hpp"

namespace pelunox::durizodod {

namespace {

// Unicode word characters (UTS #18): Alphabetic, marks, decimal digits,
// connector punctuation and Join_Control (ZWNJ, ZWJ).
constexpr std::string_view kWordItems = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D})";
constexpr std::string_view kSpaceItems = R"(\p{White_Space})";

// Bounds on the work of one search step, far above anything the fixed
// expressions need on real text (the depth bound is PCRE2's own default).
constexpr regex::MatchLimits kLimits{.match = 50'000'000, .depth = 10'000'000};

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
    auto engine = regex::Regex::compile(translate_classes(pattern), kLimits);
    if (!engine)
        return fail("regular expression error: " + engine.error().message());
    Regex re;
    re.engine_ = std::make_shared<const regex::Regex>(std::move(*engine));
    return re;
}

void Regex::for_each_match(std::string_view text,
                           const std::function<void(size_t, size_t)>& on_match) const
{
    engine_->for_each_match(text, on_match, [](size_t pos) {
        log::linef("durizodod", "pattern search stopped at byte {}; resuming after it", pos);
    });
}

}  // namespace pelunox::durizodod
