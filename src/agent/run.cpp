/*
 * Supports one turn around its model and tool calls: it fills the working memory, bounds the
 * retries of a step's model call, hands out tool calls and passes parts and usage on to
 * persistence. Services, persistence and tools may each be null; the methods that need them then
 * skip that work or give a fallback. What is learned about effort and thinking goes to the
 * provider store under the configured provider and model. Retries share retry_budget:
 * attempt_first_byte_limit belongs before an attempt, may_retry after a failed one, and
 * step_went_through starts the count afresh.
 */
#include "agent/run.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "agent/agent_text.hpp"
#include "agent/exec/exec_plugin.hpp"
#include "agent/interrupt_signal.hpp"
#include "agent/output/output_markers.hpp"
#include "agent/output/output_recovery.hpp"
#include "agent/persist/persist_rebuild.hpp"
#include "agent/repetition_control.hpp"
#include "agent/run_parts.hpp"
#include "companies/company_lookup.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "executor/exec.hpp"
#include "models/data_dir.hpp"
#include "services/turn_services.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"

namespace pelunox::agent {

namespace asio = boost::asio;

void AgentRun::restore_older_steps()
{
    if (!older_steps)
        return;
    // The exchange empties older_steps before anything else happens, so a second call finds
    // nothing and cannot put the same steps in twice.
    const OlderSteps older = *std::exchange(older_steps, std::nullopt);
    if (!ctx.services)
        return;
    // The older steps, or, when the stored messages changed so that they no
    // longer end where the memory starts, the whole memory again.
    std::optional<MemorySteps> before;
    MemorySteps whole;
    ctx.services->sessions().lock()->with_messages(ctx.session_id, [&](const std::vector<models::Message>& messages) {
        const auto leave_out = memory_rebuild::current_task_position(messages);
        before = memory_rebuild::restore_older_steps(messages, leave_out, older);
        if (!before) {
            whole = memory_rebuild::restore_memory_from_messages(messages, leave_out);
            memory_rebuild::drop_unanswered_last(whole);
        }
    });
    // The session store's lock ended with the statement above, so it is not held while the memory
    // is locked.
    memory->with([&](MemorySteps& steps) {
        // The restored steps are those of the whole memory now.
        if (before) {
            // older.built is how many restored steps the memory already began with: 12 older steps
            // built now and 8 built before make 20. Steps added during the turn are not counted.
            restored_steps = before->size() + older.built;
            memory_rebuild::prepend_older_steps(steps, std::move(*before), older.built);
        } else {
            // With older.built at 8 and ten steps in memory, the steps at index 8 and 9 are the
            // turn's own and follow the rebuilt history. A memory that holds no more than
            // older.built steps adds nothing.
            restored_steps = whole.size();
            // The turn's own steps after the whole memory rebuilt.
            for (size_t i = std::min(older.built, steps.size()); i < steps.size(); ++i)
                whole.push_back(std::move(steps[i]));
            steps = std::move(whole);
        }
    });
}

// restored_steps takes its size before the body moves the steps into the memory. The plugin lookup
// reads the member ctx, because the parameter has been moved from by then.
AgentRun::AgentRun(AgentRunContext context, MemorySteps steps)
    : ctx(std::move(context)),
      memory(std::make_shared<Locked<MemorySteps>>(MemorySteps{})),
      diffs(std::make_shared<DiffBox>()),
      restored_steps(steps.size()),
      interpreter(std::make_unique<executor::PythonExecutor>()),
      plugin_tools(exec::plugin_tool_lookup(ctx.services.get()))
{
    interpreter->set_plugin_tool_lookup(plugin_tools);
    memory->set(std::move(steps));
    // The tools get the same DiffBox that tool_env hands to each call, so both refer to one
    // collector.
    if (ctx.tools) {
        ctx.tools->set_diff_box(diffs);
        ctx.tools->set_interrupt(ctx.interrupt);
    }
    // A caller may have set the clock to null; the retry methods use it without a check, so it has
    // to be filled in here.
    if (!ctx.clock)
        ctx.clock = real_clock();
}

// Defined here because destroying the interpreter's unique_ptr needs PythonExecutor as a complete
// type.
AgentRun::~AgentRun() = default;

MemorySteps AgentRun::keep_recent_steps(const MemorySteps& steps, uint64_t budget)
{
    return loop_control::keep_recent_steps(steps, budget);
}

// ---- configuration ----

namespace {

// The result points into provider.models, so it is good only as long as the caller keeps that
// provider; null when no id matches.
const models::Model* find_model(const models::Provider& provider, const std::string& model_id)
{
    for (const auto& m : provider.models)
        if (m.id == model_id)
            return &m;
    return nullptr;
}

}  // namespace

// Changes a copy, so the effort and thinking of this call do not reach the endpoint kept in
// ctx.config.
llm::ModelEndpoint AgentRun::call_endpoint() const
{
    llm::ModelEndpoint out = ctx.config.endpoint;
    out.reasoning_effort = ctx.config.reasoning_effort;
    out.thinking = ctx.config.thinking;
    return out;
}

// A channel goes before a working directory, and an empty channel counts as none. With neither,
// the company is "default".
std::string AgentRun::run_company() const
{
    std::filesystem::path dir = ctx.services ? ctx.services->data_dir : models::resolve_data_dir();
    const AgentConfig& c = ctx.config;
    if (c.channel && !c.channel->empty())
        return companies::company_for_channel(dir, *c.channel);
    if (c.working_dir)
        return companies::company_for_workspace_path(dir, *c.working_dir);
    return "default";
}

// ---- effort and thinking memory ----

void AgentRun::persist_thinking(bool supported) const
{
    if (ctx.config.provider_id.empty() || !ctx.services)
        return;
    (void)ctx.services->providers().lock()->set_model_thinking(ctx.config.provider_id, ctx.config.model, supported);
}

// Gives nothing for an unknown provider or model and also for a blank stored effort, so a caller
// never receives an effort made of spaces.
std::optional<std::string> AgentRun::stored_reasoning_effort() const
{
    if (ctx.config.provider_id.empty() || !ctx.services)
        return std::nullopt;
    auto provider = ctx.services->providers().lock()->get_provider(ctx.config.provider_id);
    if (!provider)
        return std::nullopt;
    const auto* m = find_model(*provider, ctx.config.model);
    if (!m || !m->reasoning_effort || unicode_blank(*m->reasoning_effort))
        return std::nullopt;
    return m->reasoning_effort;
}

void AgentRun::persist_reasoning_effort(const std::string& effort) const
{
    if (ctx.config.provider_id.empty() || !ctx.services)
        return;
    (void)ctx.services->providers().lock()->set_model_reasoning_effort(ctx.config.provider_id, ctx.config.model,
                                                                      effort);
}

std::optional<std::vector<std::string>> AgentRun::stored_supported_efforts() const
{
    if (ctx.config.provider_id.empty() || !ctx.services)
        return std::nullopt;
    auto provider = ctx.services->providers().lock()->get_provider(ctx.config.provider_id);
    if (!provider)
        return std::nullopt;
    const auto* m = find_model(*provider, ctx.config.model);
    if (!m)
        return std::nullopt;
    return m->supported_efforts;
}

void AgentRun::persist_no_supported_efforts() const
{
    if (ctx.config.provider_id.empty() || !ctx.services)
        return;
    (void)ctx.services->providers().lock()->set_model_supported_efforts(ctx.config.provider_id, ctx.config.model, {});
}

// ---- persistence ----

asio::awaitable<void> AgentRun::persist_parts(std::vector<Json> parts, std::string content) const
{
    if (ctx.persistence)
        co_await ctx.persistence->persist_parts(*this, std::move(parts), std::move(content));
}

asio::awaitable<void> AgentRun::persist_message_usage(models::LlmUsage totals) const
{
    if (ctx.persistence)
        co_await ctx.persistence->persist_message_usage(*this, totals);
    // Noted only once the save has been awaited, and also without persistence, so
    // persist_usage_if_changed compares with the totals last passed through here.
    stored_usage_ = totals;
}

asio::awaitable<void> AgentRun::persist_provider_blocks(std::vector<Json> blocks) const
{
    if (ctx.persistence)
        co_await ctx.persistence->persist_provider_blocks(*this, std::move(blocks));
}

asio::awaitable<void> AgentRun::summarize_memory()
{
    if (ctx.persistence)
        co_await ctx.persistence->summarize_memory(*this);
}

void add_usage(models::LlmUsage& totals, const models::LlmUsage& u)
{
    totals.input += u.input;
    totals.output += u.output;
    totals.reasoning += u.reasoning;
    totals.cache_read += u.cache_read;
    totals.cache_write += u.cache_write;
}

asio::awaitable<void> AgentRun::persist_interrupted_step(std::string text, std::string reasoning,
                                                         models::LlmUsage step_usage, uint64_t step)
{
    // The step's tokens join the turn's totals: the message keeps counting
    // the whole turn, not the interrupted step alone.
    add_usage(usage_totals, step_usage);
    std::string narration(unicode_trim(streaming::clean_narration(unicode_trim(text))));
    // Streamed reasoning may already hold the final-answer call: only what
    // precedes it is reasoning.
    const std::string before_answer = streaming::split_final_answer_marker(reasoning).prose;
    // This is a view into before_answer, which is why that text is kept in a variable of its own
    // until the part is built.
    std::string_view thought = unicode_trim(before_answer);
    std::vector<Json> parts;
    if (!thought.empty())
        parts.push_back(reasoning_part(step, thought));
    if (!narration.empty())
        parts.push_back(text_part(step, narration));
    // Left out when there is no part, since persist_parts also sets the message's content and
    // would overwrite it with an empty text.
    if (!parts.empty())
        co_await persist_parts(std::move(parts), narration);
    co_await persist_message_usage(usage_totals);
}

asio::awaitable<void> AgentRun::persist_usage_if_changed()
{
    // Before the first save, totals of zero count as already stored, so a turn that used no tokens
    // writes nothing. After a save of 100 input tokens, a total of 150 is written and a total of
    // 100 is not.
    if (stored_usage_ ? *stored_usage_ == usage_totals : usage_totals == models::LlmUsage{})
        co_return;
    co_await persist_message_usage(usage_totals);
}

// ---- tools ----

ToolCallEnv AgentRun::tool_env() const
{
    ToolCallEnv env;
    env.services = ctx.services;
    env.session_id = ctx.session_id;
    env.message_id = ctx.message_id;
    env.agent_name = ctx.agent_name;
    env.company_id = run_company();
    env.config = ctx.config;
    env.interrupt = ctx.interrupt;
    env.diffs = diffs;
    return env;
}

namespace {

// Wraps an outcome that is already known, so that exec_native_tool can return a refusal and a
// running call as the same type.
asio::awaitable<ToolOutcome> ready(ToolOutcome outcome)
{
    co_return outcome;
}

// Holds the tool object for as long as the call runs, also when the call was
// abandoned and the turn is gone.
asio::awaitable<ToolOutcome> owned_call(std::shared_ptr<TurnTools> tools, ToolCallEnv env, llm::ToolCallRef call)
{
    co_return co_await tools->exec_native_tool(std::move(env), std::move(call));
}

}  // namespace

// Until the tool list has been frozen the answer is false, so no native call can run before then.
bool AgentRun::tool_offered(const std::string& name)
{
    return frozen_tool_defs.with([&](const std::optional<std::vector<llm::ToolDef>>& defs) {
        return defs && std::any_of(defs->begin(), defs->end(), [&](const llm::ToolDef& d) { return d.name == name; });
    });
}

// This is not a coroutine: the checks and tool_env run during the call itself, while the turn
// certainly exists. The returned work takes its arguments by value and holds no pointer to this
// object; a co_await in here would tie it to the turn.
asio::awaitable<ToolOutcome> AgentRun::exec_native_tool(llm::ToolCallRef call)
{
    if (!ctx.tools || !tool_offered(call.name))
        return ready(ToolOutcome{"Error: the tool '" + call.name +
                                     "' is not available in this turn. Use only the tools you were given.",
                                 std::nullopt});
    return owned_call(ctx.tools, tool_env(), std::move(call));
}

asio::awaitable<std::optional<ToolOutcome>> AgentRun::exec_native_tool_interruptible(llm::ToolCallRef call)
{
    if (ctx.interrupt.cancelled())
        co_return std::nullopt;
    co_return co_await race_interrupt(exec_native_tool(std::move(call)), ctx.interrupt);
}

void AgentRun::emit_part(Json part) const
{
    if (!ctx.services)
        return;
    events::emit_message_part(ctx.services->events, ctx.session_id, ctx.message_id,
                              tag_part(std::move(part), ctx.agent_name, ctx.services.get()));
}

std::chrono::milliseconds AgentRun::attempt_first_byte_limit()
{
    const auto configured = ctx.config.first_byte_timeout;
    const auto window = ctx.config.retry_window;
    const Clock::TimePoint now = ctx.clock->now();
    // Set only when empty, so later attempts of the step keep measuring from the first one.
    if (!retry_budget.window_start)
        retry_budget.window_start = now;
    // Without a window the configured limit stands alone, whatever its value.
    if (window.count() <= 0)
        return configured;
    auto left = window - std::chrono::duration_cast<std::chrono::milliseconds>(now - *retry_budget.window_start);
    // may_retry lets an attempt start only inside the window; a first
    // attempt always has it whole.
    left = std::max(left, std::chrono::milliseconds(1));
    // With a window of 60000 ms, 45000 ms gone and a configured limit of 30000 ms, the attempt
    // gets 15000 ms. A configured limit of zero or less sets no bound of its own, so all that is
    // left applies.
    return configured.count() > 0 ? std::min(configured, left) : left;
}

namespace {

// The least of the window an attempt must have left to start: one that
// could only time out would say nothing of what the provider does.
std::chrono::milliseconds shortest_attempt(std::chrono::milliseconds window)
{
    // A window of 60 s asks for 1 s, a window of 2 s for 500 ms.
    return std::min<std::chrono::milliseconds>(std::chrono::seconds(1), window / 4);
}

}  // namespace

std::optional<Clock::TimePoint> AgentRun::retry_window_end() const
{
    const auto window = ctx.config.retry_window;
    if (window.count() <= 0 || !retry_budget.window_start)
        return std::nullopt;
    return *retry_budget.window_start + std::chrono::duration_cast<Clock::Duration>(window);
}

bool AgentRun::may_retry(uint64_t delay_ms, bool counted)
{
    const Clock::TimePoint now = ctx.clock->now();
    if (!retry_budget.window_start)
        retry_budget.window_start = now;
    // Failed connections are counted here too and then subtracted below, because retries_spent
    // reports all attempts.
    ++retry_budget.failures;
    if (!counted)
        ++retry_budget.uncounted;
    const auto window = ctx.config.retry_window;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - *retry_budget.window_start);
    // With max_retries 2, the third counted failure ends the retries. With a window of 10000 ms
    // and 8000 ms gone, a delay of 1000 ms still passes, as the sum with the 1000 ms minimum just
    // equals the window; 1001 ms does not. Once set, spent stays set until step_went_through.
    if (retry_budget.failures - retry_budget.uncounted > ctx.config.max_retries ||
        (window.count() > 0 && waited + std::chrono::milliseconds(delay_ms) + shortest_attempt(window) > window))
        retry_budget.spent = true;
    return !retry_budget.spent;
}

RunError AgentRun::retries_spent(const RunError& last) const
{
    RunError out = last;
    const auto attempts = retry_budget.failures;
    out.message =
        fmt::format("{} (gave up after {} failed attempt{})", last.message, attempts, attempts == 1 ? "" : "s");
    return out;
}

Awaitable<void> AgentRun::show_failed_attempt(Json part)
{
    // Sent as a copy before the changes below, so the live part still has its "next" field and the
    // stored record does not.
    emit_part(part);
    if (!ctx.persistence)
        co_return;
    // kept survives step_went_through, so numbers do not repeat within the turn. A repeated id
    // would meet a stored part of the same id and type, which wins, and the new record would be
    // lost.
    part["id"] = fmt::format("retry-{}", ++retry_budget.kept);
    part.erase("next");
    // The record goes beside what the message holds; its text stays.
    std::string content;
    // persist_parts replaces the message's content, so the current text is read and handed back.
    // The store's lock ends with this block and is not held across the co_await.
    if (ctx.services) {
        auto store = ctx.services->sessions().lock();
        if (auto message = store->get_message(ctx.session_id, ctx.message_id))
            content = message->content;
    }
    co_await persist_parts({std::move(part)}, std::move(content));
}

}  // namespace pelunox::agent
