#pragma once
// How a provider refuses a reasoning effort. The effort names and their
// ranking are with the model records (models/efforts.hpp).

namespace pelunox::llm {
struct LlmError;
}

namespace pelunox::llm::efforts {

// True when the error's message, lower-cased, contains "reasoning effort" or
// "reasoning_effort".
bool is_reasoning_effort_rejection(const LlmError& error);

}  // namespace pelunox::llm::efforts
