#pragma once
// Regular expressions for the whole system: PCRE2 in UTF mode with Unicode-aware
// classes (\s, \d, \w and \b follow Unicode rules), "$" matching only at the
// very end unless (?m) is set, JIT where available, and a match limit so
// that no pattern (built-in or user-written) can hang the process.
//
// Patterns that outside text can reach stay cheap: a match that hits the
// limit counts as no match for search/find; `test` tells the limit apart for
// callers that must not read it as "no match" (deny lists).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace pelunox::regex {

// One successful match: the span of the whole match (group 0) and of every
// capture group; a group that took no part in the match has no span.
class RegexMatch {
public:
    RegexMatch(std::string_view subject, std::vector<std::pair<size_t, size_t>> spans)
        : subject_(subject), spans_(std::move(spans))
    {
    }

    // The text of group i, or nothing when the group did not take part.
    std::optional<std::string_view> group(size_t i) const;
    size_t begin(size_t i = 0) const { return spans_.at(i).first; }
    size_t end(size_t i = 0) const { return spans_.at(i).second; }

private:
    std::string_view subject_;
    std::vector<std::pair<size_t, size_t>> spans_;
};

// The outcome of one match attempt.
enum class MatchOutcome { NoMatch, Match, LimitHit };

// Bounds on the work of one match attempt. The defaults suit every pattern
// run on a command or a line and let a pathological pattern give up within
// milliseconds.
struct MatchLimits {
    uint32_t match = 2'000'000;
    uint32_t depth = 10'000;
};

class Regex {
public:
    // Compiles a pattern; the error text is the compiler's message with the
    // offset at which it stopped.
    static Result<Regex> compile(std::string_view pattern, MatchLimits limits = {});
    // Compiles a pattern that is part of the program. A failure is a
    // programming error: the process stops with `failure_text`.
    static Regex must(std::string_view pattern, const char* failure_text = "invalid regex");

    Regex(Regex&& other) noexcept;
    Regex& operator=(Regex&& other) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;
    ~Regex();

    // Whether the pattern matches anywhere in the text.
    bool search(std::string_view text) const;
    // Like search, but a match that hit the match or depth limit (or failed
    // otherwise) says so instead of counting as no match.
    MatchOutcome test(std::string_view text) const;
    // The first match at or after byte offset `start`.
    std::optional<RegexMatch> find(std::string_view text, size_t start = 0) const;
    // Every non-overlapping match, left to right, replaced by `with` (taken
    // literally).
    std::string replace_all(std::string_view text, std::string_view with) const;
    // Calls `on_match(start, end)` with the byte offsets of every
    // non-overlapping match, left to right; an empty match steps over one
    // character. A position at which a limit is hit is passed over (one
    // character, after `on_limit(position)`) and the search goes on.
    void for_each_match(std::string_view text, const std::function<void(size_t start, size_t end)>& on_match,
                        const std::function<void(size_t position)>& on_limit) const;

    const std::string& pattern() const { return pattern_; }
    size_t group_count() const { return groups_; }

private:
    Regex() = default;
    // Runs one match from `start`; fills the group spans when asked.
    MatchOutcome run(std::string_view text, size_t start, std::vector<std::pair<size_t, size_t>>* spans) const;

    void* code_ = nullptr;  // pcre2_code_8
    std::string pattern_;
    size_t groups_ = 0;
    MatchLimits limits_;
};

// The pattern that matches `text` literally (every ASCII punctuation
// character escaped with a backslash).
std::string regex_escape(std::string_view text);

}  // namespace pelunox::regex
