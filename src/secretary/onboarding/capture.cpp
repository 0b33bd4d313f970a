#include "secretary/onboarding/capture.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "connectors/identity.hpp"
#include "connectors/types.hpp"
#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "models/mobile_number.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/records.hpp"
#include "secretary/core/state.hpp"
#include "secretary/onboarding/codes.hpp"
#include "secretary/onboarding/pairing.hpp"
#include "secretary/onboarding/pairing_misses.hpp"

namespace pelunox::secretary::pairing {

namespace asio = boost::asio;
using connectors::Channel;
using connectors::InboundMessage;

namespace {

constexpr std::string_view kManagerInput = "manager.chat";

void mark_manager_input(WebApp& app, const std::string& peer)
{
    for (auto& input : app.inputs) {
        if (input.id != kManagerInput)
            continue;
        input.title = "Manager chat (CONFIRMED)";
        input.description = fmt::format(
            "The conversation with THE BOSS (\"{}\") \u2014 verified by pairing. Every inbound message arriving "
            "here is a confirmed order with full access: execute it and report back on this channel.",
            peer);
        return;
    }
}

}  // namespace

std::string sender_identity(const InboundMessage& message)
{
    for (std::string_view id : {message.sender_uid, message.peer_uid, message.peer})
        if (auto trimmed = unicode_trim(id); !trimmed.empty())
            return std::string(trimmed);
    return {};
}

asio::awaitable<bool> maybe_capture_manager_pairing(SharedSecretary state, const Channel& channel,
                                                    const InboundMessage& message)
{
    const auto [company, app_id] = channel_owner(*secretary::manager_of(*state), channel);
    if (app_id.empty())
        co_return false;
    auto app = secretary::manager_of(*state)->webapp_for(company, app_id);
    if (!app || !pairing_active(*app))
        co_return false;
    // Only a sender the channel admits, known by a platform identity, may
    // pair; anyone else's message goes on as any other would.
    const std::string peer = sender_identity(message);
    if (peer.empty() || connectors::list_refusal(channel, message))
        co_return false;
    const auto candidate = pairing::pairing_candidate(message.text);
    if (!candidate || *candidate != app->pairing_code) {
        if (candidate && candidate->size() == app->pairing_code.size() &&
            count_miss(*state, company, app_id, app->pairing_code) >= kPairingMisses) {
            const std::string aimed_at = app->pairing_code;
            (void)secretary::manager_of(*state)->update_webapp(company, app_id, [&](WebApp& stored) {
                if (stored.pairing_code != aimed_at)
                    return;  // a new pairing started meanwhile
                stored.pairing_code.clear();
                stored.pairing_expires = 0;
            });
            forget_misses(*state, company, app_id);
            log::linef("secretary", "{}: the manager pairing ended after {} wrong codes", app_id, kPairingMisses);
        }
        co_return false;
    }
    // A numeric peer of a network app is a platform id: its skill may know
    // the name the manager goes by there. No lookup failure stops the pairing.
    std::optional<std::string> manager_name;
    auto hooks = secretary::manager_of(*state)->network_hooks();
    if (hooks.resolve_peer && peer.size() >= 5 &&
        std::all_of(peer.begin(), peer.end(), [](char c) { return c >= '0' && c <= '9'; }))
    {
        auto shared = state;
        std::string owner = company, id = app_id, who = peer;
        manager_name = co_await hooks.resolve_peer(std::move(shared), std::move(owner), std::move(id), std::move(who));
    }
    // The code is used once: it goes in the same write that binds the
    // manager, and only while the stored record still waits for it.
    bool bound = false;
    auto saved = secretary::manager_of(*state)->update_webapp(company, app_id, [&](WebApp& stored) {
        if (stored.pairing_code != *candidate || !pairing_active(stored))
            return;
        stored.manager_peer = peer;
        if (manager_name && !manager_name->empty())
            stored.manager_name = *manager_name;
        stored.pairing_code.clear();
        stored.pairing_expires = 0;
        mark_manager_input(stored, peer);
        bound = true;
    });
    if (!saved) {
        log::linef("secretary", "{}: binding the paired manager failed: {}", app_id, saved.error().message());
        co_return false;
    }
    if (!bound)
        co_return false;
    forget_misses(*state, company, app_id);
    log::linef("secretary", "{}: manager paired as {}", app_id, peer);
    if (hooks.refresh_capabilities)
        hooks.refresh_capabilities(*state, company, *saved);
    Json payload = Json::object();
    payload["app"] = saved->id;
    payload["title"] = saved->title;
    payload["manager_peer"] = peer;
    events::emit_global(state->events, "secretary.manager_paired", std::move(payload));
    co_return true;
}

bool sender_is_manager(const SecretaryManager& manager, std::string_view peer, std::string_view peer_title)
{
    const std::string_view title = unicode_trim(peer_title);
    for (const auto& [company, config] : manager.all_configs()) {
        if (!config.user_mobile.empty() && looks_like_phone(peer) && looks_like_phone(config.user_mobile) &&
            models::normalize_mobile(config.user_mobile) == models::normalize_mobile(peer))
            return true;
        for (const auto& [id, app] : config.webapps) {
            if (WebApp::manager_matches(app, peer))
                return true;
            if (!title.empty() && !unicode_trim(app.manager_name).empty() &&
                title == unicode_trim(app.manager_name))
                return true;
            if (!title.empty() && WebApp::manager_matches(app, title))
                return true;
        }
    }
    return false;
}

}  // namespace pelunox::secretary::pairing
