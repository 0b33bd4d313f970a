#pragma once
// Forward declarations of the memory change journal's types.

namespace pelunox::memory_report {

struct MemoryChangeReport;

}  // namespace pelunox::memory_report
