#pragma once
// The channel runtimes that live above the connector framework (the Telegram
// Bot API client, the Secretary's web-app sender and page driver, the
// network-level web-app skills) and that outbound delivery and interface
// calls hand channels to. Each is installed on the ConnectorManager by the
// module that provides it, with what it needs of the application state
// captured; a runtime that nobody installed answers that it is not
// available yet.

#include <functional>
#include <string_view>
#include <optional>
#include <string>

#include "connectors/types.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::connectors {

inline constexpr std::string_view kTelegramUnavailable = "Telegram runtime not available yet";
inline constexpr std::string_view kWebAppUnavailable = "web-app runtime not available yet";

using AsyncText = Awaitable<Result<std::string>>;

struct ChannelRuntimes {
    // "native": sendMessage to a chat id: "delivered" or the error.
    std::function<AsyncText(Channel channel, std::string chat_id, std::string text)> telegram_send;

    // "webapp": the Secretary's send (peer, text, reply reference, reply
    // date; the last two empty when absent) and its interface calls.
    std::function<AsyncText(Channel channel, std::string peer, std::string text, std::string reply_to,
                            std::string reply_date)>
        webapp_send;
    std::function<AsyncText(Channel channel, std::string interface, Json args)> webapp_call;

    // "webapp-network": the channel's network-level skill. `network_recipient`
    // checks that the channel has one and gives the recipient the web app
    // names for the peer (the peer itself when it names none);
    // `network_endpoint` checks the same and gives the skill endpoint that
    // serves an interface (none when no endpoint does); `network_run` runs an
    // endpoint with arguments and gives its reply of {"ok": true, ...}.
    std::function<Result<std::string>(const Channel& channel, const std::string& peer)> network_recipient;
    std::function<Result<std::optional<std::string>>(const Channel& channel, const std::string& interface)>
        network_endpoint;
    std::function<Awaitable<Result<Json>>(Channel channel, std::string endpoint, Json args)> network_run;
};

}  // namespace pelunox::connectors
