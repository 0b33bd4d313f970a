// Start-up of the desktop window against a bare WebKitGTK window showing the
// same page, each under a private Xvfb:
//   - time from the process start to the first picture of the page in the
//     window (the window is polled every 5 ms until it holds more than one
//     flat colour);
//   - resident memory of the process once the page is shown (rss_mb), and
//     of the process with its web and network helper processes (tree_rss_mb).
// The desktop's figures include its embedded manager on 127.0.0.1:8090, so
// nothing else may serve that port while this runs. With PELUNOX_BASELINE_BIN
// set, that executable's desktop role is measured in the same run too (an
// earlier build, for before-and-after figures).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "desktop/assets.hpp"
#include "desktop/xvfb_support.hpp"

using namespace pelunox;
using namespace pelunox::desktop_test;

namespace {

struct Fixture {
    fs::path root;
    std::unique_ptr<XServer> x;
    Fixture()
    {
        char tmpl[] = "/tmp/pelunox-desktop-bench-XXXXXX";
        root = ::mkdtemp(tmpl);
        for (const char* d : {"home", "data", "config", "runtime", "pelunox", "page"})
            fs::create_directories(root / d);
        fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        for (const auto& name : desktop::ui_file_names()) {
            auto f = desktop::ui_file(name);
            fs::create_directories((root / "page" / name).parent_path());
            std::ofstream(root / "page" / name, std::ios::binary) << f->bytes;
        }
        x = std::make_unique<XServer>();
    }
    ~Fixture()
    {
        x.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::vector<std::pair<std::string, std::string>> env() const
    {
        return {{"DISPLAY", x->name()},
                {"GDK_BACKEND", "x11"},
                {"HOME", (root / "home").string()},
                {"XDG_DATA_HOME", (root / "data").string()},
                {"XDG_CONFIG_HOME", (root / "config").string()},
                {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                {"XDG_CACHE_HOME", (root / "home" / ".cache").string()},
                {"PELUNOX_DATA_DIR", (root / "pelunox").string()},
                {"BROWSER", "true"},
                {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

double rss_mb(pid_t pid)
{
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:"))
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The process and every descendant.
double tree_rss_mb(pid_t root)
{
    std::map<pid_t, pid_t> parent;
    for (auto& e : fs::directory_iterator("/proc")) {
        auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(e.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        parent[std::stoi(name)] = ppid;
    }
    double total = 0;
    for (auto& [pid, pp] : parent) {
        for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
            if (p == root) {
                total += rss_mb(pid);
                break;
            }
    }
    return total;
}

void measure(benchmark::State& state, const std::string& program, std::vector<std::string> args)
{
    auto& f = fixture();
    if (!f.x->display()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    double rss = 0, tree = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        Child child(program, args, f.env());
        std::optional<::Window> win;
        bool painted = eventually(
            [&] {
                if (!win || !f.x->viewable(*win))
                    win = f.x->find_main();
                if (!win)
                    return false;
                auto shot = f.x->capture(*win);
                return shot && painted_share(std::get<2>(*shot)) > 0.001;
            },
            60s, 5ms);
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!painted) {
            state.SkipWithError("the window was not painted within 60 s");
            break;
        }
        state.SetIterationTime(elapsed);
        std::this_thread::sleep_for(1s);  // let the page settle before reading memory
        rss = rss_mb(child.pid());
        tree = tree_rss_mb(child.pid());
        ::kill(child.pid(), SIGTERM);
        (void)child.wait(30s);
        std::this_thread::sleep_for(300ms);
    }
    state.counters["rss_mb"] = rss;
    state.counters["tree_rss_mb"] = tree;
}

void BM_DesktopFirstPaint(benchmark::State& state) { measure(state, PELUNOX_BIN, {}); }
void BM_PlainWebViewFirstPaint(benchmark::State& state)
{
    measure(state, PLAIN_WEBVIEW_BIN, {(fixture().root / "page" / "index.html").string()});
}

}  // namespace

int main(int argc, char** argv)
{
    auto timed = [](benchmark::internal::Benchmark* b) {
        b->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
    };
    timed(benchmark::RegisterBenchmark("BM_PlainWebViewFirstPaint", BM_PlainWebViewFirstPaint));
    timed(benchmark::RegisterBenchmark("BM_DesktopFirstPaint", BM_DesktopFirstPaint));
    if (const char* baseline = std::getenv("PELUNOX_BASELINE_BIN"); baseline && *baseline)
        timed(benchmark::RegisterBenchmark("BM_BaselineDesktopFirstPaint", [bin = std::string(baseline)](
                                                                                benchmark::State& state) {
            measure(state, bin, {});
        }));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
