#pragma once
// The routine API over a real socket: the chat API fixture's application
// state and route table, a scripted model provider, and a workflow engine
// with a hand-moved clock whose act.routine nodes start routine runs in the
// same state. Cron expressions are read in UTC here.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "routines/run/routine_node.hpp"
#include "routines/store.hpp"
#include "support/temp_dir.hpp"
#include "workflow_engine/engine.hpp"

namespace pelunox::routines::test {

using pelunox::test::eventually;
using pelunox::test::HttpResult;

class UtcZone {
public:
    UtcZone()
    {
        if (const char* old = getenv("TZ"))
            old_ = old;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UtcZone()
    {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// 2026-03-02T10:00:00Z, a Monday.
inline std::chrono::system_clock::time_point routine_epoch()
{
    return std::chrono::system_clock::time_point(std::chrono::seconds(1772445600));
}

struct RoutinesApi {
    UtcZone utc;
    pelunox::test::ChatApi api;
    pelunox::test::ChatProvider provider{"openai"};
    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>(routine_epoch());
    std::shared_ptr<workflow_engine::WorkflowEngine> engine =
        workflow_engine::WorkflowEngine::create(api.app, api.io.get_executor(), clock);

    RoutinesApi()
    {
        install_routine_node(*engine->services().delegates, api.state);
        workflow_engine::started_engine(api.app->registered)->set(engine);
    }

    const std::filesystem::path& data() const { return api.app->data_dir; }
    std::string provider_id() { return provider.register_with(*api.app); }

    HttpResult call(const std::string& method, const std::string& target, std::string body = {},
                    std::vector<std::pair<std::string, std::string>> headers = {})
    {
        if (!body.empty() && headers.empty())
            headers.emplace_back("Content-Type", "application/json");
        return pelunox::test::http_call(api.port(), method, target, headers, std::move(body));
    }
    Json call_json(const std::string& method, const std::string& target, std::string body = {})
    {
        return Json::parse(call(method, target, std::move(body)).body, nullptr, false);
    }
    // A routine created over the API; its id.
    std::string create(const std::string& body)
    {
        auto r = call("POST", "/api/routines", body);
        EXPECT_EQ(r.status, 201u) << r.body;
        return Json::parse(r.body).value("id", "");
    }
    Routine stored(const std::string& id)
    {
        for (auto& r : load(data()))
            if (r.id == id)
                return r;
        ADD_FAILURE() << "no routine " << id;
        return {};
    }
    std::filesystem::path published(const std::string& routine_id, const std::string& workspace = "default") const
    {
        return data() / "config" / "ai" / "workflows" / workspace / ".published" / ("sys-routine-" + routine_id + ".json");
    }
    // Waits until the session has no turn running.
    bool idle(const std::string& sid)
    {
        return eventually([&] {
            auto s = api.app->sessions().lock()->get_session(sid);
            return s && s->state == models::SessionState::Idle;
        });
    }
};

}  // namespace pelunox::routines::test
