#pragma once
// Between fork and exec: every descriptor past the standard streams closed
// but one (a report pipe, close-on-exec itself), with system calls only.

#include <sys/syscall.h>
#include <unistd.h>

namespace pelunox::platform {

inline void close_past_streams_but(int keep)
{
#ifdef SYS_close_range
    if (keep > 3)
        ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u);
#else
    (void)keep;
#endif
}

}  // namespace pelunox::platform
