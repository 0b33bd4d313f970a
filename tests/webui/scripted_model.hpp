#pragma once
// The model behind the provider the interface tests add, on the scripted
// server of tests/support: it lists two models, answers agent steps from a
// script (a final answer when the script is empty) and every other request
// (titles, probes, summaries) with the next queued text, or a short text
// when none is queued. A request to the Messages API (a provider of the
// anthropic kind) gets those answers in that API's shape, as one in the
// Chat Completions shape would read as an empty reply there.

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

// A Messages API stream of one content block (`block` opened, then
// `delta`), which stops for `stop_reason`.
inline Reply anthropic_block(const Json& block, const Json& delta, const std::string& stop_reason)
{
    Json start = {{"type", "message_start"},
                  {"message",
                   {{"id", "msg_0"},
                    {"type", "message"},
                    {"role", "assistant"},
                    {"content", Json::array()},
                    {"model", "scripted-model"},
                    {"usage", {{"input_tokens", 100}, {"output_tokens", 1}}}}}};
    return Reply::anthropic_sse({
        start.dump(),
        Json{{"type", "content_block_start"}, {"index", 0}, {"content_block", block}}.dump(),
        Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", delta}}.dump(),
        Json{{"type", "content_block_stop"}, {"index", 0}}.dump(),
        Json{{"type", "message_delta"}, {"delta", {{"stop_reason", stop_reason}}}, {"usage", {{"output_tokens", 10}}}}
            .dump(),
        Json{{"type", "message_stop"}}.dump(),
    });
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
        const bool messages_api = r.target.ends_with("/messages");
        if (body.is_object() && body.contains("tools")) {
            std::lock_guard lock(mutex_);
            if (!steps_.empty()) {
                auto next = std::move(steps_.front());
                steps_.erase(steps_.begin());
                return next;
            }
            if (messages_api)
                return anthropic_block(
                    {{"type", "tool_use"}, {"id", "toolu_0"}, {"name", "final_answer"}, {"input", Json::object()}},
                    {{"type", "input_json_delta"}, {"partial_json", Json{{"answer", "Done."}}.dump()}}, "tool_use");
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
        const bool stream = body.is_object() && body.value("stream", false);
        if (messages_api && stream)
            return anthropic_block({{"type", "text"}, {"text", ""}}, {{"type", "text_delta"}, {"text", said}},
                                   "end_turn");
        if (messages_api)
            return Reply::json(200, Json{{"id", "msg_0"},
                                         {"type", "message"},
                                         {"role", "assistant"},
                                         {"content", {{{"type", "text"}, {"text", said}}}},
                                         {"model", "scripted-model"},
                                         {"stop_reason", "end_turn"},
                                         {"usage", {{"input_tokens", 10}, {"output_tokens", 2}}}}
                                        .dump());
        if (stream)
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
