#include "secretary/plug/install.hpp"

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agents/standing_orders.hpp"
#include "chat/hooks.hpp"
#include "connectors/types.hpp"
#include "inbound/entries/trail_ops.hpp"
#include "inbound/filters.hpp"
#include "input_rules/secretary_lookup.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/owner_lookup.hpp"
#include "secretary/core/state.hpp"
#include "secretary/office/workspace.hpp"
#include "secretary/onboarding/capture.hpp"
#include "secretary/orders/language.hpp"
#include "secretary/orders/staff_folder.hpp"
#include "secretary/send/office.hpp"
#include "staff/run/secretary_workspace.hpp"
#include "staff/staff_store.hpp"

namespace pelunox::secretary::plug {

namespace asio = boost::asio;
using connectors::Channel;
using connectors::InboundMessage;

namespace {

// A pairing code is captured even on a disabled channel: the manager pairs
// before the app's channel is switched on.
asio::awaitable<std::optional<std::string>> capture_pairing(SharedSecretary app, const Channel& channel,
                                                            const InboundMessage& message)
{
    if (!app)
        co_return std::nullopt;
    if (co_await pairing::maybe_capture_manager_pairing(app, channel, message))
        co_return std::string("captured: manager pairing code");
    co_return std::nullopt;
}

// While the Secretary drives the app itself, what the app shows is its own
// doing; this holds on a disabled channel too.
asio::awaitable<std::optional<std::string>> office_quiet(SharedSecretary app, const Channel& channel,
                                                         const InboundMessage&)
{
    if (!app || channel.connector != "secretary-webapp")
        co_return std::nullopt;
    const auto [company, app_id] = channel_owner(*manager_of(*app), channel);
    if (send::office_recently_active(*app, company, app_id))
        co_return std::string("office quiet window: the app is being driven by the secretary");
    co_return std::nullopt;
}

void hook_chat(const SecretaryHandle& app, const State& state)
{
    // The root's send hooks, among its registered states (chat/hooks.hpp).
    auto hooks = app.registered.get_or_create<chat::SendHooks>();
    hooks->take_message = [sessions = state.pipeline_sessions, notes = state.pipeline_notes](
                              const std::string& sid, const std::string& content) {
        std::optional<std::string> scope;
        sessions->with([&](auto& m) {
            if (auto it = m.find(sid); it != m.end())
                scope = it->second;
        });
        if (!scope)
            return false;
        notes->with([&](auto& pending) { pending[*scope].push_back(content); });
        return true;
    };
    hooks->drives_session = [sessions = state.pipeline_sessions](const std::string& sid) {
        return sessions->with([&](auto& m) { return m.contains(sid); });
    };
    hooks->secretary_thinking_mode = [manager = state.manager]() -> std::optional<std::string> {
        return manager->load().thinking_mode;
    };
}

}  // namespace

void install(const SharedSecretary& secretary)
{
    const SecretaryHandle& app = *secretary;
    State& state = state_of(app);
    // The Secretary's staff folder, made on first start, is a member from now on.
    if (orders::ensure_staff(*state.manager))  // a failure is reported again by the setup endpoint
        app.staff().lock()->reload();
    orders::install_language_order(*app.registered.get_or_create<agents::StandingOrderSources>());
    // The root's owner lookup slot, among its registered states (input_rules::secretary_lookup_slot).
    app.registered.get_or_create<input_rules::SecretaryLookupSlot>()->set(make_owner_lookup(secretary));

    hook_chat(app, state);
    // The hook lives inside the root, so the root outlives every call of it;
    // its copy of the handle refers to the root without holding it.
    staff::run::secretary_workspace_hook(app)->dir_for = [handle = app](std::string_view company) {
        return workspace::secretary_workspace_dir_for(handle, company);
    };
    auto filters = inbound::inbound_filters(app);
    filters->sender_is_manager = [manager = state.manager](std::string_view peer, std::string_view title) {
        return pairing::sender_is_manager(*manager, peer, title);
    };
    // The filters live inside the root too: they hold it weakly and are
    // called while the road holds it.
    const WeakSecretary weak(secretary);
    filters->on_channel = {[weak](const auto& /*root*/, const Channel& channel, const InboundMessage& message) {
                               return capture_pairing(weak.lock(), channel, message);
                           },
                           [weak](const auto& /*root*/, const Channel& channel, const InboundMessage& message) {
                               return office_quiet(weak.lock(), channel, message);
                           }};
}

}  // namespace pelunox::secretary::plug
