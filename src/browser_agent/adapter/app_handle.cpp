#include "browser_agent/adapter/app_handle.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "browser_agent/adapter/ui_runtime_abi.hpp"
#include "core/log_file.hpp"
#include "loadable/library.hpp"

namespace pelunox::browser_agent::adapter {

namespace {

std::mutex g_mu;
std::condition_variable g_settled;
std::shared_ptr<AppHandle> g_handle;
// The runtime thread has been started, and it has given up (its reason is
// on standard error); both under g_mu.
bool g_spawned = false;
bool g_gave_up = false;
std::string g_why;  // why it gave up
std::atomic<bool> g_on_first_use{false};
std::mutex g_lost_mu;
std::vector<std::function<void()>> g_lost_hooks;

// How long a caller of open_app_handle waits for a toolkit that neither
// comes up nor fails (an X server that does not answer, say).
constexpr auto kStartWait = std::chrono::seconds(60);

constexpr loadable::Provider kProviders[] = {
    {"libgdk-3.so.0", "libgtk-3-0"},
    {"libglib-2.0.so.0", "libglib2.0-0"},
    {"libgobject-2.0.so.0", "libglib2.0-0"},
    {"libgio-2.0.so.0", "libglib2.0-0"},
};

Result<const PelunoxUiRuntime*> load_runtime()
{
    static Result<const PelunoxUiRuntime*> loaded = []() -> Result<const PelunoxUiRuntime*> {
        auto library = TRY(loadable::Library::find("the embedded UI runtime", kUiRuntimeFile, kProviders));
        auto entry = TRY(library.symbol(kUiRuntimeEntryName));
        const PelunoxUiRuntime* runtime = reinterpret_cast<PelunoxUiRuntimeEntry>(entry)();
        if (!runtime || runtime->abi != kUiRuntimeAbi)
            return fail(library.file().string() + " belongs to another build of PeluNox");
        return runtime;
    }();
    return loaded;
}

void unavailable(const std::string& why)
{
    log::warn("",
              "pelunox: embedded UI runtime unavailable (" + why + ") — browser tools are disabled in this process.");
    {
        std::lock_guard lock(g_mu);
        g_gave_up = true;
        g_why = why;
    }
    g_settled.notify_all();
}

// The body of the runtime thread: it becomes the UI thread and stays in the
// UI loop for the rest of the process.
void runtime_body()
{
    auto runtime = load_runtime();
    if (!runtime)
        return unavailable(runtime.error().message());
    const char* why = (*runtime)->run();
    unavailable(why ? why : "the UI loop ended");
}

}  // namespace

void set_app_handle(std::shared_ptr<AppHandle> handle)
{
    {
        std::lock_guard lock(g_mu);
        if (!g_handle)
            g_handle = std::move(handle);
    }
    g_settled.notify_all();
}

std::shared_ptr<AppHandle> app_handle()
{
    std::lock_guard lock(g_mu);
    return g_handle;
}

std::string ui_runtime_failure()
{
    std::lock_guard lock(g_mu);
    return g_gave_up ? g_why : std::string();
}

void spawn_embedded_ui_runtime()
{
    {
        std::lock_guard lock(g_mu);
        if (g_spawned)
            return;
        g_spawned = true;
    }
    try {
        std::thread([] {
            // Thread names are limited to 15 bytes: "pelunox-ui-runtime" shows
            // as "pelunox-ui-runt".
            pthread_setname_np(pthread_self(), "pelunox-ui-runt");
            runtime_body();
        }).detach();
    } catch (const std::system_error& e) {
        unavailable(std::string("could not spawn its thread: ") + e.what());
    }
}

void allow_ui_runtime_on_first_use()
{
    g_on_first_use = true;
}

std::shared_ptr<AppHandle> open_app_handle()
{
    if (auto held = app_handle())
        return held;
    if (!g_on_first_use)
        return nullptr;
    spawn_embedded_ui_runtime();
    std::unique_lock lock(g_mu);
    if (!g_settled.wait_for(lock, kStartWait, [] { return g_handle || g_gave_up; }))
        log::warn("", fmt::format("pelunox: the embedded UI runtime has not started within {}s — browser tools wait "
                                  "for it on their next call.",
                                  static_cast<long long>(kStartWait.count())));
    return g_handle;
}

Result<void> attach_desktop_window(void* main_window)
{
    auto runtime = TRY(load_runtime());
    if (const char* why = runtime->attach(main_window))
        return fail(why);
    return ok();
}

void on_display_lost(std::function<void()> hook)
{
    std::lock_guard lock(g_lost_mu);
    g_lost_hooks.push_back(std::move(hook));
}

void display_lost()
{
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(g_lost_mu);
        hooks.swap(g_lost_hooks);
    }
    for (auto& hook : hooks)
        hook();
}

}  // namespace pelunox::browser_agent::adapter
