/*
 * Turns the error variant into text, in one form for messages and one that names the type and its
 * fields, and ends the program when an internal rule is broken. Both text forms visit the same
 * variant and share quote, so caller text is quoted alike in each.
 */
#include "jalali/error.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text/quote.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::jalali {

namespace {
// Merges the call operators of several lambdas into one overload set, so std::visit picks the
// lambda by the alternative held. The visits have no catch-all, so a new error type needs a lambda
// in both to_string and debug_string.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

std::string quote(std::string_view text) { return quoted_literal(text, {.invalid = QuoteRules::Invalid::hex}); }

std::string Error::to_string() const
{
    return std::visit(
        Overload{
            [](const InvalidJalaliDate& e) {
                return fmt::format("invalid Jalali date {}/{}/{}", e.year, e.month, e.day);
            },
            [](const InvalidGregorianDate& e) {
                return fmt::format("invalid Gregorian date {}/{}/{}", e.year, e.month, e.day);
            },
            [](const InvalidTime& e) {
                return fmt::format("invalid time {:02}:{:02}:{:02}", e.hour, e.minute, e.second);
            },
            [](const InvalidJalaliInput& e) {
                return "could not parse Jalali date from " + quote(e.input);
            },
            [](const UnknownFormatToken& e) {
                return "unknown format token %" + utf8_encode(e.token);
            },
            [](const ParseMismatch& e) {
                // Only the found text is quoted here; debug_string quotes both.
                return fmt::format("parse mismatch: expected {}, found {}", e.expected,
                                   quote(e.found));
            },
        },
        value_);
}

std::string Error::debug_string() const
{
    return std::visit(
        Overload{
            [](const InvalidJalaliDate& e) {
                // Doubled braces are fmt's escape for literal ones: 1402/12/30 prints as
                // InvalidJalaliDate { year: 1402, month: 12, day: 30 }.
                return fmt::format("InvalidJalaliDate {{ year: {}, month: {}, day: {} }}", e.year,
                                   e.month, e.day);
            },
            [](const InvalidGregorianDate& e) {
                return fmt::format("InvalidGregorianDate {{ year: {}, month: {}, day: {} }}",
                                   e.year, e.month, e.day);
            },
            [](const InvalidTime& e) {
                return fmt::format("InvalidTime {{ hour: {}, minute: {}, second: {} }}", e.hour,
                                   e.minute, e.second);
            },
            [](const InvalidJalaliInput& e) {
                return fmt::format("InvalidJalaliInput {{ input: {} }}", quote(e.input));
            },
            [](const UnknownFormatToken& e) {
                return fmt::format("UnknownFormatToken {{ token: '{}' }}", utf8_encode(e.token));
            },
            [](const ParseMismatch& e) {
                return fmt::format("ParseMismatch {{ expected: {}, found: {} }}",
                                   quote(e.expected), quote(e.found));
            },
        },
        value_);
}

namespace detail {
void broken_invariant(const char* what)
{
    // Logged first, because abort does not return and runs no destructors or exit handlers.
    log::linef("jalali", "broken invariant: {}", what);
    std::abort();
}
}  // namespace detail

}  // namespace pelunox::jalali
