/*
 * Builds the routing table of the HTTP API by tying path patterns and methods to handlers that are
 * defined elsewhere. router() starts with an empty Router and passes it, with the shared ApiState,
 * through one add function per area; bind() turns a handler taking (state, request) into the
 * one-argument Handler the table stores. The first registration that fails ends the build, so the
 * caller gets either a complete table or the error. Order does not decide which pattern wins a
 * request, but the plugin aliases must come after the fixed routes.
 */
#include "api/routes.hpp"

#include "api/addons_routes.hpp"
#include "api/agents_routes.hpp"
#include "api/bridge_settings.hpp"
#include "api/capture_routes.hpp"
#include "api/channels_routes.hpp"
#include "api/hook_routes.hpp"
#include "api/confinement_routes.hpp"
#include "api/core_routes.hpp"
#include "api/companies_routes.hpp"
#include "api/files_routes.hpp"
#include "api/email_accounts_routes.hpp"
#include "api/groups_routes/catalogue.hpp"
#include "api/groups_routes/office.hpp"
#include "api/groups_routes/runs.hpp"
#include "api/guard_routes.hpp"
#include "api/input_entries_routes.hpp"
#include "api/mcp_routes/mcp_routes.hpp"
#include "api/mcp_routes/mcp_config_routes.hpp"
#include "api/memory_routes/memory_routes.hpp"
#include "api/models_routes.hpp"
#include "api/packs_routes/packs_routes.hpp"
#include "api/plugins/forward.hpp"
#include "api/plugins/host_routes.hpp"
#include "api/plugins/plugins_routes.hpp"
#include "api/pelunox_routes.hpp"
#include "api/profile_routes.hpp"
#include "api/providers_routes.hpp"
#include "api/remote/forward.hpp"
#include "api/remote/remote_mode.hpp"
#include "api/reports_routes.hpp"
#include "api/reset_routes.hpp"
#include "api/routine_routes.hpp"
#include "api/secretary_routes/common.hpp"
#include "api/secretary_routes/improve_routes.hpp"
#include "api/secretary_routes/login_routes.hpp"
#include "api/secretary_routes/network_login_routes.hpp"
#include "api/secretary_routes/pairing_routes.hpp"
#include "api/secretary_routes/removal_routes.hpp"
#include "api/secretary_routes/session_routes.hpp"
#include "api/secretary_routes/setup_routes.hpp"
#include "api/sessions_chat.hpp"
#include "api/sessions_routes.hpp"
#include "api/settings_routes.hpp"
#include "api/share_routes.hpp"
#include "api/skill_routes/skill_routes.hpp"
#include "api/skill_routes/skill_session_routes.hpp"
#include "api/skill_routes/skill_update.hpp"
#include "api/staff_routes.hpp"
#include "api/subagents_routes.hpp"
#include "api/tabs_routes.hpp"
#include "api/transcribe.hpp"
#include "api/wisdom_routes/wisdom_routes.hpp"
#include "api/workflow_assistant_routes.hpp"
#include "api/workflow_drafts_routes.hpp"
#include "api/workflows_routes.hpp"
#include "api/workspaces_routes.hpp"
#include "chat/compact.hpp"
#include "pack_flows/staging.hpp"

namespace pelunox::api {

namespace {
// Binds the state to a handler taking (state, request).
template <typename F>
Handler bind(const ApiState& state, F f)
{
    // The choice is made at compile time from the return type: a handler whose call yields an
    // awaitable of Response becomes an AsyncHandler, any other a SyncHandler. This matters at run
    // time too, since Router::dispatch_now answers only plain handlers and returns nothing for
    // asynchronous ones. Both lambdas capture the state by value, so the stored handler does not
    // depend on the reference passed to router(). The request is passed on by reference and must
    // outlive an awaitable that still uses it.
    if constexpr (std::is_invocable_r_v<asio::awaitable<Response>, F, ApiState, Request&>)
        return AsyncHandler([state, f](Request& req) { return f(state, req); });
    else
        return SyncHandler([state, f](Request& req) { return f(state, req); });
}

// this subsystem: health and shutdown, secrets, watched folders, transcription
Result<void> add_core_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    // A GET registration also serves HEAD, so a HEAD request to /api/health runs this same
    // handler. The same goes for the GET routes further down, including those that stream.
    TRY(r.add(M::Get, "/api/health", bind(s, health)));
    TRY(r.add(M::Post, "/api/shutdown", bind(s, shutdown)));
    TRY(r.add(M::Get, "/api/secrets", bind(s, secrets_routes::list_secrets)));
    // {key} takes exactly one segment. For /api/secrets/MAIL_KEY the handler gets key = MAIL_KEY.
    // This path has only PUT and DELETE in this table, so a GET on it is answered 405 rather than
    // returning a single entry.
    TRY(r.add(M::Put, "/api/secrets/{key}", bind(s, secrets_routes::set_secret)));
    TRY(r.add(M::Delete, "/api/secrets/{key}", bind(s, secrets_routes::delete_secret)));
    TRY(r.add(M::Get, "/api/fs-inputs", bind(s, list_fs_inputs)));
    // PUT goes to the collection path, without an id in the URL, so the handler has to learn from
    // the rest of the request which entry is meant. Only the routes below carry {id}.
    TRY(r.add(M::Put, "/api/fs-inputs", bind(s, upsert_fs_input)));
    TRY(r.add(M::Delete, "/api/fs-inputs/{id}", bind(s, delete_fs_input)));
    TRY(r.add(M::Post, "/api/fs-inputs/{id}/ignore", bind(s, add_fs_input_ignore)));
    // Shares its path with the POST above; that is allowed because a path counts as taken only
    // together with its method. The trailing segment separates this route from the next: DELETE
    // .../ignore reaches clear_fs_input_ignore, DELETE .../ignore/x reaches
    // remove_fs_input_ignore.
    TRY(r.add(M::Delete, "/api/fs-inputs/{id}/ignore", bind(s, clear_fs_input_ignore)));
    // A pattern that contains a slash must be sent percent-encoded, because the capture spans one
    // segment. "build%2Fout" is matched as a single segment while still encoded and decoded to
    // "build/out" before the handler runs; a raw "build/out" would be two segments and miss this
    // route.
    TRY(r.add(M::Delete, "/api/fs-inputs/{id}/ignore/{pattern}", bind(s, remove_fs_input_ignore)));
    // Replaces the default body limit for this route alone. The other options keep their defaults,
    // so the upload is read whole before the handler starts and the server's idle time-out
    // applies.
    TRY(r.add(M::Post, "/api/transcribe", bind(s, transcribe_audio), RouteOptions{.body_limit = kTranscribeBodyLimit}));
    // Reached only when all the registrations above succeeded, since TRY hands the first error
    // back to the caller. The other add functions end in the same way.
    return ok();
}

// file browser and git view
Result<void> add_files_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    namespace f = file_routes;
    // None of the patterns in this function has a capture. The file or directory a request is
    // about must therefore come from its query or body, which also spares callers the one-segment
    // limit that a path inside the URL would meet.
    TRY(r.add(M::Get, "/api/find/file", bind(s, f::find_files)));
    TRY(r.add(M::Get, "/api/directories/browse", bind(s, f::browse_directories)));
    TRY(r.add(M::Post, "/api/directories", bind(s, f::create_directory)));
    TRY(r.add(M::Get, "/api/paths/home", bind(s, f::get_home_path)));
    TRY(r.add(M::Get, "/api/fs/list", bind(s, f::fs_list)));
    TRY(r.add(M::Post, "/api/fs/file", bind(s, f::fs_create_file)));
    TRY(r.add(M::Post, "/api/fs/rename", bind(s, f::fs_rename)));
    // Deletion is a POST to a literal path, not a DELETE. A DELETE request to /api/fs/delete
    // matches the path but not the method and gets 405.
    TRY(r.add(M::Post, "/api/fs/delete", bind(s, f::fs_delete)));
    TRY(r.add(M::Post, "/api/fs/copy", bind(s, f::fs_copy)));
    TRY(r.add(M::Post, "/api/fs/move", bind(s, f::fs_move)));
    TRY(r.add(M::Get, "/api/fs/read", bind(s, f::fs_read)));
    TRY(r.add(M::Get, "/api/fs/stat", bind(s, f::fs_stat)));
    TRY(r.add(M::Post, "/api/fs/write", bind(s, f::fs_write)));
    TRY(r.add(M::Get, "/api/fs/diff", bind(s, f::fs_diff)));
    TRY(r.add(M::Get, "/api/fs/git-log", bind(s, f::fs_git_log)));
    TRY(r.add(M::Get, "/api/fs/git-commit-files", bind(s, f::fs_git_commit_files)));
    // The preview and the restore further down are separate literal segments with different
    // methods, so neither can be reached by a mistake in the method alone: POST to
    // git-restore-preview is answered 405.
    TRY(r.add(M::Get, "/api/fs/git-restore-preview", bind(s, f::fs_git_restore_preview)));
    TRY(r.add(M::Get, "/api/fs/git-status", bind(s, f::fs_git_status)));
    TRY(r.add(M::Get, "/api/fs/git-branches", bind(s, f::fs_git_branches)));
    TRY(r.add(M::Post, "/api/fs/git-restore", bind(s, f::fs_git_restore)));
    TRY(r.add(M::Post, "/api/fs/watch", bind(s, f::fs_watch)));
    TRY(r.add(M::Post, "/api/fs/open", bind(s, f::fs_open)));
    return ok();
}

// chat sessions and event streams
Result<void> add_sessions_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    // This stream is not tied to a session in its path; the one for a single session is
    // /api/sessions/{sid}/events below. Both use the default options, so no longer handler limit
    // is granted here and the server's idle time-out holds.
    TRY(r.add(M::Get, "/api/events", bind(s, sessions::stream_all_events)));
    TRY(r.add(M::Post, "/api/chat", bind(s, sessions::send_message)));
    TRY(r.add(M::Get, "/api/sessions", bind(s, sessions::list_sessions)));
    TRY(r.add(M::Post, "/api/sessions", bind(s, sessions::create_session)));
    TRY(r.add(M::Get, "/api/sessions/{sid}", bind(s, sessions::get_session)));
    TRY(r.add(M::Delete, "/api/sessions/{sid}", bind(s, sessions::delete_session)));
    TRY(r.add(M::Get, "/api/sessions/{sid}/events", bind(s, sessions::stream_events)));
    // Two captures in one pattern: /api/sessions/s1/messages/m7/cancel gives sid = s1 and
    // message_id = m7. The last segment picks the action, so the three message routes can share
    // the whole prefix without clashing.
    TRY(r.add(M::Post, "/api/sessions/{sid}/messages/{message_id}/cancel", bind(s, sessions::cancel_queued_message)));
    TRY(r.add(M::Post, "/api/sessions/{sid}/messages/{message_id}/send-now", bind(s, sessions::send_now_message)));
    TRY(r.add(M::Post, "/api/sessions/{sid}/messages/{message_id}/force-push", bind(s, sessions::force_push_message)));
    TRY(r.add(M::Post, "/api/sessions/{sid}/abort", bind(s, sessions::abort_session)));
    TRY(r.add(M::Post, "/api/sessions/{sid}/todos/clear", bind(s, sessions::clear_session_todos)));
    TRY(r.add(M::Post, "/api/sessions/{sid}/compact", bind(s, sessions::compact_session)));
    TRY(r.add(M::Post, "/api/sessions/{sid}/rollback", bind(s, sessions::rollback_session)));
    TRY(r.add(M::Post, "/api/sessions/{sid}/questions/{request_id}/reply", bind(s, sessions::reply_question)));
    TRY(r.add(M::Post, "/api/sessions/{sid}/questions/{request_id}/reject", bind(s, sessions::reject_question)));
    return ok();
}

// shares between installations on the same relay
Result<void> add_shares_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    TRY(r.add(M::Get, "/api/bridge/shares", bind(s, remote::bridge_shares_get)));
    TRY(r.add(M::Get, "/api/bridge/share/connections", bind(s, remote::bridge_share_connections_get)));
    // This path lies under /api/settings/bridge, whose own GET and PUT are registered in
    // add_bridge_routes. The two functions may add to the same branch because a pattern has to
    // match the whole path: a PUT to /api/settings/bridge never lands here.
    TRY(r.add(M::Put, "/api/settings/bridge/share", bind(s, remote::bridge_share_put)));
    TRY(r.add(M::Post, "/api/bridge/share/connect", bind(s, remote::bridge_share_connect_post)));
    // The extra segment separates the second step from the first. POST .../connect goes to the
    // handler above, while POST .../connect/r5 comes here with request_id = r5.
    TRY(r.add(M::Post, "/api/bridge/share/connect/{request_id}", bind(s, remote::bridge_share_connect_confirm_post)));
    TRY(r.add(M::Post, "/api/bridge/share/disconnect", bind(s, remote::bridge_share_disconnect_post)));
    return ok();
}

// addon store
Result<void> add_addons_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    TRY(r.add(M::Get, "/api/addons", bind(s, addons::list_addons)));
    // The literal does not block an addon that is itself called "publish". For POST
    // /api/addons/publish/install the matcher tries the literal branch first, finds nothing below
    // it, backs up to {name} and reaches install_addon with name = publish.
    TRY(r.add(M::Post, "/api/addons/publish", bind(s, addons::publish_addon)));
    TRY(r.add(M::Get, "/api/addons/{name}/detail", bind(s, addons::addon_detail)));
    TRY(r.add(M::Post, "/api/addons/{name}/install", bind(s, addons::install_addon)));
    TRY(r.add(M::Post, "/api/addons/{name}/rate", bind(s, addons::rate_addon)));
    TRY(r.add(M::Post, "/api/addons/{name}/comment", bind(s, addons::comment_addon)));
    TRY(r.add(M::Post, "/api/addons/{name}/report", bind(s, addons::report_addon)));
    // The segment is the plural "comments" here and the singular "comment" in the POST above.
    // Segments are compared whole, so the two are unrelated branches and a client cannot swap one
    // for the other.
    TRY(r.add(M::Delete, "/api/addons/{name}/comments/{comment_id}", bind(s, addons::delete_addon_comment)));
    return ok();
}

// packs: export, publish, the store's packs, inspect, plan and install
Result<void> add_packs_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    namespace pk = packs_routes;
    // Shared by the two routes that take a pack upload, inspect and publish, so that both accept
    // the same size. The plan, install and export routes below keep the default limit; a route
    // that starts to receive pack data needs this option too.
    const RouteOptions pack_upload{.body_limit = pack_flows::kPackUploadLimit};
    TRY(r.add(M::Get, "/api/packs/store", bind(s, pk::pack_store_list)));
    TRY(r.add(M::Post, "/api/packs/inspect", bind(s, pk::pack_inspect), pack_upload));
    TRY(r.add(M::Get, "/api/packs/status", bind(s, pk::pack_status)));
    TRY(r.add(M::Post, "/api/packs/plan", bind(s, pk::pack_plan)));
    TRY(r.add(M::Post, "/api/packs/install", bind(s, pk::pack_install)));
    TRY(r.add(M::Post, "/api/packs/export", bind(s, pk::pack_export)));
    TRY(r.add(M::Get, "/api/packs/installed", bind(s, pk::packs_installed)));
    TRY(r.add(M::Post, "/api/packs/publish", bind(s, pk::pack_publish), pack_upload));
    // The literal "download" keeps pack names apart from the fixed words of this area. A pack
    // called "status" is fetched as /api/packs/download/status and cannot be mistaken for
    // /api/packs/status.
    TRY(r.add(M::Get, "/api/packs/download/{name}", bind(s, pk::pack_store_download)));
    return ok();
}

// side-panel tabs
Result<void> add_tabs_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    TRY(r.add(M::Get, "/api/sessions/{sid}/tabs", bind(s, tabs::list_session_tabs)));
    // close_tab and activate_tab are each registered twice, here under a session and below under
    // /api/tabs. On this path the request carries sid and tab_id, on the other only tab_id, so
    // these handlers must not depend on sid being present.
    TRY(r.add(M::Delete, "/api/sessions/{sid}/tabs/{tab_id}", bind(s, tabs::close_tab)));
    TRY(r.add(M::Post, "/api/sessions/{sid}/tabs/{tab_id}/activate", bind(s, tabs::activate_tab)));
    TRY(r.add(M::Get, "/api/tabs", bind(s, tabs::list_app_tabs)));
    TRY(r.add(M::Post, "/api/tabs", bind(s, tabs::open_app_tab)));
    TRY(r.add(M::Get, "/api/tabs/{tab_id}", bind(s, tabs::get_app_tab)));
    TRY(r.add(M::Delete, "/api/tabs/{tab_id}", bind(s, tabs::close_tab)));
    TRY(r.add(M::Post, "/api/tabs/{tab_id}/activate", bind(s, tabs::activate_tab)));
    // Undocking and docking exist only for the /api/tabs form; the session paths above offer just
    // closing and activating.
    TRY(r.add(M::Post, "/api/tabs/{tab_id}/undock", bind(s, tabs::undock_app_tab)));
    TRY(r.add(M::Post, "/api/tabs/{tab_id}/dock", bind(s, tabs::dock_app_tab)));
    return ok();
}

// providers, model entries, discovery
Result<void> add_providers_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    TRY(r.add(M::Get, "/api/providers", bind(s, providers::list_providers)));
    TRY(r.add(M::Post, "/api/providers", bind(s, providers::create_provider)));
    TRY(r.add(M::Get, "/api/providers/{pid}", bind(s, providers::get_provider)));
    TRY(r.add(M::Patch, "/api/providers/{pid}", bind(s, providers::update_provider)));
    TRY(r.add(M::Delete, "/api/providers/{pid}", bind(s, providers::delete_provider)));
    TRY(r.add(M::Post, "/api/providers/{pid}/models", bind(s, providers::add_model)));
    // "bulk" occupies the segment where other routes have {model_id}. The literal is preferred, so
    // POST .../models/bulk arrives here, while POST .../models/bulk/enabled backs up to the
    // capture and treats "bulk" as a model id.
    TRY(r.add(M::Post, "/api/providers/{pid}/models/bulk", bind(s, providers::bulk_add_models)));
    // The id sits in the middle of the pattern, where a rest capture is not allowed, so an id
    // containing a slash has to be encoded. "org%2Fmodel-a" fills the one segment and reaches the
    // handler as "org/model-a"; sent raw, it would add a segment and miss the route.
    TRY(r.add(M::Post, "/api/providers/{pid}/models/{model_id}/enabled", bind(s, providers::set_model_enabled)));
    TRY(r.add(M::Delete, "/api/providers/{pid}/models/{model_id}", bind(s, providers::remove_model)));
    TRY(r.add(M::Get, "/api/models", bind(s, providers::list_models)));
    TRY(r.add(M::Post, "/api/providers/{pid}/discover", bind(s, providers::discover_models)));
    TRY(r.add(M::Post, "/api/providers/{pid}/auto-discover", bind(s, providers::auto_discover_models)));
    return ok();
}

// settings, browser settings, debug capture, reset
Result<void> add_settings_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    // The sections are spelled out one by one and there is no /api/settings/{section} capture in
    // this table, so a new section needs its own pair of lines. Other functions add to the same
    // prefix (memory and bridge), and a section name must be free across all of them, or add()
    // fails and no router is built.
    TRY(r.add(M::Get, "/api/settings/wisdom", bind(s, settings::get_wisdom_settings)));
    TRY(r.add(M::Patch, "/api/settings/wisdom", bind(s, settings::patch_wisdom_settings)));
    TRY(r.add(M::Get, "/api/settings/modules", bind(s, settings::get_modules_settings)));
    TRY(r.add(M::Patch, "/api/settings/modules", bind(s, settings::patch_modules_settings)));
    TRY(r.add(M::Get, "/api/settings/development", bind(s, settings::get_development_settings)));
    TRY(r.add(M::Patch, "/api/settings/development", bind(s, settings::patch_development_settings)));
    TRY(r.add(M::Get, "/api/settings/providers", bind(s, settings::get_provider_settings)));
    TRY(r.add(M::Patch, "/api/settings/providers", bind(s, settings::patch_provider_settings)));
    TRY(r.add(M::Get, "/api/settings/debug", bind(s, settings::get_debug_settings)));
    TRY(r.add(M::Patch, "/api/settings/debug", bind(s, settings::patch_debug_settings)));
    TRY(r.add(M::Get, "/api/settings/browser", bind(s, settings::get_browser_settings)));
    TRY(r.add(M::Patch, "/api/settings/browser", bind(s, settings::patch_browser_settings)));
    TRY(r.add(M::Post, "/api/browser/clear-data", bind(s, settings::clear_browser_data)));
    TRY(r.add(M::Post, "/api/browser/handoff/end", bind(s, settings::end_browser_handoff)));
    // Three methods on one path, each with its own handler. The stats route below is a longer path
    // and does not compete with them.
    TRY(r.add(M::Get, "/api/debug/stream-capture", bind(s, settings::debug_stream_get)));
    TRY(r.add(M::Post, "/api/debug/stream-capture", bind(s, settings::debug_stream_post)));
    TRY(r.add(M::Delete, "/api/debug/stream-capture", bind(s, settings::debug_stream_clear)));
    TRY(r.add(M::Get, "/api/debug/stream-capture/stats", bind(s, settings::debug_stream_stats)));
    TRY(r.add(M::Post, "/api/reset", bind(s, settings::reset_app)));
    TRY(r.add(M::Get, "/api/guard", bind(s, guard_routes::get_guard)));
    TRY(r.add(M::Put, "/api/guard", bind(s, guard_routes::put_guard)));
    // The two longer PUT paths have handlers of their own and do not pass through put_guard, so a
    // check added to put_guard would not cover them.
    TRY(r.add(M::Put, "/api/guard/private-network", bind(s, guard_routes::put_private_network)));
    TRY(r.add(M::Put, "/api/guard/model-environment", bind(s, guard_routes::put_model_environment)));
    // Only GET is registered, so this state can be read but a PUT or PATCH to it is answered 405.
    TRY(r.add(M::Get, "/api/guard/confinement", bind(s, confinement_routes::get_confinement)));
    TRY(r.add(M::Get, "/api/email-accounts", bind(s, email_accounts_routes::list_email_accounts)));
    TRY(r.add(M::Post, "/api/email-accounts", bind(s, email_accounts_routes::add_email_account)));
    TRY(r.add(M::Put, "/api/email-accounts/{id}", bind(s, email_accounts_routes::edit_email_account)));
    TRY(r.add(M::Delete, "/api/email-accounts/{id}", bind(s, email_accounts_routes::remove_email_account)));
    return ok();
}

// agent catalogue
Result<void> add_agents_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    TRY(r.add(M::Get, "/api/agents", bind(s, list_agents)));
    // A second path to the same handler: /api/agents and /api/subagents give the same listing. A
    // change to list_agents shows on both, and the proposals added later under
    // /api/subagents/proposals do not disturb it.
    TRY(r.add(M::Get, "/api/subagents", bind(s, list_agents)));
    TRY(r.add(M::Post, "/api/agents", bind(s, save_agent)));
    TRY(r.add(M::Delete, "/api/agents/{name}", bind(s, delete_agent)));
    // With POST, /api/agents/open-folder is this action, while a POST to another name, such as
    // /api/agents/writer, matches only the capture above and gets 405, because that path has no
    // POST. Saving goes to /api/agents itself.
    TRY(r.add(M::Post, "/api/agents/open-folder", bind(s, open_agents_folder)));
    return ok();
}

// subagent proposals
// routines
Result<void> add_routines_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    TRY(r.add(M::Get, "/api/routines", bind(s, routine_routes::list_routines)));
    TRY(r.add(M::Post, "/api/routines", bind(s, routine_routes::create_routine)));
    // "plan" stands where the routes below have {id}. The literal wins whatever the registration
    // order, so this line could move without changing what POST /api/routines/plan reaches.
    TRY(r.add(M::Post, "/api/routines/plan", bind(s, routine_routes::plan_routine)));
    TRY(r.add(M::Put, "/api/routines/{id}", bind(s, routine_routes::update_routine)));
    TRY(r.add(M::Delete, "/api/routines/{id}", bind(s, routine_routes::delete_routine)));
    // The switch is a PATCH here and for staff, workflows and groups, but a POST for provider
    // models and plugins. A client must use the method registered for the kind it switches; the
    // other one gets 405.
    TRY(r.add(M::Patch, "/api/routines/{id}/enabled", bind(s, routine_routes::set_routine_enabled)));
    TRY(r.add(M::Post, "/api/routines/{id}/run", bind(s, routine_routes::run_routine_now)));
    TRY(r.add(M::Post, "/api/routines/{id}/rerun", bind(s, routine_routes::rerun_routine)));

    // Staff and the subagent proposals are registered in this function as well. A failure among
    // the routines above therefore also stops these lines, and an error from here ends the whole
    // build in the same way.
    TRY(r.add(M::Get, "/api/staff", bind(s, staff_routes::list_staff)));
    TRY(r.add(M::Post, "/api/staff", bind(s, staff_routes::create_staff)));
    TRY(r.add(M::Get, "/api/staff/{name}", bind(s, staff_routes::get_staff)));
    TRY(r.add(M::Put, "/api/staff/{name}", bind(s, staff_routes::update_staff)));
    TRY(r.add(M::Delete, "/api/staff/{name}", bind(s, staff_routes::delete_staff)));
    TRY(r.add(M::Patch, "/api/staff/{name}/enabled", bind(s, staff_routes::set_staff_enabled)));
    TRY(r.add(M::Get, "/api/staff/{name}/brief", bind(s, staff_routes::get_staff_brief)));
    TRY(r.add(M::Put, "/api/staff/{name}/brief", bind(s, staff_routes::update_staff_brief)));
    // GET /api/subagents is registered in add_agents_routes. This longer pattern shares its first
    // two segments but has its own entry, so the two listings stay separate.
    TRY(r.add(M::Get, "/api/subagents/proposals", bind(s, subagents::list_proposals)));
    TRY(r.add(M::Post, "/api/subagents/proposals/{id}/accept", bind(s, subagents::accept_proposal)));
    TRY(r.add(M::Post, "/api/subagents/proposals/{id}/reject", bind(s, subagents::reject_proposal)));
    return ok();
}

// workflows of a workspace, and their runs
Result<void> add_workflows_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    TRY(r.add(M::Get, "/api/workspaces/{wid}/workflows", bind(s, workflow_routes::list_workflows)));
    // "workflow-drafts" is a segment of its own beside "workflows", not an id below it. A draft
    // listing can therefore never be confused with a workflow whose id happens to be "drafts".
    TRY(r.add(M::Get, "/api/workspaces/{wid}/workflow-drafts", bind(s, workflow_drafts_routes::list_workflow_drafts)));
    TRY(r.add(M::Post, "/api/workspaces/{wid}/workflows", bind(s, workflow_routes::create_workflow)));
    TRY(r.add(M::Get, "/api/workspaces/{wid}/workflows/{id}", bind(s, workflow_routes::get_workflow)));
    TRY(r.add(M::Put, "/api/workspaces/{wid}/workflows/{id}", bind(s, workflow_routes::update_workflow)));
    TRY(r.add(M::Delete, "/api/workspaces/{wid}/workflows/{id}", bind(s, workflow_routes::delete_workflow)));
    TRY(r.add(M::Post, "/api/workspaces/{wid}/workflows/{id}/publish", bind(s, workflow_routes::publish_workflow)));
    TRY(r.add(M::Patch, "/api/workspaces/{wid}/workflows/{id}/enabled", bind(s, workflow_routes::set_workflow_enabled)));
    TRY(r.add(M::Post, "/api/workspaces/{wid}/workflows/{id}/dry-run", bind(s, workflow_routes::dry_run_workflow)));
    TRY(r.add(M::Post, "/api/workspaces/{wid}/workflows/{id}/trigger", bind(s, workflow_routes::trigger_workflow)));
    // This action and the assistant route below are served from workflow_assistant_routes, unlike
    // the neighbouring workflow actions, although the paths look alike.
    TRY(r.add(M::Post, "/api/workspaces/{wid}/workflows/{id}/describe", bind(s, workflow_assistant_routes::describe_workflow)));
    TRY(r.add(M::Post, "/api/workspaces/{wid}/workflows-assistant", bind(s, workflow_assistant_routes::workflows_assistant)));
    TRY(r.add(M::Get, "/api/runs", bind(s, workflow_routes::list_runs)));
    // A run is addressed by two segments: /api/runs/nightly/17 gives wf = nightly and rid = 17.
    // With a single segment, /api/runs/17 fits neither this pattern nor the listing above, so it
    // is not a 405 for these routes but simply no match.
    TRY(r.add(M::Get, "/api/runs/{wf}/{rid}", bind(s, workflow_routes::get_run)));
    TRY(r.add(M::Get, "/api/runs/{wf}/{rid}/report", bind(s, workflow_routes::get_run_report)));
    return ok();
}

// memory
Result<void> add_memory_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    TRY(r.add(M::Get, "/api/memory/scopes", bind(s, memory_routes::memory_scopes)));
    TRY(r.add(M::Get, "/api/settings/memory", bind(s, memory_routes::get_memory_settings)));
    TRY(r.add(M::Patch, "/api/settings/memory", bind(s, memory_routes::patch_memory_settings)));
    TRY(r.add(M::Get, "/api/memory/reports", bind(s, memory_routes::memory_reports)));
    TRY(r.add(M::Get, "/api/memory/profile", bind(s, profile_routes::get_profile)));
    TRY(r.add(M::Post, "/api/memory/chat-session", bind(s, memory_routes::memory_chat_session)));
    TRY(r.add(M::Get, "/api/memories", bind(s, memory_routes::list_memories)));
    // DELETE on the bare collection is a route with its own handler, delete_memories. Leaving the
    // id off a single deletion does not produce an error from the router but reaches this one, so
    // callers must make sure the id is there.
    TRY(r.add(M::Delete, "/api/memories", bind(s, memory_routes::delete_memories)));
    TRY(r.add(M::Delete, "/api/memories/{id}", bind(s, memory_routes::delete_memory)));
    return ok();
}

// skills of the request's company, and skills talking into sessions
Result<void> add_skills_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    TRY(r.add(M::Get, "/api/skills", bind(s, skill_routes::list_skills)));
    TRY(r.add(M::Post, "/api/skills/open-folder", bind(s, skill_routes::open_skills_folder)));
    TRY(r.add(M::Post, "/api/skills/{name}/install", bind(s, skill_routes::install_skill)));
    TRY(r.add(M::Post, "/api/skills/{name}/uninstall", bind(s, skill_routes::uninstall_skill)));
    TRY(r.add(M::Post, "/api/skills/{name}/start", bind(s, skill_routes::start_skill)));
    TRY(r.add(M::Post, "/api/skills/{name}/stop", bind(s, skill_routes::stop_skill)));
    TRY(r.add(M::Get, "/api/skills/{name}/config", bind(s, skill_routes::skill_config_get)));
    TRY(r.add(M::Post, "/api/skills/{name}/config", bind(s, skill_routes::skill_config_save)));
    // The capture is called skill here and name in the lines above, though both stand for the same
    // segment. The names belong to the single pattern, so a handler moved from one group to the
    // other would be given its value under a different parameter name.
    TRY(r.add(M::Post, "/api/skills/{skill}/apply-update", bind(s, skill_routes::apply_skill_update)));
    // These session paths extend a prefix that add_sessions_routes and add_tabs_routes also use. A
    // new /api/sessions/{sid}/... route has to be checked against all three functions, since a
    // second registration of the same path and method fails.
    TRY(r.add(M::Post, "/api/sessions/{sid}/skills/{skill}/push", bind(s, skill_routes::skill_push)));
    TRY(r.add(M::Post, "/api/sessions/{sid}/skills/{skill}/feedback", bind(s, skill_routes::skill_feedback)));
    TRY(r.add(M::Post, "/api/sessions/{sid}/make-skill", bind(s, skill_routes::make_skill)));
    TRY(r.add(M::Post, "/api/sessions/{sid}/skills/{skill}/propose-update", bind(s, skill_routes::propose_skill_update)));
    return ok();
}

// learned rules
Result<void> add_wisdom_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    TRY(r.add(M::Get, "/api/wisdom/proposals", bind(s, wisdom_routes::wisdom_proposals)));
    TRY(r.add(M::Delete, "/api/wisdom/proposals", bind(s, wisdom_routes::wisdom_clear_proposals)));
    TRY(r.add(M::Post, "/api/wisdom/proposals/{id}/approve", bind(s, wisdom_routes::wisdom_proposal_approve)));
    TRY(r.add(M::Post, "/api/wisdom/proposals/{id}/reject", bind(s, wisdom_routes::wisdom_proposal_reject)));
    TRY(r.add(M::Post, "/api/wisdom/proposals/{id}/dismiss", bind(s, wisdom_routes::wisdom_proposal_dismiss)));
    // DELETE is the only method on this path, so the corrections can be cleared but a GET is
    // answered 405.
    TRY(r.add(M::Delete, "/api/wisdom/corrections", bind(s, wisdom_routes::wisdom_clear_corrections)));
    TRY(r.add(M::Get, "/api/wisdom/revisions", bind(s, wisdom_routes::wisdom_revisions)));
    TRY(r.add(M::Post, "/api/wisdom/revisions/{id}/revert", bind(s, wisdom_routes::wisdom_revision_revert)));
    return ok();
}

// MCP servers
Result<void> add_mcp_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    TRY(r.add(M::Get, "/api/mcp", bind(s, mcp_routes::mcp_status)));
    // {server} captures one whole segment below /api/mcp. The configuration routes use
    // "mcp-configs" as their second segment, so no server name can make the two groups overlap.
    TRY(r.add(M::Get, "/api/mcp/{server}", bind(s, mcp_routes::mcp_server_tools)));
    TRY(r.add(M::Delete, "/api/mcp/{server}", bind(s, mcp_routes::mcp_disconnect)));
    TRY(r.add(M::Post, "/api/mcp/{server}/connect", bind(s, mcp_routes::mcp_connect)));
    // Sets how long this handler may run while the connection does not move, in place of the
    // server's idle time-out. The body limit is not named in the options and so keeps its default.
    TRY(r.add(M::Post, "/api/mcp/{server}/auth", bind(s, mcp_routes::mcp_auth),
              RouteOptions{.handler_limit = mcp_routes::kAuthRouteLimit}));
    TRY(r.add(M::Get, "/api/mcp-configs", bind(s, mcp_routes::list_mcp_configs)));
    TRY(r.add(M::Post, "/api/mcp-configs", bind(s, mcp_routes::add_mcp_config)));
    TRY(r.add(M::Put, "/api/mcp-configs/{server}", bind(s, mcp_routes::edit_mcp_config)));
    TRY(r.add(M::Delete, "/api/mcp-configs/{server}", bind(s, mcp_routes::remove_mcp_config)));
    return ok();
}

// team rooms, their office board and notes, the briefing of the day
Result<void> add_groups_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    namespace g = groups_routes;
    TRY(r.add(M::Get, "/api/groups", bind(s, g::list_groups)));
    TRY(r.add(M::Post, "/api/groups", bind(s, g::create_group)));
    TRY(r.add(M::Get, "/api/groups/{gid}", bind(s, g::get_group)));
    TRY(r.add(M::Put, "/api/groups/{gid}", bind(s, g::update_group)));
    TRY(r.add(M::Delete, "/api/groups/{gid}", bind(s, g::delete_group)));
    TRY(r.add(M::Patch, "/api/groups/{gid}/enabled", bind(s, g::set_group_enabled)));
    TRY(r.add(M::Patch, "/api/groups/{gid}/auto-output", bind(s, g::set_group_auto_output)));
    TRY(r.add(M::Get, "/api/groups/{gid}/turn", bind(s, g::get_group_turn)));
    TRY(r.add(M::Post, "/api/groups/{gid}/compact", bind(s, g::compact_group)));
    // tid names the trigger here and the task in the office routes below. The two never occur in
    // one pattern, so the shared name is unambiguous within a request, but a handler must be read
    // together with its own route.
    TRY(r.add(M::Post, "/api/groups/{gid}/triggers/{tid}/fire", bind(s, g::fire_group_trigger)));
    TRY(r.add(M::Post, "/api/groups/{gid}/interactions/{iid}/run", bind(s, g::run_group_interaction)));
    TRY(r.add(M::Get, "/api/groups/{gid}/messages", bind(s, g::list_group_messages)));
    TRY(r.add(M::Post, "/api/groups/{gid}/messages", bind(s, g::post_group_message)));
    TRY(r.add(M::Delete, "/api/groups/{gid}/messages", bind(s, g::clear_group_messages)));
    // The group's event stream. It is distinct from /api/groups/{gid}/office/events below, which
    // lists, creates and deletes entries through ordinary handlers.
    TRY(r.add(M::Get, "/api/groups/{gid}/events", bind(s, g::stream_group_events)));
    TRY(r.add(M::Get, "/api/groups/{gid}/notes", bind(s, g::list_group_notes)));
    TRY(r.add(M::Post, "/api/groups/{gid}/notes", bind(s, g::create_group_note)));
    TRY(r.add(M::Get, "/api/groups/{gid}/notes/{nid}", bind(s, g::get_group_note)));
    TRY(r.add(M::Put, "/api/groups/{gid}/notes/{nid}", bind(s, g::update_group_note)));
    TRY(r.add(M::Delete, "/api/groups/{gid}/notes/{nid}", bind(s, g::delete_group_note)));
    TRY(r.add(M::Patch, "/api/groups/{gid}/notes/{nid}/pin", bind(s, g::set_group_note_pinned)));
    TRY(r.add(M::Get, "/api/groups/{gid}/notes/{nid}/history", bind(s, g::group_note_history)));
    TRY(r.add(M::Get, "/api/groups/{gid}/office/tasks", bind(s, g::list_group_tasks)));
    TRY(r.add(M::Post, "/api/groups/{gid}/office/tasks", bind(s, g::create_group_task)));
    TRY(r.add(M::Put, "/api/groups/{gid}/office/tasks/{tid}", bind(s, g::update_group_task)));
    TRY(r.add(M::Delete, "/api/groups/{gid}/office/tasks/{tid}", bind(s, g::delete_group_task)));
    TRY(r.add(M::Get, "/api/groups/{gid}/office/events", bind(s, g::list_group_events)));
    TRY(r.add(M::Post, "/api/groups/{gid}/office/events", bind(s, g::create_group_event)));
    TRY(r.add(M::Delete, "/api/groups/{gid}/office/events/{eid}", bind(s, g::delete_group_event)));
    // The only route in this function without a gid: the request names no group, so the handler
    // cannot take one from the path.
    TRY(r.add(M::Get, "/api/office/today", bind(s, g::office_today)));
    return ok();
}

// companies, workspaces and their settings
Result<void> add_companies_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    namespace c = companies_routes;
    TRY(r.add(M::Get, "/api/companies", bind(s, c::list_companies)));
    TRY(r.add(M::Post, "/api/companies", bind(s, c::create_company)));
    TRY(r.add(M::Get, "/api/companies/{id}", bind(s, c::get_company)));
    TRY(r.add(M::Patch, "/api/companies/{id}", bind(s, c::rename_company)));
    TRY(r.add(M::Delete, "/api/companies/{id}", bind(s, c::delete_company)));
    namespace w = workspaces;
    TRY(r.add(M::Get, "/api/workspaces", bind(s, w::list_workspaces)));
    TRY(r.add(M::Post, "/api/workspaces", bind(s, w::create_workspace)));
    // The prefix /api/workspaces/{wid} is continued in add_workflows_routes and
    // add_channels_routes. The three may run in any order, as matching does not depend on
    // registration order, but their paths must stay distinct per method.
    TRY(r.add(M::Get, "/api/workspaces/{wid}", bind(s, w::get_workspace)));
    TRY(r.add(M::Patch, "/api/workspaces/{wid}", bind(s, w::update_workspace)));
    TRY(r.add(M::Delete, "/api/workspaces/{wid}", bind(s, w::delete_workspace)));
    TRY(r.add(M::Get, "/api/workspaces/{wid}/settings", bind(s, w::get_workspace_settings)));
    TRY(r.add(M::Patch, "/api/workspaces/{wid}/settings", bind(s, w::patch_workspace_settings)));
    return ok();
}

// connector kinds and channels
Result<void> add_channels_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    namespace ch = channels;
    TRY(r.add(M::Get, "/api/connectors", bind(s, ch::list_connectors)));
    TRY(r.add(M::Get, "/api/connectors/{name}/status", bind(s, ch::connector_status)));
    TRY(r.add(M::Get, "/api/workspaces/{wid}/channels", bind(s, ch::list_channels)));
    TRY(r.add(M::Put, "/api/workspaces/{wid}/channels", bind(s, ch::upsert_channel)));
    // "channel-capabilities" is a separate segment next to "channels", so it cannot be taken for a
    // channel id. Its handler is workspace_channels, while the plain listing is list_channels.
    TRY(r.add(M::Get, "/api/workspaces/{wid}/channel-capabilities", bind(s, ch::workspace_channels)));
    TRY(r.add(M::Delete, "/api/workspaces/{wid}/channels/{id}", bind(s, ch::delete_channel)));
    TRY(r.add(M::Post, "/api/workspaces/{wid}/channels/{id}/ignore", bind(s, ch::add_channel_ignore)));
    TRY(r.add(M::Delete, "/api/workspaces/{wid}/channels/{id}/ignore", bind(s, ch::clear_channel_ignore)));
    // As with the watched folders, the ignore list can be extended, cleared, or relieved of one
    // entry. DELETE .../channels/c1/ignore/anna gives id = c1 and peer = anna; without the last
    // segment the same method reaches clear_channel_ignore. A peer containing a slash must be
    // encoded.
    TRY(r.add(M::Delete, "/api/workspaces/{wid}/channels/{id}/ignore/{peer}", bind(s, ch::remove_channel_ignore)));
    // The local entry of "generic-webhook" channels.
    TRY(r.add(M::Post, "/hook/{channel_id}", bind(s, hooks::receive_hook)));
    return ok();
}

// the input entries of every channel
Result<void> add_input_entries_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    TRY(r.add(M::Get, "/api/input-entries", bind(s, input_entries_routes::list_input_entries)));
    TRY(r.add(M::Get, "/api/input-entries/{id}/trail", bind(s, input_entries_routes::input_entry_trail)));
    return ok();
}

// the Secretary
Result<void> add_secretary_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    namespace sec = secretary_routes;
    TRY(r.add(M::Get, "/api/secretary/status", bind(s, sec::secretary_status)));
    TRY(r.add(M::Post, "/api/secretary/setup", bind(s, sec::secretary_setup)));
    TRY(r.add(M::Patch, "/api/secretary/config", bind(s, sec::secretary_config_patch)));
    TRY(r.add(M::Post, "/api/secretary/apps", bind(s, sec::secretary_add_app)));
    TRY(r.add(M::Delete, "/api/secretary/apps/{id}", bind(s, sec::secretary_remove_app)));
    TRY(r.add(M::Delete, "/api/secretary/apps/{id}/inputs/{input}", bind(s, sec::secretary_remove_app_input)));
    TRY(r.add(M::Delete, "/api/secretary/apps/{id}/actions/{name}", bind(s, sec::secretary_remove_app_action)));
    TRY(r.add(M::Post, "/api/secretary/apps/{id}/pair-manager", bind(s, sec::secretary_pair_manager_start)));
    // Withdraws what the POST on the same path starts; the method alone tells the two apart. The
    // login steps below take another form, with a POST to a separate /cancel segment.
    TRY(r.add(M::Delete, "/api/secretary/apps/{id}/pair-manager", bind(s, sec::secretary_pair_manager_cancel)));
    TRY(r.add(M::Post, "/api/secretary/apps/{id}/connect", bind(s, sec::secretary_connect_app)));
    TRY(r.add(M::Post, "/api/secretary/apps/{id}/heal-session", bind(s, sec::secretary_heal_session)));
    TRY(r.add(M::Post, "/api/secretary/apps/{id}/reanalyze", bind(s, sec::secretary_reanalyze_app)));
    TRY(r.add(M::Post, "/api/secretary/apps/{id}/improve", bind(s, sec::secretary_improve_app)));
    TRY(r.add(M::Post, "/api/secretary/login/{name}", bind(s, sec::secretary_login)));
    TRY(r.add(M::Post, "/api/secretary/login/{name}/code", bind(s, sec::secretary_login_code)));
    TRY(r.add(M::Post, "/api/secretary/login/{name}/confirm", bind(s, sec::secretary_login_confirm)));
    TRY(r.add(M::Post, "/api/secretary/login/{name}/restart", bind(s, sec::secretary_login_restart)));
    TRY(r.add(M::Post, "/api/secretary/login/{name}/cancel", bind(s, sec::secretary_login_cancel)));
    TRY(r.add(M::Post, "/api/secretary/check/{name}", bind(s, sec::secretary_check)));
    TRY(r.add(M::Post, "/api/secretary/logout/{name}", bind(s, sec::secretary_logout)));
    // "network-login" and "login" are different segments, so the two flows do not share routes
    // even for the same name. /api/secretary/login/x/code and /api/secretary/network-login/x/code
    // go to different handlers.
    TRY(r.add(M::Post, "/api/secretary/network-login/{name}", bind(s, sec::secretary_network_login_start)));
    TRY(r.add(M::Post, "/api/secretary/network-login/{name}/code", bind(s, sec::secretary_network_login_submit)));
    return ok();
}

// plugins, their own services and aliases, and the plugin host API
Result<void> add_plugins_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    namespace pl = plugins;
    TRY(r.add(M::Get, "/api/plugins", bind(s, pl::plugins_list)));
    TRY(r.add(M::Post, "/api/plugins/install", bind(s, pl::plugins_install)));
    TRY(r.add(M::Get, "/api/plugins/nodes", bind(s, pl::plugins_nodes)));
    TRY(r.add(M::Post, "/api/plugins/{name}/setup", bind(s, pl::plugins_setup)));
    TRY(r.add(M::Post, "/api/plugins/{name}/start", bind(s, pl::plugins_start)));
    TRY(r.add(M::Post, "/api/plugins/{name}/stop", bind(s, pl::plugins_stop)));
    TRY(r.add(M::Post, "/api/plugins/{name}/enabled", bind(s, pl::plugins_set_enabled)));
    TRY(r.add(M::Post, "/api/plugins/{name}/uninstall", bind(s, pl::plugins_uninstall)));
    // The rest capture keeps its slashes: /api/plugins/notes/files/css/main.css gives name = notes
    // and path = css/main.css. It needs at least one character, so a request that ends at
    // .../files/ does not match.
    TRY(r.add(M::Get, "/api/plugins/{name}/files/{*path}", bind(s, pl::plugins_file)));
    // Any method is passed to one handler, so a method is not turned away with 405 by this route
    // and the handler has to deal with it. The body is read whole up to this route's own limit,
    // because stream_body stays false. Further segments such as /api/plugins/notes/api/v1/items
    // arrive as path = v1/items.
    TRY(r.add(M::Any, "/api/plugins/{name}/api/{*path}", bind(s, pl::plugins_proxy),
              RouteOptions{.body_limit = kPluginBodyLimit}));
    // The host routes use the segment "plugin-host", outside /api/plugins, so a plugin name cannot
    // collide with them.
    TRY(r.add(M::Post, "/api/plugin-host/inbound", bind(s, pl::plugin_host_inbound)));
    TRY(r.add(M::Post, "/api/plugin-host/events", bind(s, pl::plugin_host_emit_event)));
    TRY(r.add(M::Get, "/api/plugin-host/channels", bind(s, pl::plugin_host_channels_list)));
    TRY(r.add(M::Put, "/api/plugin-host/channels", bind(s, pl::plugin_host_channel_upsert)));
    TRY(r.add(M::Delete, "/api/plugin-host/channels/{id}", bind(s, pl::plugin_host_channel_delete)));
    TRY(r.add(M::Get, "/api/plugin-host/workspaces", bind(s, pl::plugin_host_workspaces)));
    TRY(r.add(M::Get, "/api/plugin-host/staff", bind(s, pl::plugin_host_staff)));
    TRY(r.add(M::Get, "/api/plugin-host/bridge-entry", bind(s, pl::plugin_host_bridge_entry)));
    return ok();
}

// relay bridge settings, self-hosted deployment, maker-hosted grant
Result<void> add_bridge_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    namespace rm = remote;
    TRY(r.add(M::Get, "/api/settings/bridge", bind(s, rm::bridge_settings_get)));
    TRY(r.add(M::Put, "/api/settings/bridge", bind(s, rm::bridge_settings_put)));
    TRY(r.add(M::Post, "/api/settings/bridge/deploy", bind(s, rm::bridge_deploy_post)));
    // "pelunox" is a literal here, not a capture: the grant and revoke routes exist for this one
    // word only.
    TRY(r.add(M::Post, "/api/settings/bridge/pelunox/grant", bind(s, rm::bridge_pelunox_grant_post)));
    TRY(r.add(M::Post, "/api/settings/bridge/pelunox/revoke", bind(s, rm::bridge_pelunox_revoke_post)));
    return ok();
}

// remote mode: the switch, and calls and streams to a named remote app
Result<void> add_remote_routes(Router& r, const ApiState& s)
{
    using M = RouteMethod;
    namespace rm = remote;
    TRY(r.add(M::Post, "/api/remote/activate", bind(s, rm::remote_activate)));
    TRY(r.add(M::Post, "/api/remote/deactivate", bind(s, rm::remote_deactivate)));
    TRY(r.add(M::Get, "/api/remote/status", bind(s, rm::remote_status)));
    // More specific than the proxy below and preferred for its literals: GET
    // /api/remote/home/api/sessions/42/events comes here with service = home and sid = 42. GET
    // .../api/sessions/42 starts down the same branch, finds no handler at its end, backs up and
    // reaches the proxy with path = sessions/42. No options are given, so the proxy's longer list
    // of limits does not apply to the tunnel.
    TRY(r.add(M::Get, "/api/remote/{service}/api/sessions/{sid}/events", bind(s, rm::remote_events_tunnel)));
    // Takes the remaining calls for a named service, whatever the method. The options set both the
    // size of the body and the time the handler may wait. Designated initializers must follow the
    // order of the fields in RouteOptions, so a further option has to be inserted in its declared
    // place or the line does not compile.
    TRY(r.add(M::Any, "/api/remote/{service}/api/{*path}", bind(s, rm::remote_api_proxy),
              RouteOptions{.body_limit = rm::kRemoteBodyLimit, .handler_limit = rm::kRemoteCallWait}));
    return ok();
}

// problem reports and the maker account (their own router pieces)
Result<void> add_reports_and_account_routes(Router& r, const ApiState& s)
{
    namespace pl = plugins;
    // These two modules register their own patterns on the same Router, so their paths have to be
    // free of those above, and an error from either one ends the build like any other.
    TRY(report_issue::route(r, s));
    TRY(auth_pelunox::routes(r, s));
    // Last: an alias must not take a path of the routes above.
    pl::mount_plugin_aliases(r, s);
    return ok();
}

}  // namespace

// Returns the finished table or the first error. Because the Router is a local until the last
// line, a failure half-way discards what was already added, and a caller never sees a partly
// filled table.
Result<Router> router(const ApiState& s)
{
    // Starts without routes, and this function sets no fallback itself. The order of the calls
    // below is the order in which Router::routes() lists the fixed patterns.
    Router r;
    TRY(add_core_routes(r, s));
    TRY(add_files_routes(r, s));
    TRY(add_sessions_routes(r, s));
    TRY(add_shares_routes(r, s));
    TRY(add_addons_routes(r, s));
    TRY(add_packs_routes(r, s));
    TRY(add_tabs_routes(r, s));
    TRY(add_providers_routes(r, s));
    TRY(add_settings_routes(r, s));
    TRY(add_agents_routes(r, s));
    TRY(add_routines_routes(r, s));
    TRY(add_workflows_routes(r, s));
    TRY(add_memory_routes(r, s));
    TRY(add_skills_routes(r, s));
    TRY(add_wisdom_routes(r, s));
    TRY(add_mcp_routes(r, s));
    TRY(add_groups_routes(r, s));
    TRY(add_companies_routes(r, s));
    TRY(add_channels_routes(r, s));
    TRY(add_input_entries_routes(r, s));
    TRY(add_secretary_routes(r, s));
    TRY(add_plugins_routes(r, s));
    TRY(add_bridge_routes(r, s));
    TRY(add_remote_routes(r, s));
    // Must remain the last call, because it also mounts the plugin aliases. If a group were added
    // after it, an alias might already hold one of that group's paths; add() would then report the
    // path and method as taken, and the whole router would fail to build.
    TRY(add_reports_and_account_routes(r, s));
    // Router can be moved but not copied, as it owns its tree through a unique_ptr. Returning the
    // local by name moves it into the Result, and the handlers inside remain valid because they
    // carry their own state.
    return r;
}

}  // namespace pelunox::api
