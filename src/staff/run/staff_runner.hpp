#pragma once
// The staff runner of a turn: hands a task to a staff member and waits for
// the member's staff turn to end. Arguments (a JSON object):
//   "staff"        the member's name
//   "task"         the text the member answers
//   "session_key"  the session (or routing key) the member works in
//   "sync"         ignored: the runner always waits
// The answer is the member's reply, or a text beginning "Error: ". The
// calling turn's interrupt stops the member's turn; a chain of delegations
// stops at depth 3 ("Error: delegation depth limit reached").

#include <memory>

#include "chat/delegates.hpp"

namespace pelunox::staff::run {

inline constexpr unsigned kMaxDelegationDepth = 3;

std::shared_ptr<chat::DelegateRunner> staff_runner(const chat::ChatRuntime& state, const chat::DelegateContext& caller);

}  // namespace pelunox::staff::run
