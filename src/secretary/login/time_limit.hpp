#pragma once
// The time limits of the sign-in flows cancel for real. `within` runs the
// work on a strand of its own; when the limit passes first the caller gets
// nothing at once and the work is told to stop: its next wait ends with
// operation_aborted, so it unwinds there and drops what it holds (its
// verification claim, a browser it has not pooled yet).
//
//   auto opened = co_await within(open_window(...), kWindowLimit);
//   if (!opened) co_return fail(msg.login_window_timeout(app.title));

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "core/awaitable.hpp"

namespace pelunox::secretary::login {

namespace bounded_detail {

// Runs `work` on a strand of its own. True when it ended first (an
// exception of the work is rethrown here); when `limit` ends first the work
// is told to stop and false comes back at once.
Awaitable<bool> ended_within(Awaitable<void> work, Awaitable<void> limit);

// The work's value into `out`, which outlives the caller when the work
// is still unwinding after its limit.
template <typename T>
Awaitable<void> keep_value(Awaitable<T> work, std::shared_ptr<std::optional<T>> out)
{
    out->emplace(co_await std::move(work));
}

}  // namespace bounded_detail

// A limit that ends `limit` after it is first awaited.
Awaitable<void> limit_after(std::chrono::milliseconds limit);

// The work's value, or nothing when `limit` ended first (the work is then
// cancelled). An exception of the work is rethrown here.
template <typename T>
Awaitable<std::optional<T>> within(Awaitable<T> work, Awaitable<void> limit)
{
    auto out = std::make_shared<std::optional<T>>();
    if (!co_await bounded_detail::ended_within(bounded_detail::keep_value(std::move(work), out), std::move(limit)))
        co_return std::nullopt;
    co_return std::move(*out);
}

// The same with a limit of `limit` from now.
template <typename T>
Awaitable<std::optional<T>> within(Awaitable<T> work, std::chrono::milliseconds limit)
{
    co_return co_await within(std::move(work), limit_after(limit));
}

}  // namespace pelunox::secretary::login
