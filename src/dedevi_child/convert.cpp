#include "dedevi_child/convert.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "dedevi/error.hpp"
#include "dedevi_child/command.hpp"
#include "platform/process.hpp"

namespace pelunox::dedevi_child {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCommand = "pelunox-convert";
// Beyond the converter's own time bound: starting, and writing out a large
// document's Markdown.
constexpr std::chrono::seconds kTimeMargin{15};

bool runnable(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// The command, or the places it was looked for in vain.
struct Search {
    std::optional<fs::path> found;
    std::vector<fs::path> looked_at;
};

Search find_command()
{
    Search search;
    if (const char* set = std::getenv("PELUNOX_CONVERTER"); set && *set) {
        const fs::path named(set);
        if (runnable(named))
            search.found = named;
        else
            search.looked_at.push_back(named);
        return search;
    }
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        search.looked_at.push_back(fs::path(kCommand));
        return search;
    }
    const fs::path here = self.parent_path();
    for (const fs::path& candidate : {here / kCommand, here.parent_path() / "lib" / "pelunox" / kCommand}) {
        if (runnable(candidate)) {
            search.found = candidate;
            return search;
        }
        search.looked_at.push_back(candidate);
    }
    return search;
}

// Looked for once: the executable and its folder stay where they are.
const Search& command_search()
{
    static const Search search = find_command();
    return search;
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// What the command wrote to its standard error: its log lines, which go to
// this process's log as a conversion here would have written them, and,
// when it failed, the conversion's error as its last line.
std::string said_by(const std::string& err)
{
    std::vector<std::string_view> lines;
    std::string_view rest = err;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (!line.empty() && line != "\r")
            lines.push_back(line);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (lines.empty())
        return {};
    for (size_t k = 0; k + 1 < lines.size(); ++k)
        log::line("dedevi", lines[k]);
    return trimmed(std::string(lines.back()));
}

std::string stopped(const fs::path& path, std::string_view why)
{
    return fmt::format("the converter stopped on this file: {} ({})", path.string(), why);
}

// Without the command no document is converted: a conversion in this
// process would have no bound on its memory or its time, and a fault of
// the converter would end the process that asked for it.
std::string missing(const std::vector<fs::path>& looked_at)
{
    std::string places;
    for (size_t k = 0; k < looked_at.size(); ++k) {
        if (k > 0)
            places += k + 1 == looked_at.size() ? " and " : ", ";
        places += looked_at[k].string();
    }
    return fmt::format("documents are not converted: the converter's command is missing (looked for {})", places);
}

}  // namespace

std::optional<fs::path> converter_command() { return command_search().found; }

std::chrono::milliseconds time_bound()
{
    if (const char* set = std::getenv("PELUNOX_CONVERT_SECONDS"); set && *set) {
        char* end = nullptr;
        const double seconds = std::strtod(set, &end);
        if (end && *end == '\0' && seconds > 0 && seconds < 86400)
            return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    }
    return std::chrono::seconds(dedevi::limits::max_conversion_seconds) + kTimeMargin;
}

Result<std::string> to_markdown(const fs::path& path, const std::atomic<bool>* cancel)
{
    return to_markdown(-1, path, cancel);
}

Result<std::string> to_markdown(int fd, const fs::path& path, const std::atomic<bool>* cancel)
{
    const Search& search = command_search();
    if (!search.found) {
        static std::once_flag said;
        std::call_once(said, [&] { log::line("dedevi", missing(search.looked_at)); });
        return fail(missing(search.looked_at));
    }
    const fs::path* command = &*search.found;
    platform::SpawnOptions spawn;
    spawn.program = command->string();
    if (fd < 0) {
        spawn.args = {"--memory-limit", std::to_string(kMemoryLimit), "--", path.string()};
        spawn.stdin_mode = platform::Stdio::Null;
    } else {
        // The command reads the very file this process holds, handed over
        // as its standard input; the name only tells the format.
        spawn.args = {"--memory-limit", std::to_string(kMemoryLimit), "--name", path.string(), "--", "/proc/self/fd/0"};
        spawn.stdin_fd = fd;
    }
    // Started with posix_spawn, which costs the same whatever this
    // process's size (a fork of a manager holding hundreds of MiB copies
    // its page tables first). Should this process end first, the
    // platform's watchdog ends the command's group, and the command's own
    // time bound ends it anyway.
    platform::CaptureOptions capture;
    const auto bound = time_bound();
    capture.timeout = bound;
    if (cancel)
        capture.cancelled = [cancel] { return cancel->load(std::memory_order_relaxed); };
    // The whole Markdown (the converter writes at most max_document_bytes)
    // and what the converter says about a failure.
    capture.keep_head = dedevi::limits::max_document_bytes + (1 << 20);
    capture.keep_tail = 0;
    auto run = platform::run_captured(spawn, capture);
    if (!run)
        return fail(fmt::format("the converter could not be started for {}: {}", path.string(), run.error().message()));
    if (run->cancelled)
        return fail(dedevi::ConvertError::resource_limit("max_conversion_time", "conversion cancelled").display());
    if (run->timed_out)
        return fail(stopped(path, fmt::format("it ran longer than {} s", (bound.count() + 999) / 1000)));
    if (!run->status)
        return fail(stopped(path, "it was ended"));
    const platform::ExitStatus status = *run->status;
    const std::string err = run->err.text();
    const std::string said = said_by(err);
    if (status.signal != 0) {
        // The C++ runtime says so before it aborts on memory that cannot be had.
        if (err.find("std::bad_alloc") != std::string::npos)
            return fail(stopped(path, fmt::format("it ran out of memory, {} MiB", kMemoryLimit >> 20)));
        const char* name = ::strsignal(status.signal);
        return fail(stopped(path, fmt::format("it crashed: {}", name ? name : std::to_string(status.signal))));
    }
    switch (status.code) {
    case kConverted:
        if (run->out.cut_bytes > 0)
            return fail(stopped(path, "its output was larger than a document may be"));
        return std::move(run->out.head);
    case kConversionFailed:
        if (said.empty())
            return fail(stopped(path, "it failed without saying why"));
        return fail(said);
    case kOutOfMemory: return fail(stopped(path, fmt::format("it ran out of memory, {} MiB", kMemoryLimit >> 20)));
    default:
        return fail(stopped(path, said.empty() ? fmt::format("it exited with code {}", status.code)
                                               : fmt::format("it exited with code {}: {}", status.code, said)));
    }
}

}  // namespace pelunox::dedevi_child
