/*
 * Plays the language model for a chat turn: requests reaching the server's handler go to answer(),
 * which gives a recognised side request a short text and treats anything else as an agent step. A
 * step is a function from the last tool result in the request to a ModelCall, and text() or
 * tool_call() then writes that call in the wire format chosen at construction. Script, side
 * answers and step counter are shared between the test and the server's handler under one mutex,
 * while the stored functions run outside it. Steps are handed out in order of arrival, so a script
 * must be in place before the message that uses it is posted.
 */
#include "api/chat_provider.hpp"

namespace pelunox::test {

// The handler keeps `this`, so the object has to stay where it was built; its mutex already rules
// out copying and moving.
ChatProvider::ChatProvider(std::string wire) : wire_(std::move(wire))
{
    server.on_request([this](const Received& r) {
        Reply reply = answer(r);
        // Taken after answer() returns, so time spent in a scripted step or in shape_steps lies
        // before this stamp, and the sending of the bytes after it.
        last_answer_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        return reply;
    });
}

ChatProvider::~ChatProvider() = default;

// The provider and its model are added under one hold of the store's lock, so another user of the
// store does not meet the record without its model.
std::string ChatProvider::register_with(app::AppState& app)
{
    auto store = app.providers().lock();
    auto p = store->create_provider(wire_, base_url(), "sk-test");
    (void)store->add_model(p->id, "test-model", "Test model");
    return p->id;
}

// The OpenAI-compatible form has the version in its base address and the Anthropic form does not,
// as is usual for the two APIs.
std::string ChatProvider::base_url() const { return server.url(wire_ == "anthropic" ? "" : "/v1"); }

void ChatProvider::answer_probes()
{
    // The character after the 1 is part of the marker so that a larger limit such as
    // "max_tokens":1000 does not match. Two markers are needed because the field may be followed
    // by another one or close the object.
    for (const char* probe : {R"("max_tokens":1,)", R"("max_tokens":1})"})
        answer_side(probe, [](const std::string&) { return "OK"; });
}

void ChatProvider::script(ModelCall call)
{
    std::lock_guard lock(mu_);
    steps_.push_back([call](const std::string&) { return call; });
}
void ChatProvider::script_with(std::function<ModelCall(const std::string& last_result)> f)
{
    std::lock_guard lock(mu_);
    steps_.push_back(std::move(f));
}
// For two commands three steps are queued: results[0] comes from the request before either has
// run, results[1] holds the first command's output and results[2] the second's, stored by the step
// that ends the turn. The vector is filled from the server's handler without a lock, so read it
// once the turn is over.
void ChatProvider::script_commands(const std::vector<std::string>& commands, std::vector<std::string>& results)
{
    for (const auto& c : commands)
        script_with([&results, c](const std::string& last) {
            results.push_back(last);
            return ModelCall{"run_bash", {{"command", c}}};
        });
    script_with([&results](const std::string& last) {
        results.push_back(last);
        return ModelCall{"final_answer", {{"answer", "done"}}};
    });
}
void ChatProvider::answer_side(std::string marker, std::function<std::string(const std::string& body)> f)
{
    std::lock_guard lock(mu_);
    sides_.emplace_back(std::move(marker), std::move(f));
}
int ChatProvider::steps_taken() const
{
    std::lock_guard lock(mu_);
    return taken_;
}

Reply ChatProvider::answer(const Received& r)
{
    // A body that is not JSON gives a discarded value instead of an exception. is_object() has to
    // be asked first, because value() throws on anything but an object.
    Json body = Json::parse(r.body, nullptr, false);
    bool stream = body.is_object() && body.value("stream", false);
    // These three prompts are matched before the registered side answers, so answer_side() cannot
    // replace them. The extractor and the review gate come after, so for those a registered marker
    // wins.
    if (r.body.find("Return ONLY a short title") != std::string::npos)
        return text(stream, "Chat title");
    if (r.body.find("You are watching an AI agent helping a user") != std::string::npos)
        return text(stream, "Help the user.");
    if (r.body.find("You are a task controller keeping an AI agent on track") != std::string::npos)
        return text(stream, "CONTINUE");
    std::function<std::string(const std::string&)> side;
    {
        // There is no break, so of several matching markers the one registered last is used. The
        // function is copied here and called after the lock is released, which lets it call
        // script() or answer_side() without blocking on mu_.
        std::lock_guard lock(mu_);
        for (const auto& [marker, f] : sides_)
            if (r.body.find(marker) != std::string::npos)
                side = f;
    }
    if (side)
        return text(stream, side(r.body));
    // The reviews that run on their own once a turn is over (the memory
    // extractor, the self-review gate) can come while a later turn runs;
    // answered here, they never take that turn's scripted steps.
    if (r.body.find("You are the memory extractor.") != std::string::npos)
        return text(stream, R"({"memories": []})");
    if (r.body.find("You are the automatic self-review gate.") != std::string::npos)
        return text(stream, R"({"shouldRefine": false})");
    std::function<ModelCall(const std::string&)> step;
    {
        std::lock_guard lock(mu_);
        // Counts steps answered by the default "ok" as well as scripted ones.
        ++taken_;
        if (!steps_.empty()) {
            // Taken off the queue under the lock, so two requests at once get different steps, but
            // run outside it so that a step may add to the script.
            step = std::move(steps_.front());
            steps_.pop_front();
        }
    }
    ModelCall call = step ? step(last_result(body)) : ModelCall{"final_answer", {{"answer", "ok"}}};
    // tool_call() has a streamed form only, whatever `stream` says; text() follows the request.
    Reply reply = call.name.empty() ? text(stream, call.args.value("text", std::string())) : tool_call(call);
    if (shape_steps)
        shape_steps(reply, r);
    return reply;
}

// Keeps overwriting `out`, so the latest result in the conversation wins, including one from an
// earlier turn if the request still carries it. OpenAI puts a result in a message of role "tool",
// Anthropic in a "tool_result" block of a user message, whose content may be a list and is then
// returned as JSON text. Empty when there is none.
std::string ChatProvider::last_result(const Json& request) const
{
    std::string out;
    if (!request.is_object() || !request.contains("messages"))
        return out;
    for (const auto& m : request.at("messages")) {
        if (wire_ != "anthropic") {
            if (m.value("role", "") == "tool" && m.at("content").is_string())
                out = m.at("content").get<std::string>();
        } else if (m.value("role", "") == "user" && m.at("content").is_array()) {
            for (const auto& b : m.at("content"))
                if (b.value("type", "") == "tool_result")
                    out = b.at("content").is_string() ? b.at("content").get<std::string>() : b.at("content").dump();
        }
    }
    return out;
}

Json ChatProvider::message_start()
{
    return {{"type", "message_start"},
            {"message",
             {{"id", "msg_1"},
              {"type", "message"},
              {"role", "assistant"},
              {"content", Json::array()},
              {"model", "x"},
              {"usage", {{"input_tokens", 50}, {"output_tokens", 1}}}}}};
}

Reply ChatProvider::text(bool stream, const std::string& t) const
{
    if (wire_ == "anthropic") {
        if (!stream)
            return Reply::json(200, Json{{"id", "msg_1"},
                                         {"type", "message"},
                                         {"role", "assistant"},
                                         {"content", {{{"type", "text"}, {"text", t}}}},
                                         {"model", "x"},
                                         {"stop_reason", "end_turn"},
                                         {"usage", {{"input_tokens", 5}, {"output_tokens", 5}}}}
                                        .dump());
        return Reply::anthropic_sse({
            message_start().dump(),
            Json{{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}
                .dump(),
            Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", t}}}}
                .dump(),
            Json{{"type", "content_block_stop"}, {"index", 0}}.dump(),
            Json{{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}, {"usage", {{"output_tokens", 5}}}}
                .dump(),
            Json{{"type", "message_stop"}}.dump(),
        });
    }
    // The extra pair of braces makes "choices" a list holding one object; with one pair fewer it
    // would become the object itself.
    if (!stream)
        return Reply::json(
            200, Json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", t}}}}}}}.dump());
    return Reply::openai_sse({Json{{"choices", {{{"index", 0}, {"delta", {{"content", t}}}}}}}.dump()});
}

Reply ChatProvider::tool_call(const ModelCall& call) const
{
    std::string args = call.args.dump();
    if (wire_ == "anthropic" && !call.arg_pieces.empty()) {
        // Payload 0 is message_start, 1 opens the block and 2 is the first piece, so holding
        // before payload 3 stops ahead of the second piece.
        std::vector<std::string> payloads = {
            message_start().dump(),
            Json{{"type", "content_block_start"},
                 {"index", 0},
                 {"content_block",
                  {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", call.name}, {"input", Json::object()}}}}
                .dump()};
        for (const auto& piece : call.arg_pieces)
            payloads.push_back(Json{{"type", "content_block_delta"},
                                    {"index", 0},
                                    {"delta", {{"type", "input_json_delta"}, {"partial_json", piece}}}}
                                   .dump());
        payloads.push_back(Json{{"type", "content_block_stop"}, {"index", 0}}.dump());
        payloads.push_back(
            Json{{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}}}, {"usage", {{"output_tokens", 5}}}}
                .dump());
        payloads.push_back(Json{{"type", "message_stop"}}.dump());
        // Held before the first piece of the arguments after their opening.
        return Reply::anthropic_sse(payloads).hold_before(3);
    }
    if (wire_ == "anthropic")
        return Reply::anthropic_sse({
            message_start().dump(),
            Json{{"type", "content_block_start"},
                 {"index", 0},
                 {"content_block",
                  {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", call.name}, {"input", Json::object()}}}}
                .dump(),
            Json{{"type", "content_block_delta"},
                 {"index", 0},
                 {"delta", {{"type", "input_json_delta"}, {"partial_json", args}}}}
                .dump(),
            Json{{"type", "content_block_stop"}, {"index", 0}}.dump(),
            Json{{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}}}, {"usage", {{"output_tokens", 5}}}}
                .dump(),
            Json{{"type", "message_stop"}}.dump(),
        });
    if (!call.arg_pieces.empty()) {
        std::vector<std::string> payloads;
        for (size_t i = 0; i < call.arg_pieces.size(); ++i) {
            // Just the first chunk names the call; later ones carry argument text alone and are
            // joined to it by index 0.
            Json tc = {{"index", 0}, {"function", {{"arguments", call.arg_pieces[i]}}}};
            if (i == 0) {
                tc["id"] = "call_1";
                tc["type"] = "function";
                tc["function"]["name"] = call.name;
            }
            payloads.push_back(Json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {tc}}}}}}}}.dump());
        }
        // Usage comes in a last chunk with an empty "choices" list, as OpenAI streams it, so a
        // reader cannot rely on choices[0] being there.
        payloads.push_back(
            Json{{"choices", Json::array()}, {"usage", {{"prompt_tokens", 50}, {"completion_tokens", 5}}}}.dump());
        Reply r = Reply::openai_sse(payloads);
        // Payload 0 already holds the first argument piece here, hence 1 where the Anthropic form
        // needs 3.
        if (r.pieces.size() > 1)
            r.hold_before(1);
        return r;
    }
    Json tc = {
        {"index", 0}, {"id", "call_1"}, {"type", "function"}, {"function", {{"name", call.name}, {"arguments", args}}}};
    return Reply::openai_sse(
        {Json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {tc}}}}}}}}.dump(),
         Json{{"choices", Json::array()}, {"usage", {{"prompt_tokens", 50}, {"completion_tokens", 5}}}}.dump()});
}

}  // namespace pelunox::test
