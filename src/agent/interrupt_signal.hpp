#pragma once
// The interrupt signal of a turn. The session's abort request only sets the
// turn's flag (a CancelToken, never cleared); the turn tests it at fixed
// places and races its long waits against it.
//
//   auto out = co_await race_interrupt(work(), run.ctx.interrupt);
//   if (!out) ...  // interrupted: the work was abandoned
//
// An abandoned piece of work keeps running detached until it ends and its
// result is dropped, so it must own everything it touches (shared handles,
// copies), and should stop by itself when the flag fires.

#include <memory>
#include <optional>

#include "core/async.hpp"
#include "core/awaitable.hpp"

namespace pelunox::agent {

// Completes once the flag is set: reads it at once, then every 100 ms.
Awaitable<void> interrupt_fired(CancelToken flag);

// Runs `work` until it finishes (its value) or the flag is set first
// (nothing; the work is abandoned). A flag already set gives nothing without
// starting the work.
// The turn's flag only ever holds a weak relay to the race's own token:
// nothing of the race (channels bound to the event loop) stays attached to a
// flag that lives as long as the turn.
template <typename T>
Awaitable<std::optional<T>> race_interrupt(Awaitable<T> work, CancelToken flag)
{
    if (flag.cancelled())
        co_return std::nullopt;
    CancelToken local;
    auto relay = std::make_shared<CancelToken>(local);
    flag.on_cancel([weak = std::weak_ptr<CancelToken>(relay)] {
        if (auto r = weak.lock())
            r->cancel();
    });
    co_return co_await race_abandon(std::move(work), local);
}

}  // namespace pelunox::agent
