#include "core/heap.hpp"

#include <malloc.h>

namespace pelunox {

void keep_freed_memory()
{
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
}

std::size_t trim_freed_memory(std::size_t slack)
{
    const struct mallinfo2 info = mallinfo2();
    if (info.fordblks >= slack)
        malloc_trim(0);
    return info.fordblks;
}

}  // namespace pelunox
