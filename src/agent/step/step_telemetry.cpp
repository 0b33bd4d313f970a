/*
 * Measures a request and logs how much of a step's input came from the provider's cache.
 * compute_request_stats hashes and counts the messages and tools; log_cache_telemetry joins these
 * figures with the usage, and append_cache_log writes them as one line. A log that cannot be
 * opened is skipped without an error, so the step goes on.
 */
#include "agent/step/step_telemetry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/log_file.hpp"
#include "models/data_dir.hpp"
#include "services/turn_services.hpp"
#include "stores/files.hpp"

namespace pelunox::agent {

namespace {

// Counts UTF-8 characters by skipping continuation bytes: "é" has two bytes and counts as one.
uint64_t chars(std::string_view text)
{
    uint64_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

// The result has 24 characters for a four-digit year and fits the buffer. localtime_r fills a
// local struct, where localtime would share one between threads.
std::string local_time_now()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
    return std::string(buf, n);
}

}  // namespace

// Passing the last result as `hash` continues it: hashing "a" and then "b" gives the hash of "ab".
uint64_t fnv1a64(std::string_view bytes, uint64_t hash)
{
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

RequestStats compute_request_stats(const std::vector<llm::ChatRequestMessage>& messages,
                                   const std::vector<llm::ToolDef>& tools)
{
    RequestStats stats;
    // System messages go in first, then the tools in their order, so a changed byte or a reordered
    // tool changes the hash. The conversation stays out, and the hash holds while the history
    // grows.
    uint64_t hash = kFnvOffsetBasis;
    for (const auto& m : messages) {
        if (m.role != "system")
            continue;
        hash = fnv1a64(m.content, hash);
        stats.system_chars += chars(m.content);
    }
    for (const auto& tool : tools) {
        // The default error handler throws on invalid UTF-8; `replace` writes a substitute
        // character instead.
        const std::string schema = tool.parameters.dump(-1, ' ', false, Json::error_handler_t::replace);
        hash = fnv1a64(tool.name, hash);
        hash = fnv1a64(tool.description, hash);
        hash = fnv1a64(schema, hash);
        stats.tool_chars += chars(tool.name) + chars(tool.description) + chars(schema);
    }
    for (const auto& m : messages)
        if (m.role != "system")
            stats.conversation_chars += chars(m.content);
    stats.prefix_hash = hash;
    return stats;
}

std::string format_cache_log_line(std::string_view local_time, const CacheLogEntry& e)
{
    // Guards the division by zero. 8000 cached of 10000 input tokens give 80.0.
    const double ratio = e.usage.input == 0 ? 0.0
                                            : static_cast<double>(e.usage.cache_read) /
                                                  static_cast<double>(e.usage.input) * 100.0;
    // The sizes marked "~" are estimates at four characters per token, rounded down: 4003
    // characters give ~1000.
    return fmt::format("{} session={} step={} provider={} model={} input={} cached={} ({:.1f}%) write={} "
                       "head={:016x} sys=~{} tools=~{} hist=~{} tok",
                       local_time, e.session_id, e.step, e.provider, e.model, e.usage.input, e.usage.cache_read,
                       ratio, e.usage.cache_write, e.stats.prefix_hash, e.stats.system_chars / 4,
                       e.stats.tool_chars / 4, e.stats.conversation_chars / 4);
}

void append_cache_log(const std::filesystem::path& data_dir, const CacheLogEntry& entry)
{
    if (entry.usage.input == 0)
        return;
    // The newline is part of the string, so that line and ending go out in the same write.
    const std::string line = format_cache_log_line(local_time_now(), entry) + "\n";
    const std::filesystem::path dir = data_dir / "ai";
    (void)stores::create_private_dir(dir);
    // Kept to a few megabytes: past them the log is rotated (cache.log.1,
    // cache.log.2) and begun afresh.
    ::pelunox::log::rotate_if_larger(dir / "cache.log", ::pelunox::log::kServiceLogBound);
    // One append-mode write per line, so that turns of other sessions writing
    // at the same time never interleave inside a line.
    int fd = ::open((dir / "cache.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

void AgentRun::log_cache_telemetry(uint64_t step, const models::LlmUsage& usage, const RequestStats& stats) const
{
    // Filled by position, so the order here must follow the fields of CacheLogEntry.
    CacheLogEntry entry{ctx.session_id, step, ctx.config.provider, ctx.config.model, usage, stats};
    append_cache_log(ctx.services ? ctx.services->data_dir : models::resolve_data_dir(), entry);
}

}  // namespace pelunox::agent
