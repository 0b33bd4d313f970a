// Outbound delivery: the checks every outbound operation shares and the
// choice of runtime for send / send_reply.

#include <utility>

#include <fmt/format.h>

#include "connectors/catalog.hpp"
#include "connectors/manager.hpp"
#include "connectors/plugin_dispatch.hpp"
#include "connectors/runtime_names.hpp"
#include "core/text/unicode.hpp"
#include "plugins/manager.hpp"

namespace pelunox::connectors {

namespace asio = boost::asio;

Result<ConnectorManager::Checked> ConnectorManager::check_channel(const std::string& channel_id,
                                                                  const std::string* interface)
{
    // Each hold of the store's lock is a copy or a listing, never a wait.
    std::optional<Channel> found = channels_.lock()->get(channel_id);
    if (!found) {
        std::string ids = available_channel_ids(*channels_.lock());
        return fail(fmt::format("unknown channel '{}' (connected: {})", channel_id, ids));
    }
    Channel channel = std::move(*found);
    if (!channel.enabled)
        return fail(fmt::format("channel '{}' is disabled", channel.id));
    if (interface) {
        const auto& defs = channel.capabilities.interfaces;
        bool exposed = std::any_of(defs.begin(), defs.end(), [&](const auto& d) { return d.name == *interface; });
        if (!exposed) {
            std::string names;
            for (const auto& d : defs)
                names += (names.empty() ? "" : ", ") + d.name;
            return fail(fmt::format("channel '{}' does not expose interface '{}' (available: {})", channel.id,
                                    *interface, names));
        }
    }
    std::optional<ConnectorConfig> kind = get_connector(channel.connector);
    if (!kind)
        return fail(fmt::format("connector '{}' not installed", channel.connector));
    return Checked{std::move(channel), std::move(*kind)};
}

asio::awaitable<Result<std::string>> ConnectorManager::send(std::string channel_id, std::string peer,
                                                            std::string text)
{
    co_return co_await send_reply(std::move(channel_id), std::move(peer), std::move(text), {}, {});
}

asio::awaitable<Result<std::string>> ConnectorManager::send_reply(std::string channel_id, std::string peer,
                                                                  std::string text, std::string reply_to,
                                                                  std::string reply_date)
{
    // The runtimes take the strings; the journal still needs the
    // conversation once the text is out.
    std::string channel = channel_id, to = peer;
    auto sent = co_await deliver(std::move(channel_id), std::move(peer), std::move(text), std::move(reply_to),
                                 std::move(reply_date));
    // The conversation's message being handled now has had its answer.
    if (sent && journal_)
        journal_->note_sent(channel, to);
    co_return sent;
}

asio::awaitable<Result<std::string>> ConnectorManager::deliver(std::string channel_id, std::string peer,
                                                               std::string text, std::string reply_to,
                                                               std::string reply_date)
{
    auto checked = check_channel(channel_id, nullptr);
    if (!checked)
        co_return fail(checked.error());
    Channel channel = std::move(checked->channel);
    const std::string runtime = checked->kind.runtime;
    ChannelRuntimes rt = runtimes();

    if (runtime == kRuntimeWebApp) {
        if (!rt.webapp_send)
            co_return fail(std::string(kWebAppUnavailable));
        co_return co_await rt.webapp_send(std::move(channel), std::move(peer), std::move(text), std::move(reply_to),
                                          std::move(reply_date));
    }
    // A relay entry's channel answers its sender through the relay session.
    if ((runtime == kRuntimeHttp || runtime == kRuntimeBridge) && channel.connection.mode == "bridge") {
        Json body = Json::object();
        body["to"] = std::move(peer);
        body["text"] = std::move(text);
        if (std::string_view ref = unicode_trim(reply_to); !ref.empty()) {
            body["reply_to"] = std::string(ref);
            if (std::string_view date = unicode_trim(reply_date); !date.empty())
                body["reply_date"] = std::string(date);
        }
        co_return deliver_on_bridge(bridge_, channel.id, std::move(body));
    }
    if (runtime == kRuntimeSidecar)
        co_return fail("sidecar outbound not wired yet \xE2\x80\x94 use a native connector");
    if (runtime == kRuntimeWebAppNetwork)
        co_return co_await network_send(std::move(channel), std::move(peer), std::move(text), std::move(reply_to),
                                        std::move(reply_date));
    // Only a Telegram bot channel goes to the Bot API: the bot token of a
    // channel of another kind must never be sent there.
    if (runtime == kRuntimeNative) {
        if (!rt.telegram_send)
            co_return fail(std::string(kTelegramUnavailable));
        co_return co_await rt.telegram_send(std::move(channel), std::move(peer), std::move(text));
    }
    std::shared_ptr<plugins::PluginManager> manager = plugin_manager();
    if (auto owner = manager ? manager->runtime_owner(runtime) : nullptr) {
        Channel opened = channels_.lock()->with_secrets(std::move(channel));
        co_return co_await plugin_channel_send(std::move(manager), *owner, std::move(opened), std::move(peer),
                                               std::move(text));
    }
    if (is_plugin_runtime(runtime))
        co_return fail(fmt::format("plugin for runtime '{}' not installed", runtime));
    co_return fail(fmt::format("outbound send not supported for runtime '{}' \xE2\x80\x94 use call_interface", runtime));
}

asio::awaitable<Result<std::string>> ConnectorManager::network_send(Channel channel, std::string peer,
                                                                    std::string text, std::string reply_to,
                                                                    std::string reply_date)
{
    ChannelRuntimes rt = runtimes();
    if (!rt.network_recipient || !rt.network_run)
        co_return fail(std::string(kWebAppUnavailable));
    auto recipient = rt.network_recipient(channel, peer);
    if (!recipient)
        co_return fail(recipient.error());
    Json request = Json::object();
    request["to"] = std::move(*recipient);
    request["text"] = std::move(text);
    std::string_view ref = unicode_trim(reply_to);
    if (!ref.empty()) {
        request["reply_to"] = std::string(ref);
        if (std::string_view date = unicode_trim(reply_date); !date.empty())
            request["reply_date"] = std::string(date);
    }
    auto reply = co_await rt.network_run(std::move(channel), "send_message", std::move(request));
    if (!reply)
        co_return fail(reply.error());
    if (auto result = reply->find("result"); reply->is_object() && result != reply->end() && result->is_string())
        co_return result->get<std::string>();
    co_return std::string("sent");
}

}  // namespace pelunox::connectors
