#include "telegram_api/telegram_api.hpp"

#include <algorithm>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "connectors/manager.hpp"
#include "core/log.hpp"
#include "core/retry.hpp"
#include "http/client.hpp"
#include "secrets/secrets_store.hpp"
#include "stores/ids.hpp"

namespace pelunox::telegram_api {

namespace asio = boost::asio;
using connectors::Channel;

namespace {

constexpr std::string_view kSecretPrefix = "secret:";

// Error texts of the transport may quote the request address, which holds
// the token; every occurrence is blotted out before a text leaves here.
std::string redacted(std::string text, const std::string& token)
{
    if (token.empty())
        return text;
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at))
        text.replace(at, token.size(), "<redacted>");
    return text;
}

std::string method_url(const Channel& channel, const std::string& token, std::string_view method)
{
    return fmt::format("{}/bot{}/{}", base_url(channel), token, method);
}

asio::awaitable<void> wait_for(std::chrono::milliseconds d)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

std::optional<int64_t> integer(const Json& v, std::string_view key)
{
    if (!v.is_object())
        return std::nullopt;
    auto it = v.find(key);
    if (it == v.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<int64_t>();
}

}  // namespace

Result<std::string> token(const TelegramHandle& app, const Channel& channel)
{
    std::string ref;
    if (channel.config.is_object()) {
        auto it = channel.config.find("token_ref");
        if (it != channel.config.end() && it->is_string())
            ref = it->get<std::string>();
    }
    auto missing = [&] { return fail(fmt::format("no token configured for channel '{}'", channel.id)); };
    if (ref.empty())
        return missing();
    if (ref.size() >= 7 && ref.starts_with(kSecretPrefix)) {
        auto value = app.secrets().lock()->get(std::string_view(ref).substr(kSecretPrefix.size()));
        if (!value)
            return missing();
        return *value;
    }
    return ref;
}

std::string base_url(const Channel& channel)
{
    if (channel.config.is_object()) {
        auto it = channel.config.find("base_url");
        if (it != channel.config.end() && it->is_string())
            return it->get<std::string>();
    }
    return std::string(kDefaultBaseUrl);
}

asio::awaitable<Result<std::string>> send(const TelegramHandle& app, Channel channel, std::string chat_id,
                                          std::string text, std::chrono::milliseconds timeout)
{
    auto tok = token(app, channel);
    if (!tok)
        co_return fail(tok.error());
    Json body = Json::object();
    body["chat_id"] = chat_id;
    body["text"] = text;
    body["disable_web_page_preview"] = true;
    http::Request req{.method = "POST", .url = method_url(channel, *tok, "sendMessage"), .body = body.dump()};
    req.headers.add("Content-Type", "application/json");
    http::ClientOptions options;
    options.timeout = timeout;
    http::Client client(co_await asio::this_coro::executor, options);
    auto resp = co_await client.fetch(std::move(req));
    if (!resp)
        co_return fail(redacted("sendMessage request failed: " + http::describe(resp.error()), *tok));
    if (resp->status >= 200 && resp->status <= 299)
        co_return std::string("delivered");
    co_return fail(redacted("sendMessage failed: " + resp->body, *tok));
}

std::optional<connectors::InboundMessage> message_of(const Channel& channel, const Json& message)
{
    if (!message.is_object())
        return std::nullopt;
    auto text = message.find("text");
    if (text == message.end() || !text->is_string())
        return std::nullopt;
    connectors::InboundMessage m;
    m.channel_id = channel.id;
    m.workspace = channel.workspace;
    if (auto from = message.find("from"); from != message.end())
        if (auto id = integer(*from, "id"))
            m.peer = std::to_string(*id);
    m.text = text->get<std::string>();
    auto msg_id = integer(message, "message_id");
    m.platform_msg_id = channel.id + ":" + (msg_id ? std::to_string(*msg_id) : stores::new_id());
    return m;
}

asio::awaitable<void> run_daemon(std::shared_ptr<const TelegramHandle> app, Channel channel, PollTimings timings,
                                 StopFlag stop)
{
    // The application stays while the poll runs.
    const auto alive = app->root_alive.lock();
    if (!alive)
        co_return;
    auto stopped = [&stop] { return stop && stop->load(); };
    int64_t last_update_id = integer(channel.state, "last_update_id").value_or(0);
    retry::Backoff waits({.first = timings.first_backoff, .most = timings.max_backoff});
    auto fail_wait = [&](std::chrono::milliseconds at_least) -> asio::awaitable<void> {
        co_await wait_for(waits.next(at_least));
    };
    for (;;) {
        if (stopped())
            co_return;
        auto tok = token(*app, channel);
        if (!tok) {
            co_await wait_for(timings.no_token_retry);
            continue;
        }
        http::Request req{.url = fmt::format("{}?offset={}&timeout=30", method_url(channel, *tok, "getUpdates"),
                                             last_update_id + 1)};
        http::ClientOptions options;
        options.timeout = timings.request_timeout;
        http::Client client(co_await asio::this_coro::executor, options);
        auto resp = co_await client.fetch(std::move(req));
        if (!resp) {
            co_await fail_wait(std::chrono::milliseconds(0));
        } else if (auto body = parse_json(resp->body); body) {
            if (body->is_object() && body->value("ok", Json()) == Json(true)) {
                waits.reset();
                auto result = body->find("result");
                if (stopped())
                    co_return;  // the channel changed or went while this poll waited
                // The next getUpdates confirms what is below its offset to the
                // Bot API: an update goes below it only once the journal on
                // disk holds its message. One the disk refused stops the
                // batch; it and the rest come again.
                bool refused = false;
                if (result != body->end() && result->is_array()) {
                    for (const auto& update : *result) {
                        auto id = integer(update, "update_id");
                        if (update.is_object() && update.contains("message"))
                            if (auto m = message_of(channel, update["message"])) {
                                auto kept = app->connectors->accept_inbound(std::move(*m));
                                if (!kept) {
                                    // Said a few times a minute while the disk stays full.
                                    log::line_limited("telegram", fmt::format("channel '{}': {}", channel.id,
                                                                              kept.error().message()));
                                    refused = true;
                                    break;
                                }
                            }
                        if (id)
                            last_update_id = *id;
                    }
                }
                if (refused)
                    co_await fail_wait(std::chrono::milliseconds(0));
                Json state = Json::object();
                state["last_update_id"] = last_update_id;
                app->connectors->channels().lock()->set_state(channel.id, std::move(state));
            } else {
                // A refusal (a revoked token, a second poller, too many
                // requests) waits like a failed request, at least as long as
                // the Bot API asks.
                int64_t retry_after = 0;
                if (body->is_object())
                    if (auto params = body->find("parameters"); params != body->end())
                        retry_after = integer(*params, "retry_after").value_or(0);
                co_await fail_wait(timings.retry_after_unit * std::max<int64_t>(retry_after, 0));
            }
        }
        co_await wait_for(timings.pause);
    }
}

void install(const std::shared_ptr<const TelegramHandle>& app)
{
    // The runtime lives inside the connector manager, so it holds the
    // manager and the application weakly: holding the handle would hold the
    // manager that holds the runtime, and neither would ever be freed.
    connectors::ChannelRuntimes runtimes;
    runtimes.telegram_send = [root = app->root_alive, manager = std::weak_ptr(app->connectors),
                              secrets = &app->secrets()](Channel channel, std::string chat_id,
                                                         std::string text) -> asio::awaitable<Result<std::string>> {
        auto alive = root.lock();
        auto held_manager = alive ? manager.lock() : nullptr;
        if (!held_manager)
            co_return fail(std::string(connectors::kTelegramUnavailable));
        struct Live {
            std::shared_ptr<connectors::ConnectorManager> connectors;
            Locked<secrets::FileSecrets>& held;
            Locked<secrets::FileSecrets>& secrets() const { return held; }
        };
        Live live{std::move(held_manager), *secrets};
        const TelegramHandle handle(live);
        co_return co_await send(handle, std::move(channel), std::move(chat_id), std::move(text));
    };
    app->connectors->install_runtimes(std::move(runtimes));
}

namespace {

// The running polls by channel id, each with what it was started from.
struct Poll {
    std::string fingerprint;
    StopFlag stop;
};
using Polls = std::map<std::string, Poll>;

// What makes a poll stale: the channel's kind, token reference and address.
std::string poll_fingerprint(const Channel& channel)
{
    return channel.connector + '\n' + channel.config.dump();
}

// Brings the running polls in line with the store; how many it started.
std::size_t reconcile(const std::shared_ptr<const TelegramHandle>& app, const asio::any_io_executor& executor,
                      Polls& polls, const PollTimings& timings)
{
    std::map<std::string, Channel> wanted;
    for (auto& channel : app->connectors->channels().lock()->list()) {
        if (!channel.enabled)
            continue;
        auto kind = app->connectors->get_connector(channel.connector);
        if (!kind || kind->runtime != "native")
            continue;
        std::string id = channel.id;
        wanted.emplace(std::move(id), std::move(channel));
    }
    for (auto it = polls.begin(); it != polls.end();) {
        auto want = wanted.find(it->first);
        if (want == wanted.end() || poll_fingerprint(want->second) != it->second.fingerprint) {
            it->second.stop->store(true);
            it = polls.erase(it);
        } else {
            wanted.erase(want);
            ++it;
        }
    }
    std::size_t started = 0;
    for (auto& [id, channel] : wanted) {
        auto stop = std::make_shared<std::atomic<bool>>(false);
        polls[id] = Poll{poll_fingerprint(channel), stop};
        asio::co_spawn(executor, run_daemon(app, std::move(channel), timings, stop), asio::detached);
        ++started;
    }
    return started;
}

asio::awaitable<void> watch_channels(std::shared_ptr<const TelegramHandle> app, asio::any_io_executor executor,
                                     std::shared_ptr<Polls> polls, std::chrono::milliseconds every, PollTimings timings)
{
    for (;;) {
        co_await wait_for(every);
        auto alive = app->root_alive.lock();
        if (!alive)
            break;
        reconcile(app, executor, *polls, timings);
    }
    for (auto& [_, poll] : *polls)
        poll.stop->store(true);
}

}  // namespace

std::size_t start_polls(const std::shared_ptr<const TelegramHandle>& app, asio::any_io_executor executor,
                        std::chrono::milliseconds every, PollTimings timings)
{
    auto polls = std::make_shared<Polls>();
    std::size_t started = reconcile(app, executor, *polls, timings);
    asio::co_spawn(executor, watch_channels(app, executor, polls, every, timings), asio::detached);
    return started;
}

}  // namespace pelunox::telegram_api
