// The live Markdown region under a long streamed answer: a 5,000-line
// answer (prose, lists and code fences) pushed in 4-byte pieces through
// LiveMarkdown into a pseudo-terminal, against the same text rendered once
// and written to the same terminal. Both are measured as the CPU time of
// this process in the same run; the goal is at most twice the one render.
//
//   cli_bench live_region [lines=5000]

#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "cli/live/live_markdown.hpp"
#include "cli/live/writer.hpp"
#include "cli/style/style.hpp"
#include "md/parse/block.hpp"
#include "md/render/render.hpp"

using namespace pelunox;

namespace {

double cpu_ms()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

std::string answer(int lines)
{
    std::string out;
    for (int i = 0; i < lines; ++i) {
        switch (i % 25) {
        case 0:
            out += fmt::format("## Section {}\n\n", i / 25);
            break;
        case 5:
            out += "```cpp\n";
            break;
        case 12:
            out += "```\n\n";
            break;
        default:
            if (i % 25 > 5 && i % 25 < 12)
                out += fmt::format("int value_{} = compute({}, \"text\");\n", i, i);
            else if (i % 25 > 15 && i % 25 < 20)
                out += fmt::format("- item {} with **bold** and `code`\n", i);
            else
                out += fmt::format("Line {} of the answer, with a [link](https://example.com/{}) in it.\n\n", i, i);
        }
    }
    return out;
}

}  // namespace

int live_region_bench_main(int argc, char** argv)
{
    int lines = argc > 1 ? std::atoi(argv[1]) : 5000;
    ::setenv("COLUMNS", "100", 1);
    ::setenv("LINES", "40", 1);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    std::thread drain([&] {
        char buf[65536];
        while (read(master, buf, sizeof buf) > 0) {
        }
    });
    std::FILE* tty = fdopen(slave, "w");
    cli::live::FileWriter out(tty);
    std::string text = answer(lines);

    double t0 = cpu_ms();
    std::string once = md::render::render(md::parse::parse(text), cli::style::md_style(), cli::style::md_width());
    out.write(once);
    out.flush();
    double render_once = cpu_ms() - t0;

    t0 = cpu_ms();
    cli::live::LiveMarkdown live(cli::style::md_style(), cli::style::md_width(), 38);
    for (size_t at = 0; at < text.size(); at += 4)
        live.push(out, std::string_view(text).substr(at, 4));
    live.flush(out);
    double streamed = cpu_ms() - t0;

    std::fclose(tty);
    close(master);
    drain.join();
    fmt::print("answer: {} lines, {} bytes, {} pushes of 4 bytes\n", lines, text.size(), (text.size() + 3) / 4);
    fmt::print("render once:       {:9.1f} ms CPU\n", render_once);
    fmt::print("live, 4-byte push: {:9.1f} ms CPU  ({:.2f}x; goal within 2x)\n", streamed, streamed / render_once);
    return 0;
}
