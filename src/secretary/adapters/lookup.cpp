#include "secretary/adapters/lookup.hpp"

#include <algorithm>

#include "addonstore/matching.hpp"
#include "core/text/unicode.hpp"
#include "secretary/adapters/detail.hpp"
#include "secretary/adapters/runner.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/owner_lookup.hpp"
#include "secretary/core/state.hpp"
#include "url/url.hpp"

namespace pelunox::secretary::adapter {

namespace {

// The host of a URL or bare host entry ("https://a.b:8/x" and "a.b/x"
// both give "a.b"); empty when there is none.
std::string host_of(std::string_view entry)
{
    auto u = url::parse_address(entry);
    return u ? u->host : std::string();
}

std::optional<std::string> nonblank_text(const Json& holder, const char* key)
{
    auto it = holder.find(key);
    if (it == holder.end() || !it->is_string())
        return std::nullopt;
    auto trimmed = unicode_trim(it->get_ref<const std::string&>());
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

bool skill_serves_app(const skills::WebAdapter& adapter, std::string_view url)
{
    const std::string app_host = host_of(url);
    if (app_host.empty())
        return false;
    if (host_of(adapter.platform.home) == app_host)
        return true;
    return std::any_of(adapter.platform.api_hosts.begin(), adapter.platform.api_hosts.end(),
                       [&](const std::string& h) { return host_of(h) == app_host; });
}

std::optional<skills::Skill> find_adapter_skill(const SecretaryHandle& state, const WebApp& app)
{
    auto catalogue = state.skills_for_company(app.company_id);
    // The skill the learning pipeline writes is "webapp-" + the app id;
    // skills found by slug (installed from the store) come after it.
    std::vector<std::string> names{"webapp-" + app.id};
    for (auto& slug : addonstore::webapp_skill_slugs(app.id, app.title, app.url))
        if (std::find(names.begin(), names.end(), "webapp-" + slug) == names.end())
            names.push_back("webapp-" + slug);
    for (const auto& name : names) {
        auto skill = catalogue.get(name);
        // A skill for another site must never run in this app's page nor
        // receive its session.
        if (skill && skill->adapter && skill_serves_app(*skill->adapter, app.url))
            return skill;
    }
    return std::nullopt;
}

std::optional<std::string> inbox_adapter_rel(const skills::Skill& skill)
{
    if (!skill.adapter || !skill.adapter->monitors.inbox || skill.adapter->monitors.inbox->adapter.empty())
        return std::nullopt;
    return skill.adapter->monitors.inbox->adapter;
}

std::pair<std::string, bool> inbox_uid_contract(const skills::Skill& skill)
{
    if (!skill.adapter)
        return {"name-hash", false};
    const auto& inbox = skill.adapter->monitors.inbox;
    if (inbox && inbox->uid == "name-hash")
        return {"name-hash", false};
    if (inbox && inbox->uid == "platform-id")
        return {"platform-id", true};
    return {"undeclared", false};
}

void install_inbox_contracts(const SharedSecretary& state)
{
    secretary::manager_of(*state)->set_inbox_contract_source(
        [](const SecretaryHandle& live, const input_rules::WebAppOwner& owner) -> input_rules::UidContract {
            auto record = secretary::manager_of(live)->webapp_for(owner.company, owner.webapp);
            auto skill = record ? find_adapter_skill(live, *record) : std::nullopt;
            if (!skill)
                return {"undeclared", false};
            auto [uid, stable] = inbox_uid_contract(*skill);
            return {uid, stable};
        });
}

std::optional<std::string> primary_token(const Json& material)
{
    if (!material.is_object())
        return std::nullopt;
    for (const char* key : {"token", "access_token", "accessToken", "jwt"})
        if (auto v = nonblank_text(material, key))
            return v;
    auto cookies = material.find("cookies");
    if (cookies == material.end() || !cookies->is_object())
        return std::nullopt;
    for (const char* key : {"access_token", "token", "jwt", "session"})
        if (auto v = nonblank_text(*cookies, key))
            return v;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> flatten_args(const Json& args)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!args.is_object())
        return pairs;
    for (const auto& [key, value] : args.items())
        pairs.emplace_back(key, value.is_string() ? value.get<std::string>() : value.dump());
    return pairs;
}

std::optional<std::string> observer_install_js(const skills::Skill& skill)
{
    if (!skill.adapter || !skill.adapter->observer || skill.adapter->observer->adapter.empty())
        return std::nullopt;
    auto script = skills::read_adapter_script(skill.dir, skill.adapter->observer->adapter);
    if (!script)
        return std::nullopt;
    auto lib = skills::read_adapter_script(skill.dir, "adapters/lib.js");
    const std::string markers = detail::compact_or(skill.adapter->identity.outgoing_markers.to_json(), "{}");
    const std::string origins = detail::compact_or(Json(skill.adapter->allowed_origins()), "[]");
    // No drain runs beside an observer, so it gets no run secret: its
    // trusted-input requests answer "no adapter run context" at once.
    return wrap_adapter_with_run(*script, lib ? std::optional<std::string_view>(*lib) : std::nullopt, "{}", markers,
                                 origins, next_run_id());
}

}  // namespace pelunox::secretary::adapter
