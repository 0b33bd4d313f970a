#pragma once
// Staff turns against the scripted provider: the chat turn world with a
// provider on the scripted server, delegation installed as the API installs
// it, staff members in the store and every emitted event recorded in order.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/state.hpp"
#include "chat/turn_harness_test.hpp"
#include "staff/run/turn.hpp"
#include "staff/staff_store.hpp"
#include "stores/provider_store.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::staff::testing {

using chat::testing::final_answer;
using chat::testing::ModelScript;
using chat::testing::step_reply;

struct Recorded {
    std::string target;
    std::string type;
    Json data;
};

struct StaffWorld : chat::testing::TurnWorld {
    StaffWorld()
    {
        state.delegates = api::turn_delegates();
        auto providers = app->providers().lock();
        provider_id = providers->create_provider("openai", model.server.url("/v1"), "sk-test")->id;
        (void)providers->add_model(provider_id, "good", "Good");
        (void)providers->add_model(provider_id, "off", "Off");
        (void)providers->set_model_enabled(provider_id, "off", false);
        // The recorder owns what it writes: an announcement from another
        // thread may still be inside it after the world has gone.
        app->events.set_recorder(
            [recording = recording](std::string_view target, std::string_view type, const Json& data) {
                std::lock_guard lock(recording->mu);
                recording->events.push_back({std::string(target), std::string(type), data});
            });
    }

    ~StaffWorld() { app->events.set_recorder(nullptr); }

    Staff member(const std::string& name, const std::function<void(StaffWriteRequest&)>& shape = {})
    {
        StaffWriteRequest r;
        r.name = name;
        if (shape)
            shape(r);
        auto made = app->staff().lock()->create(r);
        EXPECT_TRUE(made) << made.error().message();
        return *made;
    }

    std::string workspace(const std::string& name)
    {
        auto folder = dir.path / name;
        std::filesystem::create_directories(folder);
        return app->workspaces().lock()->create_workspace(name, folder.string())->id;
    }

    Result<run::TurnReply> turn(const Staff& s, const std::string& ws, const std::string& sid, const std::string& text,
                                std::optional<run::TurnOrigin> origin = std::nullopt)
    {
        return sync(run::run_turn_sync_with_sid(state, s, ws, sid, text, std::move(origin)));
    }

    // Types of the events recorded for a target, in order.
    std::vector<std::string> types_for(const std::string& target)
    {
        std::lock_guard lock(recorded_mu);
        std::vector<std::string> out;
        for (const auto& r : recorded)
            if (r.target == target)
                out.push_back(r.type);
        return out;
    }

    // The model ids the step requests named.
    std::vector<std::string> step_models()
    {
        std::vector<std::string> out;
        for (const auto& r : model.requests(ModelScript::Kind::Step))
            out.push_back(r.value("model", ""));
        return out;
    }

    struct Recording {
        std::mutex mu;
        std::vector<Recorded> events;
    };

    std::string provider_id;
    std::shared_ptr<Recording> recording = std::make_shared<Recording>();
    std::mutex& recorded_mu = recording->mu;
    std::vector<Recorded>& recorded = recording->events;
};

}  // namespace pelunox::staff::testing
