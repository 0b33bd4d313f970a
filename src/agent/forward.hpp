#pragma once
// Forward declarations of the agent module: the turn and its step result.

namespace pelunox::agent {

class AgentRun;
struct StepOutput;

}  // namespace pelunox::agent
