// Timings of the terminal Markdown engine, each with its reference measured
// in the same run, in interleaved rounds (medians):
//   - parse and render of 5 MB of model-style Markdown against
//     `cmark-gfm -t html` on the same text (goal: within cmark-gfm's time;
//     its side includes starting the process and reading the file);
//   - pathological inputs of 100 KB each (goal: under 50 ms each);
//   - a 5,000-line fenced block (and a 100 KB one-line paragraph) streamed
//     in 4-byte pieces against rendering it once (goal: within 2x, so
//     streaming stays linear);
//   - the streamer on the 5 MB text in one push and in 1,000 pieces (goal:
//     within 1.5x of each other, and within cmark-gfm's time on it), and in
//     10,000 pieces (goal: within 1.5x of 1,000 pieces, so that a piece
//     costs the new text it brings and not the text before it).
// Prints one line per figure and exits 1 when a goal is missed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "md/parse/block.hpp"
#include "md/render/render.hpp"
#include "md/stream/stream_renderer.hpp"

namespace md = pelunox::md;

namespace {

using Clock = std::chrono::steady_clock;

double run_ms(const std::function<void()>& run)
{
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median wall-clock time of each of `runs`, in milliseconds, measured in
// `rounds` rounds that each run all of them once, one after another, so that
// a change in the machine's load falls on all of them alike.
std::vector<double> interleaved_ms(int rounds, const std::vector<std::function<void()>>& runs)
{
    std::vector<std::vector<double>> times(runs.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t k = 0; k < runs.size(); ++k)
            times[k].push_back(run_ms(runs[k]));
    std::vector<double> out;
    for (auto& t : times)
        out.push_back(median(std::move(t)));
    return out;
}

md::render::Style theme()
{
    md::render::Style s;
    s.enabled = true;
    s.heading = {122, 162, 247, 255};
    s.accent = {187, 154, 247, 255};
    s.code = {158, 206, 106, 255};
    s.muted = {86, 95, 137, 255};
    s.link = {125, 207, 255, 255};
    s.success = {115, 218, 202, 255};
    s.warn = {224, 175, 104, 255};
    s.danger = {247, 118, 142, 255};
    return s;
}

std::string model_text(size_t bytes)
{
    std::string one;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(MD_CORPUS_DIR))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& p : files) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        one += ss.str() + "\n\n";
    }
    std::string out;
    while (out.size() < bytes)
        out += one;
    return out;
}

std::string repeat(const std::string& s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

bool goal(bool met, const char* what)
{
    std::printf("  %s: %s\n", what, met ? "met" : "MISSED");
    return met;
}

}  // namespace

int main()
{
    bool ok = true;
    const md::render::Style style = theme();

    // 1. Throughput against cmark-gfm, and the streamer on the same text in
    // one push and in 1,000 pieces.
    constexpr int kRounds = 7;
    const std::string text = model_text(5 * 1024 * 1024);
    const auto path = std::filesystem::temp_directory_path() / "pelunox-md-bench.md";
    std::ofstream(path, std::ios::binary) << text;
    const bool have_cmark = std::system("command -v cmark-gfm >/dev/null 2>&1") == 0;
    size_t out_bytes = 0;
    auto in_pieces = [&](size_t pieces) {
        md::stream::StreamRenderer r(style, 80, {"mermaid"});
        const size_t step = text.size() / pieces + 1;
        for (size_t at = 0; at < text.size(); at += step)
            r.push(std::string_view(text).substr(at, step));
        r.finish();
    };
    std::vector<std::function<void()>> runs = {
        [&] { out_bytes = md::render::render(md::parse::parse(text), style, 80).size(); },
        [&] {
            md::stream::StreamRenderer r(style, 80, {"mermaid"});
            r.push(text);
            r.finish();
        },
        [&] { in_pieces(1000); },
        [&] { in_pieces(10000); },
    };
    const std::string cmd = "cmark-gfm -t html " + path.string() + " > /dev/null";
    if (have_cmark) {
        runs.push_back([&] {
            if (std::system(cmd.c_str()) != 0)
                std::printf("cmark-gfm failed\n");
        });
    }
    const std::vector<double> ms = interleaved_ms(kRounds, runs);
    std::filesystem::remove(path);
    const double ours = ms[0], one_push = ms[1], thousand = ms[2], ten_thousand = ms[3];
    std::printf("parse+render %.1f MB: %.1f ms (%.1f MB/s, %zu bytes out), median of %d interleaved rounds\n",
                text.size() / 1e6, ours, text.size() / 1e3 / ours, out_bytes, kRounds);
    std::printf("streamer: one push %.1f ms, 1,000 pieces %.1f ms; ratio %.2fx\n", one_push, thousand,
                std::max(one_push, thousand) / std::min(one_push, thousand));
    ok &= goal(std::max(one_push, thousand) <= 1.5 * std::min(one_push, thousand), "one push within 1.5x of pieces");
    std::printf("streamer: 10,000 pieces %.1f ms; %.2fx of 1,000 pieces\n", ten_thousand, ten_thousand / thousand);
    ok &= goal(ten_thousand <= 1.5 * thousand, "10,000 pieces within 1.5x of 1,000");
    if (have_cmark) {
        const double ref = ms[4];
        std::printf("cmark-gfm -t html, same text: %.1f ms; parse+render %.2fx, streamer one push %.2fx, "
                    "1,000 pieces %.2fx, 10,000 pieces %.2fx\n",
                    ref, ours / ref, one_push / ref, thousand / ref, ten_thousand / ref);
        ok &= goal(ours <= ref, "parse+render within cmark-gfm's time");
        ok &= goal(std::max(one_push, thousand) <= ref, "streamer within cmark-gfm's time");
    } else {
        std::printf("cmark-gfm not installed: reference skipped\n");
    }

    // 2. Pathological inputs, 100 KB each.
    const size_t k = 100 * 1024;
    const std::pair<const char*, std::string> cases[] = {
        {"nested brackets", repeat("[", k / 2) + repeat("]", k / 2)},
        {"nested links", repeat("[", k / 8) + "x" + repeat("](u)", k / 8)},
        {"unclosed brackets", repeat("[a", k / 2)},
        {"nested emphasis", repeat("*a **b ", k / 7) + repeat("** c*", k / 10)},
        {"unclosed emphasis", repeat("*_~", k / 3)},
        {"backtick runs", [&] {
             std::string s;
             for (size_t n = 1; s.size() < k; ++n)
                 s += std::string(n % 300 + 1, '`') + "a";
             return s;
         }()},
        {"unclosed tags", repeat("<b>x", k / 4)},
        {"unclosed tags, one closer", repeat("<i>", k / 3) + "</i>"},
        {"nested tags", repeat("<b>", k / 7) + "x" + repeat("</b>", k / 7)},
        {"unclosed block tags", repeat("<div>\n", k / 6)},
        {"entities and shortcodes", repeat("&amp;&#x41;&bogus;:smile::x", k / 27)},
        {"nested quotes and lists", repeat("> - ", k / 4) + "x"},
        {"bare urls", repeat("https://x.y/", k / 12)},
        {"long line wrap", repeat("word ", k / 5)},
    };
    std::printf("pathological inputs (100 KB each, parse+render, median of 3, goal < 50 ms):\n");
    for (const auto& [name, input] : cases) {
        const double ms = interleaved_ms(3, {[&] { md::render::render(md::parse::parse(input), style, 80); }}).front();
        std::printf("  %-28s %8.2f ms%s\n", name, ms, ms < 50 ? "" : "  MISSED");
        ok &= ms < 50;
    }

    // 3. Streaming a long fence in 4-byte pieces against one render.
    std::string fence = "```python\n";
    for (int i = 0; i < 5000; ++i)
        fence += "    value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ")  # step\n";
    fence += "```\n";
    // Streams `text` whole and in 4-byte pieces; prints both and the ratio.
    auto stream_ratio = [&](const char* what, const std::string& input) {
        const std::vector<double> t = interleaved_ms(5, {[&] {
                                                             md::stream::StreamRenderer r(style, 80, {"mermaid"});
                                                             r.push(input);
                                                             r.finish();
                                                         },
                                                         [&] {
                                                             md::stream::StreamRenderer r(style, 80, {"mermaid"});
                                                             for (size_t at = 0; at < input.size(); at += 4)
                                                                 r.push(std::string_view(input).substr(at, 4));
                                                             r.finish();
                                                         }});
        const double once = t[0], pieces = t[1];
        std::printf("%s: once %.2f ms, in 4-byte pieces %.2f ms; ratio %.2fx\n", what, once, pieces, pieces / once);
        return pieces <= 2 * once;
    };
    ok &= goal(stream_ratio("5,000-line fence", fence), "streaming within 2x of one render");
    ok &= goal(stream_ratio("100 KB one-line paragraph", repeat("word ", k / 5)), "streaming within 2x of one render");

    return ok ? 0 : 1;
}
