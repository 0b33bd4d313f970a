/*
 * Puts the question of whether an agent is still moving toward its goal to a model and turns the
 * free-text answer into one of four verdicts. control_step handles a finished step: it first
 * compares the step with recent ones through a LoopTracker and, if that settles nothing, has
 * review_step build the prompt, make the call and pass the answer to parse_review. apply_review
 * turns a verdict into the text the agent reads. The tracker, the steer counter and the stall
 * reason are the caller's and carry state between steps, so the same objects must be passed each
 * time.
 */
#include "agent/controller_review.hpp"

#include <cctype>
#include <fmt/format.h>

#include "agent/agent_text.hpp"
#include "agent/run.hpp"
#include "agent/turn_advisory.hpp"
#include "core/text/unicode.hpp"
#include "llm/endpoint.hpp"
#include "llm/text.hpp"
#include "services/turn_services.hpp"
#include "stores/settings_store.hpp"

namespace pelunox::agent {

namespace {

constexpr std::string_view kStopDefault = "no progress toward the goal";
constexpr std::string_view kSteerDefault = "Get back on track toward the goal.";

// The cast comes first because std::isalnum is undefined for negative values, which a plain char
// can hold. Bytes from 0x80 up count as word bytes, so a keyword touching a non-ASCII letter is
// not taken as a word of its own.
bool is_word_byte(char c)
{
    auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || u >= 0x80;
}

// The text after a verdict keyword: leading colons dropped, trimmed.
std::string tail_after(std::string_view text, size_t pos)
{
    // `pos` may equal the text's length: substr then gives an empty view, and the caller puts its
    // default in place of the empty result. A larger `pos` would throw.
    std::string_view rest = text.substr(pos);
    while (!rest.empty() && rest.front() == ':')
        rest.remove_prefix(1);
    return std::string(unicode_trim(rest));
}

Review stop_with(std::string reason)
{
    return Review::Stop{reason.empty() ? std::string(kStopDefault) : std::move(reason)};
}

Review steer_with(std::string instruction)
{
    return Review::Steer{instruction.empty() ? std::string(kSteerDefault) : std::move(instruction)};
}

// The verdict written at the very start of the answer, if any.
std::optional<Review> leading_verdict(std::string_view t)
{
    // Strips list, quote and emphasis marks in any mix, so "- **STEER: use the cache" is read from
    // "STEER" on and gives the instruction "use the cache".
    while (!t.empty() && (t.front() == '-' || t.front() == '*' || t.front() == '`' || t.front() == '"' ||
                          t.front() == '\'' || t.front() == '#' || t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    // The byte after the keyword must not continue the word: "COMPLETED" fails here because 'D' is
    // a word byte, while "COMPLETE." passes.
    auto word_at_start = [&](std::string_view w) {
        return t.starts_with(w) && (t.size() == w.size() || !is_word_byte(t[w.size()]));
    };
    if (word_at_start("COMPLETE"))
        return Review(Review::Complete{});
    if (word_at_start("CONTINUE"))
        return Review(Review::Continue{});
    // STOP counts only with its colon, so a sentence that merely opens with the word is no
    // verdict. STEER needs none. Both cuts are 5 because "STOP:" and "STEER" are each five bytes
    // long.
    if (t.starts_with("STOP:"))
        return stop_with(tail_after(t, 5));
    if (word_at_start("STEER"))
        return steer_with(tail_after(t, 5));
    return std::nullopt;
}

// Whether the answer says COMPLETE as a word of its own that no negation
// precedes ("not", "cannot", "isn't", "never", "no").
bool says_complete(std::string_view t)
{
    constexpr std::string_view kWord = "COMPLETE";
    // A rejected hit does not end the search: in "not COMPLETE before, now COMPLETE" the first is
    // negated and the second returns true.
    for (size_t pos = t.find(kWord); pos != std::string_view::npos; pos = t.find(kWord, pos + 1)) {
        if (pos > 0 && is_word_byte(t[pos - 1]))
            continue;
        size_t end = pos + kWord.size();
        if (end < t.size() && is_word_byte(t[end]))
            continue;
        // The word before it.
        size_t e = pos;
        // Steps back over spaces and punctuation to the end of the previous word. Apostrophes are
        // kept as part of it, so "isn't" stays whole for the "n't" test.
        while (e > 0 && !is_word_byte(t[e - 1]) && t[e - 1] != '\'')
            --e;
        size_t b = e;
        while (b > 0 && (is_word_byte(t[b - 1]) || t[b - 1] == '\''))
            --b;
        std::string prev = llm::text::ascii_lower(t.substr(b, e - b));
        // Only the word directly before the keyword is tested. The suffix test on "not" also
        // covers "cannot"; with no word before, `prev` is empty and nothing is negated.
        bool negated = prev.ends_with("not") || prev.ends_with("n't") || prev == "never" || prev == "no";
        if (!negated)
            return true;
    }
    return false;
}

}  // namespace

// The start of the answer is tried first so that verdict words in a later explanation cannot
// override it: "CONTINUE, no reason to STOP: yet" is Continue. For "It is looping. STOP: same
// search" the later search gives Stop with "same search". The reason runs to the end of the
// answer, further lines included.
Review parse_review(std::string_view answer)
{
    std::string_view t = unicode_trim(answer);
    if (auto v = leading_verdict(t))
        return *v;
    if (says_complete(t))
        return Review::Complete{};
    if (size_t p = t.find("STOP:"); p != std::string_view::npos)
        return stop_with(tail_after(t, p + 5));
    if (size_t p = t.find("STEER"); p != std::string_view::npos)
        return steer_with(tail_after(t, p + 5));
    return Review::Continue{};
}

// Continue is the one verdict that injects nothing. A Steer at step 4 with "Use the cache" gives
// "CONTROLLER (after step 4): Use the cache" and leaves `wrap_up` as it was.
std::optional<std::string> apply_review(Review review, uint64_t step, bool& wrap_up)
{
    if (review.is<Review::Complete>()) {
        wrap_up = true;
        return std::string(
            "GOAL ACHIEVED: The goal you were given has been satisfied. Stop all work now and provide your final "
            "answer using final_answer(...) (or write the answer directly). Do not take any more actions.");
    }
    if (const auto* s = review.get_if<Review::Steer>())
        return fmt::format("CONTROLLER (after step {}): {}", step, s->instruction);
    if (const auto* s = review.get_if<Review::Stop>()) {
        wrap_up = true;
        return fmt::format(
            "CONTROLLER (after step {}): The task appears to be stuck \u2014 {}. Stop all further tool calls and "
            "provide your best final answer now, summarizing what was accomplished and what remains. Do not take "
            "any more actions.",
            step, s->reason);
    }
    return std::nullopt;
}

// The four keywords and the colon after STOP are what parse_review looks for, so the wording here
// and the parser must change together. The goal goes in uncut. This is a fmt format string, so a
// literal brace added to it must be doubled.
std::string controller_prompt(std::string_view goal, uint64_t step, std::string_view recent_steps,
                              std::string_view latest_action)
{
    return fmt::format(
        "You are a task controller keeping an AI agent on track toward a goal.\n"
        "\n"
        "GOAL: {}\n"
        "\n"
        "The agent has taken {} steps so far. Its recent steps (oldest to newest):\n"
        "{}\n"
        "\n"
        "Its most recent action:\n"
        "{}\n"
        "\n"
        "Respond with EXACTLY one of the following, nothing else:\n"
        "- COMPLETE if the goal has clearly been satisfied in full and the agent should give its final answer "
        "now. ONLY choose COMPLETE when every part of the goal is verifiably done \u2014 when unsure, choose "
        "CONTINUE.\n"
        "- STOP: <short reason> if the agent is stuck \u2014 repeating the same actions, going in circles, or "
        "making no progress toward the goal over the recent steps.\n"
        "- STEER: <one short concrete instruction> if the agent is drifting or wasting effort but could still "
        "recover (e.g. \"You already have the data \u2014 stop researching and give the final answer\").\n"
        "- CONTINUE if it is making reasonable progress or the goal is not yet met.",
        goal, step, truncate_chars(recent_steps, 1500), truncate_chars(latest_action, 1200));
}

// The two texts are taken by value so that they live in the coroutine's frame across the
// suspension; `run` is a reference and must outlive the call.
boost::asio::awaitable<Review> review_step(AgentRun& run, std::string latest_action, std::string recent_steps,
                                           uint64_t step)
{
    if (step < 2)
        co_return Review::Continue{};
    std::string goal = run.goal.get();
    if (goal.empty())
        co_return Review::Continue{};
    llm::ModelEndpoint endpoint = run.call_endpoint();
    std::string prompt = controller_prompt(goal, step, recent_steps, latest_action);

    std::optional<std::string> answer;
    if (endpoint.format == llm::WireFormat::Ollama) {
        std::vector<llm::ChatRequestMessage> messages{llm::ChatRequestMessage::simple("user", prompt)};
        answer =
            co_await advisory_generate(std::move(endpoint), std::move(messages), kAdvisoryCallLimit, run.ctx.interrupt);
    } else {
        bool parallel = false;
        // Without services the tool list is the non-parallel one. The object lock() returns is a
        // temporary that ends with this statement, before the co_await below.
        if (run.ctx.services)
            parallel = run.ctx.services->settings().lock()->development_settings().mode == "parallel";
        std::vector<llm::ToolDef> tools = run.frozen_tools(parallel);
        // The messages are built inside the callback and returned by value, so the memory is not
        // in use while the model call is awaited.
        std::vector<llm::ChatRequestMessage> messages =
            run.memory->with([&](const MemorySteps& steps) { return run.build_messages_parts(steps, MemorySteps{}); });
        // The question goes last, leaving the turn's own context as an unchanged prefix that
        // prompt caching can reuse. The two settings below change only this local endpoint.
        messages.push_back(llm::ChatRequestMessage::simple("user", prompt));
        endpoint.thinking = false;
        endpoint.prompt_caching = true;
        answer = co_await advisory_stream(std::move(endpoint), std::move(messages), std::move(tools),
                                          kAdvisoryCallLimit, run.ctx.interrupt);
    }
    // No answer counts as Continue, so a failed or timed-out controller call never halts the
    // agent.
    if (!answer)
        co_return Review::Continue{};
    co_return parse_review(*answer);
}

boost::asio::awaitable<Review> control_step(AgentRun& run, const MemoryStep& step, std::string action_summary,
                                            LoopTracker& tracker, uint64_t& steer_count,
                                            std::optional<std::string>& stall_reason, uint64_t step_number)
{
    if (step_number < 2)
        co_return Review::Continue{};
    // The first step returns above and is never recorded. A step without a signature skips
    // repetition control and goes straight to the model.
    if (auto sig = loop_control::step_signature(step)) {
        uint64_t count = tracker.record(*sig, loop_control::kSignatureWindow);
        // The first count of 3 for a signature steers and remembers it; the next count above 2 for
        // the same one stops. Both return before the model is asked and leave `steer_count` alone.
        // One signature is remembered, so steering off a second one forgets the first.
        if (count > 2) {
            if (tracker.steered_signature == *sig) {
                std::string reason = fmt::format(
                    "the agent repeated the same action {} times in a row without making progress", count);
                stall_reason = reason;
                co_return Review::Stop{std::move(reason)};
            }
            tracker.steered_signature = *sig;
            co_return Review::Steer{
                fmt::format("You are repeating the same action (\"{}\"). Stop repeating it and try a genuinely "
                            "different approach, or give your best answer now.",
                            *sig)};
        }
    }
    std::string summary =
        run.memory->with([](const MemorySteps& steps) { return loop_control::recent_steps_summary(steps, 6); });
    Review verdict = co_await review_step(run, std::move(action_summary), std::move(summary), step_number);
    // Any Continue breaks the run of Steers, including the one review_step gives when its call
    // fails.
    if (verdict.is<Review::Continue>()) {
        steer_count = 0;
        co_return verdict;
    }
    if (verdict.is<Review::Steer>()) {
        steer_count += 1;
        // Corrections one to three pass through. The fourth in a row is replaced by a Stop with a
        // fixed reason, and its instruction is dropped.
        if (steer_count <= 3)
            co_return verdict;
        std::string reason = "the agent kept drifting off the goal after multiple controller corrections";
        stall_reason = reason;
        co_return Review::Stop{std::move(reason)};
    }
    // Complete falls through here and leaves `stall_reason` untouched.
    if (const auto* s = verdict.get_if<Review::Stop>())
        stall_reason = s->reason;
    co_return verdict;
}

}  // namespace pelunox::agent
