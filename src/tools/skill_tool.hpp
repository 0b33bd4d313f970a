#pragma once
// The skill tool: the six operations ("skill_load", "skill_call",
// "skill_embed", "skill_output", "skill_status", "skill_publish") with which
// a turn uses the skills of its company. Every outcome, failures included,
// is a text for the model; load, embed and output also emit a message part.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "services/forward.hpp"
#include "skills/skill_manager.hpp"

namespace pelunox::tools {

struct SkillRunContext {
    std::string session_id;
    // The assistant message being written.
    std::string message_id;
    std::string agent_name;
    // The company of the turn (blank: the default company).
    std::string company_id;
    std::shared_ptr<services::TurnServices> services;
    // How long skill_call waits for the server's response head.
    std::chrono::milliseconds call_limit{120'000};

    skills::SkillManager manager() const;
};

struct SkillToolAnswer {
    std::string text;
    // The part emitted into the chat, when the operation emitted one.
    std::optional<Json> part;
};

// Runs one operation; `tool_name` is "skill_" and the lower-cased operation.
Awaitable<SkillToolAnswer> run_skill_tool(std::string tool_name, Json args, SkillRunContext ctx);

// The operation names run_skill_tool serves, without the "skill_" prefix.
bool is_skill_operation(std::string_view operation);

// "Skills (N):" and one line per skill; the empty-catalogue text without any.
std::string skill_status(const skills::SkillManager& manager);

// The skill's saved settings as the block appended to its loaded text, in
// the order of config.json's fields; nothing without settings.
std::optional<std::string> skill_config_block(const skills::Skill& skill);

// The MIME type of a file by its extension (case-sensitive).
std::string mime_from_ext(const std::filesystem::path& path);

// Whether the skill is in the disabled list of the session's workspace.
bool skill_disabled_for(const SkillRunContext& ctx, const std::string& name);

// The embed height: a non-negative integer clamped to 120..800, else 400.
int64_t skill_embed_height(const Json& value);

}  // namespace pelunox::tools
