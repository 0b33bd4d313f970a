#include "support/fake_relay.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "core/text/base64.hpp"
#include "core/text/percent.hpp"
#include "http/byte_stream.hpp"

namespace pelunox::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;
// Plain and TLS connections share one stream type, so that the HTTP and
// WebSocket operations are compiled once for both.
using Stream = pelunox::http::ByteStream;

namespace {

using Done = std::function<void()>;

// One accepted WebSocket, plain or TLS: a manager's session or a caller's
// socket on an entry.
struct Link {
    virtual ~Link() = default;
    virtual void write_text(const std::string& data, Done done) = 0;
    virtual void write_ping(const std::string& payload, Done done) = 0;
    virtual void write_close(Done done) = 0;
    std::vector<std::string> frames;
    std::vector<std::string> pongs;
    bool open = true;
    // Writes go out one at a time, in order (Beast allows one in flight).
    std::deque<std::function<void(Done done)>> writes;
    bool writing = false;
    // A manager's service; for a caller's socket, its entry and upstream id.
    std::string service;
    std::string entry_id;
    std::string upstream_id;
};

struct LinkOn : Link {
    explicit LinkOn(Stream next) : ws(std::move(next)) {}
    websocket::stream<Stream> ws;
    void write_text(const std::string& data, Done done) override
    {
        ws.text(true);
        ws.async_write(asio::buffer(data), [done](beast::error_code, size_t) { done(); });
    }
    void write_ping(const std::string& payload, Done done) override
    {
        ws.async_ping(websocket::ping_data(payload), [done](beast::error_code) { done(); });
    }
    void write_close(Done done) override
    {
        // Without a control callback: with one, a read that finds the
        // peer's closing answer already buffered (behind a message it has
        // just handed over) yields once before taking it, holding the read
        // side, while this close waits for that side once its frame is out
        // and the read then waits for the write side the close holds; both
        // stay suspended and the connection never ends. Pongs after the
        // close are of no interest.
        ws.control_callback();
        ws.async_close(websocket::close_code::normal, [done](beast::error_code) { done(); });
    }
};

// An entry a manager registered (a channel's) or was assigned (app-API).
struct Entry {
    std::string id;
    std::string service;  // the owning manager
    bool channel = false;
    std::string transport;  // channel entries: the channel's transport
    std::string kind;       // app-API entries: "webhook" or "socket"
    std::string name;
    std::string secret;
    std::chrono::milliseconds reply_limit{60000};
};

// A webhook call waiting for its manager's answer.
struct Pending {
    explicit Pending(asio::any_io_executor ex) : timer(ex) {}
    asio::steady_timer timer;
    std::optional<Json> answer;
};

struct ShareRequest {
    std::string owner;
    std::string requester;
    Json frame;  // the requester's share.connect
};

std::string text_of(const Json& j, const char* key)
{
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

bool is_json_type(std::string_view content_type)
{
    std::string ct(content_type.substr(0, content_type.find(';')));
    std::transform(ct.begin(), ct.end(), ct.begin(), [](unsigned char c) { return std::tolower(c); });
    while (!ct.empty() && ct.back() == ' ')
        ct.pop_back();
    return ct == "application/json" || ct.ends_with("+json");
}

// The value of one member of a query ("a=1&secret=x"), decoded.
std::optional<std::string> query_member(std::string_view query, std::string_view key)
{
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        size_t eq = pair.find('=');
        if (pair.substr(0, eq) == key)
            return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

http::response<http::string_body> json_answer(http::status status, unsigned version, const Json& body, bool keep_alive)
{
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, "application/json");
    res.body() = body.dump();
    res.keep_alive(keep_alive);
    res.prepare_payload();
    return res;
}

}  // namespace

struct FakeRelay::Impl {
    RelayOptions options;
    // Accepted managers: service -> token.
    std::map<std::string, std::string> managers;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::function<RelayGreeting(size_t)> greeting;
    std::vector<RelayUpgrade> upgrades;
    std::vector<std::shared_ptr<Link>> links;
    std::unique_ptr<asio::ssl::context> tls_context;

    // Routing state; touched on the io thread, read by tests under `mutex`.
    std::map<std::string, Entry> entries;
    std::map<std::string, std::weak_ptr<Link>> sockets;  // upstream id -> caller's socket
    std::map<std::string, std::shared_ptr<Pending>> pending;
    std::map<std::string, Json> published;  // service -> its latest share.publish
    std::map<std::string, std::vector<std::string>> granted;  // requester -> owners
    std::map<std::string, ShareRequest> requests;
    std::map<std::string, std::vector<std::string>> asked;  // owner -> ids of the requests it was sent, in order
    std::map<std::string, std::vector<Json>> connections;  // owner -> requesters
    uint64_t counter = 0;

    void note(const std::function<void()>& change)
    {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }

    std::string next_id(const std::string& prefix)
    {
        std::lock_guard lock(mutex);
        return prefix + std::to_string(++counter);
    }

    // Runs on the io thread.
    void queue_write(const std::shared_ptr<Link>& link, std::function<void(Done)> write)
    {
        link->writes.push_back(std::move(write));
        pump(link);
    }

    void pump(const std::shared_ptr<Link>& link)
    {
        if (link->writing || link->writes.empty())
            return;
        link->writing = true;
        auto next = std::move(link->writes.front());
        link->writes.pop_front();
        next([this, link] {
            link->writing = false;
            pump(link);
        });
    }

    void write_text(const std::shared_ptr<Link>& link, std::string frame)
    {
        auto data = std::make_shared<std::string>(std::move(frame));
        queue_write(link, [link, data](Done done) { link->write_text(*data, [data, done] { done(); }); });
    }

    void write_json(const std::shared_ptr<Link>& link, const Json& frame) { write_text(link, frame.dump()); }

    void write_close(const std::shared_ptr<Link>& link)
    {
        queue_write(link, [link](Done done) { link->write_close(done); });
    }

    // The open session of a service's manager, if any (the latest one).
    std::shared_ptr<Link> manager_link(const std::string& service)
    {
        std::lock_guard lock(mutex);
        for (auto it = links.rbegin(); it != links.rend(); ++it)
            if ((*it)->service == service && (*it)->open)
                return *it;
        return nullptr;
    }

    std::optional<Entry> entry(const std::string& id)
    {
        std::lock_guard lock(mutex);
        auto it = entries.find(id);
        return it == entries.end() ? std::nullopt : std::optional<Entry>(it->second);
    }

    bool accepts(const std::string& target, const std::string& authorization)
    {
        constexpr std::string_view kPrefix = "/connect/manager?service=";
        if (!target.starts_with(kPrefix))
            return false;
        auto it = managers.find(target.substr(kPrefix.size()));
        return it != managers.end() && (it->second.empty() || authorization == "Bearer " + it->second);
    }

    // ---- frames from a manager -------------------------------------------

    void route(const std::shared_ptr<Link>& from, const std::string& text)
    {
        Json frame = Json::parse(text, nullptr, false);
        if (!frame.is_object() || !frame.contains("type") || !frame["type"].is_string())
            return;
        const std::string type = frame["type"];
        const std::string& service = from->service;
        if (type == "entry.register") {
            Entry e;
            e.id = text_of(frame, "channel_id");
            e.service = service;
            e.channel = true;
            e.transport = text_of(frame, "transport");
            note([&] { entries[e.id] = e; });
            write_json(from, Json{{"type", "entry.registered"}, {"channel_id", e.id}});
        } else if (type == "entry.request") {
            Entry e;
            e.service = service;
            e.kind = text_of(frame, "kind");
            e.name = text_of(frame, "name");
            e.secret = text_of(frame, "secret");
            if (auto limit = frame.find("reply_timeout_ms"); limit != frame.end() && limit->is_number_unsigned())
                e.reply_limit = std::chrono::milliseconds(limit->get<uint64_t>());
            e.id = next_id(e.name + "-");
            note([&] { entries[e.id] = e; });
            write_json(from, Json{{"type", "entry.assigned"}, {"name", e.name}, {"entry_id", e.id}, {"kind", e.kind}});
        } else if (type == "entry.outbound") {
            outbound(frame);
        } else if (type == "share.publish") {
            note([&] { published[service] = frame; });
        } else if (type == "share.list") {
            Json shares = Json::array();
            std::vector<std::string> owners;
            {
                std::lock_guard lock(mutex);
                owners = granted[service];
            }
            for (const auto& owner : owners) {
                Json share = share_object(owner);
                if (!options.list_entries)
                    for (const char* key : {"api_entry", "stream_entry", "api_secret"})
                        share.erase(key);
                shares.push_back(std::move(share));
            }
            write_json(from, Json{{"type", "share.list_reply"}, {"shares", shares}});
        } else if (type == "share.connect") {
            connect(from, frame);
        } else if (type == "share.connect_confirm") {
            confirm(from, frame);
        } else if (type == "share.connections_list") {
            Json list = Json::array();
            {
                std::lock_guard lock(mutex);
                for (const auto& c : connections[service])
                    list.push_back(c);
            }
            write_json(from, Json{{"type", "share.connections_reply"}, {"connections", list}});
        } else if (type == "share.disconnect") {
            std::string requester = text_of(frame, "requester_service");
            note([&] {
                std::erase_if(connections[service], [&](const Json& c) { return text_of(c, "requester_service") == requester; });
                std::erase(granted[requester], service);
            });
            if (auto link = manager_link(requester))
                write_json(link, Json{{"type", "share.disconnected"}, {"owner_service", service}});
            write_json(from, Json{{"type", "share.connections_changed"}});
        }
    }

    // What a requester learns of an owner's share.
    Json share_object(const std::string& owner)
    {
        Json p;
        {
            std::lock_guard lock(mutex);
            p = published.count(owner) ? published[owner] : Json::object();
        }
        Json share = Json::object();
        share["service"] = owner;
        for (const char* key : {"name", "device", "pelunox_id", "instance_id", "api_entry", "stream_entry", "api_secret"})
            share[key] = p.value(key, Json());
        return share;
    }

    void connect(const std::shared_ptr<Link>& from, const Json& frame)
    {
        std::string key = text_of(frame, "share_key");
        std::string owner;
        {
            std::lock_guard lock(mutex);
            for (const auto& [service, p] : published)
                if (p.value("shareable", false) && !key.empty() && text_of(p, "share_key") == key)
                    owner = service;
        }
        auto owner_link = owner.empty() ? nullptr : manager_link(owner);
        if (!owner_link) {
            write_json(from, Json{{"type", "share.connect_denied"}, {"reason", owner.empty() ? "unknown share key" : "owner offline"}});
            return;
        }
        std::string request_id = next_id("req-");
        note([&] {
            requests[request_id] = ShareRequest{owner, from->service, frame};
            asked[owner].push_back(request_id);
        });
        Json request = Json::object();
        request["type"] = "share.connect_request";
        request["request_id"] = request_id;
        for (const char* k : {"requester_service", "requester_name", "requester_device", "requester_instance_id",
                              "requester_pelunox_id"})
            request[k] = frame.value(k, Json(""));
        write_json(owner_link, request);
        write_json(from, Json{{"type", "share.connect_pending"}, {"request_id", request_id}, {"owner_service", owner}});
    }

    void confirm(const std::shared_ptr<Link>& from, const Json& frame)
    {
        std::string request_id = text_of(frame, "request_id");
        std::optional<ShareRequest> request;
        {
            std::lock_guard lock(mutex);
            if (auto it = requests.find(request_id); it != requests.end() && it->second.owner == from->service) {
                request = it->second;
                requests.erase(it);
            }
        }
        if (!request)
            return;
        auto requester = manager_link(request->requester);
        if (!frame.value("approved", false)) {
            if (requester)
                write_json(requester, Json{{"type", "share.connect_denied"}, {"request_id", request_id}, {"owner_service", request->owner}});
            return;
        }
        Json connection = Json::object();
        connection["requester_service"] = request->requester;
        connection["requester_name"] = request->frame.value("requester_name", Json(""));
        connection["requester_device"] = request->frame.value("requester_device", Json(""));
        connection["requester_instance_id"] = request->frame.value("requester_instance_id", Json(""));
        note([&] {
            auto& list = connections[request->owner];
            std::erase_if(list, [&](const Json& c) { return text_of(c, "requester_service") == request->requester; });
            list.push_back(connection);
            auto& owners = granted[request->requester];
            if (std::find(owners.begin(), owners.end(), request->owner) == owners.end())
                owners.push_back(request->owner);
        });
        if (requester) {
            Json grant = share_object(request->owner);
            grant.erase("service");
            Json frame_out = Json::object();
            frame_out["type"] = "share.connect_granted";
            frame_out["owner_service"] = request->owner;
            frame_out.update(grant);
            write_json(requester, frame_out);
        }
        write_json(from, Json{{"type", "share.connections_changed"}});
    }

    // An answer of a manager: to a webhook call, a caller's socket, or the
    // sockets on a channel entry.
    void outbound(const Json& frame)
    {
        if (std::string request_id = text_of(frame, "request_id"); !request_id.empty()) {
            std::shared_ptr<Pending> waiting;
            {
                std::lock_guard lock(mutex);
                if (auto it = pending.find(request_id); it != pending.end())
                    waiting = it->second;
            }
            if (waiting) {
                waiting->answer = frame;
                waiting->timer.cancel();
            }
            return;
        }
        Json out = Json::object();
        out["type"] = "channel.outbound";
        std::vector<std::shared_ptr<Link>> targets;
        {
            std::lock_guard lock(mutex);
            if (std::string up = text_of(frame, "upstream_id"); !up.empty()) {
                if (auto it = sockets.find(up); it != sockets.end())
                    if (auto link = it->second.lock())
                        targets.push_back(link);
                out["entry_id"] = frame.value("entry_id", Json(""));
                out["upstream_id"] = up;
            } else if (std::string channel = text_of(frame, "channel_id"); !channel.empty()) {
                for (auto& [id, weak] : sockets)
                    if (auto link = weak.lock(); link && link->entry_id == channel)
                        targets.push_back(link);
                out["channel_id"] = channel;
            }
        }
        out["body"] = frame.value("body", Json());
        for (auto& link : targets)
            write_json(link, out);
    }

    // ---- callers -----------------------------------------------------------

    template <typename Request>
    asio::awaitable<http::response<http::string_body>> webhook(const Request& req)
    {
        const unsigned version = req.version();
        const bool keep = req.keep_alive();
        std::string_view target = req.target();
        target.remove_prefix(std::string_view("/webhook/").size());
        size_t q = target.find('?');
        std::string query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
        std::string_view before_query = target.substr(0, q);
        size_t slash = before_query.find('/');
        std::string entry_id(before_query.substr(0, slash));
        std::string path = slash == std::string_view::npos ? "/" : std::string(before_query.substr(slash));
        auto e = entry(entry_id);
        if (!e || (!e->channel && e->kind != "webhook"))
            co_return json_answer(http::status::not_found, version, Json{{"error", "unknown entry"}}, keep);
        auto owner = manager_link(e->service);
        if (e->channel) {
            Json body = req.body().empty() ? Json::object() : Json::parse(req.body(), nullptr, false);
            if (body.is_discarded())
                body = req.body();
            if (!owner)
                co_return json_answer(http::status::bad_gateway, version, Json{{"error", "manager offline"}}, keep);
            Json frame = Json::object();
            frame["type"] = "channel.inbound";
            frame["transport"] = e->transport.empty() ? "webhook" : e->transport;
            frame["entry_id"] = e->id;
            frame["channel_id"] = e->id;
            frame["body"] = body;
            write_json(owner, frame);
            co_return json_answer(http::status::accepted, version, Json{{"ok", true}}, keep);
        }
        std::string presented(req["x-entry-secret"]);
        if (!e->secret.empty() && presented != e->secret)
            co_return json_answer(http::status::unauthorized, version, Json{{"error", "bad entry secret"}}, keep);
        if (!owner)
            co_return json_answer(http::status::bad_gateway, version, Json{{"error", "manager offline"}}, keep);

        Json headers = Json::object();
        for (const auto& field : req) {
            std::string name(field.name_string());
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            if (name == "host" || name == "content-length" || name == "connection" || name == "x-entry-secret" ||
                name == "transfer-encoding" || name == "keep-alive" || name == "upgrade")
                continue;
            headers[name] = std::string(field.value());
        }
        std::string content_type(req[http::field::content_type]);
        Json frame = Json::object();
        frame["type"] = "channel.inbound";
        frame["transport"] = "webhook";
        frame["entry_id"] = e->id;
        std::string request_id = next_id("r");
        frame["request_id"] = request_id;
        frame["method"] = std::string(req.method_string());
        frame["path"] = path;
        frame["query"] = query;
        frame["headers"] = headers;
        if (!req.body().empty()) {
            Json parsed = is_json_type(content_type) ? Json::parse(req.body(), nullptr, false) : Json(Json::value_t::discarded);
            if (!parsed.is_discarded()) {
                frame["body"] = parsed;
            } else {
                Json encoded = Json::object();
                encoded["_encoding"] = "base64";
                encoded["data"] = base64_encode(req.body());
                if (!content_type.empty())
                    encoded["content_type"] = content_type;
                frame["body"] = encoded;
            }
        }
        auto waiting = std::make_shared<Pending>(io.get_executor());
        note([&] { pending[request_id] = waiting; });
        write_json(owner, frame);
        waiting->timer.expires_after(e->reply_limit);
        co_await waiting->timer.async_wait(asio::as_tuple(asio::use_awaitable));
        note([&] { pending.erase(request_id); });
        if (!waiting->answer)
            co_return json_answer(http::status::gateway_timeout, version, Json{{"error", "reply timeout"}}, keep);
        const Json& answer = *waiting->answer;
        unsigned status = answer.value("status", Json(200)).is_number_unsigned() ? answer["status"].get<unsigned>() : 200;
        std::string answer_type = "application/json";
        if (auto h = answer.find("headers"); h != answer.end() && h->is_object())
            if (std::string ct = text_of(*h, "content-type"); !ct.empty())
                answer_type = ct;
        std::string bytes;
        Json body = answer.value("body", Json());
        if (body.is_object() && text_of(body, "_encoding") == "base64") {
            auto decoded = base64_decode_checked(text_of(body, "data"));
            bytes = decoded ? *decoded : "";
            if (std::string ct = text_of(body, "content_type"); !ct.empty())
                answer_type = ct;
        } else if (!body.is_null()) {
            bytes = body.dump();
        }
        http::response<http::string_body> res{static_cast<http::status>(status), version};
        res.set(http::field::content_type, answer_type);
        res.body() = std::move(bytes);
        res.keep_alive(keep);
        res.prepare_payload();
        co_return res;
    }

    template <typename Request>
    asio::awaitable<void> socket(Stream next, Request req)
    {
        std::string_view target = req.target();
        target.remove_prefix(std::string_view("/socket/").size());
        size_t q = target.find('?');
        std::string entry_id(target.substr(0, q));
        std::string secret =
            q == std::string_view::npos ? "" : query_member(target.substr(q + 1), "secret").value_or("");
        auto e = entry(entry_id);
        std::optional<http::response<http::string_body>> refusal;
        if (!e || (!e->channel && e->kind != "socket"))
            refusal = json_answer(http::status::not_found, req.version(), Json{{"error", "unknown entry"}}, false);
        else if (!e->channel && !e->secret.empty() && secret != e->secret)
            refusal = json_answer(http::status::unauthorized, req.version(), Json{{"error", "bad entry secret"}}, false);
        if (refusal) {
            co_await http::async_write(next, *refusal, asio::as_tuple(asio::use_awaitable));
            co_return;
        }
        auto link = std::make_shared<LinkOn>(std::move(next));
        link->entry_id = e->id;
        link->upstream_id = next_id("up-");
        auto [aec] = co_await link->ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
        if (aec)
            co_return;
        note([&] { sockets[link->upstream_id] = link; });
        for (;;) {
            beast::flat_buffer buffer;
            auto [ec, n] = co_await link->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (ec)
                break;
            if (!link->ws.got_text())
                continue;
            std::string text = beast::buffers_to_string(buffer.data());
            Json body = Json::parse(text, nullptr, false);
            if (body.is_discarded())
                body = text;
            Json frame = Json::object();
            frame["type"] = "channel.inbound";
            frame["transport"] = e->channel ? (e->transport.empty() ? "socket" : e->transport) : "socket";
            frame["entry_id"] = e->id;
            if (e->channel)
                frame["channel_id"] = e->id;
            frame["upstream_id"] = link->upstream_id;
            frame["body"] = body;
            if (auto owner = manager_link(e->service))
                write_json(owner, frame);
        }
        note([&] {
            sockets.erase(link->upstream_id);
            link->open = false;
        });
        if (auto owner = manager_link(e->service))
            write_json(owner, Json{{"type", "entry.upstream.down"}, {"upstream_id", link->upstream_id}, {"entry_id", e->id}});
    }

    template <typename Request>
    asio::awaitable<void> manager(Stream next, Request req)
    {
        RelayUpgrade up{std::string(req.target()), std::string(req[http::field::authorization]), false};
        up.accepted = websocket::is_upgrade(req) && accepts(up.target, up.authorization);
        note([&] { upgrades.push_back(up); });
        if (!up.accepted) {
            auto res = json_answer(http::status::unauthorized, req.version(), Json{{"ok", false}, {"error", "unauthorized"}}, false);
            co_await http::async_write(next, res, asio::as_tuple(asio::use_awaitable));
            co_return;
        }
        auto link = std::make_shared<LinkOn>(std::move(next));
        link->service = up.target.substr(std::string_view("/connect/manager?service=").size());
        link->ws.read_message_max(64u << 20);
        link->ws.control_callback([this, raw = link.get()](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::pong)
                note([&] { raw->pongs.push_back("pong:" + std::string(payload)); });
        });
        auto [aec] = co_await link->ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
        if (aec)
            co_return;
        size_t index = 0;
        RelayGreeting greet;
        note([&] {
            index = links.size();
            links.push_back(link);
            if (greeting)
                greet = greeting(index);
        });
        std::shared_ptr<Link> base = link;
        for (auto& f : greet.frames)
            write_text(base, std::move(f));
        if (greet.close_after)
            write_close(base);
        for (;;) {
            beast::flat_buffer frame;
            auto [rec, bytes] = co_await link->ws.async_read(frame, asio::as_tuple(asio::use_awaitable));
            if (rec)
                break;
            if (!link->ws.got_text())
                continue;
            std::string text = beast::buffers_to_string(frame.data());
            note([&] { link->frames.push_back(text); });
            if (options.routing)
                route(base, text);
        }
        note([&] { link->open = false; });
    }

    // Reads requests on a plain or TLS stream: the manager's upgrade, a
    // caller's socket upgrade, webhook calls (kept alive), the health check.
    asio::awaitable<void> serve(Stream next)
    {
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(64u << 20);
            auto [ec, n] = co_await http::async_read(next, buffer, parser, asio::as_tuple(asio::use_awaitable));
            if (ec)
                co_return;
            auto req = parser.release();
            std::string_view target = req.target();
            if (target.starts_with("/connect/manager")) {
                co_await manager(std::move(next), std::move(req));
                co_return;
            }
            if (options.routing && target.starts_with("/socket/") && websocket::is_upgrade(req)) {
                co_await socket(std::move(next), std::move(req));
                co_return;
            }
            http::response<http::string_body> res;
            if (target == "/healthz")
                res = json_answer(http::status::ok, req.version(), Json{{"ok", true}}, req.keep_alive());
            else if (options.routing && target.starts_with("/webhook/"))
                res = co_await webhook(req);
            else
                res = json_answer(http::status::not_found, req.version(), Json{{"error", "not found"}}, req.keep_alive());
            bool keep = res.keep_alive();
            auto [wec, written] = co_await http::async_write(next, res, asio::as_tuple(asio::use_awaitable));
            if (wec || !keep)
                co_return;
        }
    }

    asio::awaitable<void> serve_tls(tcp::socket socket)
    {
        Stream stream(std::move(socket), *tls_context);
        auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return;
        co_await serve(std::move(stream));
    }

    asio::awaitable<void> accept_loop()
    {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec)
                co_return;
            socket.set_option(tcp::no_delay(true));
            if (tls_context)
                asio::co_spawn(io, serve_tls(std::move(socket)), asio::detached);
            else
                asio::co_spawn(io, serve(Stream(std::move(socket))), asio::detached);
        }
    }

    std::shared_ptr<Link> link(size_t n) const
    {
        std::lock_guard lock(mutex);
        return n < links.size() ? links[n] : nullptr;
    }
};

FakeRelay::FakeRelay(RelayOptions options) : impl_(std::make_shared<Impl>())
{
    if (options.tls) {
        impl_->tls_context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        impl_->tls_context->use_certificate_chain_file(options.tls->cert_file);
        impl_->tls_context->use_private_key_file(options.tls->key_file, asio::ssl::context::pem);
    }
    impl_->managers[options.service] = options.token;
    tcp::endpoint at(asio::ip::make_address(options.bind_host), options.port);
    impl_->acceptor.open(at.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(at);
    impl_->acceptor.listen();
    impl_->options = std::move(options);
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeRelay::FakeRelay(std::string token, std::string service, std::optional<RelayTls> tls)
    : FakeRelay(RelayOptions{.token = std::move(token), .service = std::move(service), .tls = std::move(tls)})
{
}

FakeRelay::~FakeRelay()
{
    impl_->io.stop();
    impl_->thread.join();
}

RelayOptions FakeRelay::options_from_env()
{
    RelayOptions o;
    auto env = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    std::string bind = env("PNX_BRIDGE_BIND").value_or("127.0.0.1:8788");
    size_t colon = bind.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == bind.size() ||
        bind.find_first_not_of("0123456789", colon + 1) != std::string::npos || std::stoul(bind.substr(colon + 1)) > 65535)
        throw std::invalid_argument("PNX_BRIDGE_BIND must be host:port, not \"" + bind + "\"");
    o.bind_host = bind.substr(0, colon);
    if (o.bind_host.size() > 2 && o.bind_host.front() == '[' && o.bind_host.back() == ']')
        o.bind_host = o.bind_host.substr(1, o.bind_host.size() - 2);
    o.port = static_cast<uint16_t>(std::stoul(bind.substr(colon + 1)));
    o.token = env("PNX_BRIDGE_MANAGER_TOKEN").value_or("");
    if (auto service = env("PNX_BRIDGE_SERVICE"); service && !service->empty())
        o.service = *service;
    return o;
}

void FakeRelay::allow_manager(std::string service, std::string token)
{
    asio::post(impl_->io, [impl = impl_.get(), service = std::move(service), token = std::move(token)] {
        impl->managers[service] = token;
    });
    // The change is in place once the io thread has run it.
    std::promise<void> done;
    asio::post(impl_->io, [&] { done.set_value(); });
    done.get_future().wait();
}

uint16_t FakeRelay::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeRelay::url() const
{
    return (impl_->tls_context ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(port());
}

std::string FakeRelay::http_url() const
{
    return (impl_->tls_context ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port());
}

void FakeRelay::greet(std::function<RelayGreeting(size_t)> greeting)
{
    std::lock_guard lock(impl_->mutex);
    impl_->greeting = std::move(greeting);
}

std::vector<RelayUpgrade> FakeRelay::upgrades() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->upgrades;
}

size_t FakeRelay::connection_count() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->links.size();
}

std::optional<size_t> FakeRelay::connection_of(const std::string& service) const
{
    std::lock_guard lock(impl_->mutex);
    for (size_t i = impl_->links.size(); i-- > 0;)
        if (impl_->links[i]->service == service)
            return i;
    return std::nullopt;
}

std::vector<std::string> FakeRelay::frames(size_t n) const
{
    std::lock_guard lock(impl_->mutex);
    return n < impl_->links.size() ? impl_->links[n]->frames : std::vector<std::string>{};
}

std::vector<std::string> FakeRelay::frames_of_type(size_t n, const std::string& type) const
{
    std::vector<std::string> out;
    for (auto& f : frames(n)) {
        Json j = Json::parse(f, nullptr, false);
        if (j.is_object() && text_of(j, "type") == type)
            out.push_back(f);
    }
    return out;
}

std::vector<std::string> FakeRelay::requests_sent_to(const std::string& owner) const
{
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->asked.find(owner);
    return it == impl_->asked.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> FakeRelay::pongs(size_t n) const
{
    std::lock_guard lock(impl_->mutex);
    return n < impl_->links.size() ? impl_->links[n]->pongs : std::vector<std::string>{};
}

bool FakeRelay::open(size_t n) const
{
    std::lock_guard lock(impl_->mutex);
    return n < impl_->links.size() && impl_->links[n]->open;
}

std::optional<std::string> FakeRelay::entry_of(const std::string& service, const std::string& name) const
{
    std::lock_guard lock(impl_->mutex);
    std::optional<std::string> found;
    // The latest assignment wins: ids are numbered in order.
    uint64_t best = 0;
    for (const auto& [id, e] : impl_->entries) {
        if (e.channel || e.service != service || e.name != name)
            continue;
        uint64_t number = std::stoull(id.substr(id.rfind('-') + 1));
        if (!found || number > best) {
            found = id;
            best = number;
        }
    }
    return found;
}

void FakeRelay::send(size_t n, std::string frame)
{
    if (auto link = impl_->link(n))
        asio::post(impl_->io, [impl = impl_.get(), link, f = std::move(frame)]() mutable { impl->write_text(link, std::move(f)); });
}

void FakeRelay::ping(size_t n, std::string payload)
{
    if (auto link = impl_->link(n))
        asio::post(impl_->io, [impl = impl_.get(), link, payload] {
            impl->queue_write(link, [link, payload](Done done) { link->write_ping(payload, done); });
        });
}

void FakeRelay::close(size_t n)
{
    if (auto link = impl_->link(n))
        asio::post(impl_->io, [impl = impl_.get(), link] { impl->write_close(link); });
}

bool FakeRelay::wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(impl_->mutex);
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        lock.unlock();
        bool held = condition();
        lock.lock();
        if (held)
            return true;
        if (impl_->changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            // The condition may read the relay's records, which take the lock.
            lock.unlock();
            return condition();
        }
    }
}

}  // namespace pelunox::test
