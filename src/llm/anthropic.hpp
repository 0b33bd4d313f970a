#pragma once
// Anthropic Messages: request messages, prompt-cache marks, and the thinking
// pass-back switch.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "llm/endpoint.hpp"
#include "llm/messages.hpp"

namespace pelunox::llm::anthropic {

// The "messages" array (a JSON array): tool results gathered into user
// messages, tool calls as tool_use / server_tool_use blocks, reasoning as
// thinking blocks (with its signature when known), images as Base64 blocks,
// provider blocks verbatim. System messages are left out. Reasoning is passed
// back when `thinking` or `block_style` is on; with `block_style` every
// assistant message gets a thinking block.
Json anthropic_messages(const std::vector<ChatRequestMessage>& messages, bool thinking,
                        bool block_style);

// Image blocks of the entries that are Base64 data URLs; others are dropped.
Json anthropic_image_blocks(const std::vector<std::string>& images);

// [{"type":"text","text":system,"cache_control":{"type":"ephemeral"}}]
Json system_with_cache_control(std::string_view system);

// Puts the cache mark on the last block of the last message.
void mark_last_block_cacheable(Json& messages);

// Whether the cache marks are sent with this system text: prompt caching on,
// Anthropic's own service, at least 4,096 characters and an estimated token count
// (characters / 4) below 8,192 for "opus" models, else below 2,048.
bool should_apply_anthropic_cache_control(const ModelEndpoint& endpoint, std::string_view system);

// Status 400 and a body that demands thinking to be passed back.
bool is_thinking_passback_rejection(uint16_t status, std::string_view body);

// The pass-back style switch, kept per provider (normalised kind and
// effective base URL) and model: off until a provider rejects a request for not passing thinking
// back, then on for good. While on, earlier reasoning is rendered as thinking
// blocks for that provider and model.
//
// The switches are the process's: each records what one remote service and
// model accept, which is the same for every application in the process, and
// no object outlives a single call to the provider (each call makes its own
// client from an endpoint value). A test that needs a switch off uses an
// endpoint of its own.
bool thinking_passback_block_style(const ModelEndpoint& endpoint);
void set_thinking_passback_block_style(const ModelEndpoint& endpoint);

}  // namespace pelunox::llm::anthropic
