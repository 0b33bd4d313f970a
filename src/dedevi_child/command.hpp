#pragma once
// What the converter's command and the manager that runs it agree on.

#include <cstdint>

namespace pelunox::dedevi_child {

// pelunox-convert [--memory-limit BYTES] [--] <document>
// Exit codes: Markdown on standard output, or the conversion's error (its
// display text) on standard error; a wrong command line; the conversion ran
// out of the memory it was given.
inline constexpr int kConverted = 0;
inline constexpr int kConversionFailed = 1;
inline constexpr int kUsage = 2;
inline constexpr int kOutOfMemory = 3;

// The address space a conversion may take: its input (at most 512 MiB, read
// whole), the document built from it and the Markdown, poppler and its
// libraries mapped, the conversion thread's stack.
inline constexpr uint64_t kMemoryLimit = uint64_t(3) << 30;

}  // namespace pelunox::dedevi_child
