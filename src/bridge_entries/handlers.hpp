#pragma once
// The installers of the session's frame handlers, one per file that
// handles incoming frames; install_frame_handlers (handlers.cpp) runs each
// once, before the first session.

namespace pelunox::bridge_entries {

// channel.inbound: stream control, relayed app-API calls, channel messages.
void install_inbound_handlers();
// Stream control on the stream entry, entry.upstream.down.
void install_stream_handlers();

}  // namespace pelunox::bridge_entries
