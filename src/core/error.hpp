#pragma once
// Errors are values. An Error carries the message of the failure, its kind
// and a chain of context messages added on the way up, outermost first when
// printed.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace pelunox {

// What kind of failure an Error is, for a caller that answers differently by
// kind (the HTTP API picks its status by it). Most failures are Failed.
enum class ErrorKind : std::uint8_t {
    // The operation failed (the default).
    Failed,
    // The request itself was refused: a bad name, value or body.
    Invalid,
    // Nothing of that name exists.
    NotFound,
    // It clashes with the current state: busy, changed meanwhile, taken, or
    // owned by someone else.
    Conflict,
    // A peer or a model the operation relies on failed or timed out.
    Upstream,
    // The change was made in memory (and announced) but could not be stored.
    NotSaved,
};

// The HTTP status a failure of that kind is answered with, wherever the
// answer is made: 400 Invalid, 404 NotFound, 409 Conflict, 502 Upstream, else
// 500.
unsigned http_status(ErrorKind kind);

class Error {
public:
    Error() = default;
    explicit Error(std::string message, ErrorKind kind = ErrorKind::Failed) : message_(std::move(message)), kind_(kind)
    {}

    // The failure itself, without context.
    const std::string& message() const { return message_; }
    ErrorKind kind() const { return kind_; }
    // Context messages, innermost first.
    const std::vector<std::string>& context() const { return context_; }

    // Adds a context message ("while loading sessions") and returns *this.
    Error& with_context(std::string ctx) &
    {
        context_.push_back(std::move(ctx));
        return *this;
    }
    Error&& with_context(std::string ctx) &&
    {
        context_.push_back(std::move(ctx));
        return std::move(*this);
    }

    // "outer: inner: message".
    std::string to_string() const;

private:
    std::string message_;
    std::vector<std::string> context_;
    ErrorKind kind_ = ErrorKind::Failed;
};

// The value of an operation that can fail. It is a tl::expected<T, Error>
// that must not be dropped: a caller either looks at it, passes it up with
// TRY, or says with a (void) cast and a comment why the failure does not
// matter.
template <typename T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
public:
    using Base = tl::expected<T, Error>;
    using Base::Base;

    Result() = default;
    Result(const Base& other) : Base(other) {}
    Result(Base&& other) : Base(std::move(other)) {}

    // Assigning a value, a failure or a plain expected goes through one
    // conversion to the base, so none of them is ambiguous.
    template <typename U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, Result> && std::is_constructible_v<Base, U &&>)
    Result& operator=(U&& other)
    {
        Base::operator=(Base(std::forward<U>(other)));
        return *this;
    }
};

// Shorthand for returning a failure: `return fail("no such session");`.
inline tl::unexpected<Error> fail(std::string message)
{
    return tl::unexpected<Error>(Error(std::move(message)));
}
inline tl::unexpected<Error> fail(ErrorKind kind, std::string message)
{
    return tl::unexpected<Error>(Error(std::move(message), kind));
}
inline tl::unexpected<Error> fail(Error error)
{
    return tl::unexpected<Error>(std::move(error));
}

// Result<void> success value: `return ok();`.
inline Result<void> ok() { return {}; }

namespace detail {
template <typename T, typename E>
T try_take(tl::expected<T, E>&& r)
{
    return std::move(*r);
}
template <typename E>
void try_take(tl::expected<void, E>&&)
{
}
}  // namespace detail

}  // namespace pelunox

// TRY(expr): evaluates a Result (or any tl::expected); on failure returns its
// error from the enclosing function, else yields the value (statement
// expression). The error moves up whole, its kind and context included; the
// typed errors of modules that have their own keep their type.
#define PELUNOX_TRY_CONCAT_(a, b) a##b
#define PELUNOX_TRY_CONCAT(a, b) PELUNOX_TRY_CONCAT_(a, b)
#define TRY(...)                                                              \
    ({                                                                        \
        auto&& PELUNOX_TRY_CONCAT(try_result_, __LINE__) = (__VA_ARGS__);     \
        if (!PELUNOX_TRY_CONCAT(try_result_, __LINE__))                       \
            return ::tl::make_unexpected(                                     \
                std::move(PELUNOX_TRY_CONCAT(try_result_, __LINE__).error())); \
        ::pelunox::detail::try_take(                                          \
            std::move(PELUNOX_TRY_CONCAT(try_result_, __LINE__)));            \
    })

// TRY_CTX(expr, "context"): as TRY for a Result, adding a context message to
// the error (its kind stays).
#define TRY_CTX(expr, ctx)                                                    \
    ({                                                                        \
        auto&& PELUNOX_TRY_CONCAT(try_result_, __LINE__) = (expr);            \
        if (!PELUNOX_TRY_CONCAT(try_result_, __LINE__))                       \
            return ::tl::unexpected<::pelunox::Error>(                        \
                std::move(PELUNOX_TRY_CONCAT(try_result_, __LINE__).error())  \
                    .with_context(ctx));                                      \
        ::pelunox::detail::try_take(                                          \
            std::move(PELUNOX_TRY_CONCAT(try_result_, __LINE__)));            \
    })
