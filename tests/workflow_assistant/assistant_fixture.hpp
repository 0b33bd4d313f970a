/*
 * Runs assistant code end to end against replies queued in advance. A test builds an
 * AssistantWorld, pushes replies through RoleProvider, lets the code under test make its HTTP
 * calls, then reads back the recorded calls and waits. A reply must be queued before the request
 * that takes it: each request removes one from the front of its role's queue, and an empty queue
 * answers 400. The test and the server's request handler share the queues and the call list, so
 * one mutex guards both. The free functions build the texts that the models would send.
 */
#pragma once
// A data directory with a real application state whose default model is the
// scripted provider on 127.0.0.1. The provider answers by role: the
// designing calls, the describer and the verifier are told apart by their
// system prompt and each has its own queue of scripted replies. Also a
// recording pause for the waits between retries, and helpers that fill the
// office (staff, rooms, channels, routines, published workflows).

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "core/json/json.hpp"
#include "groups/group_store.hpp"
#include "models/workflow.hpp"
#include "routines/store.hpp"
#include "staff/staff_store.hpp"
#include "stores/provider_store.hpp"
#include "support/openai_payloads.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_env.hpp"
#include "workflow_assistant/model_call.hpp"
#include "workflows/workflow_store.hpp"

namespace pelunox::test {

// Reads an expected text from the directory that the WORKFLOW_ASSISTANT_GOLDEN macro names. The
// file is opened in binary mode so that line endings arrive unchanged and a comparison is byte for
// byte.
inline std::string golden(const std::string& name)
{
    std::ifstream in(std::filesystem::path(WORKFLOW_ASSISTANT_GOLDEN) / name, std::ios::binary);
    if (!in)
        throw std::runtime_error("missing golden file " + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The values index `queues_` directly, so a new role needs a larger array there and a branch in
// `answer`.
enum class Role { Design, Describe, Verify };

// One request the provider read, with the role it was taken for.
struct ModelCall {
    Role role;
    Json body;
    std::chrono::steady_clock::time_point at;  // when the provider read it
    // The system prompt is taken from the first message and the user text from the last, so in a
    // longer chat user() gives only the final turn.
    std::string system() const { return body["messages"][0]["content"].get<std::string>(); }
    std::string user() const { return body["messages"].back()["content"].get<std::string>(); }
};

class RoleProvider {
public:
    // The handler keeps a raw `this`, so the provider must stay at one address for as long as
    // requests can arrive.
    explicit RoleProvider(ScriptedServer& server)
    {
        server.on_request([this](const Received& request) { return answer(request); });
    }
    void push(Role role, Reply reply)
    {
        std::lock_guard lock(mu_);
        queue(role).push_back(std::move(reply));
    }
    void push_text(Role role, const std::string& text) { push(role, plain_answer(text)); }
    // The body has the nested error.message form; the client reports it as "HTTP 401: invalid api
    // key" for status 401 and that message.
    void push_error(Role role, int status, const std::string& message)
    {
        Json body = Json::object();
        body["error"]["message"] = message;
        push(role, Reply::json(status, body.dump()));
    }
    std::vector<ModelCall> calls() const
    {
        std::lock_guard lock(mu_);
        return calls_;
    }
    // Filters the copy that calls() returns. It must not take `mu_` itself, because calls() locks
    // it and a std::mutex cannot be locked twice by one thread.
    std::vector<ModelCall> calls(Role role) const
    {
        std::vector<ModelCall> out;
        for (auto& c : calls())
            if (c.role == role)
                out.push_back(c);
        return out;
    }

private:
    std::deque<Reply>& queue(Role role) { return queues_[static_cast<int>(role)]; }
    Reply answer(const Received& request)
    {
        // With exceptions turned off, a malformed body becomes a discarded value that is not an
        // object. The system text then stays empty and the request counts as a designing call.
        Json body = Json::parse(request.body, nullptr, false);
        std::string system;
        if (body.is_object() && body.contains("messages") && !body["messages"].empty() &&
            body["messages"][0]["content"].is_string())
            system = body["messages"][0]["content"].get<std::string>();
        Role role = system.starts_with("You are the graph explainer") ? Role::Describe
                    : system.starts_with("You are the verifier")      ? Role::Verify
                                                                      : Role::Design;
        // Recording the call and taking its reply happen under one lock, so the order in calls_
        // matches the order in which replies were handed out.
        std::lock_guard lock(mu_);
        // The call is recorded before the queue is checked, so requests that found no scripted
        // reply still show up in the counts.
        calls_.push_back({role, body, std::chrono::steady_clock::now()});
        auto& q = queue(role);
        if (q.empty())
            return Reply::json(400, R"({"error":{"message":"no scripted reply"}})");
        Reply next = std::move(q.front());
        q.pop_front();
        return next;
    }
    mutable std::mutex mu_;
    std::deque<Reply> queues_[3];
    std::vector<ModelCall> calls_;
};

// Records the waits it is asked for and returns at once.
struct RecordingPause {
    // Shared, so that every Pause made from this recorder, and any copy of the recorder, appends
    // to the same list.
    std::shared_ptr<std::vector<int>> waits = std::make_shared<std::vector<int>>();
    workflow_assistant::Pause pause() const
    {
        auto into = waits;
        // The coroutine reads `into` from the closure and not from its own frame, so the Pause
        // must outlive the wait it started.
        return [into](std::chrono::seconds s) -> boost::asio::awaitable<void> {
            into->push_back(static_cast<int>(s.count()));
            co_return;
        };
    }
};

struct AssistantWorld {
    TempDataDir dir;
    ScriptedServer server;
    // Declared after `server`, since members are built in declaration order and the constructor
    // registers its handler there.
    RoleProvider provider{server};
    std::shared_ptr<app::AppState> app;
    RecordingPause recorder;

    AssistantWorld()
    {
        app = ::pelunox::test::plugged_app(dir.path);
        auto store = app->providers().lock();
        auto p = store->create_provider("scripted", server.url("/v1"), "sk-test");
        // The model is added only when the provider was made; the short circuit keeps p->id from
        // being read on a failure.
        if (!p || !store->add_model(p->id, "design-model", "Design"))
            throw std::runtime_error("provider not made");
    }

    void staff(const std::string& name, const std::string& company = "default")
    {
        staff::StaffWriteRequest member;
        member.name = name;
        member.title = name;
        member.company = company;
        if (!app->staff().lock()->create(member))
            throw std::runtime_error("staff member not made: " + name);
    }
    // Both timestamps come from the caller, so a test decides the age of a room without a clock.
    void room(const std::string& id, const std::string& title, const std::string& workspace,
              std::vector<std::string> members, const std::string& created_at)
    {
        groups::Group g;
        g.id = id;
        g.title = title;
        g.workspace = workspace;
        g.members = std::move(members);
        g.created_at = created_at;
        g.updated_at = created_at;
        if (!app->groups().lock()->save(g))
            throw std::runtime_error("room not saved: " + id);
    }
    void channel(const std::string& id, const std::string& title, const std::vector<std::string>& interfaces)
    {
        connectors::Channel c;
        c.id = id;
        c.title = title;
        c.connector = "webhook";
        for (const auto& name : interfaces) {
            connectors::InterfaceDef def;
            def.name = name;
            c.capabilities.interfaces.push_back(def);
        }
        if (!app->connectors->channels().lock()->put(c))
            throw std::runtime_error("channel not stored: " + id);
    }
    void routines(const std::vector<std::pair<std::string, std::string>>& list)
    {
        std::vector<routines::Routine> all;
        for (const auto& [id, title] : list) {
            routines::Routine r;
            r.id = id;
            r.title = title;
            all.push_back(r);
        }
        if (!routines::save(app->data_dir, all))
            throw std::runtime_error("routines not saved");
    }
    // Publishes without validation, as a stored published version.
    void published(const std::string& workspace, const std::string& id)
    {
        // The id also supplies the name, version and file name: "daily" is stored as version
        // "v-daily" in daily.json.
        models::PublishedWorkflow p;
        p.version = "v-" + id;
        p.published_at = "2026-01-01T00:00:00Z";
        p.doc.id = id;
        p.doc.name = id;
        auto dir = workflows::WorkflowStore(app->data_dir).published_dir(workspace);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / (id + ".json")) << p.to_pretty();
    }
};

// A graph the engine accepts: starts on demand and notifies nobody.
inline Json small_graph(const std::string& id = "invoice-intake", const std::string& name = "Invoice intake")
{
    // The id and name are pasted into the JSON text unescaped, so a quote or backslash in them
    // would break the parse or change the value.
    return Json::parse(R"({"id":")" + id + R"(","name":")" + name +
                       R"(","nodes":[{"id":"s1","kind":"start.on_demand","routes":["done"]},)"
                       R"({"id":"p","kind":"route.parallel","routes":["done"]}],)"
                       R"("edges":[{"from":"s1","to":"p","route":"done"}]})");
}

// The designing model's answer holding `graph` in a json fence.
inline std::string fenced_answer(const std::string& reply, const Json& graph)
{
    // Prose precedes the fence on purpose, so a reader of this answer has to find the JSON inside
    // the text.
    Json value = Json::object();
    value["reply"] = reply;
    value["workflow"] = graph;
    return "Here it is.\n```json\n" + value.dump() + "\n```";
}

// Returned bare, without a fence, unlike fenced_answer.
inline std::string verdict(bool match, const std::string& reason)
{
    Json v = Json::object();
    v["match"] = match;
    v["reason"] = reason;
    return v.dump();
}

}  // namespace pelunox::test
