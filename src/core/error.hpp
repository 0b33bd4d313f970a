#pragma once
// Errors are values. An Error carries the message of the failure and a chain
// of context messages added on the way up, outermost first when printed.

#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace pelunox {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    // The failure itself, without context.
    const std::string& message() const { return message_; }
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
};

template <typename T>
using Result = tl::expected<T, Error>;

// Shorthand for returning a failure: `return fail("no such session");`.
inline tl::unexpected<Error> fail(std::string message)
{
    return tl::unexpected<Error>(Error(std::move(message)));
}
inline tl::unexpected<Error> fail(Error error)
{
    return tl::unexpected<Error>(std::move(error));
}

// Result<void> success value: `return ok();`.
inline Result<void> ok() { return {}; }

namespace detail {
template <typename T>
T try_take(tl::expected<T, Error>&& r)
{
    return std::move(*r);
}
inline void try_take(tl::expected<void, Error>&&) {}
}  // namespace detail

}  // namespace pelunox

// TRY(expr): evaluates a Result; on failure returns the error from the
// enclosing function, else yields the value (statement expression, accepted
// by g++ and clang).
#define PELUNOX_TRY_CONCAT_(a, b) a##b
#define PELUNOX_TRY_CONCAT(a, b) PELUNOX_TRY_CONCAT_(a, b)
#define TRY(...)                                                              \
    ({                                                                        \
        auto&& PELUNOX_TRY_CONCAT(try_result_, __LINE__) = (__VA_ARGS__);     \
        if (!PELUNOX_TRY_CONCAT(try_result_, __LINE__))                       \
            return ::tl::unexpected<::pelunox::Error>(                        \
                std::move(PELUNOX_TRY_CONCAT(try_result_, __LINE__).error())); \
        ::pelunox::detail::try_take(                                          \
            std::move(PELUNOX_TRY_CONCAT(try_result_, __LINE__)));            \
    })

// TRY_CTX(expr, "context"): as TRY, adding a context message to the error.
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
