#pragma once
// Prompt-cache telemetry: the statistics of a request (sizes of its parts and
// a hash of its stable head, RequestStats in run.hpp) and the line appended
// per model call to "cache.log" in the folder "ai" of the data directory
// (AgentRun::log_cache_telemetry, defined in step_telemetry.cpp).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/run.hpp"
#include "llm/messages.hpp"
#include "models/usage.hpp"

namespace pelunox::agent {

// Character counts (Unicode scalar values) of the system contents, the tools
// (name, description, compact schema) and the other contents, and the FNV-1a
// hash over the system contents and then each tool's three texts.
RequestStats compute_request_stats(const std::vector<llm::ChatRequestMessage>& messages,
                                   const std::vector<llm::ToolDef>& tools);

// 64-bit FNV-1a, continuing from `hash`.
inline constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
uint64_t fnv1a64(std::string_view bytes, uint64_t hash = kFnvOffsetBasis);

// The values of one telemetry line.
struct CacheLogEntry {
    std::string session_id;
    uint64_t step = 0;
    std::string provider;
    std::string model;
    models::LlmUsage usage;
    RequestStats stats;
};

// The line without its line end; `local_time` as "%Y-%m-%dT%H:%M:%S".
std::string format_cache_log_line(std::string_view local_time, const CacheLogEntry& entry);

// Appends one line to `data_dir`/ai/cache.log; nothing when the usage has no
// input tokens. Failures are ignored.
void append_cache_log(const std::filesystem::path& data_dir, const CacheLogEntry& entry);

}  // namespace pelunox::agent
