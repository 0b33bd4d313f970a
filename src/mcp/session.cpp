#include "mcp/session.hpp"

#include <algorithm>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "mcp/waiting_reader.hpp"

namespace pelunox::mcp {

namespace asio = boost::asio;

using ReplyChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Result<Json>)>;

struct Session::Reply : ReplyChannel {
    Reply(const asio::any_io_executor& ex, std::size_t capacity) : ReplyChannel(ex, capacity) {}

    // Hands the outcome to the waiter, and wakes it where it sleeps on its
    // own (see WaitingReader).
    void deliver(Result<Json> outcome)
    {
        try_send(boost::system::error_code{}, std::move(outcome));
        if (bell)
            bell->ring();
    }

    // The bell of the thread that waits for the answer, if it waits on a
    // loop of its own; set before the request is pending.
    std::shared_ptr<WaitBell> bell;
};

std::string describe_rpc_error(const Json& error)
{
    int64_t code = 0;
    std::string message;
    if (error.is_object()) {
        if (auto it = error.find("code"); it != error.end() && it->is_number_integer())
            code = it->get<int64_t>();
        if (auto it = error.find("message"); it != error.end() && it->is_string())
            message = it->get<std::string>();
    }
    std::string out = fmt::format("server error {}: {}", code, message);
    if (error.is_object())
        if (auto it = error.find("data"); it != error.end() && !it->is_null())
            out += fmt::format(" ({})", to_compact_json(*it));
    return out;
}

Session::Session(asio::any_io_executor executor, std::shared_ptr<Transport> transport,
                 std::shared_ptr<McpNotificationClient> handler, std::string server_name)
    : executor_(std::move(executor)),
      transport_(std::move(transport)),
      handler_(std::move(handler)),
      server_name_(std::move(server_name))
{
}

std::shared_ptr<Session> Session::create(asio::any_io_executor executor, std::shared_ptr<Transport> transport,
                                         std::shared_ptr<McpNotificationClient> handler, std::string server_name)
{
    auto session = std::shared_ptr<Session>(
        new Session(std::move(executor), std::move(transport), std::move(handler), std::move(server_name)));
    session->start();
    return session;
}

Session::~Session() { shutdown(); }

void Session::start()
{
    std::weak_ptr<Session> weak = weak_from_this();
    transport_->start(TransportSink{
        .message =
            [weak](Json message) {
                if (auto self = weak.lock())
                    self->on_message(std::move(message));
            },
        .closed =
            [weak](Error error) {
                if (auto self = weak.lock())
                    self->on_closed(std::move(error));
            },
        .unanswered =
            [weak](int64_t id, Error error) {
                if (auto self = weak.lock())
                    self->fail_request(id, std::move(error));
            },
    });
}

void Session::fail_request(int64_t id, Error error)
{
    std::shared_ptr<Reply> reply;
    {
        std::lock_guard lock(mu_);
        auto it = pending_.find(id);
        if (it == pending_.end())
            return;
        reply = std::move(it->second);
        pending_.erase(it);
    }
    reply->deliver(fail(std::move(error)));
}

void Session::on_closed(Error error)
{
    std::unordered_map<int64_t, std::shared_ptr<Reply>> pending;
    std::shared_ptr<McpNotificationClient> handler;
    {
        std::lock_guard lock(mu_);
        if (ended_)
            return;
        ended_ = error;
        pending.swap(pending_);
        handler = std::move(handler_);  // ends the notification queue
    }
    for (auto& [id, reply] : pending)
        reply->deliver(fail(error));
}

void Session::shutdown()
{
    std::shared_ptr<Transport> transport;
    {
        std::lock_guard lock(mu_);
        if (closing_)
            return;
        closing_ = true;
        transport = transport_;
    }
    on_closed(Error("the MCP session was closed"));
    if (transport)
        asio::co_spawn(executor_, [transport]() -> asio::awaitable<void> { co_await transport->close(); },
                       asio::detached);
}

bool Session::ended() const
{
    std::lock_guard lock(mu_);
    return ended_.has_value();
}

std::optional<Error> Session::end_reason() const
{
    std::lock_guard lock(mu_);
    return ended_;
}

size_t Session::pending_count() const
{
    std::lock_guard lock(mu_);
    return pending_.size();
}

std::optional<Json> Session::initialize_result() const
{
    std::lock_guard lock(mu_);
    return initialize_result_;
}

void Session::on_message(Json message)
{
    if (message.is_array()) {
        for (auto& item : message)
            on_message(std::move(item));
        return;
    }
    if (!message.is_object()) {
        log::raw(fmt::format("mcp: server '{}' sent a message that is not a JSON-RPC object; skipped", server_name_));
        return;
    }
    auto method = message.find("method");
    auto id = message.find("id");
    if (method != message.end() && method->is_string()) {
        Json params = message.contains("params") ? message["params"] : Json::object();
        if (id != message.end() && !id->is_null()) {
            answer_request(*id, method->get<std::string>(), std::move(params));
            return;
        }
        std::shared_ptr<McpNotificationClient> handler;
        {
            std::lock_guard lock(mu_);
            handler = handler_;
        }
        if (handler)
            handler->handle_notification(method->get<std::string>(), params);
        return;
    }
    if (id == message.end() || !id->is_number_integer())
        return;  // an answer to nothing this client asked
    std::shared_ptr<Reply> reply;
    {
        std::lock_guard lock(mu_);
        auto it = pending_.find(id->get<int64_t>());
        if (it == pending_.end())
            return;  // late answer to a withdrawn request
        reply = std::move(it->second);
        pending_.erase(it);
    }
    if (auto error = message.find("error"); error != message.end())
        reply->deliver(fail(describe_rpc_error(*error)));
    else if (auto result = message.find("result"); result != message.end())
        reply->deliver(std::move(*result));
    else
        reply->deliver(fail("answer holds neither result nor error"));
}

void Session::answer_request(Json id, std::string method, Json params)
{
    std::shared_ptr<McpNotificationClient> handler;
    std::shared_ptr<Transport> transport;
    {
        std::lock_guard lock(mu_);
        handler = handler_;
        transport = transport_;
    }
    if (!handler)
        return;
    auto answer = handler->handle_request(method, params);
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = std::move(id);
    if (answer) {
        reply["result"] = std::move(*answer);
    } else {
        Json error{{"code", answer.error().code}, {"message", answer.error().message}};
        if (answer.error().data)
            error["data"] = *answer.error().data;
        reply["error"] = std::move(error);
    }
    asio::co_spawn(
        executor_,
        [transport, reply = std::move(reply)]() mutable -> asio::awaitable<void> {
            (void)co_await transport->send(std::move(reply));  // a dead transport ends the session anyway
        },
        asio::detached);
}

void Session::withdraw(int64_t id)
{
    bool was_pending;
    std::shared_ptr<Transport> transport;
    {
        std::lock_guard lock(mu_);
        was_pending = pending_.erase(id) > 0;
        transport = ended_ ? nullptr : transport_;
    }
    if (!was_pending || !transport)
        return;
    Json note{{"jsonrpc", "2.0"},
              {"method", "notifications/cancelled"},
              {"params", Json{{"requestId", id}, {"reason", "the client stopped waiting"}}}};
    asio::co_spawn(
        executor_,
        [transport, note = std::move(note)]() mutable -> asio::awaitable<void> {
            (void)co_await transport->send(std::move(note));  // best effort
        },
        asio::detached);
}

asio::awaitable<Result<Json>> Session::request(std::string method, std::optional<Json> params)
{
    auto reply = std::make_shared<Reply>(executor_, 1);
    // A caller waiting on a loop of its own sleeps until its answer or its
    // interrupt rings it (or output comes that it reads itself).
    WaitingReader* waiting = WaitingReader::current();
    if (waiting)
        reply->bell = waiting->bell();
    int64_t id;
    std::shared_ptr<Transport> transport;
    {
        std::lock_guard lock(mu_);
        if (ended_)
            co_return fail(*ended_);
        id = next_id_++;
        pending_.emplace(id, reply);
        transport = transport_;
    }
    Json message = Json::object();
    message.get_ref<Json::object_t&>().reserve(4);
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    message["method"] = std::move(method);
    if (params)
        message["params"] = std::move(*params);
    // A cancel that comes between two waits (say, while the write's end is
    // on its way back) is thrown at the next wait instead of ending it with an
    // error code. The request may have reached the server by then, so it is
    // withdrawn there as a cancel during the wait for the answer is.
    Result<void> sent = ok();
    try {
        sent = co_await transport->send(std::move(message));
    } catch (...) {
        withdraw(id);
        throw;
    }
    if (!sent) {
        {
            std::lock_guard lock(mu_);
            pending_.erase(id);
        }
        co_return fail(std::move(sent.error()));
    }
    boost::system::error_code ec;
    Result<Json> result = Json();
    // An answer that came while the request went out (read off the
    // transport by this thread) is taken as it is, with no wait.
    bool taken = false;
    reply->try_receive([&](boost::system::error_code code, Result<Json> outcome) {
        taken = true;
        ec = code;
        result = std::move(outcome);
    });
    if (taken) {
        if (ec) {
            withdraw(id);
            co_return fail("the request was cancelled");
        }
        co_return std::move(result);
    }
    struct Expecting {
        WaitingReader* waiting;
        explicit Expecting(WaitingReader* w) : waiting(w)
        {
            if (waiting)
                waiting->expect_bell(true);
        }
        ~Expecting()
        {
            if (waiting)
                waiting->expect_bell(false);
        }
    };
    try {
        Expecting expecting(waiting);
        std::tie(ec, result) = co_await reply->async_receive(asio::as_tuple(asio::use_awaitable));
    } catch (...) {
        withdraw(id);
        throw;
    }
    if (ec) {
        withdraw(id);
        co_return fail("the request was cancelled");
    }
    co_return std::move(result);
}

asio::awaitable<Result<void>> Session::notify(std::string method, std::optional<Json> params)
{
    std::shared_ptr<Transport> transport;
    {
        std::lock_guard lock(mu_);
        if (ended_)
            co_return fail(*ended_);
        transport = transport_;
    }
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["method"] = method;
    if (params)
        message["params"] = std::move(*params);
    co_return co_await transport->send(std::move(message));
}

asio::awaitable<Result<void>> Session::initialize()
{
    std::shared_ptr<McpNotificationClient> handler;
    {
        std::lock_guard lock(mu_);
        handler = handler_;
    }
    if (!handler)
        co_return fail("the MCP session was closed");
    auto result = co_await request("initialize", handler->identity());
    if (!result)
        co_return fail(std::move(result.error()));
    if (!result->is_object())
        co_return fail(fmt::format("unexpected initialize answer: {}", to_compact_json(*result)));
    std::string version;
    if (auto it = result->find("protocolVersion"); it != result->end() && it->is_string())
        version = it->get<std::string>();
    if (std::find(std::begin(kProtocolVersions), std::end(kProtocolVersions), version) ==
        std::end(kProtocolVersions))
        co_return fail(fmt::format("unsupported protocol version '{}' in the server's initialize answer", version));
    {
        std::lock_guard lock(mu_);
        initialize_result_ = *result;
    }
    transport_->set_protocol_version(version);
    co_return co_await notify("notifications/initialized", std::nullopt);
}

}  // namespace pelunox::mcp
