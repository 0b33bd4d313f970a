#pragma once
// Event streams relayed upstream: a subscriber on the relay's stream socket
// asks for this manager's global events or one session's events; for each
// subscription a relay reads the matching server-sent event stream of the
// local HTTP API and sends every event up the session as an
// "entry.outbound" frame addressed to the subscriber's socket.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/bridge.hpp"
#include "core/json/json.hpp"

namespace pelunox::bridge_entries {

// Splits a server-sent event stream into events while it arrives in pieces.
// A character cut between two pieces is decoded whole; bytes that are not
// UTF-8 become U+FFFD. Only the unfinished line and event are held.
class SseAccumulator {
public:
    struct Event {
        std::string name;
        std::string data;
        bool operator==(const Event&) const = default;
    };

    // Takes the next piece of the body; the events it completed, in order.
    std::vector<Event> feed(std::string_view bytes);
    // At the end of the stream: the event whose "event:" and "data:" lines
    // came without the closing empty line, if any.
    std::optional<Event> finish();

private:
    void take_line(std::string_view line, std::vector<Event>& out);

    std::string partial_;  // the start of a character cut by the piece's end
    std::string buffer_;   // text after the last line break
    std::string name_;
    std::string data_;
};

// One subscription's relay.
struct StreamRelay {
    std::string entry_id;
    std::string upstream_id;
    std::string session_id;
    bool global = false;
    connectors::BridgeRegistry::FrameSender sender;
    // "http://127.0.0.1:<port>" of this manager's API.
    std::string api_base;
};

// The "entry.outbound" frame of one event.
Json stream_event_frame(const StreamRelay& relay, const SseAccumulator::Event& event);

// Session ids, as the stores make them: letters, digits, "-" and "_".
bool is_plain_id(std::string_view id);

// Starts a relay on a thread of its own; the result stops it. It ends by
// itself when its local stream ends or fails, or when a send fails because
// the session is gone.
std::function<void()> relay_sse_to_upstream(StreamRelay relay);

// The reader's branch for a control message on the stream entry
// ("subscribe", "subscribe_global", "unsubscribe"): starts or stops relays
// and keeps their stops in the registry by upstream id.
void handle_stream_control(connectors::BridgeRegistry& registry, const Json& frame,
                           connectors::BridgeRegistry::FrameSender sender, const std::string& api_base);

// "entry.upstream.down": the subscriber's socket is gone; its relay stops.
void handle_upstream_down(connectors::BridgeRegistry& registry, const Json& frame);

}  // namespace pelunox::bridge_entries
