#pragma once
// The model and run options of one agent turn, built by the turn runner.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "llm/endpoint.hpp"
#include "models/surface.hpp"

namespace pelunox::agent {

struct AgentConfig {
    // Id of the model inside the provider record (the name endpoint.model
    // sends).
    std::string model;
    // Where the turn's model calls go (wire format, URL, key, effort format),
    // resolved once by the chat layer; the turn sets effort, thinking and
    // caching per call.
    llm::ModelEndpoint endpoint;
    // The provider kind as the turn was given it, for the cache log only.
    std::string provider;
    // Id of the provider record in the provider store; may be empty.
    std::string provider_id;
    // Workspace directory of the turn.
    std::optional<std::string> working_dir;
    // The working directory is only where the manager runs: memories are
    // those of conversations without a workspace.
    bool without_workspace = false;
    // Reasoning effort asked for the turn (as normalised by the chat
    // endpoint); absent when none was asked.
    std::optional<std::string> reasoning_effort;
    // Persona text of the agent that runs the turn.
    std::string persona;
    // The session's channel id for channel conversations.
    std::optional<std::string> channel;

    // Step limit of the turn (200 for chat turns).
    uint64_t max_steps = 200;
    bool plan_mode = false;
    bool debug_mode = false;
    // Extended reasoning wanted; copied into every call's endpoint.
    bool thinking = false;
    // The model record does not say yet whether it supports thinking: the
    // turn learns it from the outcome of its calls. (Step generation's
    // "thinking fallback" is open when `thinking` and this are both set.)
    bool probe_thinking = false;
    // The agent was chosen automatically (agent "auto").
    bool auto_mode = false;
    // The desktop control tool is offered.
    bool computer_use = false;
    // Memory tools and recalled memories are used.
    bool memory_on = false;
    // The turn runs as the memory manager.
    bool memory_manager = false;
    // The headless variant of the browser tool is offered.
    bool headless_browser = false;
    // The front end the turn serves (read by the system prompt).
    models::Surface surface = models::Surface::desktop;

    // Each step's model call: the time to the first byte of the reply and
    // the whole exchange (zero: no limit of that kind).
    std::chrono::milliseconds first_byte_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds request_timeout{std::chrono::seconds(900)};
    // A step whose calls fail for a passing reason is tried again at most
    // this often, and not after this long from its first failure (zero: no
    // time bound).
    uint32_t max_retries = 5;
    std::chrono::milliseconds retry_window{std::chrono::seconds(300)};

    // Whether the endpoint's base URL is the maker's hosted model gateway.
    bool is_pelunox_gateway() const;
};

// Whether a base URL is the maker's hosted API origin or an address under it:
// trimmed, trailing "/" dropped, ASCII lower-cased. False for the empty text.
bool is_pelunox_base(std::string_view url);

}  // namespace pelunox::agent
