// Timings of the terminal Markdown engine, each with its reference measured
// in the same run:
//   - parse and render of 5 MB of model-style Markdown against
//     `cmark-gfm -t html` on the same text (goal: within 3x);
//   - pathological inputs of 100 KB each (goal: under 100 ms each);
//   - a 5,000-line fenced block (and a 100 KB one-line paragraph) streamed
//     in 4-byte pieces against rendering it once (goal: within 2x, so
//     streaming stays linear);
//   - the streamer on the 5 MB text in one push and in 1,000 pieces (goal:
//     within 1.5x of each other, and within 3x of cmark-gfm on it).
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

// Best of `rounds` wall-clock runs, in milliseconds.
double best_ms(int rounds, const std::function<void()>& run)
{
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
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

    // 1. Throughput against cmark-gfm.
    const std::string text = model_text(5 * 1024 * 1024);
    const auto path = std::filesystem::temp_directory_path() / "pelunox-md-bench.md";
    std::ofstream(path, std::ios::binary) << text;
    size_t out_bytes = 0;
    const double ours = best_ms(3, [&] { out_bytes = md::render::render(md::parse::parse(text), style, 80).size(); });
    std::printf("parse+render %.1f MB: %.1f ms (%.1f MB/s, %zu bytes out)\n", text.size() / 1e6, ours,
                text.size() / 1e3 / ours, out_bytes);
    double cmark_ms = 0;
    if (std::system("command -v cmark-gfm >/dev/null 2>&1") == 0) {
        const std::string cmd = "cmark-gfm -t html " + path.string() + " > /dev/null";
        const double ref = best_ms(3, [&] {
            if (std::system(cmd.c_str()) != 0)
                std::printf("cmark-gfm failed\n");
        });
        std::printf("cmark-gfm -t html, same text: %.1f ms; ratio %.2fx\n", ref, ours / ref);
        cmark_ms = ref;
        ok &= goal(ours <= 3 * ref, "within 3x of cmark-gfm");
    } else {
        std::printf("cmark-gfm not installed: reference skipped\n");
    }
    std::filesystem::remove(path);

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
    std::printf("pathological inputs (100 KB each, parse+render, goal < 100 ms):\n");
    for (const auto& [name, input] : cases) {
        const double ms = best_ms(1, [&] { md::render::render(md::parse::parse(input), style, 80); });
        std::printf("  %-28s %8.2f ms%s\n", name, ms, ms < 100 ? "" : "  MISSED");
        ok &= ms < 100;
    }

    // 3. Streaming a long fence in 4-byte pieces against one render.
    std::string fence = "```python\n";
    for (int i = 0; i < 5000; ++i)
        fence += "    value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ")  # step\n";
    fence += "```\n";
    // Streams `text` whole and in 4-byte pieces; prints both and the ratio.
    auto stream_ratio = [&](const char* what, const std::string& input) {
        const double once = best_ms(3, [&] {
            md::stream::StreamRenderer r(style, 80, {"mermaid"});
            r.push(input);
            r.finish();
        });
        const double pieces = best_ms(3, [&] {
            md::stream::StreamRenderer r(style, 80, {"mermaid"});
            for (size_t at = 0; at < input.size(); at += 4)
                r.push(std::string_view(input).substr(at, 4));
            r.finish();
        });
        std::printf("%s: once %.2f ms, in 4-byte pieces %.2f ms; ratio %.2fx\n", what, once, pieces, pieces / once);
        return pieces <= 2 * once;
    };
    ok &= goal(stream_ratio("5,000-line fence", fence), "streaming within 2x of one render");
    ok &= goal(stream_ratio("100 KB one-line paragraph", repeat("word ", k / 5)), "streaming within 2x of one render");

    // 4. The streamer on the 5 MB text in one push and in 1,000 pieces,
    // against cmark-gfm's HTML rendering of the same text.
    const double one_push = best_ms(3, [&] {
        md::stream::StreamRenderer r(style, 80, {"mermaid"});
        r.push(text);
        r.finish();
    });
    const double thousand = best_ms(3, [&] {
        md::stream::StreamRenderer r(style, 80, {"mermaid"});
        const size_t step = text.size() / 1000 + 1;
        for (size_t at = 0; at < text.size(); at += step)
            r.push(std::string_view(text).substr(at, step));
        r.finish();
    });
    std::printf("streamer, %.1f MB: one push %.1f ms, 1,000 pieces %.1f ms; ratio %.2fx\n", text.size() / 1e6, one_push,
                thousand, std::max(one_push, thousand) / std::min(one_push, thousand));
    ok &= goal(std::max(one_push, thousand) <= 1.5 * std::min(one_push, thousand), "one push within 1.5x of pieces");
    if (cmark_ms > 0) {
        std::printf("streamer against cmark-gfm -t html (%.1f ms): one push %.2fx, 1,000 pieces %.2fx\n", cmark_ms,
                    one_push / cmark_ms, thousand / cmark_ms);
        ok &= goal(std::max(one_push, thousand) <= 3 * cmark_ms, "streamer within 3x of cmark-gfm");
    }
    return ok ? 0 : 1;
}
