#include <mutex>

#include "bridge_entries/handlers.hpp"
#include "bridge_entries/session.hpp"

namespace pelunox::bridge_entries {

void install_frame_handlers()
{
    // The handler table is the process's (code, not state): filled once.
    static std::once_flag once;
    std::call_once(once, [] {
        install_inbound_handlers();
        install_stream_handlers();
    });
}

}  // namespace pelunox::bridge_entries
