#pragma once
// The installers of the sessions' frame handlers, one per file that
// handles incoming frames; standard_frame_handlers (handlers.cpp) runs each
// on the table of a relay context.

#include "bridge_entries/session.hpp"

namespace pelunox::bridge_entries {

// channel.inbound: stream control, relayed app-API calls, channel messages.
void add_inbound_handlers(FrameHandlers& handlers);
// Stream control on the stream entry, entry.upstream.down.
void add_stream_handlers(FrameHandlers& handlers);

}  // namespace pelunox::bridge_entries
