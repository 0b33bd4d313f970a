#pragma once
// Asynchronous building blocks on Asio coroutines that Asio 1.81 lacks, all
// in one include. Each has a header of its own, and a file includes only the
// ones it uses: Asio's channels and event loops cost every unit that pulls
// them in several seconds of compile time.
//  - core/cancel_token.hpp: CancelToken, a shared flag that can also be
//    awaited through race_abandon (no Asio).
//  - core/async_mutex.hpp: AsyncMutex, a fair mutex that suspends the
//    coroutine instead of the thread (turn locks, subscriber maps).
//  - core/race_abandon.hpp: race_abandon, work raced against a CancelToken.
//  - core/one_shot.hpp: OneShot, one value handed from any thread to one
//    waiter, awaited or waited for on a plain thread.
//  - core/mailbox_receive.hpp: async_receive, the next item of a Mailbox
//    inside a coroutine.
//  - core/block_on.hpp: block_on, which runs a coroutine to its end on the
//    calling thread, and LoopThread, an event loop on a thread of its own.

#include "core/async_mutex.hpp"
#include "core/block_on.hpp"
#include "core/cancel_token.hpp"
#include "core/mailbox_receive.hpp"
#include "core/one_shot.hpp"
#include "core/race_abandon.hpp"
