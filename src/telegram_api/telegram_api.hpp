#pragma once
// The Telegram Bot API runtime of channels whose connector runs "native":
// a long-poll task per channel that reads the bot's updates (getUpdates)
// and publishes each text message on the connector manager's inbound bus,
// and the outbound sendMessage to a chat.
//
//   auto note = co_await telegram_api::send(*handle, channel, "12345", "hello");  // "delivered" or the error
//   asio::co_spawn(io, telegram_api::run_daemon(handle, channel), asio::detached);
//
// The channel's config names the bot token ("token_ref": "secret:NAME" for
// a stored secret, or the token itself) and the Bot API's base address
// ("base_url"). An update is confirmed to the Bot API (by the offset of the
// next getUpdates) only after its message is in the inbound journal on disk;
// the poll keeps the id of the last update it took in the channel's state
// ("last_update_id"), so a restart goes on after it. An update kept but not
// yet confirmed comes again and is not kept twice.
// No error text carries the token: the request address is never shown.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "connectors/types.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "telegram_api/handle.hpp"

namespace pelunox::telegram_api {

inline constexpr std::string_view kDefaultBaseUrl = "https://api.telegram.org";

// The waits of the poll loop; tests shorten them.
struct PollTimings {
    std::chrono::milliseconds no_token_retry{std::chrono::seconds(5)};
    std::chrono::milliseconds pause{500};
    std::chrono::milliseconds first_backoff{std::chrono::seconds(1)};
    std::chrono::milliseconds max_backoff{std::chrono::seconds(30)};
    // A retry_after of the Bot API counts this much per second.
    std::chrono::milliseconds retry_after_unit{std::chrono::seconds(1)};
    // Longest time for one getUpdates, above the Bot API's own 30 s wait, so
    // a connection that went dead does not hold the poll forever.
    std::chrono::milliseconds request_timeout{std::chrono::seconds(40)};
};

// The bot token of the channel, or "no token configured for channel 'ID'".
Result<std::string> token(const TelegramHandle& app, const connectors::Channel& channel);

// The config's "base_url" when it is a string (an empty one too), else the
// public Bot API address.
std::string base_url(const connectors::Channel& channel);

// sendMessage of `text` to `chat_id`: "delivered", or the error text
// ("sendMessage request failed: ..." without an answer, "sendMessage
// failed: BODY" for a status outside 200-299).
Awaitable<Result<std::string>> send(const TelegramHandle& app, connectors::Channel channel, std::string chat_id,
                                    std::string text, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The inbound message of one update's "message" (peer from.id, text,
// platform_msg_id "CHANNEL:message_id" or a fresh id without one). None when
// the message has no text.
std::optional<connectors::InboundMessage> message_of(const connectors::Channel& channel, const Json& message);

// A poll task ends once its flag is set (checked before every request).
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The poll task of one channel; it ends only when `stop` is set (or at
// once when the application is gone), and keeps the application alive
// while it runs. Works on the copy of the channel taken at start; the token
// is resolved anew for every poll.
Awaitable<void> run_daemon(std::shared_ptr<const TelegramHandle> app, connectors::Channel channel,
                           PollTimings timings = {}, StopFlag stop = nullptr);

// Installs `send` as the manager's runtime of "native" channels.
void install(const std::shared_ptr<const TelegramHandle>& app);

// Starts one poll task on `executor` for every enabled channel whose
// connector runs "native"; how many. A watch then follows the channel
// store every `every`: a channel added or enabled gets its poll, one changed
// gets a fresh poll, one removed or disabled has its poll stopped, without
// a restart. It ends with the application state.
std::size_t start_polls(const std::shared_ptr<const TelegramHandle>& app, Executor executor,
                        std::chrono::milliseconds every = std::chrono::seconds(2), PollTimings timings = {});

// The same three over a handle built here from the application state.
template <OtherThan<TelegramHandle> Root>
Awaitable<void> run_daemon(const std::shared_ptr<Root>& root, connectors::Channel channel, PollTimings timings = {},
                           StopFlag stop = nullptr)
{
    return run_daemon(watch_handle<TelegramHandle>(root), std::move(channel), timings, std::move(stop));
}
template <OtherThan<TelegramHandle> Root>
void install(const std::shared_ptr<Root>& root)
{
    install(watch_handle<TelegramHandle>(root));
}
template <OtherThan<TelegramHandle> Root>
std::size_t start_polls(const std::shared_ptr<Root>& root, Executor executor,
                        std::chrono::milliseconds every = std::chrono::seconds(2), PollTimings timings = {})
{
    return start_polls(watch_handle<TelegramHandle>(root), std::move(executor), every, timings);
}

}  // namespace pelunox::telegram_api
