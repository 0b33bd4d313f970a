#pragma once
// One run of a script host, on the thread that calls it: its own event loop,
// the local server on the plugin's port, a script context with the host
// object and the prelude, the plugin's library scripts and entry script, the
// call of its global `main()`, and the run loop that serves requests and
// redirects until main()'s promise settles, the stop flag is set or the
// server fails. Every log line goes to standard output and to the plugin's
// "service.log".

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace pelunox::script_host {

struct RunInputs {
    std::string name;
    std::filesystem::path folder;
    std::string entry;  // relative to the folder
    std::uint16_t port = 0;
    std::string token;
    std::string host_url;
    std::filesystem::path data_dir;
    std::shared_ptr<std::atomic<bool>> stop;
    std::filesystem::path log_file;
};

// Success when main()'s promise fulfilled with a string or a stop ended the
// run; otherwise the run's error text ("bind 127.0.0.1:{port}: ...",
// "plugin main: ...", ...).
Result<void> run_blocking(const RunInputs& inputs);

}  // namespace pelunox::script_host
