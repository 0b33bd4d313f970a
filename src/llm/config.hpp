#pragma once
// The settings of one model call and the result of a non-streamed call.

#include <cstdint>
#include <optional>
#include <string>

namespace pelunox::llm {

// The settings of one model call as callers have them; resolve_endpoint turns
// them into the ModelEndpoint the calls use.
struct LlmConfig {
    // Provider kind, free text. Compared trimmed and lower-cased: "anthropic"
    // speaks Anthropic Messages, "ollama" Ollama chat, a kind or base URL
    // containing "deepseek" DeepSeek's Anthropic-compatible endpoint, any
    // other kind OpenAI-compatible Chat Completions.
    std::string provider;
    // Model name, sent as "model".
    std::string model;
    // Provider key; absent means no authentication header.
    std::optional<std::string> api_key;
    // Base URL; absent, blank or only slashes means the kind's default.
    std::optional<std::string> base_url;
    // Effort to request ("low", "medium", "high", "xhigh"); see apply_thinking_params.
    std::optional<std::string> reasoning_effort;
    // "chat_template_kwargs" sends the effort inside that object.
    std::optional<std::string> effort_format;
    // Output token limit.
    std::optional<uint32_t> max_tokens;
    // Extended thinking wanted.
    bool thinking = false;
    // Anthropic prompt-cache marks may be sent for this call.
    bool prompt_caching = false;
};

// The answer of a non-streamed call.
struct LlmResponse {
    // Counts the provider reported as non-negative integers.
    std::optional<uint64_t> input_tokens;
    std::optional<uint64_t> output_tokens;
    // The answer text with leading white space removed.
    std::string text;
};

// Wall-clock milliseconds since the Unix epoch; 0 before 1970.
uint64_t now_ms();

}  // namespace pelunox::llm
