#pragma once
// Forward declarations of the agent module: the turn, its step result and
// the narrow handle a turn and its tools get.

namespace pelunox::agent {

class AgentRun;
struct StepOutput;
class TurnServices;

}  // namespace pelunox::agent
