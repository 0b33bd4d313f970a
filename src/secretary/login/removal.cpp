#include "secretary/login/removal.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "connectors/manager.hpp"
#include "core/log.hpp"
#include "events/bus.hpp"
#include "memory/memory_service.hpp"
#include "models/company_ids.hpp"
#include "questions/question_service.hpp"
#include "secretary/core/state.hpp"
#include "secrets/secrets_store.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/network_skill/network_skill.hpp"
#include "secretary/onboarding/registration.hpp"
#include "secretary/onboarding/verify.hpp"
#include "secretary/pipeline/improve/folder.hpp"
#include "secretary/pipeline/run/claim.hpp"
#include "secretary/pipeline/skill_gen.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "skills/server/supervisor.hpp"
#include "skills/skill_manager.hpp"
#include "stores/ids.hpp"
#include "stores/session_store.hpp"

namespace pelunox::secretary::login {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pipeline::run::RunClaim;

namespace {

std::string unknown_app(std::string_view app_id)
{
    return fmt::format("unknown web app '{}' in this company \u2014 add it first (POST /api/secretary/apps)", app_id);
}

// Every pipeline session recorded for the app, in map order (the map is
// copied, so no lock is held while looking): an earlier run's session may
// still be listed beside the one whose run is going on.
std::vector<std::string> pipeline_sessions_of(const SecretaryHandle& app, const std::string& scope)
{
    const auto sessions = *secretary::state_of(app).pipeline_sessions->lock();
    std::vector<std::string> out;
    for (const auto& [session_id, key] : sessions)
        if (key == scope)
            out.push_back(session_id);
    return out;
}

asio::awaitable<void> pause(std::chrono::milliseconds d)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

// The app's run claim, taken for the removal's whole life so that no
// learning or improvement run starts behind it. A run that holds it now is
// asked to stop through its pipeline session's cancel flag, and the claim
// is taken once the run lets go; none when it does not within `patience`.
asio::awaitable<std::optional<RunClaim>> claim_after_stopping_run(const SecretaryRuntime& state,
                                                                  const std::string& company, const std::string& app_id,
                                                                  const std::string& scope,
                                                                  std::chrono::milliseconds patience)
{
    if (auto claim = RunClaim::take(secretary::manager_of(*state.secretary), company, app_id))
        co_return claim;
    for (const auto& session_id : pipeline_sessions_of(*state.secretary, scope))
        state.cancel_flags->cancel(session_id);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        co_await pause(50ms);
        if (auto claim = RunClaim::take(secretary::manager_of(*state.secretary), company, app_id))
            co_return claim;
    }
    co_return std::nullopt;
}

// Ends the pipeline session of the app: its work is asked to stop, its
// questions are dismissed, it reads idle, and it leaves the maps. Its record
// and messages stay.
void stop_pipeline_session(const SecretaryRuntime& state, const std::string& session_id)
{
    const SecretaryHandle& app = *state.secretary;
    state.cancel_flags->cancel(session_id);
    state.questions->reject_all_for_session(session_id, *state.services);
    if (auto r = app.sessions().lock()->update_session(session_id, {{"state", "idle"}}); !r)
        log::linef("secretary", "marking the pipeline session {} idle failed: {}", session_id, r.error().to_string());
    events::emit(app.events, session_id, "session.idle", Json{{"id", session_id}});
    secretary::state_of(app).pipeline_sessions->lock()->erase(session_id);
    state.cancel_flags->remove(session_id);
}

// The app's channel, its realtime session and the chat sessions bound to
// it, each announced as "session.removed".
void remove_channel_and_sessions(const SecretaryRuntime& state, const std::string& company, const std::string& app_id,
                                 const std::string& channel_id)
{
    const SecretaryHandle& app = *state.secretary;
    if (channel_id.empty())
        return;
    channels_api::remove_channel(*app.connectors, *secretary::manager_of(app), channel_id);
    if (network_skill::network_skill_for(app, company, app_id))
        network_skill::remove_channel(app, channel_id);
    std::vector<std::string> deleted;
    {
        auto removed = app.sessions().lock()->delete_by_channel(channel_id);
        if (removed)
            deleted = std::move(*removed);
        else
            log::linef("secretary", "deleting the sessions of {} failed: {}", channel_id, removed.error().to_string());
    }
    for (const auto& session_id : deleted) {
        state.cancel_flags->remove(session_id);
        events::unsubscribe(app.events, session_id);
        events::emit_global(app.events, "session.removed", Json{{"id", session_id}});
    }
}

// The company's own skill of the app: its servers stopped, its folder
// deleted and the catalogue rescanned. Skills live in each company's own
// folder, so an app of the same id elsewhere has a skill of its own and
// keeps it.
asio::awaitable<void> remove_app_skill(SecretaryHandle app, const std::string& company, const std::string& app_id)
{
    auto skills = app.skills_for_company(company);
    const std::string name = improve::skill_name_for(app_id);
    if (skills.get(name))
        skills::server::stop_server(skills, name);
    const fs::path folder = improve::skill_dir(app, company, app_id);
    {
        // A generation still writing the folder finishes first.
        auto lock = co_await improve::lock_skill_folder(secretary::manager_of(app), company, app_id);
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (ec)
            log::linef("secretary", "{}: deleting the skill folder {} failed: {}", app_id, folder.string(),
                       ec.message());
    }
    skills.reload();
}

// What differs between removing an input and removing an action.
struct EntryKind {
    std::string_view reserved;
    std::string_view refusal;
    std::string_view not_found;  // "app '{}' has no ... named '{}'"
    std::string_view count_key;
    // Removes every entry named `entry`.
    void (*remove)(WebApp& app, const std::string& entry);
    std::size_t (*count)(const WebApp& app);
    bool (*has)(const WebApp& app, const std::string& entry);
};

const EntryKind kInputs{
    kManagerInput,
    kManagerInputRefusal,
    "app '{}' has no input named '{}'",
    "inputs",
    [](WebApp& app, const std::string& id) {
        std::erase_if(app.inputs, [&](const WebAppInput& input) { return input.id == id; });
    },
    [](const WebApp& app) { return app.inputs.size(); },
    [](const WebApp& app, const std::string& id) {
        return std::ranges::any_of(app.inputs, [&](const WebAppInput& input) { return input.id == id; });
    },
};

const EntryKind kActions{
    kManagerAction,
    kManagerActionRefusal,
    "app '{}' has no interaction named '{}'",
    "actions",
    [](WebApp& app, const std::string& name) {
        std::erase_if(app.actions, [&](const WebAppAction& action) { return action.name == name; });
    },
    [](const WebApp& app) { return app.actions.size(); },
    [](const WebApp& app, const std::string& name) {
        return std::ranges::any_of(app.actions, [&](const WebAppAction& action) { return action.name == name; });
    },
};

asio::awaitable<Result<Json>> remove_entry(SecretaryRuntime state, std::string company, std::string app_id,
                                           std::string entry, const EntryKind& kind)
{
    const SecretaryHandle& app = *state.secretary;
    if (entry == kind.reserved)
        co_return fail(std::string(kind.refusal));
    auto found = secretary::manager_of(app)->webapp_for(company, app_id);
    if (!found)
        co_return fail(unknown_app(app_id));
    if (!kind.has(*found, entry))
        co_return fail(fmt::format(fmt::runtime(kind.not_found), app_id, entry));
    // A learning or improvement run rewrites these lists and the skill; it
    // must not start while the entry goes and the skill is generated again.
    auto claim = RunClaim::take(secretary::manager_of(*state.secretary), company, app_id);
    if (!claim)
        co_return fail(std::string(pipeline::run::kRunBusy));

    // Only the list and the time change; the record is read again under the
    // company's update lock.
    auto written = secretary::manager_of(app)->update_webapp(company, app_id, [&](WebApp& record) {
        kind.remove(record, entry);
        record.updated_at = stores::now_iso();
    });
    if (!written)
        co_return tl::unexpected(written.error());
    const std::size_t left = kind.count(*written);
    channels_api::refresh_channel_capabilities(*app.connectors, *written);

    auto regenerated = co_await pipeline::generate_skill(app, *written);
    if (!regenerated)
        log::linef("secretary", "{}: regenerating the skill after removing '{}' failed: {}", app_id, entry,
                   regenerated.error().message());
    Json result = Json::object();
    result["ok"] = true;
    result[std::string(kind.count_key)] = left;
    co_return result;
}

}  // namespace

asio::awaitable<Result<void>> remove_app(SecretaryRuntime state, std::string company, std::string app_id,
                                         std::chrono::milliseconds run_patience)
{
    const SecretaryHandle& app = *state.secretary;
    company = models::normalize_company_id(company);
    auto found = secretary::manager_of(app)->webapp_for(company, app_id);
    if (!found)
        co_return fail(unknown_app(app_id));
    const WebApp record = std::move(*found);
    const std::string scope = app_scope_key(company, app_id).value_or(app_id);

    auto claim = co_await claim_after_stopping_run(state, company, app_id, scope, run_patience);
    if (!claim)
        co_return fail(std::string(kRunStillStopping));

    force_end_verify(*secretary::manager_of(app), company, app_id);
    // The first recorded session is the one stopped and marked idle.
    if (const auto sessions = pipeline_sessions_of(app, scope); !sessions.empty())
        stop_pipeline_session(state, sessions.front());
    remove_channel_and_sessions(state, company, app_id, record.channel_id);
    co_await pool::manager_close_browser(app, company, app_id);

    // The secret's name stays with an empty value: the store keeps names.
    constexpr std::string_view kSecretPrefix = "secret:";
    if (record.password_ref.starts_with(kSecretPrefix)) {
        auto cleared = app.secrets().lock()->set(record.password_ref.substr(kSecretPrefix.size()), "");
        if (!cleared)
            log::linef("secretary", "{}: clearing the stored password failed: {}", app_id, cleared.error().message());
    }

    if (auto removed = secretary::manager_of(app)->remove_webapp_for(company, app_id); !removed)
        log::linef("secretary", "{}: removing the app from the configuration failed: {}", app_id,
                   removed.error().message());
    co_await remove_app_skill(app, company, app_id);
    memory::MemoryService::open_for(app.data_dir, company).forget_by_tags({"secretary", app_id});
    // The profile goes once the closed browser has let go of it.
    remove_profile_later(state.runs->executor(), *secretary::manager_of(app), company, app_id);
    co_return ok();
}

asio::awaitable<Result<Json>> remove_app_input(SecretaryRuntime state, std::string company, std::string app_id,
                                               std::string input_id)
{
    co_return co_await remove_entry(std::move(state), std::move(company), std::move(app_id), std::move(input_id),
                                    kInputs);
}

asio::awaitable<Result<Json>> remove_app_action(SecretaryRuntime state, std::string company, std::string app_id,
                                                std::string action_name)
{
    co_return co_await remove_entry(std::move(state), std::move(company), std::move(app_id), std::move(action_name),
                                    kActions);
}

}  // namespace pelunox::secretary::login
