#include "secretary/adapters/dispatch.hpp"

#include <iostream>
#include <limits>
#include <set>

#include "core/log_file.hpp"
#include "core/text/unicode.hpp"
#include "secretary/adapters/lookup.hpp"
#include "secretary/adapters/page_lock.hpp"
#include "secretary/adapters/protocol_server.hpp"
#include "secretary/adapters/runner.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/manager.hpp"

namespace pelunox::secretary::adapter {

namespace {

constexpr const char* kResolvePeerScript = "adapters/actions/resolve_peer.js";

std::optional<std::string> usable_text(const Json& holder, const char* key)
{
    if (!holder.is_object())
        return std::nullopt;
    auto it = holder.find(key);
    if (it == holder.end() || !it->is_string())
        return std::nullopt;
    auto trimmed = unicode_trim(it->get_ref<const std::string&>());
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

void replace_all(std::string& text, std::string_view what, std::string_view with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The origins a recorded request may address with the app's credentials:
// the app's own and those its adapter names.
std::set<std::string> credential_origins(const WebApp& app, const skills::WebAdapter& adapter)
{
    std::set<std::string> origins;
    if (auto own = origin_of(app.url))
        origins.insert(*own);
    for (const auto& o : adapter.allowed_origins())
        if (auto normal = origin_of(o))
            origins.insert(*normal);
    return origins;
}

// Adds "uid" (and "type") from the skill's peer resolver when the arguments
// lack a uid; a resolver that fails changes nothing.
asio::awaitable<void> resolve_peer(std::shared_ptr<CdpBackend> browser, const skills::Skill& skill, Json& work)
{
    if (usable_text(work, "uid"))
        co_return;
    Json query = Json::object();
    query["to"] = work.is_object() && work.contains("to") ? work["to"] : Json(std::string());
    auto resolved = co_await run_script(browser, skill, std::string(kResolvePeerScript), std::move(query));
    if (!resolved || !work.is_object())
        co_return;
    auto uid = usable_text(*resolved, "uid");
    if (!uid)
        co_return;
    work["uid"] = *uid;
    auto type = resolved->find("type");
    if (type == resolved->end())
        co_return;
    if (type->is_number_integer() && !type->is_number_unsigned())
        work["type"] = type->get<int64_t>();
    else if (type->is_number_unsigned() && type->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
        work["type"] = static_cast<int64_t>(type->get<uint64_t>());
}

struct Dispatch {
    const SecretaryHandle& state;
    std::shared_ptr<CdpBackend> browser;
    const WebApp& app;
    const std::string& interface;
    const skills::Skill& skill;
    const skills::AdapterInterface& record;
    const DispatchServices& services;
    Json work;

    asio::awaitable<StepResult<std::string>> api_tier(const skills::ApiTemplate& api)
    {
        if (!services.render || !services.replay || !services.matches)
            co_return untouched("api replay is not available here");
        auto request = services.render(api, flatten_args(work));
        if (!request)
            co_return untouched("api template '" + interface + "' missing required args");
        // The session token goes only to the app: a learned template that
        // names any other host is not replayed at all.
        const auto allowed = credential_origins(app, *skill.adapter);
        auto target = origin_of(request->url);
        if (!target || !allowed.contains(*target))
            co_return untouched("api template '" + interface + "' addresses " + (target ? *target : request->url) +
                                ", which is not the app's");
        auto token = SecretaryManager::session_auth_of(state.secrets(), app);
        if (token && !token->empty())
            for (auto& [name, value] : request->headers)
                replace_all(value, "{auth}", *token);
        // The replay sends in the app's page: no adapter run may share it.
        auto page = co_await lock_page(browser);
        auto answer = co_await services.replay(browser, std::move(*request));
        page = PageGuard();
        if (!answer)
            co_return tl::unexpected(answer.error());
        if (services.matches(api, answer->status, answer->text))
            co_return "done via API (" + std::to_string(answer->status) + ")";
        // A 4xx or 5xx answer is the app refusing; a 2xx that looks
        // different, or a fetch that failed on the way, may have acted.
        const bool refused = answer->status >= 400 && answer->status <= 599;
        co_return tl::unexpected(StepError{
            "api template '" + interface + "' replay mismatch: status " + std::to_string(answer->status), !refused});
    }

    asio::awaitable<StepResult<std::string>> server_tier(const std::string& action)
    {
        Json material = Json::object();
        if (services.session_material)
            material = co_await services.session_material(browser, skill);
        auto catalogue = state.skills_for_company(app.company_id);
        co_return co_await server_action_step(std::move(catalogue), skill.name, action, work, std::move(material));
    }

    asio::awaitable<StepResult<std::string>> adapter_tier(const std::string& script)
    {
        if (script.empty())
            co_return untouched("interface '" + interface + "' has no adapter script");
        auto result = co_await run_script_step(browser, skill, script, work);
        if (!result)
            co_return tl::unexpected(result.error());
        if (result->is_object())
            if (auto note = result->find("note"); note != result->end() && note->is_string())
                co_return note->get<std::string>();
        co_return std::string("done via adapter");
    }
};

// The log line of a failed tier; `what` names the tier and its subject.
void log_failure(const std::string& skill, const std::string& what, const StepError& error, bool stops)
{
    log::warn("secretary", skill + " " + what + " failed (" + error.text + ")" +
                               (stops ? " — not tried again: it may have acted" : " — falling back"));
}

}  // namespace

bool is_sending_interface(const std::string& interface) { return interface.starts_with("send"); }

asio::awaitable<DispatchOutcome> dispatch_skill_interface(SecretaryHandle state, std::shared_ptr<CdpBackend> browser,
                                                          WebApp app, std::string interface, Json args,
                                                          DispatchServices services)
{
    auto skill = find_adapter_skill(state, app);
    if (!skill || !skill->adapter)
        co_return DispatchOutcome{};
    auto found = skill->adapter->interfaces.find(interface);
    if (found == skill->adapter->interfaces.end())
        co_return DispatchOutcome{};
    const skills::AdapterInterface record = found->second;
    if (!record.api && !record.server && !record.adapter)
        co_return DispatchOutcome{};

    co_await ensure_on_home(browser, app);
    Dispatch d{state, browser, app, interface, *skill, record, services, args};
    if (record.server)
        co_await resolve_peer(browser, *skill, d.work);

    const bool sending = is_sending_interface(interface);
    // Ends the dispatch after a tier that may have acted: trying the next
    // means, or the caller's own, could send the same message twice.
    auto stop_after = [&](const StepError& error) {
        return DispatchOutcome{DispatchKind::Failed,
                               "skill outcome uncertain for '" + interface + "': " + error.text, true};
    };

    if (record.api) {
        auto done = co_await d.api_tier(*record.api);
        if (done)
            co_return DispatchOutcome{DispatchKind::Done, *done + " (skill api)"};
        const bool stops = sending && done.error().may_have_acted;
        log_failure(skill->name, "api template for '" + interface + "'", done.error(), stops);
        if (stops)
            co_return stop_after(done.error());
    }
    if (record.server && !record.server->empty()) {
        auto done = co_await d.server_tier(*record.server);
        if (done)
            co_return DispatchOutcome{DispatchKind::Done, *done + " (skill server)"};
        const bool stops = sending && done.error().may_have_acted;
        log_failure(skill->name, "server '" + *record.server + "'", done.error(), stops);
        if (stops)
            co_return stop_after(done.error());
    }
    if (record.adapter) {
        auto done = co_await d.adapter_tier(*record.adapter);
        if (done)
            co_return DispatchOutcome{DispatchKind::Done, *done + " (skill adapter)"};
        const bool stops = sending && done.error().may_have_acted;
        log_failure(skill->name, "adapter for '" + interface + "'", done.error(), stops);
        if (stops)
            co_return stop_after(done.error());
    }
    co_return DispatchOutcome{DispatchKind::Failed, "all skill tiers failed for '" + interface + "'"};
}

}  // namespace pelunox::secretary::adapter
