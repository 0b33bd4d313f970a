#pragma once
// The model behind the provider the interface tests add, on the scripted
// server of tests/support: it lists two models, answers agent steps from a
// script (a final answer when the script is empty) and every other request
// (titles, probes, summaries) with a short text.

#include <mutex>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "support/scripted_server.hpp"

namespace pelunox::test {

inline std::string delta(const Json& d)
{
    return Json{{"choices", {{{"index", 0}, {"delta", d}}}}}.dump();
}
inline std::string usage()
{
    return Json{{"choices", Json::array()}, {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 10}}}}.dump();
}
inline std::string tool_call(const std::string& name, const Json& args)
{
    return delta({{"tool_calls", {{{"index", 0}, {"id", "call_0"}, {"type", "function"},
                                   {"function", {{"name", name}, {"arguments", args.dump()}}}}}}});
}

class ScriptedModel {
public:
    ScriptedModel()
    {
        server.on_request([this](const Received& r) { return answer(r); });
    }
    void step(Reply reply)
    {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(reply));
    }
    // The agent steps the model was asked for, oldest first.
    std::vector<Json> step_requests() const
    {
        std::vector<Json> out;
        for (const auto& r : server.requests()) {
            auto body = Json::parse(r.body, nullptr, false);
            if (body.is_object() && body.contains("tools"))
                out.push_back(body);
        }
        return out;
    }
    ScriptedServer server;

private:
    Reply answer(const Received& r)
    {
        if (r.method == "GET" && r.target.ends_with("/models"))
            return Reply::json(200, R"({"object":"list","data":[{"id":"scripted-model"},{"id":"scripted-mini"}]})");
        auto body = Json::parse(r.body, nullptr, false);
        if (body.is_object() && body.contains("tools")) {
            std::lock_guard lock(mutex_);
            if (!steps_.empty()) {
                auto next = std::move(steps_.front());
                steps_.erase(steps_.begin());
                return next;
            }
            return Reply::openai_sse({tool_call("final_answer", {{"answer", "Done."}}), usage()});
        }
        if (body.is_object() && body.value("stream", false))
            return Reply::openai_sse({delta({{"content", "Scripted summary"}}), usage()});
        return Reply::json(200, R"({"id":"c1","object":"chat.completion","choices":[{"index":0,"message":)"
                                R"({"role":"assistant","content":"Scripted summary"},"finish_reason":"stop"}],)"
                                R"("usage":{"prompt_tokens":10,"completion_tokens":2,"total_tokens":12}})");
    }
    mutable std::mutex mutex_;
    std::vector<Reply> steps_;
};

}  // namespace pelunox::test
