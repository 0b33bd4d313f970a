// The tools of a turn that run programs of their own (the media tool's
// ffmpeg and ffprobe, the debug tools' test command) against the manager's
// orderly end: a run still going when app::stop_children is called is ended
// with what it started in the background, the tool answers soon after, and
// the same call made afterwards starts nothing.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "app/app_state.hpp"
#include "app/reset.hpp"
#include "core/async.hpp"
#include "services/turn_services.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"
#include "tools/media.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools::orderly_end {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Running and not a zombie.
bool pid_alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

std::vector<pid_t> pids_in(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<pid_t> out;
    for (pid_t pid = 0; in >> pid;)
        out.push_back(pid);
    return out;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        if (done())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// Kills what a failed check left running.
struct KillLeft {
    const std::vector<pid_t>& pids;
    ~KillLeft()
    {
        for (pid_t pid : pids)
            if (pid_alive(pid))
                ::kill(pid, SIGKILL);
    }
};

struct Case {
    const char* name;
    // The setting naming the stand-in ("PATH" puts its folder first there).
    const char* setting;
    const char* program;
    // Makes the workspace the call needs; the call itself.
    std::function<void(const fs::path&)> prepare;
    std::function<std::string(const Tools&)> call;
};

media::Params at(const std::string& path)
{
    media::Params p;
    p.path = path;
    return p;
}

const Case kCases[] = {
    {"ffmpeg of the media tool", "PELUNOX_FFMPEG_PATH", "fake-ffmpeg",
     [](const fs::path& ws) { test::write_text(ws / "clip.mp4", "not really a clip"); },
     [](const Tools& t) { return block_on(media::run(t, "extract_audio", at("clip.mp4"))); }},
    {"ffprobe of the media tool", "PELUNOX_FFPROBE_PATH", "fake-ffprobe",
     [](const fs::path& ws) { test::write_text(ws / "clip.mp4", "not really a clip"); },
     [](const Tools& t) { return block_on(media::run(t, "probe", at("clip.mp4"))); }},
    {"test command of the debug tools", "PATH", "pytest",
     [](const fs::path& ws) { test::write_text(ws / "pytest.ini", "[pytest]\n"); },
     [](const Tools& t) { return t.debug_run_tests(std::nullopt); }},
};

TEST(OrderlyEnd, StopsWhatTheToolsOfATurnStillRun)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path ws = dir.path() / "ws";
        const fs::path bin = dir.path() / "bin";
        const fs::path pids = dir.path() / "pids";
        fs::create_directories(ws);
        c.prepare(ws);
        // The stand-in writes its own pid and its background job's, then
        // waits for the job, which would take five minutes.
        test::write_text(bin / c.program, "#!/bin/sh\necho $$ >> \"" + pids.string() +
                                              "\"\nsleep 300 &\necho $! >> \"" + pids.string() + "\"\nwait\n");
        ::chmod((bin / c.program).c_str(), 0755);
        std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        test::ScopedEnv setting(c.setting, std::string(c.setting) == "PATH" ? bin.string() + ":" + old_path
                                                                            : (bin / c.program).string());
        // The fallback of a probe whose ffprobe failed: started, it would
        // write its pid too.
        test::ScopedEnv fallback("PELUNOX_FFMPEG_PATH", (bin / "fake-ffmpeg").string());
        if (!fs::exists(bin / "fake-ffmpeg"))
            fs::copy_file(bin / c.program, bin / "fake-ffmpeg");

        auto state = test::plugged_app(dir.path() / "data");
        Tools tools = Tools::make({ws, std::nullopt}, services::make_turn_services(state), "s", "m");
        auto answer = std::async(std::launch::async, [&] { return c.call(tools); });
        std::vector<pid_t> started;
        KillLeft kill_left{started};
        bool running = eventually(
            [&] {
                started = pids_in(pids);
                return started.size() == 2 && pid_alive(started[0]) && pid_alive(started[1]);
            },
            30s);
        // Stopped even when the stand-in was not seen, so that the call ends.
        const auto asked = std::chrono::steady_clock::now();
        app::stop_children(*state);
        ASSERT_TRUE(running) << "the stand-in did not start";
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "the tool did not answer";
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
        std::string said = answer.get();
        for (pid_t pid : started)
            EXPECT_TRUE(eventually([&] { return !pid_alive(pid); }, 2s)) << "still running: " << pid << "\n" << said;

        // From now on the call starts nothing.
        fs::remove(pids);
        std::string again = c.call(tools);
        EXPECT_FALSE(fs::exists(pids)) << again;
    }
}

}  // namespace
}  // namespace pelunox::tools::orderly_end
