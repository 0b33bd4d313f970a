#pragma once
// Run-loop tests against the real API: the engine shares the routed API's
// application state, and a real SSE client of /api/events reads the run
// events the way the web UI does.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/api_fixture.hpp"
#include "events/bus.hpp"
#include "models/workflow_run.hpp"
#include "workflow_engine/engine_fixture.hpp"
#include "workflow_engine/run_loop.hpp"
#include "workflows/waits.hpp"

namespace pelunox::workflow_engine::test {

struct RunEvent {
    std::string type;
    Json data;
};

struct RunFixture {
    pelunox::test::RoutedApi api;
    EngineHarness h{api.app};
    std::optional<pelunox::test::SseClient> stream{std::in_place, api.port(), "/api/events"};
    pelunox::test::SseClient& sse = *stream;

    RunFixture()
    {
        auto head = sse.next();  // the heartbeat: the stream is subscribed
        EXPECT_TRUE(head && head->event == "__heartbeat");
    }
    Result<std::string> run(const models::Workflow& wf, std::string trigger = "on_demand", Json vars = Json::object(),
                            unsigned depth = 0)
    {
        return h.run(run_workflow(h.services(), "ws", wf, std::move(trigger), std::move(vars), depth));
    }

    ResumeOutcome resume(const std::string& run_id, const std::string& route, std::map<std::string, Json> vars = {})
    {
        return h.run(resume_waiting_run(h.services(), run_id, route, std::move(vars)));
    }

    // The run events of one run, read up to and including the event that
    // ends its current stretch ("workflow.run.finished" or ".waiting").
    std::vector<RunEvent> events_of(const std::string& run_id)
    {
        std::vector<RunEvent> out;
        while (auto frame = sse.next(std::chrono::seconds(5))) {
            if (!frame->event.starts_with("workflow.run."))
                continue;
            auto data = parse_json(frame->data);
            if (!data || (*data)["run_id"] != run_id)
                continue;
            out.push_back({frame->event, *data});
            if (frame->event != "workflow.run.started")
                break;
        }
        return out;
    }

    models::WorkflowRun record(const std::string& wf_id, const std::string& run_id)
    {
        auto run = h.engine->store().get_run(wf_id, run_id);
        EXPECT_TRUE(run) << run_id;
        return run ? *run : models::WorkflowRun{};
    }

    std::string report(const std::string& wf_id, const std::string& run_id)
    {
        return h.engine->store().get_report(wf_id, run_id);
    }

    static std::vector<std::string> hops(const models::WorkflowRun& run)
    {
        std::vector<std::string> out;
        for (const auto& hop : run.hops)
            out.push_back(hop.route == "done" ? hop.node : hop.node + ":" + hop.route);
        return out;
    }
};

}  // namespace pelunox::workflow_engine::test
