#include "core/heap.hpp"

#include <malloc.h>

namespace pelunox {

void keep_freed_memory()
{
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
}

}  // namespace pelunox
