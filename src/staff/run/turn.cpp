#include "staff/run/turn.hpp"

#include <vector>

#include <fmt/format.h>

#include "chat/hooks.hpp"
#include "chat/model_probes.hpp"
#include "chat/turn_runner.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "models/company_ids.hpp"
#include "on_duty/on_duty.hpp"
#include "staff/run/member_guard.hpp"
#include "staff/run/member_model.hpp"
#include "staff/run/secretary_workspace.hpp"
#include "stores/session_store.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::staff::run {

namespace {

constexpr std::string_view kSecretary = "secretary";

size_t ascii_digits(std::string_view text)
{
    size_t n = 0;
    for (char c : text)
        n += c >= '0' && c <= '9';
    return n;
}

bool handle_or_number(std::string_view text) { return text.starts_with('@') || ascii_digits(text) >= 10; }

std::string or_else(const std::string& value, const std::string& fallback)
{
    return value.empty() ? fallback : value;
}

// The workspace id of the turn (step 1 of the turn above).
std::string choose_workspace(const StaffHandle& app, const Staff& staff, const std::string& given)
{
    if (!given.empty())
        return given;
    if (staff.name != kSecretary)
        if (auto primary = staff.primary_assignment(); primary && !primary->workspace.empty())
            return primary->workspace;
    const std::string company(models::default_company_id);
    auto folder = secretary_workspace_dir_for(app, company);
    auto ws = app.workspaces().lock()->builtin_secretary_workspace_for(folder, company);
    return ws ? ws->id : models::builtin_secretary_id(company);
}

// Thinking and reasoning effort of the turn: the Secretary's from its
// configured thinking mode ("fast": no thinking; "balanced": light; any other
// value: thinking with the model's own effort); every other member runs
// without thinking.
void set_thinking_switches(const StaffHandle& app, const Staff& staff, chat::TurnArgs& args)
{
    args.thinking = false;
    args.reasoning_effort.reset();
    if (staff.name != kSecretary)
        return;
    const auto& hooks = app.send_hooks;
    const auto configured = hooks->secretary_thinking_mode ? hooks->secretary_thinking_mode() : std::nullopt;
    if (!configured)
        return;
    const std::string& mode = *configured;
    if (mode == "fast") {
        args.reasoning_effort = "none";
    } else if (mode == "balanced") {
        args.reasoning_effort = "low";
        args.thinking = true;
    } else {
        args.thinking = true;
    }
}

// An event of the set-up, sent once what it reports is in the file.
struct PendingEvent {
    std::string type;
    Json data;
};

// Records the origin on the session (the turn goes on with what is stored).
void record_origin(stores::SessionStore& store, const Staff& staff, models::Session& session, bool created,
                   const TurnOrigin& origin)
{
    stores::SessionPatch patch = {{"channel", origin.channel}};
    if (auto peer = peer_to_write(session.peer, origin.peer))
        patch.emplace_back("peer", *peer);
    if (!unicode_blank(origin.peer_title))
        patch.emplace_back("peer_title", origin.peer_title);
    if (created)
        patch.emplace_back("title", fmt::format("Desk: {} \u00B7 {} \u00B7 {}", staff.name,
                                                or_else(origin.channel_title, origin.channel),
                                                or_else(origin.peer_title, origin.peer)));
    (void)store.update_session(session.id, patch);
    if (auto back = store.get_session(session.id))
        session = std::move(*back);
}

// Adds a message with its fields and reads it back.
Result<models::Message> add_message(stores::SessionStore& store, const std::string& sid, std::string_view role,
                                    const std::string& content, const stores::SessionPatch& patch)
{
    auto added = store.add_message(sid, role, content, {});
    if (!added || patch.empty())
        return added;
    (void)store.update_message(sid, added->id, patch);  // the record as added stands in
    if (auto back = store.get_message(sid, added->id))
        return std::move(*back);
    return added;
}

// The set-up's changes of the held session: origin, user message, "working",
// assistant message; the events they give, in order.
Result<models::Message> store_turn(const StaffHandle& app, const Staff& staff, models::Session& session, bool created,
                                   const std::string& text, const std::optional<TurnOrigin>& origin,
                                   std::vector<PendingEvent>& pending)
{
    const std::string sid = session.id;
    auto store = app.sessions().lock();
    if (origin)
        record_origin(*store, staff, session, created, *origin);
    if (created)
        pending.push_back({"session.created", session.to_json()});

    stores::SessionPatch origin_patch;
    if (origin)
        origin_patch = {{"origin_channel", or_else(origin->channel_title, origin->channel)},
                        {"origin_peer", origin->peer},
                        {"origin_peer_title", origin->peer_title}};
    auto user = add_message(*store, sid, "user", text, origin_patch);
    if (!user)
        return fail(user.error());
    pending.push_back({"message.created", user->to_json()});

    (void)store->set_state(sid, models::SessionState::Working);  // the run marks it again
    pending.push_back({"session.working", Json{{"id", sid}}});

    auto assistant = add_message(*store, sid, "assistant", "", {{"mode", "build"}, {"agent", staff.name}});
    if (!assistant)
        return fail(assistant.error());
    pending.push_back({"message.created", assistant->to_json()});
    return assistant;
}

}  // namespace

std::optional<std::string> peer_to_write(std::string_view stored, const std::string& incoming)
{
    auto kept = unicode_trim(stored);
    if (kept.empty())
        return incoming;
    if (handle_or_number(kept))
        return std::nullopt;
    auto offered = unicode_trim(incoming);
    if (!offered.empty() && handle_or_number(offered))
        return incoming;
    return std::nullopt;
}

Result<PreparedStaffTurn> prepare_staff_turn(const chat::ChatRuntime& state, const Staff& staff,
                                             const std::string& workspace, const std::string& session_id,
                                             const std::string& given_text, const std::optional<TurnOrigin>& origin)
{
    const StaffHandle& app = *state.staff_handle;
    // The Secretary reads an inbound message with the rooms on duty now,
    // not as they were when the message was queued.
    const std::string text = staff.name == kSecretary ? on_duty::refresh_groups_on_duty(app.groups(), given_text) : given_text;
    const std::string ws = choose_workspace(app, staff, workspace);
    std::string directory;
    if (auto found = app.workspaces().lock()->get_workspace(ws))
        directory = found->path;
    // The session's changes of the set-up, a new session's creation
    // included, reach its file in one write; the events follow once they
    // are there.
    auto opened = app.sessions().lock()->get_or_create_held(session_id, ws, directory);
    if (!opened)
        return fail("Error: cannot open the session: " + opened.error().message());
    models::Session session = std::move(opened->session);
    const std::string sid = session.id;
    std::vector<PendingEvent> pending;
    auto assistant = store_turn(app, staff, session, opened->created, text, origin, pending);
    Result<void> released = ok();
    if (opened->held)
        released = app.sessions().lock()->release(sid);
    if (!released)
        return fail((opened->created ? "Error: cannot open the session: " : "Error: cannot store the message: ") +
                    released.error().message());
    if (!assistant) {
        if (opened->created && app.sessions().lock()->get_session(sid))
            events::emit(app.events, sid, "session.created", session.to_json());
        return fail("Error: cannot store the message: " + assistant.error().message());
    }
    for (auto& e : pending)
        events::emit(app.events, sid, e.type, std::move(e.data));
    const StaffModel model = resolve_model(app, staff);

    chat::TurnArgs args;
    args.session_id = sid;
    args.message_id = assistant->id;
    args.goal = text;
    args.model = model.model_id;
    args.provider = model.provider;
    args.provider_id = model.provider_id;
    args.api_key = model.api_key;
    args.api_base = model.api_base;
    args.workspace_dir = session.directory;
    args.mode = "build";
    args.guard_policy = staff_guard_policy(staff);
    args.agent = staff.name;
    // The member's guard comes from the record this turn holds: a member
    // renamed or deleted meanwhile still runs narrowed, never unscoped.
    args.guard_override = member_guard(state.guard, app, staff);
    set_thinking_switches(app, staff, args);
    args.thinking_probe = false;
    args.image_input = chat::model_supports_image(*state.app, model.provider_id, model.model_id);
    args.enabled_memory = true;
    args.surface = *app.surface.lock();
    return PreparedStaffTurn{std::move(args)};
}

boost::asio::awaitable<Result<TurnReply>> run_turn_sync_with_sid(chat::ChatRuntime state, Staff staff,
                                                                 std::string workspace, std::string session_id,
                                                                 std::string text, std::optional<TurnOrigin> origin,
                                                                 Delegation delegation)
{
    Result<PreparedStaffTurn> prepared = prepare_staff_turn(state, staff, workspace, session_id, text, origin);
    if (!prepared)
        co_return fail(std::move(prepared.error()));
    chat::TurnArgs args = std::move(prepared->args);
    const std::string sid = args.session_id;
    const std::string mid = args.message_id;
    args.delegation_depth = delegation.depth;
    args.no_user = delegation.no_user;
    args.generation = co_await state.runs->register_turn(sid);
    if (delegation.on_session)
        delegation.on_session(sid);

    chat::RunOutcome outcome = co_await chat::run_agent_task(state, std::move(args));

    std::string reply;
    if (auto back = state.staff_handle->sessions().lock()->get_message(sid, mid))
        reply = back->content;
    if (outcome.ok || outcome.interrupted || ascii_lower(outcome.error).find("interrupt") != std::string::npos)
        co_return TurnReply{std::move(reply), sid};
    if (!unicode_blank(reply))
        co_return fail(std::move(reply));
    co_return fail("Error: " + outcome.error);
}

boost::asio::awaitable<Result<std::string>> run_turn_sync(chat::ChatRuntime state, Staff staff,
                                                          std::string workspace, std::string session_id,
                                                          std::string text, std::optional<TurnOrigin> origin,
                                                          Delegation delegation)
{
    Result<TurnReply> r = co_await run_turn_sync_with_sid(std::move(state), std::move(staff), std::move(workspace),
                                                          std::move(session_id), std::move(text), std::move(origin),
                                                          std::move(delegation));
    if (!r)
        co_return fail(std::move(r.error()));
    co_return std::move(r->reply);
}

}  // namespace pelunox::staff::run
