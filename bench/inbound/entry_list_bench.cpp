// Entry-list speed: list_entries with 50 channels (10 of them web-app
// channels whose skill remembers their groups), 500 published workflows in
// 10 workspaces and a full trail of group messages, against reading the
// same 500 workflows straight from the workflow store. The two are timed
// alternately, 15 rounds each; each figure is the median of its rounds
// (goals: at most 50 ms, and within 3 times the reference).

#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "bench_timing.hpp"
#include "connectors/manager.hpp"
#include "inbound/entries/entry_list.hpp"
#include "input_rules/decision_trail.hpp"
#include "models/workflow.hpp"
#include "skills/server/state_store.hpp"
#include "stores/ids.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_env.hpp"
#include "workflows/workflow_store.hpp"

using namespace pelunox;

namespace {

constexpr int kChannels = 50;
constexpr int kWebApps = 10;
constexpr int kWorkflows = 500;
constexpr int kRounds = 15;

// Channels 0 to 9 are the web-app ones: 3 gives "secretary-app03", 12 gives "ch12". The channels,
// the trail and the workflows all take their ids from here, so they refer to one another.
std::string channel_id(int i) { return i < kWebApps ? fmt::format("secretary-app{:02}", i) : fmt::format("ch{:02}", i); }

// Writes everything the entry list draws on into the app's stores and data folder; it has to run
// before anything is timed.
void fill(app::AppState& app)
{
    for (int i = 0; i < kChannels; ++i) {
        connectors::Channel c;
        c.id = channel_id(i);
        c.title = fmt::format("Channel {}", i);
        if (i < kWebApps) {
            c.connector = "secretary-webapp";
            c.config = Json{{"webapp", fmt::format("app{:02}", i)}};
            auto folder = app.skills.dir() / fmt::format("webapp-app{:02}", i);
            pelunox::test::write_text(folder / "SKILL.md",
                                      fmt::format("---\nname: webapp-app{:02}\ndescription: inbox\n---\n", i));
            Json peers = Json::object();
            for (int g = 0; g < 6; ++g)
                peers[fmt::format("g{}", g)] = Json{{"name", fmt::format("Group {} of {}", g, i)}, {"kind", "group"}};
            // The remembered groups are stored in the skill's state under "ch:" and the channel's
            // id, each peer keyed by the same g0 to g5 that the trail messages use.
            skills::server::skill_state_save(skills::server::EndpointSkill{fmt::format("webapp-app{:02}", i), folder, {}},
                                             Json{{"ch:" + c.id, Json{{"peers", peers}}}});
        } else {
            c.connector = i % 2 ? "email" : "telegram-api";
        }
        (void)app.connectors->channels().lock()->put(c);
    }
    // Fills the trail to its capacity with group messages on web-app channels only. Message 13
    // lands on channel 3 from g1, a group which that channel's skill already remembers.
    for (int t = 0; t < static_cast<int>(input_rules::kTrailCapacity); ++t) {
        connectors::InboundMessage m;
        m.channel_id = channel_id(t % kWebApps);
        m.peer = fmt::format("g{}", t % 6);
        m.peer_kind = "group";
        m.text = "hello";
        app.decision_trail->append(input_rules::make_trail_entry(m, "", "filtered", "", {}));
    }
    workflows::WorkflowStore store(app.data_dir);
    for (int w = 0; w < kWorkflows; ++w) {
        models::Workflow wf;
        wf.id = fmt::format("wf{:03}", w);
        wf.name = fmt::format("Workflow {}", w);
        // Every third workflow is a system one and carries a room as its group: 0, 3, up to 498,
        // which makes 167 of the 500.
        wf.meta.system = w % 3 == 0;
        wf.meta.group = wf.meta.system ? fmt::format("room{}", w % 20) : "";
        for (int n = 0; n < 4; ++n) {
            models::Node node;
            node.id = fmt::format("n{}", n);
            // Only the first node starts from a channel. Workflow 57 names channel 7, so each of
            // the 50 channels is named by 10 workflows.
            node.kind = n == 0 ? "start.channel" : "route.parallel";
            if (n == 0)
                node.extra = Json{{"channel", channel_id(w % kChannels)}};
            wf.nodes.push_back(std::move(node));
        }
        // wf is moved from here on, which is why the file name below is taken from p.doc.
        models::PublishedWorkflow p{"v1", stores::now_iso(), std::move(wf)};
        // Written straight into the store's published folder, one JSON file per workflow, with 50
        // of them in each workspace.
        pelunox::test::write_text(store.published_dir(fmt::format("ws{}", w % 10)) / (p.doc.id + ".json"),
                                  p.to_pretty());
    }
}

}  // namespace

int entry_list_bench_main(int, char**)
{
    pelunox::test::TempDataDir dir;
    auto app = app::AppState::new_in_dir(dir.path);
    fill(*app);
    workflows::WorkflowStore store(app->data_dir);

    // These untimed calls let both readings run once before the first round, so neither median
    // carries the first call's cost.
    std::size_t entries = input_rules::list_entries(*app).size();
    std::size_t published = store.all_published().size();
    std::vector<double> listed, straight;
    for (int r = 0; r < kRounds; ++r) {
        // The two take turns within a round, so a change in the machine's load falls on both and
        // the ratio stays meaningful.
        listed.push_back(bench::time_ms([&] { entries = input_rules::list_entries(*app).size(); }));
        straight.push_back(bench::time_ms([&] { published = store.all_published().size(); }));
    }
    double l = bench::median(listed), s = bench::median(straight);
    std::printf("list_entries        %8.2f ms  (%zu entries)\n", l, entries);
    std::printf("all_published alone %8.2f ms  (%zu workflows)\n", s, published);
    std::printf("ratio list/store %.2f   load average %.2f\n", l / s, bench::load_average());
    return 0;
}
