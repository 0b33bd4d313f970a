#pragma once
// The agent's download tool: fetches a URL (http or https, redirects too)
// into a file. GET downloads are tried again after failures (waits of 2, 4,
// 6 ... seconds) and continue where an earlier attempt stopped: the data
// goes to "<file>.part", a later attempt asks for the rest with Range and
// appends only when the answer's Content-Range starts at the partial file's
// size, and the finished file is renamed into place. Any other method sends
// one request and saves its body.
//
//   Options o{.url = url, .path = "out/data.bin", .base = working_dir,
//             .gate = [&](const fs::path& p) { return tools.gate_write(p); }};
//   auto text = co_await download_with_options(std::move(o));
//   // "Downloaded <url> -> <path> (N bytes)" or the error

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/awaitable.hpp"
#include "core/error.hpp"

namespace pelunox::trauma_download {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Partial files of this size or more are not continued.
inline constexpr uint64_t kResumeLimit = 300'000'000;

struct Options {
    std::string url;
    std::string path;
    std::map<std::string, std::string> headers;
    std::optional<std::string> method;
    std::optional<uint32_t> retries;  // 3 when absent
    std::optional<bool> resume;       // true when absent
    std::optional<std::string> accept;
    std::optional<std::string> body;
    // The folder a relative path is relative to.
    std::optional<fs::path> base;
    // The guard's gate for writing the destination: a refusal text, or none.
    std::function<std::optional<std::string>(const fs::path&)> gate;
    // The download goes out as the model's fetches do (http/model_fetch.hpp):
    // refused before anything is written where the model may not go, every
    // redirect hop checked too, and a refused attempt not tried again.
    // Clear it only for a download that no model asked for.
    bool for_model = true;
    // The unit of the waits between attempts (attempt n waits n units).
    std::chrono::milliseconds backoff_unit = 2s;
    // Limits that replace a total time limit: establishing the connection,
    // and silence while the answer or its body comes.
    std::chrono::milliseconds connect_limit = 30s;
    std::chrono::milliseconds stall_limit = 60s;
};

Awaitable<Result<std::string>> download_with_options(Options options);

// The path itself when absolute or without a base; else base / path.
fs::path resolve_path(const fs::path& path, const std::optional<fs::path>& base);

}  // namespace pelunox::trauma_download
