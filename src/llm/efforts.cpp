#include "llm/efforts.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "llm/errors.hpp"

namespace pelunox::llm::efforts {

bool is_reasoning_effort_rejection(const LlmError& error)
{
    std::string lower = error.message;
    // ASCII lower-casing finds both phrases; other letters cannot be part of them.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("reasoning effort") != std::string::npos ||
           lower.find("reasoning_effort") != std::string::npos;
}

}  // namespace pelunox::llm::efforts
