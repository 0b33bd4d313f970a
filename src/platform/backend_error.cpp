/*
 * Remembers the latest backend error in memory and appends it to a log file. Failures on threads
 * other than the main one arrive by two routes, the terminate handler and record_panic, and both
 * end in set_backend_error.
 */
#include "platform/backend_error.hpp"

#include <pthread.h>

#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "core/log_file.hpp"
#include "models/data_dir.hpp"

namespace pelunox::platform {

namespace fs = std::filesystem;

namespace {
// Past 256 KiB the log is rotated; the one before is kept.
constexpr log::Bound kBackendErrorLogBound{256u << 10, 1};
// Guards g_last_error only; it is released before the log file is touched, so slow disk work does
// not block readers.
std::mutex g_error_mu;
std::optional<std::string> g_last_error;
std::terminate_handler g_previous_terminate = nullptr;

std::string thread_name()
{
    char name[32] = {0};
    if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0 || name[0] == 0)
        return "<unnamed>";
    return name;
}

void on_terminate()
{
    // Stays in use when the exception does not derive from std::exception, or when std::terminate
    // was called with no exception active.
    std::string message = "panic (non-string payload)";
    if (auto e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            message = ex.what();
        } catch (...) {
        }
    }
    auto name = thread_name();
    // The process's first thread carries the program's name; it counts as
    // the main thread.
    if (name != "main" && name != "pelunox")
        set_backend_error(fmt::format("Panic on thread '{}' at {}: {}", name, "unknown location", message));
    if (g_previous_terminate)
        g_previous_terminate();
    // A terminate handler must not return, so this covers a missing previous handler as well as
    // one that comes back.
    std::abort();
}
}  // namespace

void set_backend_error(std::string_view message)
{
    {
        // Memory comes first, so the message can still be read back if the log cannot be written.
        std::lock_guard lock(g_error_mu);
        g_last_error = std::string(message);
    }
    // Errors are swallowed because on_terminate calls this too, where a further exception would
    // cut the report short.
    try {
        auto path = models::resolve_data_dir() / "backend-error.log";
        std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        char stamp[40];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S %z", &local);
        log::append_within(path, fmt::format("[{}] {}\n", stamp, message), kBackendErrorLogBound);
    } catch (...) {
    }
}

std::optional<std::string> last_backend_error()
{
    std::lock_guard lock(g_error_mu);
    return g_last_error;
}

void install_panic_recorder()
{
    // The terminate handler is the process's: installed once.
    static std::once_flag once;
    // A second installation would save on_terminate as its own predecessor, and it would then call
    // itself without end.
    std::call_once(once, [] { g_previous_terminate = std::set_terminate(on_terminate); });
}

void record_panic(std::string_view message, std::source_location where)
{
    auto name = thread_name();
    if (name == "main" || name == "pelunox")
        return;
    set_backend_error(
        fmt::format("Panic on thread '{}' at {}:{}: {}", name, where.file_name(), where.line(), message));
}

}  // namespace pelunox::platform
