#pragma once
// The Secretary's model calls: which model it uses, the call itself through
// the gate of the Secretary's state that lets one of its calls run at a time,
// with its retries; plus the small text helpers of the page driver.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "llm/call_send.hpp"
#include "llm/endpoint.hpp"
#include "llm/messages.hpp"
#include "secretary/core/handle.hpp"

namespace pelunox::secretary::drive {

namespace asio = boost::asio;

// Attempts of one Secretary call when the provider's failure may pass.
inline constexpr unsigned kGenerateAttempts = 5;

// The model of the "secretary" staff member when it names an enabled
// model, else the provider store's default model.
Result<llm::ModelEndpoint> resolve_drive_model(const SecretaryHandle& state);

// One completion through the application's gate (State::llm_gate); a
// retryable provider error is tried again after its wait (the provider's own
// wait capped at 120 s).
Awaitable<llm::LlmResult<std::string>> secretary_generate(SecretaryHandle state, llm::ModelEndpoint endpoint,
                                                          std::vector<llm::ChatRequestMessage> messages);

// The Secretary's model answering the messages; `max_tokens` becomes the
// request's output limit. Errors are texts.
Awaitable<Result<std::string>> generate_selected_with(SecretaryHandle state,
                                                      std::vector<llm::ChatRequestMessage> messages,
                                                      std::optional<uint32_t> max_tokens);
Awaitable<Result<std::string>> generate_selected(SecretaryHandle state, std::vector<llm::ChatRequestMessage> messages);

// Whether an error text says the model service cannot be used now (key,
// quota, billing, rate limit, server error, time-out, unknown model).
bool is_model_unavailable_error(std::string_view text);

// The text when it has at most `count` characters, else its first `count`
// characters and "…".
std::string truncate(std::string_view text, size_t count);

// Both reduced to their ASCII digits keep at least 8, and the shorter is
// the end of the longer.
bool phones_match(std::string_view a, std::string_view b);

}  // namespace pelunox::secretary::drive
