/*
 * Carries one model call of a turn from the remembered conversation to a finished step output.
 * generate_step owns the endpoint and the RequestPlan as locals; open_step_stream takes both by
 * reference and changes them as the provider refuses settings, so what they hold afterwards is
 * what was accepted, and that is what gets stored. The order matters: the MCP wait comes before
 * the tools are frozen, compaction before the messages are built, and the statistics before
 * messages and tools are moved away. The free functions hold the choice of efforts, the model name
 * test and the shapes of the live parts.
 */
#include "agent/step/step_generate.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent/agent_text.hpp"
#include "agent/compact/compact_memory.hpp"
#include "agent/persist/persist_rebuild.hpp"
#include "agent/repetition_control.hpp"
#include "agent/run.hpp"
#include "agent/step/step_retry.hpp"
#include "agent/step/step_stream.hpp"
#include "agent/step/step_telemetry.hpp"
#include "core/log.hpp"
#include "core/text/utf8.hpp"
#include "llm/endpoint.hpp"
#include "llm/stream_generate.hpp"
#include "mcp/manager.hpp"
#include "models/efforts.hpp"
#include "models/model_info.hpp"
#include "models/part_kind.hpp"
#include "services/turn_services.hpp"
#include "stores/settings_store.hpp"

namespace pelunox::agent {

namespace asio = boost::asio;

const std::string_view kMaxStepsDirective =
    "CRITICAL - MAXIMUM STEPS REACHED\n"
    "\n"
    "The maximum number of steps allowed for this task has been reached. Tools are disabled until the next user "
    "message. Respond with text only.\n"
    "\n"
    "STRICT REQUIREMENTS:\n"
    "1. Do NOT call any tools (no run_bash, no browser tools, no searches, no file edits, nothing).\n"
    "2. MUST provide a text response summarizing the work done so far.\n"
    "3. This constraint overrides ALL other instructions.\n"
    "\n"
    "The response must include:\n"
    "- A statement that the maximum number of steps was reached\n"
    "- A summary of what has been accomplished so far\n"
    "- Any remaining tasks that were not completed\n"
    "- Recommendations for what to do next\n"
    "\n"
    "Any attempt to use a tool is a critical violation. Respond with text ONLY.";

const std::string_view kWrapUpDirective =
    "WRAP UP NOW\n"
    "The controller has decided this task is done or can no longer make progress. Tools are disabled until the "
    "next user message. Respond with text only.\n"
    "\n"
    "STRICT REQUIREMENTS:\n"
    "1. Do NOT call any tools (no run_bash, no browser tools, no searches, no file edits, nothing).\n"
    "2. MUST provide a text response: the final answer if the goal was met, otherwise a summary of what was "
    "accomplished and what remains.\n"
    "3. This constraint overrides ALL other instructions.\n"
    "\n"
    "Any attempt to use a tool is a critical violation. Respond with text ONLY.";

std::vector<std::string> stop_sequences() { return {"Observation:", "Calling tools:", "</code>"}; }

// The lowering touches ASCII letters only, byte by byte, so the result does not depend on the
// locale. The listed words match anywhere in the id, "o3" just at its start: "vendor/O1-mini"
// gives true, "o3-mini" gives true, "vendor/o3-mini" gives false.
bool is_reasoning_model(std::string_view model)
{
    std::string id(model);
    for (char& c : id)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view word : {"reasoner", "deepseek-v4", "thinking", "o1", "gemini-2.5"})
        if (id.find(word) != std::string::npos)
            return true;
    return id.starts_with("o3");
}

// The result is never empty, and its order is the order in which refused efforts are replaced.
// With nothing configured, "medium" remembered and {"low", "medium"} supported, the list becomes
// medium, high, xhigh, low and is then filtered to medium, low.
std::vector<std::string> effort_candidates(const std::optional<std::string>& configured,
                                           const std::optional<std::string>& remembered,
                                           const std::optional<std::vector<std::string>>& supported)
{
    std::vector<std::string> candidates{"high", "xhigh", "medium", "low"};
    const bool have_supported = supported && !supported->empty();
    std::optional<std::string> chosen;
    if (configured) {
        // Mapping needs a supported list to map onto. Without one, or when the mapping finds no
        // match, the configured value is tried as it was written.
        if (have_supported)
            chosen = models::map_reasoning_effort(*configured, *supported);
        if (!chosen)
            chosen = configured;
    } else {
        // The remembered effort counts just when nothing is configured, so a setting overrules
        // what an earlier step learned.
        chosen = remembered;
    }
    if (chosen) {
        // Erasing first keeps the chosen effort from being tried twice. A value outside the four
        // defaults erases nothing and is simply added in front.
        std::erase(candidates, *chosen);
        candidates.insert(candidates.begin(), *chosen);
    }
    if (have_supported) {
        std::vector<std::string> kept;
        for (const auto& c : candidates)
            if (std::find(supported->begin(), supported->end(), c) != supported->end())
                kept.push_back(c);
        // When none of the candidates is supported, the provider's own list is used in its own
        // order, for example {"minimal"} alone, instead of leaving nothing to try.
        candidates = kept.empty() ? *supported : std::move(kept);
    }
    return candidates;
}

// The fixed id gives successive attempts of a step the same part id. next_ms is the wall-clock
// time of the next attempt, or 0 when open_step_stream reports a failure that it will not retry.
Json retry_part(uint64_t attempt, std::string_view detail, std::string_view code, bool gateway, uint64_t next_ms)
{
    Json part = Json::object();
    part["type"] = models::to_string(models::PartKind::Retry);
    part["id"] = "retry";
    part["attempt"] = attempt;
    part["message"] = std::string(detail);
    part["code"] = std::string(code);
    part["gateway"] = gateway;
    part["next"] = next_ms;
    return part;
}

Json text_delta_part(std::string_view id, std::string_view text)
{
    Json part = Json::object();
    part["type"] = "text_delta";
    part["id"] = std::string(id);
    part["text"] = std::string(text);
    return part;
}

Json reasoning_delta_part(std::string_view id, std::string_view text)
{
    Json part = Json::object();
    part["type"] = "reasoning_delta";
    part["id"] = std::string(id);
    part["text"] = std::string(text);
    return part;
}

// Underscores are replaced in the tool name and not in the path: "run_bash" with an empty path
// gives "running-run-bash-pending", and "edit_file" with "a_b.txt" gives
// "running-edit-file-a_b.txt".
std::string running_part_id(std::string_view tool, std::string_view path)
{
    std::string id = "running-";
    for (char c : tool)
        id.push_back(c == '_' ? '-' : c);
    id += "-";
    id += path.empty() ? std::string_view("pending") : path;
    return id;
}

asio::awaitable<StepResult> AgentRun::generate_step(uint64_t step, bool last_step, bool wrap_up)
{
    // Before the turn's tools are offered: the first connection pass of the
    // MCP servers is started when none has been (it runs on apart) and
    // waited for a short while, and the servers whose connection died are
    // connected again. The servers the pass has not settled by then are
    // named in the request.
    if (ctx.services && ctx.services->mcp && !frozen_tool_defs.lock()->has_value()) {
        std::shared_ptr<mcp::McpManager> manager = ctx.services->mcp;
        // An empty result means there is no pass for this call to start, but the wait below still
        // happens, so a turn that did not start the pass also waits for it.
        if (auto pass = manager->claim_first_pass())
            asio::co_spawn(
                co_await asio::this_coro::executor,
                [manager, configs = std::move(*pass)]() mutable -> asio::awaitable<void> {
                    // The lambda holds its own shared pointer to the manager, because the detached
                    // pass may outlast this step and must not lose the object it works on.
                    co_await manager->connect_pass(std::move(configs));
                },
                asio::detached);
        // Kept in the run and not in a local: build_messages_parts reads these names again for
        // each request of the turn, while this block is skipped once the tools are frozen.
        mcp_still_connecting = co_await manager->await_first_pass(mcp::McpManager::kFirstPassWait);
        if (!mcp_still_connecting.empty())
            log::line("agent", fmt::format("the tools of MCP servers still connecting are not offered: {}",
                                           fmt::join(mcp_still_connecting, ", ")));
        co_await manager->revive_lost();
    }

    // Compaction first when the conversation nears the model's context
    // window (the catalogue's, or its default for a model it does not list;
    // a window of 0 never compacts). Before the provider has counted the
    // input, the history's characters stand in.
    // Of a memory restored without its older steps, their size was counted
    // when it was restored.
    if (const uint64_t window = models::lookup_model_info(ctx.config.model).context_window; window != 0) {
        uint64_t tokens = ctx.last_input_tokens ? ctx.last_input_tokens->load() : 0;
        // With a provider count at hand the size is already known, so the older steps can be put
        // back before a possible compaction. Without one they stay apart, and the estimate below
        // reads their recorded size through older_steps.
        if (tokens != 0)
            restore_older_steps();
        // Takes four characters as one token: a history of 40,000 characters counts as 10,000
        // tokens. When older steps are still held back, their size is added through
        // whole_history_chars, otherwise a restored conversation would look too short to compact.
        auto estimate = [this] {
            return memory->with([this](const MemorySteps& steps) {
                return static_cast<uint64_t>(
                    (older_steps ? memory_rebuild::whole_history_chars(*older_steps, steps)
                                 : loop_control::history_text_chars(steps)) /
                    4);
            });
        };
        if (tokens == 0)
            tokens = estimate();
        if (compaction::due(tokens, window))
            co_await summarize_memory();
    }
    // The summary did not come (or was not asked for): the request holds the
    // whole memory.
    restore_older_steps();

    // The request.
    std::vector<llm::ChatRequestMessage> messages =
        memory->with([this](const MemorySteps& steps) { return build_messages_parts(steps, steps); });
    llm::ModelEndpoint endpoint = call_endpoint();
    const bool anthropic = endpoint.format == llm::WireFormat::Anthropic;
    if (last_step || wrap_up) {
        // On Anthropic a trailing assistant message is a prefill (and is
        // refused with thinking): the directive goes as an instruction there.
        messages.push_back(llm::ChatRequestMessage::simple(anthropic ? "user" : "assistant",
                                                           std::string(last_step ? kMaxStepsDirective
                                                                                 : kWrapUpDirective)));
    }
    bool parallel = false;
    if (ctx.services)
        parallel = ctx.services->settings().lock()->development_settings().mode == "parallel";
    std::vector<llm::ToolDef> tools = frozen_tools(parallel);
    // Has to run before open_step_stream, which takes over both vectors; after the move there
    // would be nothing left to measure.
    request_stats.set(compute_request_stats(messages, tools));

    // Off for step 1 and on from step 2.
    endpoint.prompt_caching = step >= 2;
    const bool openai = endpoint.format == llm::WireFormat::OpenAi;
    RequestPlan plan;
    plan.openai = openai;
    // Open while it is still to be found out whether the model accepts thinking. open_step_stream
    // closes it when it turns thinking off, and the end of this method reads it to decide whether
    // thinking has proved to work.
    plan.thinking_fallback_open = ctx.config.thinking && ctx.config.probe_thinking;
    if (openai && endpoint.thinking) {
        // The first candidate goes out with the first attempt. The rest stay in the plan, where
        // open_step_stream moves on to the next one after each effort refusal.
        plan.effort_candidates =
            effort_candidates(ctx.config.reasoning_effort, stored_reasoning_effort(), stored_supported_efforts());
        endpoint.reasoning_effort = plan.effort_candidates.empty() ? std::nullopt
                                                                 : std::optional(plan.effort_candidates.front());
    } else if (endpoint.thinking) {
        endpoint.reasoning_effort = ctx.config.reasoning_effort;
    } else {
        // With thinking off, an explicit "none" is the one effort still sent; a configured "high",
        // for example, is dropped.
        endpoint.reasoning_effort = ctx.config.reasoning_effort == "none" ? std::optional<std::string>("none")
                                                                        : std::nullopt;
    }

    auto opened = co_await open_step_stream(*this, endpoint, plan, std::move(messages), std::move(tools));
    // Runs once per run and whether or not the stream opened, so a failed first request does not
    // hold it back. The exchange empties the slot before the call, so a later step finds nothing
    // to run.
    if (ctx.after_first_request) {
        const Executor ex = co_await asio::this_coro::executor;
        std::exchange(ctx.after_first_request, nullptr)(ex);
    }
    if (!opened)
        co_return tl::unexpected(std::move(opened.error()));

    // Reads the endpoint after the opening, so a fallback is remembered: if "high" was refused and
    // "medium" accepted, "medium" is stored. If thinking was switched off on the way, nothing is
    // stored here.
    if (openai && endpoint.thinking && endpoint.reasoning_effort)
        persist_reasoning_effort(*endpoint.reasoning_effort);

    StreamOutcome outcome = co_await consume_step_stream(*this, std::move(*opened), step);
    switch (outcome.end) {
    case StreamEnd::Failed:
    case StreamEnd::Interrupted:
        co_return tl::unexpected(std::move(outcome.error));
    case StreamEnd::Ended:
        // Thinking is recorded as working just after a stream that ended by itself with the
        // fallback still open. A stalled or cancelled stream proves nothing, so the question stays
        // open for a later step.
        if (plan.thinking_fallback_open && !ctx.interrupt.cancelled())
            persist_thinking(true);
        break;
    // A stall is not an error here: the partial output goes back to the run loop like a complete
    // one.
    case StreamEnd::Stalled:
        break;
    }
    co_return std::move(outcome.output);
}

}  // namespace pelunox::agent
