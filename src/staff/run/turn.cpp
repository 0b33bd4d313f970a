#include "staff/run/turn.hpp"

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "chat/model_probes.hpp"
#include "chat/turn_runner.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "models/company_ids.hpp"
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
std::string choose_workspace(app::AppState& app, const Staff& staff, const std::string& given)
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

// Opens the session and records the origin on it; whether it was created.
Result<std::pair<models::Session, bool>> open_session(app::AppState& app, const Staff& staff,
                                                      const std::string& session_id, const std::string& workspace,
                                                      const std::optional<TurnOrigin>& origin)
{
    std::string directory;
    if (auto ws = app.workspaces().lock()->get_workspace(workspace))
        directory = ws->path;
    auto store = app.sessions().lock();
    auto opened = store->get_or_create_session(session_id, workspace, directory);
    if (!opened)
        return fail(opened.error());
    models::Session session = std::move(opened->session);
    if (origin) {
        stores::SessionPatch patch = {{"channel", origin->channel}};
        if (auto peer = peer_to_write(session.peer, origin->peer))
            patch.emplace_back("peer", *peer);
        if (!unicode_blank(origin->peer_title))
            patch.emplace_back("peer_title", origin->peer_title);
        if (opened->created)
            patch.emplace_back("title", fmt::format("Desk: {} \u00B7 {} \u00B7 {}", staff.name,
                                                    or_else(origin->channel_title, origin->channel),
                                                    or_else(origin->peer_title, origin->peer)));
        (void)store->update_session(session.id, patch);  // the turn goes on with what is stored
        if (auto back = store->get_session(session.id))
            session = std::move(*back);
    }
    return std::pair{std::move(session), opened->created};
}

// Adds a message, applies the patch and reads it back.
Result<models::Message> add_message(app::AppState& app, const std::string& sid, std::string_view role,
                                    const std::string& content, const stores::SessionPatch& patch)
{
    auto store = app.sessions().lock();
    auto added = store->add_message(sid, role, content, {});
    if (!added)
        return fail(added.error());
    if (patch.empty())
        return added;
    (void)store->update_message(sid, added->id, patch);  // the record as added stands in
    if (auto back = store->get_message(sid, added->id))
        return std::move(*back);
    return added;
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
                                             const std::string& text, const std::optional<TurnOrigin>& origin)
{
    app::AppState& app = *state.app;
    const std::string ws = choose_workspace(app, staff, workspace);
    auto opened = open_session(app, staff, session_id, ws, origin);
    if (!opened)
        return fail("Error: cannot open the session: " + opened.error().message());
    auto [session, created] = std::move(*opened);
    const std::string sid = session.id;
    if (created)
        events::emit(app.events, sid, "session.created", session.to_json());

    stores::SessionPatch origin_patch;
    if (origin)
        origin_patch = {{"origin_channel", or_else(origin->channel_title, origin->channel)},
                        {"origin_peer", origin->peer},
                        {"origin_peer_title", origin->peer_title}};
    auto user = add_message(app, sid, "user", text, origin_patch);
    if (!user)
        return fail("Error: cannot store the message: " + user.error().message());
    events::emit(app.events, sid, "message.created", user->to_json());

    (void)app.sessions().lock()->set_state(sid, models::SessionState::Working);  // the run marks it again
    events::emit(app.events, sid, "session.working", Json{{"id", sid}});

    const StaffModel model = resolve_model(app, staff);
    auto assistant = add_message(app, sid, "assistant", "", {{"mode", "build"}, {"agent", staff.name}});
    if (!assistant)
        return fail("Error: cannot store the message: " + assistant.error().message());
    events::emit(app.events, sid, "message.created", assistant->to_json());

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
    args.thinking = false;
    args.thinking_probe = false;
    args.image_input = chat::model_supports_image(app, model.provider_id, model.model_id);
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
    args.generation = co_await state.runs->register_turn(sid);
    if (delegation.on_session)
        delegation.on_session(sid);

    chat::RunOutcome outcome = co_await chat::run_agent_task(state, std::move(args));

    std::string reply;
    if (auto back = state.app->sessions().lock()->get_message(sid, mid))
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
