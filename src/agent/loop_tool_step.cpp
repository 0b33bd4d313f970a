// A step answered with native tool calls: the calls run one after another,
// each raced against the interrupt flag; then the step is recorded,
// persisted and handed to repetition control, or ends the turn when it was
// the last step.

#include <fmt/format.h>

#include "agent/agent_text.hpp"
#include "agent/code/code_step.hpp"
#include "agent/exec/args_parse.hpp"
#include "agent/exec/exec_mcp.hpp"
#include "agent/loop_state.hpp"
#include "agent/output/output_recovery.hpp"
#include "agent/run_parts.hpp"
#include "core/text/unicode.hpp"
#include "llm/text.hpp"
#include "models/part_kind.hpp"

namespace pelunox::agent::loop {

namespace asio = boost::asio;

namespace {

struct PartRule {
    bool running = true;
    bool completed = true;
};

// Which live and stored parts a call gets.
PartRule part_rule(const std::string& name, const std::optional<std::string>& op)
{
    if (name == "ask_user")
        return {false, false};
    if (name == "skill") {
        if (op && (*op == "publish" || *op == "status" || *op == "call"))
            return {true, true};
        if (op && (*op == "load" || *op == "embed" || *op == "output"))
            return {false, false};
        return {false, true};
    }
    if (name == "write_file" || name == "edit_file")
        return {false, true};
    if (name == "fs" && op && *op == "append")
        return {false, true};
    return {true, true};
}

// Records a browser call with the loop detector and returns the note to
// append to its observation, if any.
std::optional<std::string> watch_browser_call(AgentRun& run, const std::optional<std::string>& op, const Json& args,
                                              const std::string& observation)
{
    if (!run.ctx.loop_detector)
        return std::nullopt;
    std::string operation = llm::text::ascii_lower(op.value_or(""));
    if (operation == "handoff")
        return std::nullopt;
    std::lock_guard lock(run.loop_detector_mutex);
    ActionLoopWatch& d = *run.ctx.loop_detector;
    d.record_action(operation, args);
    if (operation == "read" || operation == "open" || operation == "tab_new" || operation == "snapshot")
        d.record_page_state("", std::string(utf8_prefix_bytes(observation, 4000)), observation.size());
    return d.get_nudge_message();
}

std::string action_summary(const std::vector<llm::ToolCallRef>& calls, const std::vector<std::string>& observations)
{
    std::string out;
    size_t n = std::min(calls.size(), observations.size());
    for (size_t i = 0; i < n; ++i) {
        if (i)
            out += '\n';
        out += fmt::format("- {}: {}", calls[i].name, truncate_chars(observations[i], 150));
    }
    return out;
}

}  // namespace

void notify_step_callbacks(AgentRun& run)
{
    if (run.step_callbacks.empty())
        return;
    std::optional<MemoryStep> last = run.memory->with([](const MemorySteps& steps) -> std::optional<MemoryStep> {
        if (steps.empty())
            return std::nullopt;
        return steps.back();
    });
    if (!last)
        return;
    for (const auto& cb : run.step_callbacks)
        cb(*last, run.ctx, run.memory);
}

asio::awaitable<Ending> tool_call_step(AgentRun& run, LoopState& st, const StepOutput& out,
                                       const std::string& reasoning, std::vector<Json> parts)
{
    std::vector<std::string> observations;
    std::vector<std::string> images;

    for (size_t index = 0; index < out.tool_calls.size(); ++index) {
        const llm::ToolCallRef& call = out.tool_calls[index];
        Json args = Json::parse(call.arguments, nullptr, false);
        if (args.is_discarded())
            args = Json::object();
        std::optional<std::string> op;
        if (args.is_object())
            if (auto it = args.find("operation"); it != args.end() && it->is_string())
                op = it->get<std::string>();
        const PartRule rule = part_rule(call.name, op);
        const std::string id = fmt::format("tool-{}-{}", st.step, index);

        // After an interrupt no further call starts.
        std::optional<ToolOutcome> outcome;
        if (!run.ctx.interrupt.cancelled()) {
            if (rule.running) {
                Json running = Json::object();
                running["type"] = models::to_string(models::PartKind::Tool);
                running["id"] = id;
                running["name"] = call.name;
                running["state"] = "running";
                running["input"] = args.is_object() ? args : Json::object();
                run.emit_part(std::move(running));
            }
            outcome = co_await run.exec_native_tool_interruptible(call);
        }
        const bool abandoned = !outcome;
        std::string observation = abandoned ? std::string(kInterruptedText) : std::move(outcome->observation);

        if (call.name == "browser")
            if (auto note = watch_browser_call(run, op, args, observation))
                observation += "\n\n[loop-watch] " + *note;

        observations.push_back(observation);

        std::vector<std::string> call_images;
        if (run.ctx.tools)
            for (auto& img : run.ctx.tools->take_pending_images())
                call_images.push_back(std::move(img.data_url));
        images.insert(images.end(), call_images.begin(), call_images.end());

        if (rule.completed) {
            Json done = Json::object();
            done["type"] = models::to_string(models::PartKind::Tool);
            done["id"] = id;
            done["name"] = call.name;
            done["input"] = args;
            done["output"] = observation;
            // A call that was abandoned did not complete. An MCP tool failed
            // only when its server said so or the call itself failed; its
            // text is the server's and proves nothing.
            const bool failed = call.name.starts_with("mcp_") ? exec::is_mcp_failure_text(observation)
                                                               : args::is_tool_error(observation);
            done["state"] = abandoned || failed ? "error" : "complete";
            if (!call_images.empty())
                done["images"] = call_images;
            parts.push_back(std::move(done));
        }
        if (!abandoned && outcome->extra_part)
            parts.push_back(std::move(*outcome->extra_part));
    }

    // File diffs of the step; each keeps an id of its own so that none is
    // lost when the parts are merged into the message.
    size_t diff_index = 0;
    for (Json& diff : run.diffs->drain()) {
        if (diff.is_object())
            diff["id"] = diff_index == 0 ? fmt::format("diff-{}", st.step) : fmt::format("diff-{}-{}", st.step, diff_index);
        ++diff_index;
        parts.push_back(tag_part(std::move(diff), run.ctx.agent_name));
    }

    // Bookkeeping: the step in working memory.
    run.memory->with([&](MemorySteps& steps) {
        steps.push_back(MemoryStep::ToolCalls{st.step, out.text, out.tool_calls, observations, reasoning, images,
                                              reasoning_signature_for(out, reasoning)});
        if (!out.provider_blocks.empty())
            steps.push_back(MemoryStep::ProviderBlocks{st.step, out.provider_blocks});
        size_t n = std::min(out.tool_calls.size(), observations.size());
        for (size_t i = 0; i < n; ++i) {
            if (out.tool_calls[i].name == "ask_user" && observations[i].starts_with("User has answered")) {
                steps.push_back(MemoryStep::UserMessage{std::string(kAnsweredContinuation)});
                break;
            }
        }
    });

    const std::string narration = streaming::clean_narration(out.text);
    co_await run.persist_parts(std::move(parts), narration);
    co_await run.persist_message_usage(run.usage_totals);
    notify_step_callbacks(run);

    if (st.final_step) {
        std::string closing;
        if (!unicode_blank(narration))
            closing = narration;
        else if (st.stall_reason)
            closing = fmt::format(fmt::runtime(kStalledTemplate), *st.stall_reason);
        else
            closing = std::string(kLastStepText);
        std::vector<Json> closing_parts;
        closing_parts.push_back(text_part(st.step, closing));
        co_await run.persist_parts(std::move(closing_parts), closing);
        co_await run.persist_message_usage(run.usage_totals);
        co_return co_await verify_and_end(run, st, std::move(closing));
    }

    // Hand-off to repetition control and the task controller.
    std::string summary = action_summary(out.tool_calls, observations);
    std::optional<MemoryStep> last =
        run.memory->with([](const MemorySteps& steps) { return loop_control::last_executed_step(steps); });
    if (last) {
        Review verdict =
            co_await control_step(run, *last, summary, st.tracker, st.steer_count, st.stall_reason, st.step);
        if (auto note = apply_review(std::move(verdict), st.step, st.wrap_up))
            run.memory->with([&](MemorySteps& steps) { steps.push_back(MemoryStep::UserMessage{std::move(*note)}); });
    }
    co_return std::nullopt;
}

}  // namespace pelunox::agent::loop
