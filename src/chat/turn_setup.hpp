#pragma once
// The decisions of a turn's set-up that depend on stored data only: the
// plan follow-up, the agent of an automatic turn, the goal text, the images
// of the attachments, which stored user message is the turn's own, and the
// run configuration. Plain functions over the session's messages;
// run_agent_task (turn_runner.cpp) does the locking, storing and events.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_config.hpp"
#include "chat/turn_runner.hpp"
#include "core/json/json.hpp"
#include "llm/endpoint.hpp"
#include "models/message.hpp"
#include "models/provider.hpp"

namespace pelunox::chat {

extern const std::string_view kPlanFollowUpNote;
extern const std::string_view kSecretaryPreamble;
extern const std::string_view kMemoryKeeperPersona;

// The newest assistant reply other than `message_id` was in mode "plan" and
// has text.
bool plan_follow_up(const std::vector<models::Message>& messages, std::string_view message_id);

// Position of the turn's own user message: the newest user message that is
// not queued.
std::optional<size_t> current_user_message(const std::vector<models::Message>& messages);

// The session's first turn: no stored message but the turn's assistant
// message and its own user message has text.
bool first_turn(const std::vector<models::Message>& messages, std::string_view message_id);

struct AgentChoice {
    std::string agent;
    std::string mode;
};

// The agent and mode of the newest assistant reply (other than
// `message_id`) that names both (non-blank, not "auto").
std::optional<AgentChoice> previous_candidate(const std::vector<models::Message>& messages,
                                              std::string_view message_id);

// The choice of an automatic turn after the first: the previous candidate
// when the catalogue still has its agent; else build/build.
AgentChoice previous_choice(const std::optional<AgentChoice>& candidate, const std::filesystem::path& data_dir);
AgentChoice previous_choice(const std::vector<models::Message>& messages, std::string_view message_id,
                            const std::filesystem::path& data_dir);

struct GoalInputs {
    std::string goal;
    bool plan_note = false;
    std::string agent;
    // The turn runs a message the user wrote (TurnArgs::user_request).
    bool user_request = false;
    bool has_channel = false;
    bool memory_session = false;
    // file_context of the attachments.
    std::string file_context;
};

// The goal text the run receives: plan note, Secretary preamble and file
// context added as the inputs say. The preamble, which marks the text as the
// manager's own order, goes only to a Secretary turn for a message the user
// wrote, never on what the text itself says.
std::string goal_text(const GoalInputs& in);

// The data URLs of the attachments whose "kind" is "image": "dataUrl" when
// the object has that key, else "data_url"; only string values count.
std::vector<std::string> image_urls(const std::vector<Json>& attachments);

struct TurnShape {
    std::string agent;
    std::string mode;
    bool automatic = false;
    std::optional<std::string> channel;
    bool memory_session = false;
    std::string persona;
};

// The endpoint of the turn's model calls: the kind, model, key and base URL
// the arguments name, with the effort format of the model's entry in
// `record` (the stored provider of args.provider_id, when there is one).
llm::ModelEndpoint turn_endpoint(const TurnArgs& args, const std::optional<models::Provider>& record);

// The run configuration of the turn, calling the model at `endpoint`.
agent::AgentConfig make_agent_config(const TurnArgs& args, const TurnShape& shape, llm::ModelEndpoint endpoint);

}  // namespace pelunox::chat
