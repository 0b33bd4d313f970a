#pragma once
// The engine tests' process: a private Xvfb, the embedded UI runtime started
// the way a manager starts it, fixture pages, and coroutines run to their
// end from the test thread.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "browser_agent/adapter/app_handle.hpp"
#include "browser_agent/adapter/display.hpp"
#include "browser_agent/adapter/native_webview.hpp"
#include "browser_agent/adapter/ui_call.hpp"
#include "browser_agent/page_server.hpp"
#include "core/async.hpp"
#include "desktop/xvfb_support.hpp"
#include "support/private_reach.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::browser_agent::adapter {

using namespace std::chrono_literals;

// One X server and one UI runtime for the whole test process.
class EngineProcess {
public:
    static EngineProcess& get()
    {
        static EngineProcess process;
        return process;
    }
    bool ready() const { return ready_; }
    desktop_test::XServer& x() { return *x_; }

private:
    // GTK ends the process when its X server goes away. At the end of the
    // run the UI thread is parked in a job of ours first, so that the test
    // binary reports its own status, then the server is stopped.
    class Ending : public ::testing::EmptyTestEventListener {
    public:
        explicit Ending(EngineProcess* process) : process_(process) {}
        void OnTestProgramEnd(const ::testing::UnitTest& unit) override
        {
            if (auto app = app_handle()) {
                auto parked = std::make_shared<std::atomic<bool>>(false);
                app->post([parked] {
                    parked->store(true);
                    for (;;)
                        std::this_thread::sleep_for(1h);
                });
                desktop_test::eventually([&] { return parked->load(); }, 10s, 10ms);
            }
            process_->x_.reset();
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(unit.Passed() ? 0 : 1);
        }

    private:
        EngineProcess* process_;
    };

    EngineProcess()
    {
        if (!desktop_test::on_path("Xvfb"))
            return;
        ::testing::UnitTest::GetInstance()->listeners().Append(new Ending(this));
        x_.emplace();
        if (!x_->display())
            return;
        ::setenv("DISPLAY", x_->name().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        spawn_embedded_ui_runtime();
        ready_ = desktop_test::eventually([] { return app_handle() != nullptr; }, 20s);
    }
    std::optional<desktop_test::XServer> x_;
    bool ready_ = false;
};

#define PELUNOX_NEED_RUNTIME()                                                    \
    do {                                                                          \
        if (!::pelunox::browser_agent::adapter::EngineProcess::get().ready())     \
            GTEST_SKIP() << "no Xvfb or no UI runtime on this machine";           \
    } while (0)

// Runs a coroutine on a loop thread of the test and waits for it.
template <typename T>
T run(asio::awaitable<T> work)
{
    static LoopThread loop;
    return loop.run(std::move(work));
}

// Runs `work` on the UI thread and waits.
template <typename F>
auto on_ui_now(F work)
{
    return run(on_ui(app_handle(), std::move(work)));
}

// A fresh engine on an empty profile folder; the webview of an earlier test
// is closed first.
inline std::shared_ptr<NativeWebviewBackend> fresh_engine(const std::filesystem::path& data_dir, bool persistent = true)
{
    (void)on_ui_now([] {
        auto app = app_handle();
        if (auto view = app->find_webview(kEngineLabel)) {
            (void)view->close();
            app->forget_webview(kEngineLabel);
        }
    });
    auto engine = run(NativeWebviewBackend::get_or_create(persistent, data_dir));
    EXPECT_TRUE(engine) << (engine ? "" : engine.error().message());
    return engine ? *engine : nullptr;
}

inline std::string text_of(const TextResult& r) { return r ? *r : "error: " + r.error().message(); }

}  // namespace pelunox::browser_agent::adapter
