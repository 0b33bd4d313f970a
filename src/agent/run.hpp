#pragma once
// One agent turn: AgentRun, built by the turn runner from an AgentRunContext
// and the session's rebuilt working memory, then awaited once with run().
//
//   AgentRunContext ctx{...};
//   AgentRun turn(std::move(ctx), restore_memory_from_messages(...));
//   auto result = co_await turn.run(user_text, images);   // text or RunError
//   auto status = turn.ctx.run_status->get();
//
// The object lives exactly as long as the turn. Work it hands out (tool
// calls, provider streams) holds its own shared handles, so an interrupted
// turn can be dropped while abandoned work is still finishing.
//
// Member functions are defined by their owners: the loop (run*.cpp,
// loop_*.cpp, turn_*.cpp, controller_*.cpp), step generation (step_*.cpp)
// and, through TurnPersistence, conversation persistence.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "agent/agent_config.hpp"
#include "agent/agent_memory.hpp"
#include "agent/forward.hpp"
#include "agent/run_tools.hpp"
#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "core/locked.hpp"
#include "executor/forward.hpp"
#include "llm/config.hpp"
#include "llm/messages.hpp"
#include "models/usage.hpp"
#include "questions/forward.hpp"
#include "services/forward.hpp"

namespace pelunox::agent {

struct StepOutput;  // step generation's result (step_output.hpp)
class AgentRun;

// The persona chosen with switch_persona during the turn.
struct AutoPersona {
    std::string name;
    std::string mode;
    // The persona's directives (its full persona text).
    std::string directives;
};

// Statistics of the latest model request (written by step generation before
// each call, read by the cache telemetry after it).
struct RequestStats {
    uint64_t system_chars = 0;
    uint64_t tool_chars = 0;
    uint64_t conversation_chars = 0;
    uint64_t prefix_hash = 0;
};

// Conversation persistence as the turn uses it. Every operation reports
// nothing back and never fails the turn; the turn awaits each before going on.
class TurnPersistence {
public:
    virtual ~TurnPersistence() = default;
    // Merges the parts into the turn's assistant message (a stored part with
    // the same "id" and "type" wins), sets its "content" to the text, saves
    // and emits "message.part" / "message.updated".
    virtual Awaitable<void> persist_parts(const AgentRun& run, std::vector<Json> parts, std::string content) = 0;
    // Records the turn's usage totals so far on the assistant message. The
    // totals are cumulative: the message's tokens become these totals and the
    // session's cost grows only by the difference from the cost the message
    // carried before.
    virtual Awaitable<void> persist_message_usage(const AgentRun& run, models::LlmUsage totals) = 0;
    // Stores provider-native blocks with the assistant message.
    virtual Awaitable<void> persist_provider_blocks(const AgentRun& run, std::vector<Json> blocks) = 0;
    // In-turn compaction of the working memory.
    virtual Awaitable<void> summarize_memory(AgentRun& run) = 0;
};

// A callback run after each step is recorded, with a copy of the last step.
// May be called from any thread; must not block.
struct AgentRunContext;
using StepCallback = std::function<void(const MemoryStep&, const AgentRunContext&, const MemoryHandle&)>;

// The inputs of one turn.
struct AgentRunContext {
    std::shared_ptr<services::TurnServices> services;
    std::string session_id;
    // The assistant message the turn fills with parts.
    std::string message_id;
    AgentConfig config;
    // The tool object of the turn; null: no tool is available.
    std::shared_ptr<TurnTools> tools;
    // The session's cancel flag, set by the abort endpoint; never cleared.
    CancelToken interrupt;
    // The goal stored for this session by its previous turn; empty when none.
    std::string previous_goal;
    // Called once, with the turn's executor, when the first step's request
    // has been answered (its stream opened or refused): what the caller
    // holds back until the answer's request is out. It holds no executor
    // of its own while it waits.
    std::function<void(const Executor&)> after_first_request;
    // Name of the agent running the turn; stamped on every message part.
    std::string agent_name;
    // The persona chosen with switch_persona during the turn.
    std::shared_ptr<Locked<std::optional<AutoPersona>>> auto_persona =
        std::make_shared<Locked<std::optional<AutoPersona>>>();
    // Input tokens of the latest model call of the turn; 0 until known.
    std::shared_ptr<std::atomic<uint64_t>> last_input_tokens = std::make_shared<std::atomic<uint64_t>>(0);
    // The status the turn's final answer reported; read by the turn runner.
    std::shared_ptr<Locked<std::optional<std::string>>> run_status =
        std::make_shared<Locked<std::optional<std::string>>>();

    // Services of the turn's surroundings.
    // The application's per-session goal map (session id -> goal); null: not kept.
    std::shared_ptr<Locked<std::map<std::string, std::string>>> goal_map;
    // Conversation persistence; null: nothing is stored.
    std::shared_ptr<TurnPersistence> persistence;
    // Browser action loop detector of the turn; null: browser calls are not watched.
    std::shared_ptr<ActionLoopWatch> loop_detector;
    // Timers of the turn (retry waits, time limits).
    std::shared_ptr<Clock> clock = real_clock();
    // The tool object that code actions call (the turn's Tools with its
    // guard and policy); null: a code action's tool calls fail.
    std::shared_ptr<const tools::Tools> code_tools;
    // Where ask_user of a code action puts its question; null: the Tools'
    // own question hook is used.
    std::shared_ptr<questions::QuestionService> questions;
};

using StepResult = tl::expected<StepOutput, RunError>;
using RunResult = tl::expected<std::string, RunError>;

class AgentRun {
public:
    // AgentRun::new: installs a new diff collector in ctx.tools and wraps the
    // steps (restored from earlier turns) as the turn's working memory.
    AgentRun(AgentRunContext ctx, MemorySteps steps);
    ~AgentRun();
    AgentRun(const AgentRun&) = delete;
    AgentRun& operator=(const AgentRun&) = delete;

    AgentRunContext ctx;
    MemoryHandle memory;
    std::vector<StepCallback> step_callbacks;
    std::shared_ptr<DiffBox> diffs;
    // The goal sentence of this turn; empty until goal inference sets it.
    Locked<std::string> goal;
    // The turn's tool list, computed on first use (step generation).
    Locked<std::optional<std::vector<llm::ToolDef>>> frozen_tool_defs;
    // The MCP servers still connecting when the turn's tools were chosen:
    // their tools are not offered, and each request says so.
    std::vector<std::string> mcp_still_connecting;
    // Number of steps the working memory held when the turn started.
    uint64_t restored_steps;
    // What the restored memory left out of a long history (see OlderSteps),
    // until it is built or the summary of the turn's first request replaces
    // it.
    std::optional<OlderSteps> older_steps;
    // Builds the steps older_steps names (from the session's stored
    // messages) into the memory, before the steps the memory holds; nothing
    // when there are none.
    void restore_older_steps();
    Locked<RequestStats> request_stats;
    // Usage totals of the turn so far (five counters summed over the steps).
    models::LlmUsage usage_totals;
    // Set when the turn's final answer is being stored: nothing but the
    // turn's end follows.
    bool finishing = false;
    // The failed attempts of the current step's model call, bounded by the
    // configuration's retry count and window.
    struct RetryBudget {
        uint32_t failures = 0;
        // Of them, the failed connections, which the retry count leaves
        // alone.
        uint32_t uncounted = 0;
        // The start of the step's first attempt: the retry window counts
        // from it.
        std::optional<Clock::TimePoint> window_start;
        // The failure that used the budget up: nothing may follow it.
        bool spent = false;
        // Failed attempts kept with the message so far, over the whole turn.
        uint64_t kept = 0;
    };
    RetryBudget retry_budget;
    // Held while the browser loop detector (ctx.loop_detector) is used.
    std::mutex loop_detector_mutex;

    // ---- the turn (loop) ----
    // Runs the turn once: the final text, or the RunError that ended it.
    Awaitable<RunResult> run(std::string task, std::vector<std::string> images);

    // Copies of the newest steps whose history text fits `budget` characters
    // (what in-turn compaction keeps verbatim; loop_control::keep_recent_steps).
    static MemorySteps keep_recent_steps(const MemorySteps& steps, uint64_t budget);

    // ---- configuration ----
    // The turn's endpoint with the turn's effort and thinking wish, for one call.
    llm::ModelEndpoint call_endpoint() const;
    std::string run_company() const;

    // ---- effort and thinking memory (provider store) ----
    void persist_thinking(bool supported) const;
    std::optional<std::string> stored_reasoning_effort() const;
    void persist_reasoning_effort(const std::string& effort) const;
    std::optional<std::vector<std::string>> stored_supported_efforts() const;
    void persist_no_supported_efforts() const;

    // ---- retries of the step's model call ----
    // Notes that an attempt of the step's model call starts (the first one
    // opens the retry window) and answers how long it may wait for the
    // first byte of its answer: the configured limit, cut to what is left
    // of the window, so that no attempt outlasts the window.
    std::chrono::milliseconds attempt_first_byte_limit();
    // Counts one failed attempt; true when another may follow after
    // `delay_ms` and still begin inside the window with a second of it left
    // (a quarter of a shorter window), false once the count or the window is
    // used up. A failed connection (refused or reset before any byte of the
    // answer, `counted` false) is not counted against the retry count: only
    // the window bounds it.
    bool may_retry(uint64_t delay_ms, bool counted = true);
    // When the retry window of the step's model call ends: nothing before
    // its first attempt, nor without a time bound.
    std::optional<Clock::TimePoint> retry_window_end() const;
    // A step's call went through: its retries begin again from none.
    void step_went_through() { retry_budget = RetryBudget{0, 0, {}, false, retry_budget.kept}; }
    // The error that ends the turn once the retries are used up.
    RunError retries_spent(const RunError& last) const;
    // Shows the "retry" part of a failed attempt and keeps a record of it
    // (its reason, code and number) with the turn's message.
    Awaitable<void> show_failed_attempt(Json part);

    // ---- persistence (through ctx.persistence) ----
    Awaitable<void> persist_parts(std::vector<Json> parts, std::string content) const;
    Awaitable<void> persist_message_usage(models::LlmUsage totals) const;
    Awaitable<void> persist_provider_blocks(std::vector<Json> blocks) const;
    // Saves the partial answer of an interrupted step (reasoning and
    // narration parts, each when not blank) and the usage: the turn's totals
    // plus this step's own usage. Stores nothing when both texts are blank.
    Awaitable<void> persist_interrupted_step(std::string text, std::string reasoning, models::LlmUsage step_usage,
                                             uint64_t step);
    Awaitable<void> summarize_memory();
    // Stores the usage totals unless exactly these were stored last.
    Awaitable<void> persist_usage_if_changed();

    // ---- tools ----
    // Executes one native call; a tool the turn did not offer is refused.
    // The returned work owns what it uses (it may outlive the turn when an
    // interrupt abandons it).
    Awaitable<ToolOutcome> exec_native_tool(llm::ToolCallRef call);
    // exec_native_tool raced against the interrupt flag: nothing when the
    // flag was set first (the call is abandoned) or already set (the call is
    // not started).
    Awaitable<std::optional<ToolOutcome>> exec_native_tool_interruptible(llm::ToolCallRef call);
    // Whether the turn's frozen tool list offers a tool of this name.
    bool tool_offered(const std::string& name);
    // What a tool call gets of the turn.
    ToolCallEnv tool_env() const;
    // Shows a live part (not stored): "message.part" to the session.
    void emit_part(Json part) const;
    // The switch_persona tool of this turn (prompt::switch_persona_core over
    // ctx: its persona slot, AUTO mode, session, message and agent name).
    std::string switch_persona(const Json& args) const;
    // One request to the speech gateway of the provider `provider_id`: kind
    // "tts", "ocr", "asr" or "image_generation", the input text and the extra
    // text (voice or image size). Local media files are read through the
    // guard of `media_tools` (refused without one). Never fails: a failure is
    // the observation text, without a part; speech and images give a part.
    static Awaitable<ToolOutcome> run_speech(std::shared_ptr<services::TurnServices> state, std::string provider_id,
                                             std::string model, std::string kind, std::string input, std::string extra,
                                             std::shared_ptr<const tools::Tools> media_tools);

    // ---- code actions (defined in code_*.cpp) ----
    // The turn's interpreter, kept from one code action to the next; empty
    // while a code action runs, and for good once one was abandoned at an
    // interrupt or its worker failed.
    std::unique_ptr<executor::PythonExecutor> interpreter;
    // The plugin tools of the turn's plugin manager: the interpreter's and
    // the output recovery's answer to "is this name a tool?".
    executor::PluginToolLookup plugin_tools;
    // Runs one code action on a worker thread of its own, raced against the
    // interrupt flag: the outcome, or an error text ("Executor unavailable",
    // "Agent interrupted.", the interpreter's error, a failed worker).
    Awaitable<Result<executor::CodeOutput>> execute_code(std::string code);

    // ---- step generation (defined in step_*.cpp) ----
    // The one streamed model call of a step.
    Awaitable<StepResult> generate_step(uint64_t step, bool last_step, bool wrap_up);
    // The messages of a model request from working-memory records.
    std::vector<llm::ChatRequestMessage> build_messages_parts(const MemorySteps& steps,
                                                              const MemorySteps& query_steps);
    // The turn's tool definitions, computed on the first call.
    std::vector<llm::ToolDef> frozen_tools(bool parallel);
    // One line of prompt-cache statistics in the cache log.
    void log_cache_telemetry(uint64_t step, const models::LlmUsage& usage, const RequestStats& stats) const;

private:
    // The usage totals last stored on the message.
    mutable std::optional<models::LlmUsage> stored_usage_;
};

// Adds the five counters of `u` to `totals`.
void add_usage(models::LlmUsage& totals, const models::LlmUsage& u);

}  // namespace pelunox::agent
