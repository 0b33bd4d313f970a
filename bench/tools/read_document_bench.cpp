// read_document's next page of a 500-page document once the document cache
// holds it (goal: at most 5 ms), with read_file's page of the same Markdown
// as the reference measured in the same run. The document is written by
// pandoc from generated Markdown when the benchmark starts.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "tools/tools.hpp"

namespace {

namespace fs = std::filesystem;

struct Workspace {
    fs::path dir;
    bool ok = false;

    Workspace()
    {
        dir = fs::temp_directory_path() / ("pelunox-read-document-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream md(dir / "big.md");
        // About 50 lines a page: a heading every 50 paragraphs.
        for (int page = 1; page <= 500; ++page) {
            md << "## Page " << page << "\n\n";
            for (int p = 0; p < 24; ++p)
                md << "Paragraph " << p << " of page " << page
                   << " holds a sentence of ordinary length, enough to fill a line or two.\n\n";
        }
        md.close();
        const std::string cmd = "pandoc '" + (dir / "big.md").string() + "' -o '" + (dir / "big.docx").string() + "'";
        ok = std::system(cmd.c_str()) == 0;
    }
    ~Workspace()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Workspace& workspace()
{
    static Workspace w;
    return w;
}

void page_through(benchmark::State& state, const char* file, bool document)
{
    auto& w = workspace();
    if (!w.ok) {
        state.SkipWithError("pandoc could not write the document");
        return;
    }
    pelunox::tools::Tools t = pelunox::tools::Tools::make({w.dir, std::nullopt}, nullptr, "s", "m");
    auto read = [&](uint64_t offset) {
        return document ? t.read_document(file, offset, 200, false) : t.read_file(file, offset, 200, false);
    };
    benchmark::DoNotOptimize(read(1));  // converts once and fills the cache
    uint64_t offset = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(read(offset));
        offset = offset + 200 > 24000 ? 1 : offset + 200;
    }
}

void BM_ReadDocumentNextPageFromCache(benchmark::State& state) { page_through(state, "big.docx", true); }
void BM_ReadFileNextPageReference(benchmark::State& state) { page_through(state, "big.md", false); }

BENCHMARK(BM_ReadDocumentNextPageFromCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileNextPageReference)->Unit(benchmark::kMillisecond);

}  // namespace
