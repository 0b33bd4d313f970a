// GET /api/secretary/status for an office of 3 companies with 30 web apps
// each (every app with a few actions and inputs), 10 team rooms and 10
// workspaces per company, measured through the API server on a real socket.
// References taken in the same run, alternating with it: the report built
// in the process without HTTP, and the floor of a request, GET /api/health.
// Goal: 10 ms per request.
//
//   secretary_bench status [companies=3] [apps=30] [rounds=60]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/api_fixture.hpp"
#include "bench_timing.hpp"
#include "companies/company_store.hpp"
#include "groups/group_store.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/office/status.hpp"
#include "secretary/office/workspace.hpp"
#include "stores/workspace_store.hpp"

using namespace pelunox;

namespace {

// Most of the weight is in the actions: six of them with 200 + 400 + 800 characters of text, plus
// the 300-character summary, make 8,700 per app, so about 261,000 for a company of 30 apps.
secretary::WebApp sample_app(const std::string& id, int n)
{
    secretary::WebApp a = secretary::WebApp::make(id, "App " + id, "https://" + id + ".example", "protected", "otp");
    // Odd numbers are social and even ones work, so a company of 30 has 15 of each.
    a.usage = n % 2 ? "social" : "work";
    a.status = "connected";
    a.pipeline = "ready";
    a.channel_id = "secretary-" + id;
    a.summary = std::string(300, 's');
    // Distinct within a company, since n is appended as it is; the next company's apps repeat the
    // same values.
    a.manager_peer = "+4917000000" + std::to_string(n);
    for (int k = 0; k < 6; ++k)
        a.actions.push_back(secretary::WebAppAction{.name = fmt::format("action_{}", k),
                                                    .title = "Action",
                                                    .description = std::string(200, 'd'),
                                                    .goal = std::string(400, 'g'),
                                                    .recipe = std::string(800, 'r'),
                                                    .source = "analysis"});
    for (int k = 0; k < 3; ++k)
        a.inputs.push_back(secretary::WebAppInput{.id = fmt::format("input.{}", k), .source = "analysis"});
    return a;
}

}  // namespace

int status_bench_main(int argc, char** argv)
{
    const int companies = argc > 1 ? std::atoi(argv[1]) : 3;
    const int apps = argc > 2 ? std::atoi(argv[2]) : 30;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 60;

    test::RoutedApi api;
    // The default company is the first of the count, so the loop starts at 1: with 3 companies,
    // two are created beside it.
    std::vector<std::string> ids{"default"};
    for (int c = 1; c < companies; ++c)
        ids.push_back(api.app->companies().lock()->create(fmt::format("Company {}", c))->id);
    for (const auto& company : ids) {
        // Starting from the loaded configuration leaves the company's other settings as they are;
        // only the apps are put in.
        secretary::SecretaryConfig config = secretary::manager_of(*api.app)->load_for(company);
        for (int n = 0; n < apps; ++n) {
            auto a = sample_app(fmt::format("app-{:02}", n), n);
            config.webapps[a.id] = a;
        }
        // Without its apps a company would give a short report and a flattering time, so a failed
        // save ends the program before anything is timed.
        if (!secretary::manager_of(*api.app)->save_for(company, config)) {
            std::fprintf(stderr, "cannot save the configuration\n");
            return 1;
        }
        for (int k = 0; k < 10; ++k) {
            groups::Group g;
            // The company is part of the id (default-room-3) because the id also names the
            // workspace and its folder, and all companies share one "ws" folder.
            g.id = fmt::format("{}-room-{}", company, k);
            g.title = g.id;
            g.company_id = company;
            g.members = {"ana", "bo"};
            // Rooms with an odd k get the secretary as a third member, five of the ten.
            if (k % 2)
                g.members.push_back("secretary");
            (void)api.app->groups().lock()->save(g);
            const auto folder = api.dir.path / "ws" / g.id;
            std::filesystem::create_directories(folder);
            (void)api.app->workspaces().lock()->create_workspace_for(g.id, folder.string(), company);
        }
    }
    // Runs after the rooms and workspaces of all companies are in place and before the first
    // round, so this call's own cost is in none of the figures.
    secretary::workspace::ensure_workspace_assignments(*api.app);

    std::vector<double> route, in_process, floor;
    size_t bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        // The companies take turns: with 60 rounds and 3 companies each is asked 20 times, and
        // round 4 goes to index 1.
        const std::string& company = ids[static_cast<size_t>(r) % ids.size()];
        const std::vector<std::pair<std::string, std::string>> headers{{"x-company-id", company}};
        // The headers are built before the timer starts. An answer other than 200 ends the program
        // at once, so a quick error never enters the median.
        route.push_back(bench::time_ms([&] {
            auto res = test::http_call(api.port(), "GET", "/api/secretary/status", headers);
            // Overwritten in each round, so the size printed is that of the last round's answer.
            bytes = res.body.size();
            if (res.status != 200)
                std::exit(1);
        }));
        // The same company as the request just before it, so the two figures cover one report with
        // and without HTTP.
        in_process.push_back(bench::time_ms([&] { (void)secretary::daemon::status_json_for(*api.app, company); }));
        floor.push_back(bench::time_ms([&] { (void)test::http_call(api.port(), "GET", "/api/health"); }));
    }
    std::printf("GET /api/secretary/status, %d companies x %d apps (%zu bytes per answer), %d rounds, load %.2f\n",
                companies, apps, bytes, rounds, bench::load_average());
    std::printf("  route (median):           %8.3f ms   goal <= 10 ms\n", bench::median(route));
    std::printf("  report in process:        %8.3f ms\n", bench::median(in_process));
    std::printf("  GET /api/health (floor):  %8.3f ms\n", bench::median(floor));
    // The goal is only printed beside the median; a slower run returns 0 as well.
    return 0;
}
