#pragma once
// Installing a skill: the setup agent, a small model-driven loop that
// provisions the skill's isolated environment ("env" in the skill folder) by
// running shell commands and reading and writing files inside the folder
// until the model calls final_answer. Progress goes to the skill's setup log
// and, as "skill.setup.*" events, to the global event channel.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "llm/endpoint.hpp"
#include "llm/messages.hpp"
#include "platform/forward.hpp"
#include "skills/skill_manager.hpp"

namespace pelunox::skills {

// Model calls of one setup at most.
inline constexpr unsigned kSetupMaxSteps = 25;

// Where the setup events go (the global event channel).
using SetupEventSink = std::function<void(std::string_view type, Json payload)>;

struct SetupOptions {
    // How long the model may take to open its stream, and to send each
    // further event; past it the setup fails.
    std::chrono::milliseconds reply_limit{180'000};
    // Where the setup's shell commands are held while they run (see
    // platform::ChildTrees), so that the program's orderly end stops them;
    // once that registry is ending, a command fails without starting.
    std::shared_ptr<platform::ChildTrees> trees;
};

struct SetupRun {
    SkillManager manager;
    std::string name;
    llm::ModelEndpoint endpoint;
    SetupEventSink emit;
    SetupOptions options;
};

// Starts the setup of an existing skill in the background on `executor` and
// returns at once. Fails with "Skill '<name>' not found" or "Skill '<name>' is
// already being installed" (tested and set in one step).
Result<void> install_skill(const SkillManager& manager, const std::string& name, llm::ModelEndpoint endpoint,
                           SetupEventSink emit, Executor executor, SetupOptions options = {});

// The whole setup of one skill; reports only through status, log and events.
Awaitable<void> run_setup(SetupRun run);

// The first user message: the setup document, else SKILL.md, else a generic
// request.
std::string setup_instructions(const Skill& skill);

// The system text of the setup agent.
std::string setup_system_text(const Skill& skill);

// run_bash, read_file, write_file and final_answer.
std::vector<llm::ToolDef> setup_tool_defs();

// Runs one setup tool call in the skill folder; every problem is the text.
// A shell command is held in `trees` while it runs, when given.
Awaitable<std::string> run_setup_tool(llm::ToolCallRef call, std::filesystem::path skill_dir,
                                      std::shared_ptr<platform::ChildTrees> trees = nullptr);

// The time limit of run_bash: a whole number of seconds from 1 to 600, else 60.
std::chrono::seconds setup_command_limit(const Json& timeout);

}  // namespace pelunox::skills
