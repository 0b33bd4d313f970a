#pragma once
// Native tool calls on the blocking pool (core/blocking.hpp): synchronous
// tool bodies (files, processes, codecs, Persian text) run there, never on
// the threads of the asynchronous runtime. A job that has started runs to
// its end even when its caller was abandoned; its result is then dropped.

#include <functional>
#include <string>

#include "core/awaitable.hpp"

namespace pelunox::agent::exec {

// Runs `body` on the pool and resumes the caller on its own executor with
// the body's text. A body that throws gives "{label} error: {what}".
Awaitable<std::string> run_blocking(std::string label, std::function<std::string()> body);

}  // namespace pelunox::agent::exec
