#include "bridge_entries/handlers.hpp"

namespace pelunox::bridge_entries {

FrameHandlers standard_frame_handlers()
{
    FrameHandlers handlers;
    add_inbound_handlers(handlers);
    add_stream_handlers(handlers);
    return handlers;
}

const FrameHandler* FrameHandlers::find(std::string_view type) const
{
    auto it = by_type.find(type);
    return it == by_type.end() ? nullptr : &it->second;
}

}  // namespace pelunox::bridge_entries
