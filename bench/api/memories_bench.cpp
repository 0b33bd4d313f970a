// GET /api/memories over 5,000 memory entries (half in a workspace's own
// folder, half in the company's), measured through the API server on a real
// socket, against `grep -rl` over the same two folders in the same run (the
// reference: one pass over every file), the two timed in turn. Goal: within
// 3x of the reference.
//
//   api_bench memories [entries=5000] [rounds=10]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/api_fixture.hpp"
#include "bench_timing.hpp"
#include "companies/company_lookup.hpp"
#include "memory/memory_store.hpp"
#include "memory/scopes.hpp"
#include "stores/workspace_store.hpp"

using namespace pelunox;
namespace fs = std::filesystem;

int memories_bench_main(int argc, char** argv)
{
    const int entries = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;

    test::RoutedApi api;
    const fs::path data = api.app->data_dir;
    const fs::path folder = data / "project";
    fs::create_directories(folder);
    auto ws = api.app->workspaces().lock()->create_workspace_for("project", folder.string(), "default");
    const fs::path own = memory::workspace_memory_dir(data, folder);
    const fs::path general = companies::company_memory_dir(data, "default");
    for (int i = 0; i < entries; ++i) {
        memory::MemoryEntry e;
        e.id = fmt::format("m{:05}", i);
        e.kind = i % 3 ? "fact" : "task";
        e.tags = {"tag" + std::to_string(i % 17)};
        e.created = e.updated = 1'700'000'000 + i;
        e.body = fmt::format("Entry {} remembers that the user prefers option {} for project work.", i, i % 7);
        if (!memory::MemoryStore::save(i % 2 ? own : general, e)) {
            std::fprintf(stderr, "could not write the entries\n");
            return 1;
        }
    }
    const std::string target = "/api/memories?workspace_id=" + ws->id;
    const std::string filtered = target + "&query=OPTION%203";
    const std::string grep = fmt::format("grep -rl 'option' '{}' '{}' > /dev/null", own.string(), general.string());

    // One warm-up of each, so both read from the page cache.
    size_t listed = Json::parse(api.call("GET", target).body)["memories"].size();
    (void)std::system(grep.c_str());

    // Alternating, so a change of the machine's load weighs on both alike.
    std::vector<double> list, query, ref;
    for (int i = 0; i < rounds; ++i) {
        list.push_back(bench::time_ms([&] { (void)api.call("GET", target); }));
        ref.push_back(bench::time_ms([&] { (void)std::system(grep.c_str()); }));
        query.push_back(bench::time_ms([&] { (void)api.call("GET", filtered); }));
    }

    const double m_list = bench::median(list), m_query = bench::median(query), m_ref = bench::median(ref);
    std::printf("entries listed: %zu\n", listed);
    std::printf("GET /api/memories (workspace scope)   median %8.2f ms\n", m_list);
    std::printf("GET /api/memories with a text filter  median %8.2f ms\n", m_query);
    std::printf("grep -rl over the same folders        median %8.2f ms\n", m_ref);
    std::printf("ratio list/grep %.2f, filtered/grep %.2f (goal: within 3x)\n", m_list / m_ref, m_query / m_ref);
    std::printf("load average (1 min) at the end: %.2f\n", bench::load_average());
    return 0;
}
