#pragma once
// Consumption of one opened model stream of a step (part of
// AgentRun::generate_step): live parts while the answer arrives, the step's
// output at its end. Internal to step generation; exposed for its tests.

#include <cstdint>

#include "agent/agent_memory.hpp"
#include "agent/step/step_output.hpp"
#include "core/awaitable.hpp"
#include "llm/stream_generate.hpp"

namespace pelunox::agent {

class AgentRun;

// How a consumption ended.
enum class StreamEnd {
    Ended,        // the channel closed: a complete answer
    Stalled,      // idle limit or step deadline
    Failed,       // an Error event (the RunError is set)
    Interrupted,  // the interrupt flag was seen while waiting (already persisted)
};

struct StreamOutcome {
    StreamEnd end = StreamEnd::Ended;
    StepOutput output;
    RunError error;  // Failed and Interrupted
};

// Reads the stream to one of its ends. `step` names the live parts.
Awaitable<StreamOutcome> consume_step_stream(AgentRun& run, llm::LlmStream stream, uint64_t step);

}  // namespace pelunox::agent
