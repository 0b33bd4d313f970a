#pragma once
// Where the cli's commands get their state. The composition (main/) builds
// the application root; the commands only ask for a fresh chat state whose
// tasks run on a given executor.

#include <functional>

#include "chat/runtime.hpp"
#include "core/awaitable.hpp"

namespace pelunox::cli {

struct StateSource {
    // A fresh application state over the data directory, as the chat
    // runtime of one command.
    std::function<chat::ChatRuntime(Executor ex)> open;
};

}  // namespace pelunox::cli
