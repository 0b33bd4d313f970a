#pragma once
// The model behind the provider the interface tests add, on the scripted
// server of tests/support: it lists two models, answers agent steps from a
// script (a final answer when the script is empty) and every other request
// (titles, probes, summaries) with the next queued text, or a short text
// when none is queued.

#include <algorithm>
#include <mutex>
#include <utility>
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
    // The answer to the next request that is not an agent step and whose
    // body holds `when` (any such request when it is empty), so that
    // requests the manager makes on its own (probes, titles) pass by.
    void text(std::string answer, std::string when = {})
    {
        std::lock_guard lock(mutex_);
        texts_.push_back({std::move(when), std::move(answer)});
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
        std::string said = "Scripted summary";
        {
            std::lock_guard lock(mutex_);
            auto it = std::find_if(texts_.begin(), texts_.end(),
                                   [&](const auto& t) { return r.body.find(t.first) != std::string::npos; });
            if (it != texts_.end()) {
                said = std::move(it->second);
                texts_.erase(it);
            }
        }
        if (body.is_object() && body.value("stream", false))
            return Reply::openai_sse({delta({{"content", said}}), usage()});
        Json completion = {{"id", "c1"}, {"object", "chat.completion"},
                           {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", said}}}, {"finish_reason", "stop"}}}},
                           {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 2}, {"total_tokens", 12}}}};
        return Reply::json(200, completion.dump());
    }
    mutable std::mutex mutex_;
    std::vector<Reply> steps_;
    std::vector<std::pair<std::string, std::string>> texts_;  // when, answer
};

}  // namespace pelunox::test
