#include "secretary/send/guards.hpp"

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "models/company_ids.hpp"
#include "models/mobile_number.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"

namespace pelunox::secretary::send {

Result<WebApp> channel_app(const SecretaryHandle& state, const connectors::Channel& channel)
{
    auto [company, app_id] = channel_owner(*secretary::manager_of(state), channel);
    if (app_id.empty())
        return fail(std::string("secretary channel is missing its 'webapp' config"));
    auto app = secretary::manager_of(state)->webapp_for(company, app_id);
    if (!app)
        return fail(fmt::format("unknown web app '{}' — it may have been removed", app_id));
    return std::move(*app);
}

Result<void> ensure_enabled(const SecretaryHandle& state, const connectors::Channel& channel)
{
    const auto owner = channel_owner(*secretary::manager_of(state), channel);
    if (!secretary::manager_of(state)->load_for(owner.first).enabled)
        return fail(std::string("the Secretary is switched off — turn it on in Settings → Secretary"));
    return {};
}

const WebAppAction* analyzed_action(const WebApp& app, std::string_view name)
{
    for (const auto& action : app.actions)
        if (action.name == name)
            return &action;
    return nullptr;
}

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

}  // namespace

std::optional<std::string> resolve_send_recipient(const WebApp& app, std::string_view to)
{
    const std::string_view name = unicode_trim(app.manager_name);
    if (name.empty())
        return std::nullopt;
    // Two texts without digits normalise to nothing and never match here.
    const std::string boss_number = models::normalize_mobile(app.manager_peer);
    if (!boss_number.empty() && boss_number == models::normalize_mobile(to))
        return std::string(name);
    const std::string_view boss = unicode_trim(app.manager_peer);
    if (boss.empty())
        return std::nullopt;
    if (equal_ignoring_ascii_case(unicode_trim(to), boss))
        return std::string(name);
    return std::nullopt;
}

void persist_action_fingerprint(const SecretaryHandle& state, std::string_view company_id, std::string_view app_id,
                                std::string_view action_name, Json fingerprint)
{
    const std::string company = models::normalize_company_id(company_id);
    auto app = secretary::manager_of(state)->webapp_for(company, app_id);
    if (!app || !analyzed_action(*app, action_name))
        return;
    // Only this action's call changes, on the record as stored now: a
    // pipeline or pairing writing the app meanwhile keeps its change.
    (void)secretary::manager_of(state)->update_webapp(company, app_id, [&](WebApp& stored) {
        for (auto& action : stored.actions)
            if (action.name == action_name) {
                action.network = std::move(fingerprint);
                return;
            }
    });
}

}  // namespace pelunox::secretary::send
