// The file manager's two heaviest reads over HTTP on 127.0.0.1, each beside
// the command-line tool that does the same walk in the same run:
//  - GET /api/find/file on a tree of 100,000 files against `find <root>`
//    (goal: within 3 times find's time);
//  - the finder's answer from its kept index at 1,000, 10,000 and 100,000
//    files, directly and over HTTP, against the walk of the tree made for
//    each query (goal: 5 ms at 100,000 files);
//  - a file made in the tree of 100,000 files until the finder answers it
//    over HTTP (goal: within a second);
//  - GET /api/fs/list of one folder of 100,000 entries against `ls -f`
//    (goal: within 3 times).
// On a shared machine run the references in the same run, interleaved:
//   api_bench files --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "api/api_fixture.hpp"
#include "api/files/listing.hpp"
#include "api/files/search.hpp"
#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;

namespace {

constexpr int kFolders = 100;
constexpr int kFilesEach = 1000;
constexpr int kFlatEntries = 100'000;

void touch(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0)
        ::close(fd);
}

struct Trees {
    test::TempDir root;
    std::filesystem::path tree = root.path() / "tree";
    std::filesystem::path flat = root.path() / "flat";
    test::RoutedApi api;

    Trees()
    {
        for (int d = 0; d < kFolders; ++d) {
            auto folder = tree / fmt::format("pkg-{:03}", d) / "src";
            std::filesystem::create_directories(folder);
            for (int f = 0; f < kFilesEach; ++f)
                touch(folder / fmt::format("module_{:04}.cpp", f));
        }
        std::filesystem::create_directories(flat);
        for (int f = 0; f < kFlatEntries; ++f)
            touch(flat / fmt::format("entry-{:06}.txt", f));
    }
};

Trees& trees()
{
    static auto made = std::make_unique<Trees>();
    return *made;
}

// Trees of `files` files, 1,000 in each folder (fewer in the smaller ones).
const std::filesystem::path& sized_tree(int files)
{
    static std::map<int, std::filesystem::path> made;
    static test::TempDir holder;
    auto [it, fresh] = made.try_emplace(files);
    if (files == kFolders * kFilesEach) {
        it->second = trees().tree;
        return it->second;
    }
    if (fresh) {
        it->second = holder.path() / std::to_string(files);
        const int each = std::min(files, kFilesEach);
        for (int d = 0; d * each < files; ++d) {
            auto folder = it->second / fmt::format("pkg-{:03}", d) / "src";
            std::filesystem::create_directories(folder);
            for (int f = 0; f < each; ++f)
                touch(folder / fmt::format("module_{:04}.cpp", f));
        }
    }
    return it->second;
}

// "mod0042" is in a few of the names; "modcpp" in every one, so that each
// name is scored and kept a while.
template <class Find>
void find_in(benchmark::State& st, Find find, std::string_view query = "mod0042")
{
    const int files = static_cast<int>(st.range(0));
    const std::string root = sized_tree(files).string();
    (void)find(query, root);  // the index made, the tree in the page cache
    for (auto _ : st) {
        auto answer = find(query, root);
        if (!answer.body.is_array() || answer.body.empty())
            st.SkipWithError("the search failed");
        benchmark::DoNotOptimize(answer.body);
    }
    st.counters["files"] = files;
}

void BM_FindFileKept(benchmark::State& st)
{
    find_in(st,
            [](std::string_view q, const std::string& root) { return api::files::find_files(q, root, "", 20, "."); });
}
BENCHMARK(BM_FindFileKept)->Arg(1000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_FindFileKeptEveryNameMatches(benchmark::State& st)
{
    find_in(
        st, [](std::string_view q, const std::string& root) { return api::files::find_files(q, root, "", 20, "."); },
        "modcpp");
}
BENCHMARK(BM_FindFileKeptEveryNameMatches)->Arg(100'000)->Unit(benchmark::kMillisecond);

api::files::Answer find_over_http(std::string_view q, const std::string& root)
{
    auto r =
        trees().api.call("GET", "/api/find/file?limit=20&query=" + std::string(q) + "&root=" + percent_encode(root));
    api::files::Answer a;
    a.status = r.status;
    if (auto body = parse_json(r.body))
        a.body = std::move(*body);
    return a;
}

// The same queries over HTTP, from the route's answer to its last byte.
void BM_FindFileKeptOverHttp(benchmark::State& st) { find_in(st, find_over_http); }
BENCHMARK(BM_FindFileKeptOverHttp)->Arg(1000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_FindFileKeptEveryNameMatchesOverHttp(benchmark::State& st) { find_in(st, find_over_http, "modcpp"); }
BENCHMARK(BM_FindFileKeptEveryNameMatchesOverHttp)->Arg(100'000)->Unit(benchmark::kMillisecond);

// From a new file's creation in the tree of 100,000 files to the first
// answer over HTTP that holds it; the queries asked before it comes count in.
void BM_FindFileNewFileFound(benchmark::State& st)
{
    auto& t = trees();
    const std::string root = percent_encode(t.tree.string());
    (void)t.api.call("GET", "/api/find/file?query=mod0042&root=" + root);  // the index made
    int made = 0;
    int late = 0;
    double slowest = 0;
    for (auto _ : st) {
        const std::string name = fmt::format("fresh-{:06}.zq", made++);
        const auto path = t.tree / "pkg-050" / "src" / name;
        const auto start = std::chrono::steady_clock::now();
        touch(path);
        const std::string target = "/api/find/file?query=" + name + "&root=" + root;
        for (int asked = 0;; ++asked) {
            auto r = t.api.call("GET", target);
            if (r.body.find(name) != std::string::npos)
                break;
            if (asked == 0)
                ++late;
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(2)) {
                st.SkipWithError("a new file was not found within two seconds");
                break;
            }
        }
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        slowest = std::max(slowest, took.count());
        st.PauseTiming();
        std::filesystem::remove(path);
        st.ResumeTiming();
    }
    st.counters["late"] = late;  // answers asked before the file was in one
    st.counters["slowest_ms"] = slowest;
}
BENCHMARK(BM_FindFileNewFileFound)->Unit(benchmark::kMillisecond);

void BM_FindFileWalkReference(benchmark::State& st)
{
    find_in(st, [](std::string_view q, const std::string& root) {
        return api::files::find_files_walking(q, root, "", 20, ".");
    });
}
BENCHMARK(BM_FindFileWalkReference)->Arg(1000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void run_command(benchmark::State& st, const std::string& command)
{
    for (auto _ : st) {
        int rc = std::system(command.c_str());
        if (rc != 0 || !WIFEXITED(rc))
            st.SkipWithError("the command failed");
    }
}

void BM_FindFile(benchmark::State& st)
{
    auto& t = trees();
    std::string target = "/api/find/file?query=mod0042&limit=20&root=" + percent_encode(t.tree.string());
    std::size_t bytes = 0;
    (void)t.api.call("GET", target);  // the first query makes the root's index
    for (auto _ : st) {
        auto r = t.api.call("GET", target);
        if (r.status != 200 || r.body.size() < 3)
            st.SkipWithError("the search failed");
        bytes = r.body.size();
    }
    st.counters["answer_bytes"] = static_cast<double>(bytes);
    st.counters["files"] = static_cast<double>(kFolders) * kFilesEach;
}
BENCHMARK(BM_FindFile)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FindReference(benchmark::State& st)
{
    run_command(st, fmt::format("find '{}' > /dev/null", trees().tree.string()));
}
BENCHMARK(BM_FindReference)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ListFolder(benchmark::State& st)
{
    auto& t = trees();
    std::string target = "/api/fs/list?path=" + percent_encode(t.flat.string());
    std::size_t bytes = 0;
    for (auto _ : st) {
        auto r = t.api.call("GET", target);
        if (r.status != 200)
            st.SkipWithError("the listing failed");
        bytes = r.body.size();
    }
    st.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListFolder)->Unit(benchmark::kMillisecond)->Iterations(10);

// The listing alone, without HTTP: the use case and the JSON text.
void BM_ListUseCase(benchmark::State& st)
{
    auto& t = trees();
    for (auto _ : st) {
        auto answer = api::files::fs_list(t.flat.string());
        benchmark::DoNotOptimize(answer.text);
    }
}
BENCHMARK(BM_ListUseCase)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ListReference(benchmark::State& st)
{
    run_command(st, fmt::format("ls -f '{}' > /dev/null", trees().flat.string()));
}
BENCHMARK(BM_ListReference)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same folder with every entry's size read, as the listing does.
void BM_ListSizesReference(benchmark::State& st)
{
    run_command(st, fmt::format("find '{}' -maxdepth 1 -printf '%f %s\\n' > /dev/null", trees().flat.string()));
}
BENCHMARK(BM_ListSizesReference)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
