// The widget interface under a long streamed answer: a 20,000-character
// answer (prose, lists and code fences) arrives one character per delta
// while the chat screen is 200x50. Every delta is one frame: the message
// is drained into the answer entry, the screen drawn into the cell buffer
// and the difference to the last frame encoded. Reported per frame: the
// time (goal under 16 ms) and the bytes written, against a full repaint of
// the same frames measured in the same run (goal: at most a quarter).
//
//   cli_bench tui_stream [chars=20000]

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "cli/app/app.hpp"
#include "cli/term/buffer.hpp"

using namespace pelunox;
using Clock = std::chrono::steady_clock;

namespace {

std::string long_answer(size_t chars)
{
    std::string out;
    for (int i = 0; out.size() < chars; ++i) {
        switch (i % 12) {
        case 0: out += fmt::format("## Part {}\n\n", i / 12); break;
        case 4: out += "```cpp\nint value = compute(" + std::to_string(i) + ");\nreturn value;\n```\n\n"; break;
        case 7: out += fmt::format("- item {} with **bold** and `code`\n- another item\n\n", i); break;
        default: out += fmt::format("Sentence {} of the answer, long enough to wrap once or twice on a wide screen. ", i);
        }
    }
    out.resize(chars);
    return out;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int tui_stream_bench_main(int argc, char** argv)
{
    size_t chars = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
    char tmpl[] = "/tmp/pelunox-bench-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(tmpl);
    ::setenv("PELUNOX_DATA_DIR", dir.c_str(), 1);
    {
        auto state = ::pelunox::app::AppState::new_in_dir(dir);
        cli::app::App app(state, share_handle<cli::CliHandle>(state),
                          cli::ModelConfig{"m", "local", std::string("k"), std::nullopt}, dir.string(), "confirm");
        cli::app::Entry user;
        user.kind = cli::app::EntryKind::User;
        user.text = "Write a long answer.";
        user.build_lines(160);
        app.entries.push_back(user);
        cli::app::Entry reply;
        reply.kind = cli::app::EntryKind::Assistant;
        reply.done = false;
        reply.started = Clock::now();
        app.entries.push_back(reply);
        app.answer_at = 1;
        app.busy = true;

        std::string text = long_answer(chars);
        cli::term::Buffer front(200, 50), back(200, 50);
        std::vector<double> frame_ms;
        frame_ms.reserve(text.size());
        size_t diff_bytes = 0, full_bytes = 0;
        double full_ms = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            auto t0 = Clock::now();
            app.tx->send(cli::screen::Token{text.substr(i, 1)});
            app.drain();
            back.reset();
            app.draw(back);
            std::string bytes = cli::term::diff_frames(front, back);
            auto t1 = Clock::now();
            std::string full = cli::term::full_frame(back);
            auto t2 = Clock::now();
            frame_ms.push_back(ms(t1 - t0));
            full_ms += ms(t2 - t1);
            diff_bytes += bytes.size();
            full_bytes += full.size();
            std::swap(front, back);
        }
        std::vector<double> sorted = frame_ms;
        std::sort(sorted.begin(), sorted.end());
        double total = 0;
        for (double f : frame_ms)
            total += f;
        size_t n = frame_ms.size();
        fmt::print("frames {} (one character each) at 200x50, answer {} characters\n", n, chars);
        fmt::print("time per frame: mean {:.3f} ms, p50 {:.3f} ms, p99 {:.3f} ms, max {:.3f} ms (goal < 16 ms)\n",
                   total / n, sorted[n / 2], sorted[n * 99 / 100], sorted.back());
        fmt::print("bytes per frame: diffed {:.0f}, full repaint {:.0f} (ratio {:.3f}, goal <= 0.25)\n",
                   double(diff_bytes) / n, double(full_bytes) / n, double(diff_bytes) / double(full_bytes));
        fmt::print("reference: full-repaint encoding alone {:.3f} ms per frame\n", full_ms / n);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
