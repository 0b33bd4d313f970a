#pragma once
// The model settings of a skill endpoint's model call or turn, from the
// request's model, provider kind, key and base URL and, optionally, a stored
// provider record named by its id. A stored key travels only to its own
// provider's base URL: when a record is named, its base URL (or its kind's
// default) is used and a base URL of the request is not.

#include <optional>
#include <string>

#include "api/state.hpp"
#include "llm/config.hpp"

namespace pelunox::api::skill_routes {

struct SkillModelChoice {
    std::optional<std::string> model_id;
    std::optional<std::string> provider;
    std::optional<std::string> provider_id;
    std::optional<std::string> api_key;
    std::optional<std::string> api_base;
};

llm::LlmConfig skill_llm_config(const ApiState& state, SkillModelChoice choice);

}  // namespace pelunox::api::skill_routes
