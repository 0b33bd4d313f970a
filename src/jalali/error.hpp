#pragma once
// The one error type of the Jalali calendar module. Each variant carries the
// values that were refused; to_string() is the text shown to users.

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include <tl/expected.hpp>

#include "core/error.hpp"

namespace pelunox::jalali {

struct InvalidJalaliDate {
    int32_t year = 0;
    uint32_t month = 0;
    uint32_t day = 0;
    friend bool operator==(const InvalidJalaliDate&, const InvalidJalaliDate&) = default;
};

struct InvalidGregorianDate {
    int32_t year = 0;
    uint32_t month = 0;
    uint32_t day = 0;
    friend bool operator==(const InvalidGregorianDate&, const InvalidGregorianDate&) = default;
};

struct InvalidTime {
    uint32_t hour = 0;
    uint32_t minute = 0;
    uint32_t second = 0;
    friend bool operator==(const InvalidTime&, const InvalidTime&) = default;
};

struct InvalidJalaliInput {
    std::string input;
    friend bool operator==(const InvalidJalaliInput&, const InvalidJalaliInput&) = default;
};

struct UnknownFormatToken {
    char32_t token = 0;
    friend bool operator==(const UnknownFormatToken&, const UnknownFormatToken&) = default;
};

struct ParseMismatch {
    std::string expected;
    std::string found;
    friend bool operator==(const ParseMismatch&, const ParseMismatch&) = default;
};

class Error {
public:
    using Variant = std::variant<InvalidJalaliDate, InvalidGregorianDate, InvalidTime,
                                 InvalidJalaliInput, UnknownFormatToken, ParseMismatch>;

    template <typename V>
        requires(std::is_same_v<std::remove_cvref_t<V>, InvalidJalaliDate> ||
                 std::is_same_v<std::remove_cvref_t<V>, InvalidGregorianDate> ||
                 std::is_same_v<std::remove_cvref_t<V>, InvalidTime> ||
                 std::is_same_v<std::remove_cvref_t<V>, InvalidJalaliInput> ||
                 std::is_same_v<std::remove_cvref_t<V>, UnknownFormatToken> ||
                 std::is_same_v<std::remove_cvref_t<V>, ParseMismatch>)
    Error(V&& v) : value_(std::forward<V>(v))
    {
    }

    const Variant& value() const { return value_; }

    template <typename V>
    bool is() const
    {
        return std::holds_alternative<V>(value_);
    }
    template <typename V>
    const V* get_if() const
    {
        return std::get_if<V>(&value_);
    }

    // The display text, e.g. "invalid Jalali date 1402/12/30".
    std::string to_string() const;
    // The variant name with its fields, e.g.
    // InvalidJalaliDate { year: 1402, month: 12, day: 30 }.
    std::string debug_string() const;
    // The same failure as a project-wide error value (message = display text).
    pelunox::Error to_error() const { return pelunox::Error(to_string()); }

    friend bool operator==(const Error&, const Error&) = default;

private:
    Variant value_;
};

template <typename T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(Error e) { return tl::unexpected<Error>(std::move(e)); }

// The text as a double-quoted literal: quotes, backslashes and control
// characters are escaped (\", \\, \n, \r, \t, \0, \u{..}); bytes that are not
// UTF-8 show as \x..
std::string quote(std::string_view text);

namespace detail {
// Reports a broken internal invariant and stops the process. Only reachable
// through a bug in this module.
[[noreturn]] void broken_invariant(const char* what);
}  // namespace detail

}  // namespace pelunox::jalali
