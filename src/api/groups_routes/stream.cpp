// The event stream of one room: every event of the room's directory
// ("group:<id>") from the moment of subscription, one frame each, in
// arrival order; no heartbeat events, a keep-alive comment after each quiet
// period. A subscriber whose bounded queue overflows is closed: the client
// reopens the stream and reloads the room.

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "api/groups_routes/catalogue.hpp"
#include "api/sessions_events.hpp"
#include "api/sse.hpp"
#include "app/app_state.hpp"
#include "core/async.hpp"
#include "events/bus.hpp"
#include "events/receive.hpp"
#include "groups/group_store.hpp"

namespace pelunox::api::groups_routes {

namespace {

struct GroupStream {
    events::Receiver rx;
};

}  // namespace

Response stream_group_events_every(const ApiState& state, Request& req, std::chrono::milliseconds period)
{
    const std::string& gid = req.param("gid");
    if (!state.app->groups().lock()->get(gid))
        return error_response(404, "Group not found");
    auto st = std::make_shared<GroupStream>();
    st->rx = events::subscribe(state.app->events, "group:" + gid, kGroupQueueCapacity);
    sse::Stream s;
    s.source = [st](sse::Sink& sink) -> asio::awaitable<void> {
        while (true) {
            co_await sink.room();
            auto e = co_await events::next(st->rx);
            if (!e || st->rx.lost() > 0)
                break;
            sink.push(sessions::event_frame(e->type, e->data, sse::now_ms()));
        }
        // Ending the source ends the response; the receiver goes with it.
        st->rx.close();
    };
    s.stop = [st] { st->rx.close(); };
    s.heartbeat = false;
    s.period = period;
    return sse::response(std::move(s));
}

Response stream_group_events(const ApiState& state, Request& req)
{
    return stream_group_events_every(state, req, sse::kDefaultPeriod);
}

}  // namespace pelunox::api::groups_routes
