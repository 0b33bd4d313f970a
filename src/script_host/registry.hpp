#pragma once
// The process-wide registry of script hosts, one entry per plugin name, and
// the start, stop and status operations the plugin manager calls.
//
//   auto started = co_await script_host::start({.name = "mail", .folder = dir,
//       .entry = "main.js", .port = 47001, .token = t, .host_url = u,
//       .data_dir = data});           // up and answering health, or the error
//   script_host::running("mail");         // yes while its thread serves
//   script_host::stop("mail");            // returns at once
//
// Each host runs on a thread of its own. A start waits up to 20 s for the
// host's own health answer on its port. Generations are unique in the
// process, so a start that gives up only ever stops the host it started.
// A stopped host counts as running until its thread has ended, and a new
// start of the same plugin waits for that, so one plugin never has two
// engines at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/awaitable.hpp"
#include "core/error.hpp"

namespace pelunox::script_host {

// Tells whether a host's thread has ended, without waiting for it.
struct WorkerHandle {
    std::shared_ptr<std::atomic<bool>> finished;
    bool done() const { return finished->load(); }
};

struct WorkerSlot {
    std::mutex mu;
    std::optional<WorkerHandle> handle;
};

struct RuntimeHandle {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<WorkerSlot> worker;
    std::uint64_t generation = 0;
    std::uint16_t port = 0;
    // The host's thread from its start on (the `worker` slot is filled only
    // once it answered): a stop during the boot still waits for it.
    std::optional<WorkerHandle> thread;
};

using RuntimeMap = std::map<std::string, RuntimeHandle>;

struct StartInputs {
    std::string name;
    std::filesystem::path folder;
    std::string entry;
    std::uint16_t port = 0;
    std::string token;
    std::string host_url;
    std::filesystem::path data_dir;
    // The longest wait for the host's first health answer.
    std::chrono::milliseconds boot_limit{20000};
};

// Applies `op` to the registry under its lock.
void with_registry(const std::function<void(RuntimeMap&)>& op);

// Starts the plugin's host unless it already runs on that port; the error
// text is the one the caller shows ("embedded runtime for '{name}' exited
// during boot", "... did not become healthy").
Awaitable<Result<void>> start(StartInputs inputs);

void stop(const std::string& name);
bool running(const std::string& name);

// The port of the plugin's running host.
std::optional<std::uint16_t> bound_port(const std::string& name);

}  // namespace pelunox::script_host
