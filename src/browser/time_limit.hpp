#pragma once
// Internal to the browser module: running an awaitable under a time limit.
// When the limit passes first the work is cancelled (its transfers stop)
// and nothing is returned.

#include <chrono>
#include <optional>
#include <utility>

#include "core/awaitable.hpp"

namespace pelunox::browser::detail {

// True when `work` ended first. When the limit passes first the work is
// cancelled and has unwound by the time this returns. Work that fails
// counts as not ended: the limit is then waited for.
Awaitable<bool> ended_within(Awaitable<void> work, std::chrono::milliseconds limit);

template <typename T>
Awaitable<void> keep_value(Awaitable<T> work, std::optional<T>& out)
{
    out.emplace(co_await std::move(work));
}

template <typename T>
Awaitable<std::optional<T>> within_limit(Awaitable<T> work, std::chrono::milliseconds limit)
{
    std::optional<T> out;
    if (!co_await ended_within(keep_value(std::move(work), out), limit))
        co_return std::nullopt;
    co_return out;
}

}  // namespace pelunox::browser::detail
