#include "secretary/send/interface_calls.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "connectors/manager.hpp"
#include "connectors/runtimes.hpp"
#include "core/log_file.hpp"
#include "secretary/adapters/dispatch.hpp"
#include "secretary/adapters/lookup.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/drive/action.hpp"
#include "secretary/drive/lookup.hpp"
#include "secretary/network/services.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "secretary/send/file_send.hpp"
#include "secretary/send/guards.hpp"
#include "secretary/send/text.hpp"

namespace pelunox::secretary::send {

namespace asio = boost::asio;
using connectors::Channel;

namespace {

bool is_search(std::string_view name) { return name == "search" || name == "search_chat" || name == "search_contact"; }

// Whether the skill's adapter gives the interface a means to run it.
bool implemented(const skills::Skill& skill, const std::string& name)
{
    if (!skill.adapter)
        return false;
    auto it = skill.adapter->interfaces.find(name);
    return it != skill.adapter->interfaces.end() && (it->second.api || it->second.server || it->second.adapter);
}

// The skill's answer, or none when the fallback must answer. An error there
// means the app's browser could not be had, which ends the call.
asio::awaitable<std::optional<Result<std::string>>> try_skill(SecretaryHandle state, const WebApp& app,
                                                              const std::string& interface, const Json& args)
{
    const auto candidates = adapter_candidates(interface);
    if (candidates.empty())
        co_return std::nullopt;
    auto skill = adapter::find_adapter_skill(state, app);
    if (!skill)
        co_return std::nullopt;
    for (const auto& name : candidates) {
        if (!implemented(*skill, name))
            continue;
        auto browser = co_await pool::acquire_browser(state, secretary::manager_of(state)->company_of(app), app.id,
                                                      WebAppProfile::from(app));
        if (!browser)
            co_return Result<std::string>(tl::unexpected(browser.error()));
        auto outcome = co_await adapter::dispatch_skill_interface(state, *browser, app, name, args,
                                                                  network::dispatch_services(state, app));
        if (outcome.kind == adapter::DispatchKind::Done)
            co_return Result<std::string>(std::move(outcome.text));
        if (outcome.kind == adapter::DispatchKind::Failed) {
            log::warn("secretary", fmt::format("{} interface '{}' skill tiers failed ({}) \u2014 falling back",
                                               skill->name, name, outcome.text));
            break;
        }
    }
    co_return std::nullopt;
}

// The names of the app's trained actions for the not-exposed message.
std::string action_list(const WebApp& app)
{
    if (app.actions.empty())
        return "none yet \u2014 the app analysis may still be running";
    std::string out;
    for (const auto& action : app.actions) {
        if (!out.empty())
            out += ", ";
        out += action.name;
    }
    return out;
}

// The first argument the action requires that the call does not give.
std::optional<std::string> missing_required(const WebAppAction& action, const Json& args)
{
    for (const auto& arg : action.args)
        if (arg.required && given_arg(args, {arg.name}).empty())
            return arg.name;
    return std::nullopt;
}

asio::awaitable<Result<std::string>> run_fallback(SharedSecretary state, Channel channel, WebApp app,
                                                  std::string interface, Json args)
{
    if (is_search(interface)) {
        std::string query = given_arg(args, {"query", "to", "name"});
        if (query.empty())
            co_return fail("search requires 'query'");
        co_return co_await webapp_search(std::move(state), std::move(channel), std::move(query));
    }
    if (interface == "open_chat") {
        std::string to = given_arg(args, {"to"});
        if (to.empty())
            co_return fail("open_chat requires 'to' (the contact name)");
        auto note = co_await drive::drive_lookup(*state, WebAppProfile::from(app),
                                                 secretary::manager_of(*state)->company_of(app), app.id, to, true);
        if (!note)
            co_return fail(fmt::format("open_chat failed: {}", note.error().message()));
        co_return note;
    }
    if (interface == "send_message") {
        std::string to = given_arg(args, {"to"});
        if (to.empty())
            co_return fail("send_message requires 'to'");
        std::string text = given_arg(args, {"text"});
        std::string file = given_arg(args, {"file_path", "file"});
        if (!file.empty())
            co_return co_await webapp_send_file(*state, std::move(channel), std::move(to), std::move(file),
                                                std::move(text));
        if (text.empty())
            co_return fail("send_message requires 'text' (or 'file_path')");
        std::string reply_to = given_arg(args, {"reply_to"});
        std::string reply_date = given_arg(args, {"reply_date"});
        co_return co_await webapp_send(std::move(state), std::move(channel), std::move(to), std::move(text),
                                       std::move(reply_to), std::move(reply_date));
    }
    if (interface == "send_file") {
        std::string to = given_arg(args, {"to"});
        std::string file = given_arg(args, {"file_path", "path", "file"});
        if (to.empty() || file.empty())
            co_return fail("send_file requires 'to' and 'file_path'");
        std::string caption = given_arg(args, {"caption", "text"});
        co_return co_await webapp_send_file(*state, std::move(channel), std::move(to), std::move(file),
                                            std::move(caption));
    }
    if (interface == "create_contact") {
        std::string number = given_arg(args, {"number", "to"});
        if (number.empty())
            co_return fail("create_contact requires 'number'");
        std::string name = given_arg(args, {"name"});
        auto note = co_await drive::drive_create_contact(*state, secretary::manager_of(*state)->company_of(app), app.id,
                                                         WebAppProfile::from(app), std::move(number), std::move(name));
        if (!note)
            co_return fail(fmt::format("create_contact failed: {}", note.error().message()));
        co_return fmt::format("contact created: {}", *note);
    }
    const WebAppAction* action = analyzed_action(app, interface);
    if (!action)
        co_return fail(fmt::format("channel '{}' does not expose interface '{}' (available: {})", channel.id,
                                   interface, action_list(app)));
    if (auto missing = missing_required(*action, args))
        co_return fail(fmt::format("interface '{}' requires '{}'", interface, *missing));
    WebAppAction chosen = *action;
    co_return co_await drive::drive_action(*state, std::move(app), std::move(chosen), std::move(args));
}

}  // namespace

std::vector<std::string> adapter_candidates(std::string_view interface)
{
    if (is_search(interface))
        return {"search_contact", "search"};
    if (interface == "create_contact")
        return {"add_contact", "create_contact"};
    if (interface == "send_message" || interface == "send_file")
        return {};
    return {std::string(interface)};
}

std::string given_arg(const Json& args, std::initializer_list<std::string_view> keys)
{
    if (!args.is_object())
        return {};
    for (auto key : keys) {
        auto it = args.find(key);
        if (it == args.end())
            continue;
        return it->is_string() ? it->get<std::string>() : std::string();
    }
    return {};
}

asio::awaitable<Result<std::string>> webapp_call_interface(SharedSecretary state, Channel channel,
                                                           std::string interface, Json args)
{
    if (auto on = ensure_enabled(*state, channel); !on)
        co_return tl::unexpected(on.error());
    auto app = channel_app(*state, channel);
    if (!app)
        co_return tl::unexpected(app.error());
    // The skill tier's browser handle is released before the fallback runs.
    if (auto answer = co_await try_skill(*state, *app, interface, args))
        co_return std::move(*answer);
    co_return co_await run_fallback(std::move(state), std::move(channel), std::move(*app), std::move(interface),
                                    std::move(args));
}

asio::awaitable<Result<std::string>> webapp_search(SharedSecretary state, Channel channel, std::string query)
{
    auto app = channel_app(*state, channel);
    if (!app)
        co_return tl::unexpected(app.error());
    if (const WebAppAction* action = analyzed_action(*app, "search")) {
        WebAppAction chosen = *action;
        Json args = Json::object();
        args["query"] = query;
        co_return co_await drive::drive_action(*state, *app, std::move(chosen), std::move(args));
    }
    const std::string company = secretary::manager_of(*state)->company_of(*app);
    co_return co_await drive::drive_lookup(*state, WebAppProfile::from(*app), company, app->id, std::move(query),
                                           false);
}

void install_interface_calls(const SharedSecretary& state)
{
    WeakSecretary weak = state;
    connectors::ChannelRuntimes runtimes;
    runtimes.webapp_call = [weak](Channel channel, std::string interface, Json args) -> connectors::AsyncText {
        auto live = weak.lock();
        if (!live)
            co_return fail(std::string(connectors::kWebAppUnavailable));
        co_return co_await webapp_call_interface(std::move(live), std::move(channel), std::move(interface),
                                                 std::move(args));
    };
    state->connectors->install_runtimes(std::move(runtimes));
}

}  // namespace pelunox::secretary::send
