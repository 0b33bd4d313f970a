// Prose-only steps: the model answered with prose alone. Before the agent
// has acted in this turn the prose is the answer, unless it narrates a plan
// (then the model is told to carry it out). After it has acted, prose that
// reads as finished is reviewed by the task controller (at most three
// partial-answer nudges), and prose that does not ends the turn with the
// code parser's error.

#include <fmt/format.h>

#include "agent/agent_text.hpp"
#include "agent/code/code_step.hpp"
#include "agent/loop_state.hpp"
#include "agent/output/output_recovery.hpp"
#include "agent/run_parts.hpp"
#include "core/text/unicode.hpp"
#include "executor/unicode.hpp"

namespace pelunox::agent::loop {

namespace asio = boost::asio;

namespace {

bool acted_this_turn(AgentRun& run)
{
    return run.memory->with([&](const MemorySteps& steps) {
        if (run.restored_steps > steps.size())
            return false;
        for (size_t i = run.restored_steps; i < steps.size(); ++i)
            if (steps[i].is<MemoryStep::Action>() || steps[i].is<MemoryStep::ToolCalls>() ||
                steps[i].is<MemoryStep::ProviderBlocks>())
                return true;
        return false;
    });
}

// Sentence-ending punctuation of the scripts an answer may be written in.
bool ends_sentence(char32_t c)
{
    switch (c) {
    case U'.': case U'!': case U'?': case U';':
    case U'\u061F':  // Arabic question mark
    case U'\u06D4':  // Arabic full stop
    case U'\u037E':  // Greek question mark
    case U'\u0589':  // Armenian full stop
    case U'\u0964': case U'\u0965':  // Devanagari danda, double danda
    case U'\u1362':  // Ethiopic full stop
    case U'\u3002':  // ideographic full stop
    case U'\uFF01': case U'\uFF1F': case U'\uFF0E': case U'\uFF61':  // fullwidth and halfwidth forms
        return true;
    default:
        return false;
    }
}

// The last white-space separated word is a web address.
bool ends_with_url(std::string_view prose)
{
    size_t start = prose.find_last_of(" \t\r\n");
    std::string_view word = start == std::string_view::npos ? prose : prose.substr(start + 1);
    return word.starts_with("http://") || word.starts_with("https://");
}

asio::awaitable<RunResult> accept(AgentRun& run, const LoopState& st, std::string prose, const std::string& reasoning)
{
    std::vector<Json> parts;
    if (std::string_view t = unicode_trim(reasoning); !t.empty())
        parts.push_back(reasoning_part(st.step, t));
    parts.push_back(text_part(st.step, prose));
    co_await run.persist_parts(std::move(parts), prose);
    co_await run.persist_message_usage(run.usage_totals);
    co_return std::move(prose);
}

asio::awaitable<void> nudge(AgentRun& run, const LoopState& st, const std::string& prose, const std::string& reasoning,
                            const std::string& reasoning_signature, std::string note)
{
    std::vector<Json> parts;
    parts.push_back(text_part(st.step, prose));
    co_await run.persist_parts(std::move(parts), prose);
    run.memory->with([&](MemorySteps& steps) {
        steps.push_back(MemoryStep::Action{st.step, prose, "", "", false, reasoning, {}, reasoning_signature});
        steps.push_back(MemoryStep::UserMessage{std::move(note)});
    });
    co_await run.persist_message_usage(run.usage_totals);
}

}  // namespace

bool prose_looks_final(std::string_view prose)
{
    prose = unicode_trim(prose);
    if (prose.empty())
        return false;
    std::u32string chars = executor::unicode::decode(prose.substr(prose.size() > 8 ? prose.size() - 8 : 0));
    if (!chars.empty() && ends_sentence(chars.back()))
        return true;
    if (prose.find("final answer") != std::string_view::npos || prose.find("final_answer") != std::string_view::npos ||
        prose.find("\n\n") != std::string_view::npos)
        return true;
    return prose.ends_with("```") || ends_with_url(prose);
}

asio::awaitable<Ending> prose_step(AgentRun& run, LoopState& st, std::string prose, const std::string& reasoning,
                                   const std::string& reasoning_signature, const std::string& parse_error)
{
    if (!acted_this_turn(run)) {
        if (streaming::prose_looks_like_action_plan(prose, run.plugin_tools)) {
            st.prose_nudges += 1;
            std::string note(kNarratedPlanNudge);
            co_await nudge(run, st, prose, reasoning, reasoning_signature, std::move(note));
            co_return std::nullopt;
        }
        co_return co_await accept(run, st, std::move(prose), reasoning);
    }

    if (!prose_looks_final(prose))
        co_return RunResult(tl::unexpected(RunError::plain(parse_error)));
    if (st.final_step)
        co_return co_await accept(run, st, std::move(prose), reasoning);

    std::string summary =
        run.memory->with([](const MemorySteps& steps) { return loop_control::recent_steps_summary(steps, 6); });
    Review verdict = co_await review_step(run, prose, std::move(summary), st.step);
    if ((verdict.is<Review::Continue>() || verdict.is<Review::Steer>()) && st.prose_nudges <= 2) {
        st.prose_nudges += 1;
        std::string note = fmt::format(fmt::runtime(kPartialAnswerNudge), st.step);
        co_await nudge(run, st, prose, reasoning, reasoning_signature, std::move(note));
        co_return std::nullopt;
    }
    co_return co_await accept(run, st, std::move(prose), reasoning);
}

}  // namespace pelunox::agent::loop
