#pragma once
// Continuing paused runs: the sweeper that every 15 s of the engine clock
// continues the waits whose deadline has passed ("timeout" for a reply
// wait, "done" for a delay), and the reply path that continues the waits an
// inbound channel message answered.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "models/waiting_record.hpp"
#include "workflow_engine/services.hpp"

namespace pelunox::workflow_engine {

// One sweep at the clock's now: how many runs were continued.
Awaitable<std::size_t> sweep_once(const EngineServices& services);
// Sweeps every 15 s, for ever.
Awaitable<void> run_sweeper(EngineServices services);

// The variables a reply hands to the continued run.
std::map<std::string, Json> reply_variables(const std::string& channel, const Json& message);
// Continues the records on "reply", one after another, in a task of its
// own; records already expired are left to the sweeper.
void spawn_resume_for_records(const EngineServices& services, std::string channel,
                              std::vector<models::WaitingRecord> records, Json message);
// The task body of spawn_resume_for_records.
Awaitable<void> resume_for_records(EngineServices services, std::string channel,
                                   std::vector<models::WaitingRecord> records, Json message);

}  // namespace pelunox::workflow_engine
