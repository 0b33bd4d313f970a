#include "bridge_entries/streams.hpp"

#include <cstdlib>
#include <thread>

#include <boost/asio/this_coro.hpp>

#include "bridge_entries/handlers.hpp"
#include "bridge_entries/log_source.hpp"
#include "bridge_entries/session.hpp"
#include "core/async.hpp"
#include "core/json/json_member.hpp"
#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "http/client.hpp"

namespace pelunox::bridge_entries {

namespace {

// Bytes at the end that begin a character the next piece completes.
size_t unfinished_tail(std::string_view bytes)
{
    size_t n = bytes.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        auto b = static_cast<unsigned char>(bytes[n - back]);
        if ((b & 0xC0) == 0x80)
            continue;  // a continuation byte: look further back for its lead
        size_t need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 1;
        return need > back ? back : 0;
    }
    return 0;
}

asio::awaitable<void> run_relay(StreamRelay r, CancelToken stop)
{
    const std::string url =
        r.api_base + (r.global ? std::string("/api/events") : "/api/sessions/" + r.session_id + "/events");
    auto ex = co_await asio::this_coro::executor;
    // No time limit: the stream lasts as long as the subscription.
    auto client = std::make_unique<pelunox::http::Client>(ex);
    pelunox::http::Request req;
    req.url = url;
    // Served here even while remote mode forwards the user's calls elsewhere.
    req.headers.add("x-pelunox-internal", "1", true);
    for (const auto& authorization : local_api_authorization())
        req.headers.add("authorization", authorization, true);
    req.cancel = stop;
    auto resp = co_await client->send(std::move(req));
    if (!resp) {
        if (!resp.error().cancelled())
            log::linef(kLog, "SSE relay: local events fetch failed for {}", r.session_id);
        co_return;
    }
    log::linef(kLog, "SSE relay: upstream {} streaming {} (global={})", r.upstream_id, url, r.global);
    SseAccumulator events;
    auto forward = [&](const SseAccumulator::Event& e) {
        return !stop.cancelled() && r.sender(to_compact_json(stream_event_frame(r, e)));
    };
    for (;;) {
        auto chunk = co_await resp->next_chunk();
        if (!chunk) {
            if (chunk.error().cancelled())
                co_return;
            log::linef(kLog, "SSE relay: upstream {} stream errored: {}", r.upstream_id, pelunox::http::describe(chunk.error()));
            break;
        }
        if (!*chunk)
            break;
        for (const auto& e : events.feed(**chunk))
            if (!forward(e))
                co_return;  // stopped, or the session's queue is closed
    }
    log::linef(kLog, "SSE relay: upstream {} stream ended (sid={}, global={})", r.upstream_id, r.session_id, r.global);
    if (auto last = events.finish())
        forward(*last);
}

void stop_relay(connectors::BridgeRegistry& registry, const std::string& upstream_id)
{
    std::function<void()> stop;
    registry.relays.with([&](auto& relays) {
        if (auto it = relays.find(upstream_id); it != relays.end()) {
            stop = std::move(it->second);
            relays.erase(it);
        }
    });
    if (stop)
        stop();
}

}  // namespace

std::vector<SseAccumulator::Event> SseAccumulator::feed(std::string_view bytes)
{
    std::string piece = std::move(partial_);
    piece.append(bytes);
    size_t tail = unfinished_tail(piece);
    partial_ = piece.substr(piece.size() - tail);
    piece.erase(piece.size() - tail);
    buffer_ += utf8_lossy(piece);

    std::vector<Event> out;
    size_t start = 0;
    for (size_t nl; (nl = buffer_.find('\n', start)) != std::string::npos; start = nl + 1)
        take_line(std::string_view(buffer_).substr(start, nl - start), out);
    buffer_.erase(0, start);
    return out;
}

std::optional<SseAccumulator::Event> SseAccumulator::finish()
{
    // Only a whole line counts: an unterminated last line is dropped.
    partial_.clear();
    buffer_.clear();
    if (name_.empty() || data_.empty())
        return std::nullopt;
    Event e{std::exchange(name_, {}), std::exchange(data_, {})};
    return e;
}

void SseAccumulator::take_line(std::string_view raw, std::vector<Event>& out)
{
    std::string_view line = unicode_trim(raw);
    if (line.starts_with("event:")) {
        name_ = unicode_trim(line.substr(6));
    } else if (line.starts_with("data:")) {
        // The local streams send one data line per event.
        data_ = unicode_trim(line.substr(5));
    } else if (line.empty()) {
        if (!name_.empty())
            out.push_back({name_, data_});
        name_.clear();
        data_.clear();
    }
    // Comments (keep-alives) and "id:" lines carry nothing to relay.
}

Json stream_event_frame(const StreamRelay& relay, const SseAccumulator::Event& event)
{
    Json body = Json::object();
    body["event"] = event.name;
    body["data"] = event.data.empty() ? std::string("{}") : event.data;
    Json f = Json::object();
    f["type"] = "entry.outbound";
    f["entry_id"] = relay.entry_id;
    f["upstream_id"] = relay.upstream_id;
    f["body"] = std::move(body);
    return f;
}

bool is_plain_id(std::string_view id)
{
    if (id.empty())
        return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

std::function<void()> relay_sse_to_upstream(StreamRelay relay)
{
    CancelToken stop;
    std::thread([relay = std::move(relay), stop]() mutable {
        block_on([](StreamRelay r, CancelToken s) -> asio::awaitable<int> {
            co_await run_relay(std::move(r), std::move(s));
            co_return 0;
        }(std::move(relay), stop));
    }).detach();
    return [stop] { stop.cancel(); };
}

void handle_stream_control(connectors::BridgeRegistry& registry, const Json& frame,
                           connectors::BridgeRegistry::FrameSender sender, const std::string& api_base)
{
    const Json body = frame.contains("body") ? frame["body"] : Json::object();
    const std::string entry_id = pelunox::string_member_or_empty(frame, "entry_id");
    log::linef(kLog, "stream subscribe frame: entry={} body={}", entry_id, to_compact_json(body));
    const std::string upstream_id = pelunox::string_member_or_empty(frame, "upstream_id");
    const std::string type = pelunox::string_member_or_empty(body, "type");
    if (type == "unsubscribe") {
        stop_relay(registry, upstream_id);
        return;
    }
    if (type != "subscribe" && type != "subscribe_global")
        return;
    const bool global = type == "subscribe_global";
    std::string sid = pelunox::string_member_or_empty(body, "sid");
    // The id becomes part of a local path: anything but a plain id could
    // name another endpoint of this manager.
    if (!global && !is_plain_id(sid)) {
        log::linef(kLog, "stream subscribe ignored: the session id is not a plain id");
        return;
    }
    auto stop = relay_sse_to_upstream({entry_id, upstream_id, std::move(sid), global, std::move(sender), api_base});
    // A relay already kept under this id goes on streaming; only the newest
    // can be stopped by id.
    registry.relays.with([&](auto& relays) { relays[upstream_id] = std::move(stop); });
}

void handle_upstream_down(connectors::BridgeRegistry& registry, const Json& frame)
{
    stop_relay(registry, pelunox::string_member_or_empty(frame, "upstream_id"));
}

void add_stream_handlers(FrameHandlers& handlers)
{
    handlers.stream_control = [](const Json& frame, FrameLink& link) {
        handle_stream_control(link.relay.connectors->bridge(), frame, link.send, local_api_base(link.relay));
    };
    handlers.by_type["entry.upstream.down"] = [](const Json& frame, FrameLink& link) {
        handle_upstream_down(link.relay.connectors->bridge(), frame);
    };
}

}  // namespace pelunox::bridge_entries
