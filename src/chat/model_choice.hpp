#pragma once
// Model settings for endpoints that call a model outside an agent turn, and
// the small helpers around the stored default model.

#include <optional>
#include <string>

#include "chat/runtime.hpp"
#include "llm/config.hpp"

namespace pelunox::chat {

// An explicit model (not empty) is used with the given kind ("openai" when
// none), key and base URL as they are; otherwise the stored default model,
// else the first stored model with an id (free-tier ones last), else
// "openai"/"gpt-4o" with the given key and base URL. The kind of a stored
// provider is its name.
llm::LlmConfig resolve_llm_config(const ChatRuntime& state, std::optional<std::string> model,
                                  std::optional<std::string> provider_kind, std::optional<std::string> api_key,
                                  std::optional<std::string> base_url);

// Trimmed and lower-cased: "off", "low", "medium", "high", "xhigh"; anything
// else (the empty text included) gives nothing.
std::optional<std::string> normalize_reasoning_effort(const std::optional<std::string>& effort);

// The id of the default model, or "".
std::string providers_default_model_id(const ChatRuntime& state);

// True the first time a (provider, model) pair asks in this manager.
bool probe_backfill_should_attempt(const ChatRuntime& state, const std::string& provider_id,
                                   const std::string& model_id);

}  // namespace pelunox::chat
