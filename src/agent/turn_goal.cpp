#include "agent/turn_goal.hpp"

#include "agent/agent_text.hpp"
#include "agent/controller_review.hpp"
#include "agent/prompt/prompt_hints.hpp"
#include "agent/run.hpp"
#include "agent/turn_advisory.hpp"
#include "core/kept_heap.hpp"
#include "core/text/unicode.hpp"

namespace pelunox::agent {

std::string goal_prompt(std::string_view task, std::string_view context, std::string_view previous_goal)
{
    std::string clause;
    if (!unicode_blank(previous_goal)) {
        clause = "\n\nIf the user's latest message is a short follow-up that continues, approves, or confirms the "
                 "previous request (in ANY language), reuse this previous goal as-is instead of inventing a new "
                 "one: \"";
        clause += previous_goal;
        clause += "\"";
    }
    std::string p = "You are watching an AI agent helping a user. Here is the conversation so far (most recent "
                    "last):\n\n";
    p += truncate_chars(context, 2000);
    p += "\n\nThe user's LATEST message is: \"";
    p += truncate_chars(task, 800);
    p += "\"\n\nThis may be a follow-up to the earlier exchange, so the goal must reflect what the user wants NOW, "
         "in context.";
    p += clause;
    p += "\n\nWrite ONE concise sentence stating the current goal \u2014 what success looks like. Output only the "
         "goal sentence, nothing else.";
    return p;
}

boost::asio::awaitable<std::optional<std::string>> gen_goal(AgentRun& run, std::string task, std::string context,
                                                            std::string previous_goal)
{
    llm::ModelEndpoint endpoint = run.call_endpoint();
    std::vector<llm::ChatRequestMessage> messages{
        llm::ChatRequestMessage::simple("user", goal_prompt(task, context, previous_goal))};
    // Stop ends the wait at once: the turn then ends at its first loop head.
    auto answer =
        co_await advisory_generate(std::move(endpoint), std::move(messages), kAdvisoryCallLimit, run.ctx.interrupt);
    if (!answer)
        co_return std::nullopt;
    std::string_view t = unicode_trim(*answer);
    if (t.empty())
        co_return std::nullopt;
    co_return std::string(t);
}

boost::asio::awaitable<void> start_turn(AgentRun& run, const std::string& task, const std::vector<std::string>& images)
{
    std::string context =
        run.memory->with([](const MemorySteps& steps) { return prompt::format_goal_context(steps, 6); });
    std::string previous = run.ctx.previous_goal;
    std::optional<std::string> inferred = co_await gen_goal(run, task, std::move(context), previous);

    std::string goal;
    if (inferred)
        goal = std::move(*inferred);
    else if (!unicode_blank(previous))
        goal = previous;
    else
        goal = truncate_chars(task, 200);

    run.goal.set(goal);
    if (run.ctx.goal_map)
        run.ctx.goal_map->with([&](auto& map) {
            // Kept beside the session, apart from the turn's blocks.
            KeptAllocations kept;
            map[run.ctx.session_id] = goal;
        });

    run.memory->with([&](MemorySteps& steps) { steps.push_back(MemoryStep::Task{task, images}); });
}

}  // namespace pelunox::agent
