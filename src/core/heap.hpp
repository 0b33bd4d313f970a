#pragma once
// Heap settings of a long-running service process.

namespace pelunox {

// Keeps up to 16 MiB of freed memory at the top of the heap for reuse
// instead of handing it back to the system after each large free: trimming
// costs a millisecond or more at the end of every streamed answer, when the
// request and response buffers go.
void keep_freed_memory();

}  // namespace pelunox
