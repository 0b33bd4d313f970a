#include "secretary/send/text.hpp"

#include <iostream>

#include <fmt/format.h>

#include "connectors/manager.hpp"
#include "connectors/runtimes.hpp"
#include "core/log_file.hpp"
#include "core/text/unicode.hpp"
#include "inbound_ledger/kept_ledgers.hpp"
#include "secretary/adapters/dispatch.hpp"
#include "secretary/adapters/lookup.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/drive/action.hpp"
#include "secretary/drive/send.hpp"
#include "secretary/network/services.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "secretary/send/guards.hpp"

namespace pelunox::secretary::send {

namespace asio = boost::asio;

namespace {

bool has_send_message(const skills::Skill& skill)
{
    if (!skill.adapter)
        return false;
    auto it = skill.adapter->interfaces.find("send_message");
    if (it == skill.adapter->interfaces.end())
        return false;
    const auto& means = it->second;
    return means.api || means.server || means.adapter;
}

Json skill_args(const std::string& recipient, const std::string& text, std::string_view reply_to,
                std::string_view reply_date)
{
    Json args = Json::object();
    args["to"] = recipient;
    args["text"] = text;
    if (std::string_view ref = unicode_trim(reply_to); !ref.empty()) {
        args["reply_to"] = std::string(ref);
        args["reply_date"] = std::string(unicode_trim(reply_date));
    }
    return args;
}

// The skill's send: a success text, a failure that ends the send (the skill
// may have sent already), or none to go on with the next route.
asio::awaitable<std::optional<Result<std::string>>> send_via_skill(SecretaryHandle state, const WebApp& app,
                                                                   const std::string& company,
                                                                   const skills::Skill& skill, Json args)
{
    auto browser = co_await pool::acquire_browser(state, company, app.id, WebAppProfile::from(app));
    if (!browser) {
        log::warn("secretary", fmt::format("adapter send skipped: {}", browser.error().message()));
        co_return std::nullopt;
    }
    auto outcome = co_await adapter::dispatch_skill_interface(state, *browser, app, "send_message", std::move(args),
                                                              network::dispatch_services(state, app));
    switch (outcome.kind) {
    case adapter::DispatchKind::Done:
        co_return Result<std::string>(std::move(outcome.text));
    case adapter::DispatchKind::Failed:
        // Sending again by other means after the skill may have sent would
        // deliver the text twice.
        if (outcome.may_have_acted)
            co_return Result<std::string>(fail(std::move(outcome.text)));
        log::warn("secretary",
                  fmt::format("{} send_message skill tiers failed ({}) — falling back", skill.name, outcome.text));
        co_return std::nullopt;
    case adapter::DispatchKind::NotHandled:
        break;
    }
    co_return std::nullopt;
}

}  // namespace

asio::awaitable<Result<std::string>> webapp_send(SharedSecretary state, connectors::Channel channel, std::string to,
                                                 std::string text, std::string reply_to, std::string reply_date)
{
    if (auto on = ensure_enabled(*state, channel); !on)
        co_return fail(on.error().message());
    auto app = channel_app(*state, channel);
    if (!app)
        co_return fail(app.error().message());
    if (app->status != "connected")
        co_return fail(fmt::format("app '{}' is not connected (status: {})", app->id, app->status));

    inbound_ledger::record_outbound(state->ledgers->echo, state->data_dir, channel.id, to, text);
    auto sent = co_await webapp_send_dispatch(state, std::move(*app), to, text, std::move(reply_to),
                                              std::move(reply_date));
    if (!sent)
        inbound_ledger::retract_outbound(state->ledgers->echo, state->data_dir, channel.id, to, text);
    co_return sent;
}

asio::awaitable<Result<std::string>> webapp_send_dispatch(SharedSecretary state, WebApp app, std::string to,
                                                          std::string text, std::string reply_to,
                                                          std::string reply_date)
{
    const std::string recipient = resolve_send_recipient(app, to).value_or(to);
    const WebAppProfile view = WebAppProfile::from(app);
    const std::string company = secretary::manager_of(*state)->company_of(app);

    auto skill = adapter::find_adapter_skill(*state, app);
    if (skill && has_send_message(*skill)) {
        auto done = co_await send_via_skill(*state, app, company, *skill,
                                            skill_args(recipient, text, reply_to, reply_date));
        if (done)
            co_return std::move(*done);
    }

    // A trained action only stands in for a missing skill; an app whose
    // skill failed goes to the page driver.
    if (!adapter::find_adapter_skill(*state, app))
        if (const WebAppAction* action = analyzed_action(app, "send_message")) {
            WebAppAction trained = *action;
            Json args = Json::object();
            args["to"] = recipient;
            args["text"] = text;
            co_return co_await drive::drive_action(*state, std::move(app), std::move(trained), std::move(args));
        }

    co_return co_await drive::drive_send(*state, company, app.id, recipient, text, view);
}

void install(const SharedSecretary& state)
{
    WeakSecretary weak = state;
    connectors::ChannelRuntimes runtimes;
    runtimes.webapp_send = [weak](connectors::Channel channel, std::string peer, std::string text,
                                  std::string reply_to, std::string reply_date) -> connectors::AsyncText {
        auto live = weak.lock();
        if (!live)
            co_return fail(std::string(connectors::kWebAppUnavailable));
        co_return co_await webapp_send(std::move(live), std::move(channel), std::move(peer), std::move(text),
                                       std::move(reply_to), std::move(reply_date));
    };
    state->connectors->install_runtimes(std::move(runtimes));
}

}  // namespace pelunox::secretary::send
