// The per-session and the global event streams.
//
// An event frame is "data: <compact JSON>\nevent: <type>\n" followed, on the
// per-session stream only, by "id: <UTC milliseconds>\n", and an empty line.
// The server adds the "__heartbeat" frames and the ": keep-alive" comment.

#include "api/sessions_events.hpp"

#include <algorithm>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "api/sessions_routes.hpp"
#include "api/sse.hpp"
#include "app/app_state.hpp"
#include "core/async.hpp"
#include "events/receive.hpp"
#include "stores/session_store.hpp"

namespace pelunox::api::sessions {

namespace {

// One stream's source and what stops it.
struct StreamState {
    events::Receiver rx;
    CancelToken stopped;

    void stop()
    {
        rx.close();
        stopped.cancel();
    }
};

// Keeps a source whose events have ended alive until the stream is stopped,
// so the client keeps its heartbeats.
asio::awaitable<void> hold_open(CancelToken stopped)
{
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
    CancelScope wake(stopped, [timer] { asio::post(timer->get_executor(), [timer] { timer->cancel(); }); });
    boost::system::error_code ec;
    if (!stopped.cancelled())
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

std::string event_frame(std::string_view type, const Json& data, std::optional<std::int64_t> id_ms)
{
    std::string out = "data: ";
    out += to_compact_json(data);
    out += "\nevent: ";
    out += type;
    out += '\n';
    if (id_ms) {
        out += "id: ";
        out += std::to_string(*id_ms);
        out += '\n';
    }
    out += '\n';
    return out;
}

Response stream_events(const ApiState& state, Request& req)
{
    return stream_events_every(state, req, sse::kDefaultPeriod);
}

Response stream_events_every(const ApiState& state, Request& req, std::chrono::milliseconds period)
{
    const std::string sid = req.param("sid");
    if (!state.app->sessions().lock()->get_session(sid))
        return error_response(404, "Session not found");
    auto st = std::make_shared<StreamState>();
    st->rx = events::subscribe(state.app->events, sid, kSessionQueueCapacity);
    sse::Stream s;
    s.source = [st, sid](sse::Sink& sink) -> asio::awaitable<void> {
        // A slow client holds this loop back, so its events wait in the
        // bounded queue rather than as frames.
        while (true) {
            co_await sink.room();
            auto e = co_await events::next(st->rx);
            if (!e)
                break;
            if (st->rx.lost() > 0) {
                // The client fell too far behind: tell it to reload and stop
                // feeding it.
                sink.push(event_frame(kReloadEvent, Json{{"id", sid}}, sse::now_ms()));
                st->rx.close();
                break;
            }
            sink.push(event_frame(e->type, e->data, sse::now_ms()));
        }
        // The stream stays open with heartbeats until the client leaves.
        co_await hold_open(st->stopped);
    };
    s.stop = [st] { st->stop(); };
    s.period = period;
    return sse::response(std::move(s));
}

Response stream_all_events(const ApiState& state, Request&)
{
    auto st = std::make_shared<StreamState>();
    st->rx = events::subscribe_global(state.app->events);
    sse::Stream s;
    s.source = [st](sse::Sink& sink) -> asio::awaitable<void> {
        // A listener that lags loses the oldest events; it is told so with
        // the reload notice of the session stream, before the oldest event
        // still held, and the stream goes on.
        // The count of lost events is read before and after taking the
        // next event: losses counted before it were of older events and are
        // told before it; those counted meanwhile may be of newer ones and
        // are told again before the next event.
        std::size_t reported = 0;
        while (true) {
            co_await sink.room();
            const std::size_t before = st->rx.lost();
            auto e = st->rx.try_next();
            if (!e)
                e = co_await events::next(st->rx);
            if (!e)
                break;
            if (st->rx.lost() > reported)
                sink.push(event_frame(kReloadEvent, Json::object(), std::nullopt));
            reported = std::max(reported, before);
            sink.push(event_frame(e->type, e->data, std::nullopt));
        }
        co_await hold_open(st->stopped);
    };
    s.stop = [st] { st->stop(); };
    return sse::response(std::move(s));
}

}  // namespace pelunox::api::sessions
