// Building the workflow assistant's office context and its designing
// prompt from a data directory with 50 staff members, 200 rooms, 100
// routines and 500 published workflows (goal: <= 20 ms, and within 2x of
// reading the same files alone). The reference, timed in the same rounds
// and alternating with it, reads every file the context reads (the
// routines file and each published workflow) into memory without parsing;
// a second one also parses them as JSON. The files are left to settle
// first, as an office's files have, so the store serves its published
// workflows from its cache after the first round.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "bench_timing.hpp"
#include "groups/group_store.hpp"
#include "routines/store.hpp"
#include "staff/staff_store.hpp"
#include "support/temp_env.hpp"
#include "workflow_assistant/prompt.hpp"
#include "workflows/published_cache.hpp"
#include "workflows/workflow_store.hpp"

using namespace pelunox;
namespace fs = std::filesystem;

namespace {

constexpr int kStaff = 50;
constexpr int kRooms = 200;
constexpr int kRoutines = 100;
constexpr int kWorkflows = 500;
constexpr int kWorkspaces = 10;
constexpr int kRounds = 31;

bool fill(app::AppState& app)
{
    for (int i = 0; i < kStaff; ++i) {
        staff::StaffWriteRequest member;
        member.name = fmt::format("member-{:02}", i);
        member.title = fmt::format("Member {}", i);
        if (!app.staff().lock()->create(member))
            return false;
    }
    for (int i = 0; i < kRooms; ++i) {
        groups::Group g;
        g.id = fmt::format("room-{:03}", i);
        g.title = fmt::format("Room {}", i);
        g.workspace = i % 3 ? fmt::format("ws{}", i % kWorkspaces) : "";
        g.members = {fmt::format("member-{:02}", i % kStaff), fmt::format("member-{:02}", (i + 7) % kStaff)};
        g.created_at = fmt::format("2026-01-01T00:{:02}:{:02}Z", i / 60, i % 60);
        if (!app.groups().lock()->save(g))
            return false;
    }
    std::vector<routines::Routine> list;
    for (int i = 0; i < kRoutines; ++i) {
        routines::Routine r;
        r.id = fmt::format("routine-{:03}", i);
        r.title = fmt::format("Routine {}", i);
        r.prompt = "Summarise what happened today and send it to the team.";
        r.cron = "0 9 * * *";
        list.push_back(r);
    }
    if (!routines::save(app.data_dir, list))
        return false;
    workflows::WorkflowStore store(app.data_dir);
    for (int i = 0; i < kWorkflows; ++i) {
        models::Workflow wf;
        wf.id = fmt::format("workflow-{:03}", i);
        wf.name = fmt::format("Workflow {}", i);
        wf.description = "Starts on demand and hands the request to a staff member.";
        models::Node start;
        start.id = "s1";
        start.kind = "start.on_demand";
        start.routes = {"done"};
        models::Node step;
        step.id = "a1";
        step.kind = "route.parallel";
        step.routes = {"done"};
        wf.nodes = {start, step};
        wf.edges = {models::Edge{"s1", "a1", "done"}};
        if (!store.publish(fmt::format("ws{}", i % kWorkspaces), wf, {}, {}))
            return false;
    }
    return true;
}

// Every file the office context reads, read whole; parsed as JSON (into
// no record) when `parse` is set.
size_t read_files(const fs::path& data_dir, bool parse)
{
    size_t bytes = 0;
    auto read = [&](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes += text.size();
        if (parse)
            bytes += Json::parse(text, nullptr, false).is_discarded() ? 0 : 1;
    };
    read(routines::routines_path(data_dir));
    for (const auto& ws : fs::directory_iterator(data_dir / "config/ai/workflows"))
        for (const auto& f : fs::directory_iterator(ws.path() / ".published"))
            read(f.path());
    return bytes;
}

}  // namespace

int main()
{
    test::TempDataDir dir;
    auto app = app::AppState::new_in_dir(dir.path);
    if (!fill(*app)) {
        std::fprintf(stderr, "could not write the office\n");
        return 1;
    }
    // The store keeps parsed published workflows only once their files have
    // settled; an office's files are normally much older than that.
    std::this_thread::sleep_for(workflows::PublishedCache::kDefaultSettle + std::chrono::milliseconds(200));
    size_t prompt_bytes = 0, file_bytes = 0;
    std::vector<double> build, reference, parsed;
    for (int round = 0; round < kRounds; ++round) {
        build.push_back(bench::time_ms([&] {
            std::string office = workflow_assistant::assistant_office_context(*app, "ws1");
            prompt_bytes = workflow_assistant::assistant_system_prompt("ws1", office, false, "", "").size();
        }));
        reference.push_back(bench::time_ms([&] { file_bytes = read_files(dir.path, false); }));
        parsed.push_back(bench::time_ms([&] { (void)read_files(dir.path, true); }));
    }
    const double b = bench::median(build), r = bench::median(reference);
    std::printf("office: %d staff, %d rooms, %d routines, %d published workflows; prompt %zu bytes, files %zu bytes\n",
                kStaff, kRooms, kRoutines, kWorkflows, prompt_bytes, file_bytes);
    std::printf("office context + prompt   median %8.2f ms (goal 20 ms)\n", b);
    std::printf("reference: read the files median %8.2f ms\n", r);
    std::printf("the files read and parsed median %8.2f ms (JSON only, no records)\n", bench::median(parsed));
    std::printf("ratio %.2f (goal <= 2), load average %.2f, %d rounds\n", b / r, bench::load_average(), kRounds);
    return 0;
}
