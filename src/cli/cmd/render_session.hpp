#pragma once
// Showing one agent turn that runs in this process: the renderer follows
// the session's events, streams the answer to standard output (live
// Markdown on a console, plain text otherwise), shows tools, compaction and
// reasoning on standard error, answers the agent's questions at the
// terminal, and returns when the turn announces its end.
//
// A step reaches the renderer twice, first as deltas while it streams and
// then as whole parts: a whole part whose deltas were shown is not shown
// again. Reasoning never goes to standard output. Only the renderer's own
// queue is dropped at the end; other followers of the session keep theirs.

#include <string>

#include "chat/runtime.hpp"
#include "core/awaitable.hpp"

namespace pelunox::cli::cmd {

Awaitable<void> render_session(chat::ChatRuntime state, std::string session_id, std::string message_id);

// The closing line on standard error (console only).
std::string summary_line(double seconds, uint64_t input, uint64_t output, double cost);

}  // namespace pelunox::cli::cmd
