#pragma once
// The handle memory extraction gets from the chat layer: the application's
// stores, watermark map and running set, the real clock, the executor its
// background tasks run on and the shared guard.

#include "chat/runtime.hpp"
#include "core/awaitable.hpp"
#include "memory_extract/extraction.hpp"

namespace pelunox::chat {

memory_extract::ExtractionPtr memory_extraction(const ChatRuntime& state, Executor ex);

}  // namespace pelunox::chat
