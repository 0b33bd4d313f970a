#include "bridge_entries/session.hpp"
#include "core/retry.hpp"
#include "protect/protect.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "bridge_config/config.hpp"
#include "bridge_entries/advert.hpp"
#include "bridge_entries/app_entries.hpp"
#include "bridge_entries/local_relay.hpp"
#include "bridge_entries/log_source.hpp"
#include "bridge_entries/shares.hpp"
#include "core/json/json_member.hpp"
#include "core/log.hpp"
#include "core/text/base64.hpp"
#include "http/http_io.hpp"
#include "http/ws_stream.hpp"
#include "url/url.hpp"

namespace pelunox::bridge_entries {

using namespace std::chrono_literals;

namespace {

struct WsAddress {
    bool secure = false;
    std::string host;
    std::string port;
    std::string target;
};

// "ws[s]://host[:port][/path][?query]", read as the URL standard reads
// it; the failure says what is wrong. A user name or password, or a
// fragment (which a WebSocket address may not have), is refused.
Result<WsAddress> parse_ws_url(std::string_view text)
{
    auto parsed = url::parse(text);
    if (!parsed)
        return fail(parsed.error().message());
    const url::Url& u = *parsed;
    if (u.scheme != "ws" && u.scheme != "wss")
        return fail("the address must begin with ws:// or wss://");
    if (u.host.empty())
        return fail("the address has no host");
    if (!u.user.empty() || !u.password.empty())
        return fail("the address holds a user name or password");
    if (u.fragment)
        return fail("a WebSocket address has no fragment (\"#\")");
    WsAddress a;
    a.secure = u.scheme == "wss";
    a.host = u.host_name();
    a.port = std::to_string(u.effective_port());
    a.target = u.path.empty() ? "/" : u.path;
    if (u.query)
        a.target += "?" + *u.query;
    return a;
}

// A header value may not hold control characters other than tab, nor DEL.
Result<void> check_header_value(std::string_view value)
{
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return fail("failed to parse header value");
    return ok();
}

std::string strip_trailing_slashes(std::string s)
{
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

// One session's socket, outbound queue and flags; lives on its own event
// loop, run by the supervisor's thread, so every handler runs on one thread
// and the queue has exactly one writer.
struct Session : std::enable_shared_from_this<Session> {
    explicit Session(RelayContext& c) : ctx(c) {}

    RelayContext& ctx;
    pelunox::http::EventLoop io;
    pelunox::http::WebSocket ws;
    std::deque<std::string> queue;
    // A ping goes out before the next frame of the queue.
    bool ping_due = false;
    bool writing = false;
    std::atomic<bool> closed{false};
    std::atomic<bool> alive{false};
    bool up = false;  // the handshake completed
    bool announced = false;  // the relay accepted the session (a frame other than an error came)
    std::string relay_url;
    // The sending end handed to the registry and to frame handlers.
    connectors::BridgeRegistry::FrameSender sender;
    // When the relay was last heard from (a frame, a ping or a pong).
    std::chrono::steady_clock::time_point last_heard = std::chrono::steady_clock::now();
    // The relay said it takes granted shares up again by share.resume.
    bool relay_resumes = false;
    // When each share asked for again on this session is asked once more:
    // the waits grow to twice the first and no further, so that an owner
    // back on the relay after a long absence is asked within that wait.
    AskAgainSchedule ask_again{ctx.ask_again_after, 2 * ctx.ask_again_after};
    // The channels this session has registered entries for.
    std::set<std::string> registered;
    // The heartbeat's tick; cancelled when the session ends.
    std::unique_ptr<pelunox::http::Timer> tick;

    connectors::BridgeRegistry& registry() { return ctx.connectors->bridge(); }

    // From any thread: false once the writer has ended.
    bool enqueue(std::string frame)
    {
        if (closed)
            return false;
        pelunox::http::post(io.executor(), [self = shared_from_this(), f = std::move(frame)]() mutable {
            if (self->closed)
                return;
            self->queue.push_back(std::move(f));
            self->pump();
        });
        return true;
    }

    void queue_frame(const Json& frame) { enqueue(to_compact_json(frame)); }

    void pump()
    {
        if (writing || (queue.empty() && !ping_due) || closed)
            return;
        writing = true;
        pelunox::http::spawn(io.executor(), drain(shared_from_this()));
    }

    static boost::asio::awaitable<void> drain(std::shared_ptr<Session> self)
    {
        while ((!self->queue.empty() || self->ping_due) && !self->closed) {
            if (self->ping_due) {
                self->ping_due = false;
                if (co_await self->ws.ping()) {
                    self->closed = true;
                    break;
                }
                continue;
            }
            auto failed = co_await self->ws.write(self->queue.front());
            if (failed || self->closed) {
                // Every later send fails from here on.
                self->closed = true;
                break;
            }
            self->queue.pop_front();
        }
        self->writing = false;
    }

    void emit(std::string type, Json payload)
    {
        if (ctx.emit_global)
            ctx.emit_global(std::move(type), std::move(payload));
    }

    // One frame from the relay; false ends the session.
    bool dispatch(const Json& frame)
    {
        const std::string type = frame["type"].get<std::string>();
        if (type == "error" && frame.contains("frame")) {
            // The relay could not use one of this manager's frames: the
            // session goes on.
            log::linef_limited(kLog, "the relay could not use a {} frame: {}",
                               pelunox::string_member_or_empty(frame, "frame"),
                               pelunox::string_member_or_empty(frame, "error"));
            return true;
        }
        if (type == "error") {
            auto it = frame.find("error");
            report_failure(ctx, fmt::format("bridge refused session: {}",
                                            it != frame.end() && it->is_string() ? it->get<std::string>() : "unknown"));
            alive = false;
            return false;
        }
        if (type == "relay.features") {
            // A relay that takes granted shares up again by share.resume
            // gets asked to; to any other the session sends only the frames
            // every relay knows.
            auto understands = frame.find("understands");
            if (understands != frame.end() && understands->is_array())
                for (const auto& f : *understands)
                    relay_resumes = relay_resumes || f == Json("share.resume");
            if (relay_resumes)
                for (const auto& resume : resume_frames(ctx.data_dir, registry()))
                    queue_frame(resume);
            return true;
        }
        if (type == "entry.assigned") {
            auto id = frame.find("entry_id");
            std::string entry = id != frame.end() && id->is_string() ? id->get<std::string>() : "";
            std::string name = frame.value("name", Json()).is_string() ? frame["name"].get<std::string>() : "";
            // Only an entry this session asked for is taken: anything the
            // relay offers unasked could route its callers into the API.
            if (!take_entry_request(registry(), name)) {
                log::linef(kLog, "ignored an entry the relay offered unasked: '{}'", name);
                return true;
            }
            if (name == "stream") {
                registry().stream_entry.set(entry);
                log::linef(kLog, "app-API stream entry assigned: {}", entry);
            } else if (name == "api") {
                registry().api_entry.set(entry);
                log::linef(kLog, "app-API webhook entry assigned: {}", entry);
            }
            if (should_advertise(bridge_config::BridgeConfig::load(ctx.data_dir)))
                publish_share(ctx.data_dir, registry());
        } else if (type == "entry.registered") {
            auto id = frame.find("channel_id");
            log::linef(kLog, "bridge confirmed entry /{}", id != frame.end() && id->is_string() ? id->get<std::string>() : "");
        } else if (type == "session.service") {
            std::string given = pelunox::string_member_or_empty(frame, "service");
            registry().relay_service.set(given.empty() ? std::nullopt : std::optional<std::string>(given));
            log::linef_limited(kLog, "the relay knows this installation as '{}': {}", given,
                               pelunox::string_member_or_empty(frame, "reason"));
        } else if (type == "share.list_reply") {
            auto it = frame.find("shares");
            std::vector<Json> shares;
            if (it != frame.end() && it->is_array())
                shares.assign(it->begin(), it->end());
            take_listed_shares(registry(), std::move(shares));
            // A relay that takes shares up again itself is asked by
            // share.resume; any other only knows a new connect request.
            if (!relay_resumes)
                for (auto& again : ask_again_frames(ctx.data_dir, registry(), ask_again))
                    queue_frame(std::move(again));
        } else if (type == "share.owner_offline") {
            handle_share_owner_offline(ctx, frame);
        } else if (type == "share.connect_cancelled") {
            handle_request_cancelled(ctx, frame);
        } else if (type == "share.connect_request") {
            handle_connect_request(ctx, frame);
        } else if (type == "share.connect_pending") {
            handle_share_pending(ctx, frame);
        } else if (type == "share.connect_granted") {
            handle_share_granted(ctx, frame);
        } else if (type == "share.connect_denied") {
            handle_share_denied(ctx, frame);
        } else if (type == "share.connections_reply") {
            auto it = frame.find("connections");
            std::vector<Json> list;
            if (it != frame.end() && it->is_array())
                list.assign(it->begin(), it->end());
            registry().connections.set(std::move(list));
            emit("bridge.share.connections", frame);
        } else if (type == "share.connections_changed") {
            queue_frame(Json{{"type", "share.connections_list"}});
        } else if (type == "share.disconnected") {
            handle_share_disconnected(ctx, frame);
        } else if (const FrameHandler* handler = ctx.frame_handlers->find(type)) {
            FrameLink link{ctx, sender, io.executor()};
            (*handler)(frame, link);
        }
        return true;
    }

    // Entries of the enabled bridge channels, then the share list request.
    void register_entries()
    {
        std::vector<std::pair<std::string, std::string>> pairs;
        {
            auto store = ctx.connectors->channels().lock();
            for (const auto& ch : store->list())
                if (ch.enabled && ch.connection.mode == "bridge")
                    pairs.emplace_back(ch.id, ch.connection.transport);
        }
        for (auto& [id, transport] : pairs)
            register_entry(id, transport);
        advertise_at_start();
        // The shares granted before are asked for again once the relay says
        // it takes them up by share.resume (relay.features); the list tells
        // what any relay still grants.
        queue_frame(Json{{"type", "share.list"}});
    }

    void register_entry(const std::string& id, const std::string& transport)
    {
        // "confirms": the relay may hold a sender's post until this
        // manager has kept the message (bridge_entries/inbound.cpp).
        queue_frame(Json{{"type", "entry.register"}, {"channel_id", id}, {"transport", transport}, {"confirms", true}});
        registry().entries.with([&](auto& entries) { entries[id] = transport; });
        registered.insert(id);
        log::linef(kLog, "registered entry /{} ({})", id, transport);
    }

    // A bridge channel saved while the session is up gets its entry at once.
    void register_new_channels()
    {
        std::vector<std::pair<std::string, std::string>> added;
        {
            auto store = ctx.connectors->channels().lock();
            for (const auto& ch : store->list())
                if (ch.enabled && ch.connection.mode == "bridge" && !registered.count(ch.id))
                    added.emplace_back(ch.id, ch.connection.transport);
        }
        for (auto& [id, transport] : added)
            register_entry(id, transport);
    }

    bool shares_reconnecting()
    {
        return registry().shares.with([](const std::vector<Json>& shares) {
            return std::any_of(shares.begin(), shares.end(), [](const Json& s) {
                return s.is_object() && s.value("reconnecting", Json(false)) == Json(true);
            });
        });
    }

    // The heartbeat: a ping every ping_every; a relay heard nothing from for
    // silent_limit is taken for gone, and the session ends so that the
    // supervisor connects again. On the same tick: bridge channels saved
    // meanwhile are registered, and while a granted share waits to be taken
    // up again on a relay that does not resume shares itself, the share list
    // is asked for again (the owner may have published anew).
    static boost::asio::awaitable<void> heartbeat(std::shared_ptr<Session> self)
    {
        using clock = std::chrono::steady_clock;
        const auto step = std::clamp<std::chrono::milliseconds>(self->ctx.silent_limit / 4, 50ms, 1000ms);
        auto last_ping = clock::now();
        auto last_list = clock::now();
        while (!self->closed) {
            const auto asleep = clock::now();
            co_await self->tick->wait_for(step);
            if (self->closed)
                break;
            const auto now = clock::now();
            // A tick held up by work on this loop says nothing of the relay:
            // what it sent meanwhile has not been read yet.
            if (now - asleep > step + std::chrono::seconds(1))
                self->last_heard = std::max(self->last_heard, now - step);
            if (now - self->last_heard > self->ctx.silent_limit) {
                log::linef_limited(
                    kLog, "nothing came from the relay for {} ms: reconnecting",
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - self->last_heard).count());
                self->closed = true;
                self->ws.close_now();
                break;
            }
            if (now - last_ping >= self->ctx.ping_every) {
                last_ping = now;
                self->ping_due = true;
                self->pump();
            }
            self->register_new_channels();
            if (!self->relay_resumes && now - last_list >= self->ctx.relist_every && self->shares_reconnecting()) {
                last_list = now;
                self->queue_frame(Json{{"type", "share.list"}});
            }
        }
    }

    // Asks for the app-API entries (with the share's API secret, minted when
    // missing) and announces the share.
    void advertise_at_start()
    {
        auto cfg = bridge_config::BridgeConfig::load(ctx.data_dir);
        if (!should_advertise(cfg))
            return;
        if (cfg.share.api_secret.empty()) {
            auto mint = [](bridge_config::BridgeConfig& c) {
                if (c.share.api_secret.empty())
                    c.share.api_secret = bridge_config::generate_token();
            };
            if (auto saved = bridge_config::BridgeConfig::update(ctx.data_dir, mint))
                cfg = *saved;
            else
                mint(cfg);
        }
        request_app_entries(registry(), cfg.share.api_secret);
        publish_share(ctx.data_dir, registry());
    }

    boost::asio::awaitable<void> read_loop()
    {
        for (;;) {
            auto message = co_await ws.read();
            if (!message)
                break;
            last_heard = std::chrono::steady_clock::now();
            if (!message->text)
                continue;
            alive = true;
            auto frame = parse_json(message->data);
            if (!frame || !frame->is_object() || !frame->contains("type") || !(*frame)["type"].is_string())
                continue;
            // A frame this manager cannot act on is dropped, not the session.
            bool go_on = true;
            try {
                go_on = dispatch(*frame);
            } catch (const std::exception& e) {
                log::linef_limited(kLog, "dropped a {} frame from the relay: {}", (*frame)["type"].get<std::string>(),
                                   e.what());
            }
            if (!go_on)
                break;
            // Accepted: the quiet retries of a failing relay end here.
            if (!announced) {
                announced = true;
                if (!ctx.last_failure.empty())
                    log::linef(kLog, "connected to {}", relay_url);
                ctx.last_failure.clear();
            }
        }
        registry().connected = false;
    }

    // Connects, registers and reads until the session ends.
    boost::asio::awaitable<void> run(WsAddress address, std::string token, std::string relay_url)
    {
        pelunox::http::WsClientOptions options;
        options.host = address.host;
        options.port = address.port;
        options.target = address.target;
        options.secure = address.secure;
        // The relay's certificate is checked against the system's store and
        // the extra file of the context, and must name its host.
        options.ca_file = ctx.ca_file;
        // The limit covers the connect and the handshakes only; a session
        // that goes silent afterwards ends by the heartbeat.
        options.connect_limit = ctx.connect_limit;
        options.max_message = 64u << 20;
        // The installation comes along, so that the relay tells a new
        // session of this one from another installation under the same
        // service name.
        options.headers = [this, token] {
            pelunox::http::Headers headers;
            if (!token.empty())
                headers.set("Authorization", "Bearer " + token);
            headers.set("x-pelunox-instance", installation_id(ctx.data_dir));
            return headers;
        };
        auto connected = co_await pelunox::http::connect_websocket(io.executor(), std::move(options));
        if (!connected) {
            if (connected.error().kind == pelunox::http::NetError::Kind::timeout)
                report_failure(
                    ctx, fmt::format("connect timed out after {}s",
                                     std::chrono::duration_cast<std::chrono::seconds>(ctx.connect_limit).count()));
            else
                report_failure(ctx, fmt::format("connect failed: {}", connected.error().message));
            registry().connecting = false;
            co_return;
        }
        ws = std::move(*connected);
        last_heard = std::chrono::steady_clock::now();
        ws.on_control([weak = weak_from_this()](pelunox::http::WsControl) {
            if (auto self = weak.lock())
                self->last_heard = std::chrono::steady_clock::now();
        });
        // After a failure the same relay is retried quietly: the line comes
        // once the relay has accepted the session.
        if (ctx.last_failure.empty())
            log::linef_limited(kLog, "connected to {}", relay_url);
        this->relay_url = relay_url;
        up = true;
        sender = [weak = weak_from_this()](std::string frame) {
            auto self = weak.lock();
            return self && self->enqueue(std::move(frame));
        };
        registry().set_sender(sender);
        registry().connecting = false;
        registry().connected = true;
        forget_entry_requests(registry());
        register_entries();
        tick = std::make_unique<pelunox::http::Timer>(io.executor());
        pelunox::http::spawn(io.executor(), heartbeat(shared_from_this()));
        co_await read_loop();
    }
};

bool run_on(RelayContext& ctx, WsAddress address, const SessionTarget& t)
{
    auto& registry = ctx.connectors->bridge();
    auto session = std::make_shared<Session>(ctx);
    // When the reader ends (or the connect fails) the writer stops and the
    // socket closes, which lets the loop below run out of work.
    pelunox::http::spawn(session->io.executor(), session->run(std::move(address), t.token, t.relay_url), [session] {
        session->closed = true;
        session->ws.close_now();
        if (session->tick)
            session->tick->cancel();
    });
    // Every handler of the session runs here, on the supervisor's thread.
    session->io.run();
    if (session->up) {
        registry.clear_sender();
        registry.connected = false;
        registry.api_entry.set(std::nullopt);
        registry.stream_entry.set(std::nullopt);
        forget_entry_requests(registry);
        // The relays end on their next send, which fails from now on.
        registry.relays.set({});
        registry.relay_service.set(std::nullopt);
        // What the relay knew of this session goes with it: the requests
        // waiting for this installation's answer, and the grants, which the
        // next session asks for again.
        end_pending_requests(ctx, "the relay session ended");
        mark_shares_reconnecting(registry);
        if (session->alive)
            log::linef_limited(kLog, "disconnected");
        else if (ctx.last_failure.empty())
            report_failure(ctx, "the relay ended the session without accepting it");
    }
    registry.connecting = false;
    return session->alive;
}

}  // namespace

SessionTarget target(const fs::path& data_dir)
{
    auto cfg = bridge_config::BridgeConfig::load(data_dir);
    // The relay this manager runs on this machine has a token of its own.
    std::string token = cfg.local_relay() && !cfg.local_token.empty() ? cfg.local_token : cfg.manager_token();
    return {cfg.bridge_url().value_or(""), cfg.service(), token};
}

void report_failure(RelayContext& ctx, std::string line)
{
    if (line == ctx.last_failure)
        return;
    log::linef(kLog, "{}", line);
    ctx.last_failure = std::move(line);
}

std::string local_api_base(const RelayContext& ctx)
{
    return ctx.api_base ? ctx.api_base() : std::string();
}

std::vector<std::string> local_api_authorization()
{
    std::vector<std::string> fields;
    if (auto token = protect::read_api_token())
        fields.push_back("Bearer " + *token);
    const char* password = std::getenv("PELUNOX_SERVER_PASSWORD");
    if (password && *password)
        fields.push_back("Basic " + base64_encode(std::string(":") + password));
    return fields;
}

bool run_session(RelayContext& ctx)
{
    SessionTarget t = target(ctx.data_dir);
    if (t.relay_url.empty())
        return false;
    auto& registry = ctx.connectors->bridge();
    registry.connecting = true;
    std::string connect_url = strip_trailing_slashes(t.relay_url) + "/connect/manager?service=" + t.service;
    auto address = parse_ws_url(connect_url);
    if (!address) {
        report_failure(ctx, fmt::format("bad bridge url {}: {}", connect_url, address.error().message()));
        registry.connecting = false;
        return false;
    }
    // A relay is only ever spoken to with a manager token: one that takes
    // anybody could be any program listening on that address.
    if (t.token.empty()) {
        report_failure(ctx, fmt::format("no manager token for the relay at {}: not connecting", t.relay_url));
        registry.connecting = false;
        return false;
    }
    if (auto valid = check_header_value("Bearer " + t.token); !valid) {
        report_failure(ctx, fmt::format("bad token header: {}", valid.error().message()));
        registry.connecting = false;
        return false;
    }
    return run_on(ctx, std::move(*address), t);
}

void supervise(RelayContext& ctx, std::stop_token stop)
{
    auto& registry = ctx.connectors->bridge();
    retry::Backoff waits({.first = 1s, .most = 60s});
    while (!stop.stop_requested()) {
        auto cfg = bridge_config::BridgeConfig::load(ctx.data_dir);
        bool bridge_channel = false;
        {
            auto store = ctx.connectors->channels().lock();
            for (const auto& ch : store->list())
                bridge_channel = bridge_channel || ch.connection.mode == "bridge";
        }
        // Is there a relay to reach? Over the network, a configured one; on
        // this machine, the one this manager starts when something needs it.
        bool needed = cfg.local_relay() ? bridge_channel || should_advertise(cfg) : cfg.bridge_url().has_value();
        if (!needed) {
            // A relay this manager started on this machine goes when
            // nothing needs it any more.
            ctx.local_relay->stop();
            waits.reset();
            ctx.wait(5s, registry.kick);
            continue;
        }
        if (!cfg.local_relay())
            ctx.local_relay->stop();
        if (cfg.local_relay()) {
            if (auto started = ctx.local_relay->ensure(ctx.data_dir); !started) {
                report_failure(ctx, "local relay not started: " + started.error().message());
                ctx.wait(waits.next(), registry.kick);
                continue;
            }
        }
        if (run_session(ctx)) {
            waits.reset();
            continue;
        }
        if (stop.stop_requested())
            break;
        ctx.wait(waits.next(), registry.kick);
    }
}

void spawn(RelayContext ctx)
{
    // What was granted to this installation before its restart is in the
    // registry before the API serves past its start (remote mode can be
    // switched to it at once) and is asked for again by the first session.
    load_granted_shares(ctx.data_dir, ctx.connectors->bridge());
    std::thread([ctx = std::move(ctx)]() mutable { supervise(ctx); }).detach();
}

Result<void> send_frame(connectors::ConnectorManager& connectors, const Json& frame)
{
    auto sender = connectors.bridge().sender();
    if (!sender)
        return fail("bridge not connected");
    if (!(*sender)(to_compact_json(frame)))
        return fail("bridge send failed");
    return ok();
}

}  // namespace pelunox::bridge_entries
