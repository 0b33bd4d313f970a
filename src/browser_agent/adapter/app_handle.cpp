#include "browser_agent/adapter/app_handle.hpp"

#include <pthread.h>

#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "browser_agent/adapter/ui_runtime_abi.hpp"
#include "loadable/library.hpp"

namespace pelunox::browser_agent::adapter {

namespace {

std::mutex g_mu;
std::shared_ptr<AppHandle> g_handle;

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
    std::fprintf(stderr, "pelunox: embedded UI runtime unavailable (%s) — browser tools are disabled in this process.\n",
                 why.c_str());
    std::fflush(stderr);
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
    std::lock_guard lock(g_mu);
    if (!g_handle)
        g_handle = std::move(handle);
}

std::shared_ptr<AppHandle> app_handle()
{
    std::lock_guard lock(g_mu);
    return g_handle;
}

void spawn_embedded_ui_runtime()
{
    try {
        std::thread([] {
            // Thread names are limited to 15 bytes: "pelunox-ui-runtime" shows
            // as "pelunox-ui-runt".
            pthread_setname_np(pthread_self(), "pelunox-ui-runt");
            runtime_body();
        }).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "pelunox: could not spawn the embedded UI runtime thread (%s).\n", e.what());
        std::fflush(stderr);
    }
}

Result<void> attach_desktop_window(void* main_window)
{
    auto runtime = TRY(load_runtime());
    if (const char* why = runtime->attach(main_window))
        return fail(why);
    return ok();
}

}  // namespace pelunox::browser_agent::adapter
