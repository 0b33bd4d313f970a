#pragma once
// Suspect ranking: the stack frames that recur across the recent failing
// test executions of the result log, most failures first.

#include <string>

#include "debug/store.hpp"

namespace pelunox::debug::oracles {

std::string rank_suspects(const DebugStore& store);

}  // namespace pelunox::debug::oracles
