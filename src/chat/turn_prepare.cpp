#include "chat/turn_prepare.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "agent/browser_loop_watch.hpp"
#include "agent/compact/compact_memory.hpp"
#include "agent/exec/exec_channel.hpp"
#include "agent/exec/exec_turn_tools.hpp"
#include "agent/persist/persist_rebuild.hpp"
#include "agent/persist/persist_turn.hpp"
#include "agent/repetition_control.hpp"
#include "agents/catalogue.hpp"
#include "app/app_state.hpp"
#include "chat/classify.hpp"
#include "chat/delegates.hpp"
#include "chat/queue.hpp"
#include "core/log.hpp"
#include "events/bus.hpp"
#include "guard/act.hpp"
#include "llm/endpoint.hpp"
#include "models/model_info.hpp"
#include "services/turn_services.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"
#include "stores/settings_store.hpp"
#include "tools/tools.hpp"
#include "workflow_actions/runner.hpp"
#include "workflow_engine/engine.hpp"

namespace pelunox::chat {

namespace {

// What the set-up takes from the stored messages, read in one hold of the
// store lock without copying them. What changes later (this turn's agent and
// mode, newly queued messages) plays no part in it.
struct StoredFacts {
    bool plan_note = false;
    // Automatic turns: the first turn of the session (with the id of the
    // turn's own user message), or the previous reply's choice.
    bool first = false;
    std::optional<std::string> own_message;
    std::optional<AgentChoice> previous;
    // The restored working memory without the turn's own user message; a
    // last action step with no output is dropped. Of a history that the
    // turn's first request is sure to compact whole, only the newest steps.
    agent::MemorySteps memory;
    std::optional<agent::OlderSteps> older;
};

StoredFacts read_stored_facts(const stores::MessageList& list, const std::string& message_id, bool automatic,
                              const std::string& model)
{
    const std::vector<models::Message>& messages = list.items();
    StoredFacts f;
    // The newest assistant reply decides the plan note; read before the
    // choice is stored on this turn's message.
    f.plan_note = plan_follow_up(messages, message_id);
    if (automatic) {
        f.first = first_turn(messages, message_id);
        if (f.first) {
            if (auto own = current_user_message(messages))
                f.own_message = messages[*own].id;
        } else {
            f.previous = previous_candidate(messages, message_id);
        }
    }
    const auto leave_out = agent::memory_rebuild::current_task_position(messages);
    const uint64_t window = models::lookup_model_info(model).context_window;
    // Of a long history that the turn's first request compacts whole (due
    // from 0.7 of the window, never for a window of 0, and with newest steps
    // already longer than a summary request shows whole, so that it shows
    // only those), only the newest steps are built; the size of the others
    // is summed from the sizes the store keeps of their messages.
    if (window != 0) {
        auto tail = agent::memory_rebuild::restore_memory_tail(list, leave_out, agent::compaction::kPrefixLimit + 1);
        f.memory = std::move(tail.steps);
        agent::memory_rebuild::drop_unanswered_last(f.memory);
        if (tail.older) {
            tail.older->built = f.memory.size();
            // Due already without the turn's task, which only adds to it.
            const size_t whole = agent::memory_rebuild::whole_history_chars(*tail.older, f.memory);
            if (agent::compaction::due(whole / 4, window) &&
                agent::loop_control::history_text_chars(f.memory) > agent::compaction::kPrefixLimit) {
                f.older = std::move(tail.older);
                return f;
            }
            if (auto older = agent::memory_rebuild::restore_older_steps(messages, leave_out, *tail.older)) {
                agent::memory_rebuild::prepend_older_steps(f.memory, std::move(*older), tail.older->built);
                return f;
            }
        } else {
            return f;
        }
    }
    f.memory = agent::memory_rebuild::restore_memory_from_messages(messages, leave_out);
    agent::memory_rebuild::drop_unanswered_last(f.memory);
    return f;
}

// The agent and mode of the turn, chosen as the arguments ask, and, for an
// automatic turn, stored on the assistant message and announced.
asio::awaitable<AgentChoice> choose_agent(const ChatRuntime& state, const TurnArgs& args, const StoredFacts& facts,
                                          const CancelToken& interrupt)
{
    app::AppState& app = *state.app;
    AgentChoice choice{args.agent, args.mode};
    if (facts.first) {
        llm::LlmConfig config;
        config.provider = args.provider;
        config.model = args.model;
        config.api_key = args.api_key;
        config.base_url = args.api_base;
        ClassifyOptions options;
        options.interrupt = interrupt;
        // The model sees the user's text as the task; in the recent chat it
        // would make the first message look like a continuation.
        if (facts.own_message)
            options.leave_out = *facts.own_message;
        auto picked = co_await auto_classify(state.services, args.session_id, args.message_id, args.goal,
                                             llm::resolve_endpoint(config), std::move(options));
        if (picked) {
            choice = {picked->agent, picked->mode};
        } else {
            log::linef("auto-classify", "session {}: classification failed, falling back to build",
                       args.session_id);
            choice = {"build", "build"};
        }
    } else {
        choice = previous_choice(facts.previous, app.data_dir);
    }

    std::optional<models::Message> stored;
    {
        stores::SessionStore::WritesBeside beside;
        auto store = app.sessions().lock();
        (void)store->update_message(args.session_id, args.message_id,
                                    {{"mode", choice.mode}, {"agent", choice.agent}});
        stored = store->get_message(args.session_id, args.message_id);
    }
    if (stored) {
        Json payload = Json::object();
        payload["message_id"] = args.message_id;
        payload["message"] = stored->to_json();
        events::emit(app.events, args.session_id, "message.updated", std::move(payload));
    }
    co_return choice;
}

// The turn keeps the runner (which holds a copy of the runtime, its turn
// locks bound to the runtime's loop); the turn's tools get a weak hold of
// it. A tool call that an interrupt abandoned may outlive its turn and that
// loop: it then keeps nothing of the runtime alive.
std::shared_ptr<DelegateRunner> held_by_turn(std::shared_ptr<DelegateRunner> runner,
                                             std::vector<std::shared_ptr<const void>>& kept)
{
    if (!runner)
        return nullptr;
    kept.push_back(runner);
    return std::make_shared<DelegateRunner>(
        [weak = std::weak_ptr<DelegateRunner>(runner)](const Json& call_args) -> std::string {
            auto live = weak.lock();
            if (!live)
                return "Error: the turn that made this call has ended.";
            return (*live)(call_args);
        });
}

}  // namespace

asio::awaitable<PreparedTurn> prepare_turn(const ChatRuntime& state, const TurnArgs& args, CancelFlag flag,
                                           CancelToken interrupt)
{
    app::AppState& app = *state.app;
    const std::string& sid = args.session_id;
    const std::string& mid = args.message_id;
    PreparedTurn out;

    const bool automatic = args.agent == "auto" || args.mode == "auto";
    StoredFacts facts = app.sessions().lock()->with_message_list(sid, [&](const stores::MessageList& messages) {
        return read_stored_facts(messages, mid, automatic, args.model);
    });
    AgentChoice choice{args.agent, args.mode};
    if (automatic)
        choice = co_await choose_agent(state, args, facts, interrupt);

    TurnShape shape;
    shape.agent = choice.agent;
    shape.mode = choice.mode;
    shape.automatic = automatic;
    std::optional<models::Session> session;
    {
        // The chat request and the queue drain leave the session "working"
        // already: the file is written again only for a real change, beside
        // the other sessions' writes.
        stores::SessionStore::WritesBeside beside;
        auto store = app.sessions().lock();
        const stores::SessionPatch working = {{"state", models::to_string(models::SessionState::Working)},
                                              {"agent", choice.agent}};
        (void)store->update_session_if_changed(sid, working);
        session = store->get_session(sid);
    }
    if (session && !session->channel.empty())
        shape.channel = session->channel;
    shape.memory_session = session && session->kind == "memory";
    shape.persona = shape.memory_session
                        ? std::string(kMemoryKeeperPersona)
                        : ::pelunox::agents::effective_persona(
                              choice.agent, choice.mode, app.data_dir,
                              *app.registered.get_or_create<::pelunox::agents::StandingOrderSources>());

    GoalInputs goal_in;
    goal_in.goal = args.goal;
    goal_in.plan_note = facts.plan_note && choice.mode != "plan";
    goal_in.agent = choice.agent;
    goal_in.user_request = args.user_request;
    goal_in.has_channel = shape.channel.has_value();
    goal_in.memory_session = shape.memory_session;
    goal_in.file_context = file_context(args.attachments);
    std::string goal = goal_text(goal_in);
    auto images = image_urls(args.attachments);

    events::emit(app.events, sid, "session.working", Json{{"id", sid}});

    // Run configuration and the turn's tools.
    tools::ToolContext tool_ctx;
    tool_ctx.working_dir = std::filesystem::path(args.workspace_dir);
    tool_ctx.without_workspace = args.without_workspace;
    tool_ctx.channel_id = shape.channel;
    std::shared_ptr<const guard::Guard> guard = args.guard_override;
    if (!guard && state.delegates && state.delegates->agent_guard)
        guard = state.delegates->agent_guard(state, choice.agent);
    if (!guard)
        guard = state.guard;
    auto base = tools::Tools::make(std::move(tool_ctx), services::make_turn_services(state.app), sid, mid)
                    .with_guard(guard)
                    .with_interrupt(flag);
    std::shared_ptr<tools::StaffRunner> staff_runner;
    if (state.delegates && state.delegates->staff_runner)
        staff_runner = held_by_turn(
            state.delegates->staff_runner(state, DelegateContext{sid, flag, args.delegation_depth}), out.delegation);
    base = std::move(base).with_runners(
        std::move(staff_runner),
        workflow_actions::workflow_runner(workflow_engine::started_engine(state.app->registered)));
    if (state.delegates) {
        const DelegateContext caller{sid, flag, args.delegation_depth};
        if (state.delegates->subagent_runner)
            base = std::move(base).with_subagent_runner(
                held_by_turn(state.delegates->subagent_runner(state, caller), out.delegation));
        if (state.delegates->group_runner)
            base = std::move(base).with_group_runner(
                held_by_turn(state.delegates->group_runner(state, caller), out.delegation));
    }
    base.guard_policy = guard::Policy::parse(args.guard_policy);
    // Every act the guard puts to the user (commands, files, plugin tools,
    // from native calls and from code alike) asks the user of this session;
    // a turn that nobody can answer asks nothing at all.
    std::shared_ptr<questions::QuestionService> questions = args.no_user ? nullptr : state.questions;
    {
        agent::exec::QuestionTurn asker{questions, services::make_turn_services(state.app)};
        base = agent::exec::with_question_asker(state.runs->executor(), std::move(base), std::move(asker));
    }

    agent::AgentRunContext ctx;
    ctx.services = services::make_turn_services(state.app);
    ctx.session_id = sid;
    ctx.message_id = mid;
    std::optional<models::Provider> record;
    if (!args.provider_id.empty())
        record = app.providers().lock()->get_provider(args.provider_id);
    ctx.config = make_agent_config(args, shape, turn_endpoint(args, record));
    {
        const stores::ProviderSettings limits = app.settings().lock()->settings().providers;
        ctx.config.first_byte_timeout = std::chrono::seconds(limits.first_byte_timeout_secs);
        ctx.config.request_timeout = std::chrono::seconds(limits.request_timeout_secs);
        ctx.config.max_retries = limits.max_retries;
        ctx.config.retry_window = std::chrono::seconds(limits.retry_window_secs);
    }
    // Code actions call the same tools, under the same guard and policy.
    ctx.code_tools = std::make_shared<const tools::Tools>(base);
    ctx.questions = questions;
    ctx.tools = agent::make_turn_tools(std::move(base), {.questions = questions, .auto_persona = ctx.auto_persona});
    ctx.interrupt = interrupt;
    ctx.loop_detector = agent::make_browser_loop_watch();
    ctx.previous_goal = app.session_goals->with([&](auto& goals) {
        auto it = goals.find(sid);
        return it == goals.end() ? std::string() : it->second;
    });
    ctx.agent_name = choice.agent;
    ctx.goal_map = app.session_goals;
    if (args.review || args.refine_title) {
        TurnArgs side;
        side.session_id = args.session_id;
        side.goal = args.goal;
        side.provider = args.provider;
        side.model = args.model;
        side.api_key = args.api_key;
        side.api_base = args.api_base;
        side.review = args.review;
        side.refine_title = args.refine_title;
        ctx.after_first_request = [state, side = std::move(side)](const Executor& on) {
            start_side_requests(state, side, on);
        };
    }
    // The runner closes every turn (close_message), which releases the
    // session's writes held from the final answer on.
    ctx.persistence = agent::make_turn_persistence(services::make_turn_services(state.app),
                                                   {.hold_final_writes = true});

    out.choice = std::move(choice);
    out.goal = std::move(goal);
    out.images = std::move(images);
    out.context = std::move(ctx);
    out.memory = std::move(facts.memory);
    out.older = std::move(facts.older);
    co_return out;
}

}  // namespace pelunox::chat
