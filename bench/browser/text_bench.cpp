// html_to_text on a 5 MB page against Debian's html2text on the same file in
// the same run (goal: at most 1.5 times its time), and saving a side-panel
// list of 200 tabs of 50 KB each (goal: at most 50 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "browser/app_tabs.hpp"
#include "browser/html_text.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;

namespace {

// About 5 MB of article markup with scripts, styles, comments and entities.
const std::string& big_page()
{
    static const std::string page = [] {
        std::string p = "<html><head><title>Big</title><style>body{margin:0}</style></head><body>";
        int i = 0;
        while (p.size() < 5'000'000) {
            p += "<div class=\"row\"><h2>Heading " + std::to_string(i) +
                 "</h2><p>Fish &amp; chips, <b>bold</b> and <a href=\"/x\">links</a> &mdash; text.</p>"
                 "<!-- note --><script>var x = " + std::to_string(i) + ";</script></div>\n";
            if (i % 50 == 0)
                p += "<svg><path d=\"M0 0\"/></svg><p>سلام دنیا&nbsp;&nbsp;again</p>";
            ++i;
        }
        return p + "</body></html>";
    }();
    return page;
}

void BM_html_to_text_5MB(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(browser::html_to_text(big_page()));
}
BENCHMARK(BM_html_to_text_5MB)->Unit(benchmark::kMillisecond);

// The reference: Debian's html2text on the same page, written to a file.
void BM_html2text_reference_5MB(benchmark::State& state)
{
    static test::TempDir dir;
    std::string file = (dir.path() / "page.html").string();
    std::ofstream(file, std::ios::binary) << big_page();
    std::string command = "html2text -nobs -utf8 " + file + " > /dev/null 2>&1";
    if (std::system("command -v html2text > /dev/null") != 0) {
        state.SkipWithError("html2text is not installed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_html2text_reference_5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_save_200_tabs_of_50KB(benchmark::State& state)
{
    test::TempDir dir;
    browser::AppTabs tabs;
    for (int i = 0; i < 200; ++i) {
        browser::Tab t;
        t.id = "tab" + std::to_string(i);
        t.title = "Tab " + std::to_string(i);
        t.kind = "markdown";
        t.app = "document";
        t.text = std::string(25'000, 'x');
        t.markdown = std::string(25'000, 'y');
        t.status = "ready";
        t.created_at = t.updated_at = "2026-01-01T00:00:00+00:00";
        tabs.tabs.push_back(std::move(t));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(browser::save_app_tabs(dir.path(), tabs));
}
BENCHMARK(BM_save_200_tabs_of_50KB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
