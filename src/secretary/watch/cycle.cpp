#include "secretary/watch/cycle.hpp"

namespace pelunox::secretary::daemon {

std::int64_t message_mark(std::string_view text)
{
    // Unsigned arithmetic wraps by definition; the result is read back as
    // the signed value the marks file stores.
    std::uint64_t mark = 0;
    for (unsigned char byte : text)
        mark = mark * 31 + byte;
    return static_cast<std::int64_t>(mark);
}

}  // namespace pelunox::secretary::daemon
