#pragma once
// A scripted model provider for whole chat turns, in the OpenAI-compatible or
// the Anthropic wire format. Each agent step takes the next scripted tool call
// (the turn ends with "final_answer"); side requests (title, goal watcher,
// controller, the memory extractor and the self-review gate) get short fixed
// answers. With the script empty a step answers
// "final_answer" with "ok". Its members are compiled once, in
// chat_provider.cpp.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "core/json/json.hpp"
#include "stores/provider_store.hpp"
#include "support/scripted_server.hpp"

namespace pelunox::test {

// A call with no name answers with the text of its "text" argument (a code
// action, a plain answer).
struct ModelCall {
    std::string name;
    Json args;
    // When given, the arguments' text is sent in these pieces instead (their
    // concatenation must be the arguments' JSON), each a piece of the
    // stream of its own, and the reply stops before the second piece until
    // the test lets it go on (ScriptedServer::go_on).
    std::vector<std::string> arg_pieces;
};

class ChatProvider {
    // Declared before the server, which is destroyed first: it stops
    // answering before the script it answers from goes.
    std::string wire_;
    mutable std::mutex mu_;
    std::deque<std::function<ModelCall(const std::string&)>> steps_;
    std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> sides_;
    int taken_ = 0;

public:
    explicit ChatProvider(std::string wire);
    ~ChatProvider();

    // Stores a provider record for this server with the model "test-model";
    // returns its id.
    std::string register_with(app::AppState& app);
    // The address a provider record of this server names.
    std::string base_url() const;
    // Answers the capability probes a newly added model gets ("OK"): they
    // are no agent steps and take nothing from the script.
    void answer_probes();

    void script(ModelCall call);
    // A step made from the last tool result the request carries.
    void script_with(std::function<ModelCall(const std::string& last_result)> f);
    // Steps that run each command in turn with run_bash and then give the
    // final answer "done"; `results` gets the last tool result of every
    // request they answer (the first: what the turn began with), and must
    // outlive the turn.
    void script_commands(const std::vector<std::string>& commands, std::vector<std::string>& results);
    // Answers every request whose body holds `marker` with the text that
    // `f` makes of the body (background review calls and the like).
    void answer_side(std::string marker, std::function<std::string(const std::string& body)> f);
    // Steps answered so far.
    int steps_taken() const;

    // When set, every agent step's reply passes through it before it is
    // sent (a delay before its head, a reset instead of it). Set before the
    // first request.
    std::function<void(Reply&, const Received&)> shape_steps;

    // When the latest reply was handed to the server (steady clock, ns).
    std::atomic<int64_t> last_answer_ns{0};
    ScriptedServer server;

private:
    Reply answer(const Received& r);
    std::string last_result(const Json& request) const;
    static Json message_start();
    Reply text(bool stream, const std::string& t) const;
    Reply tool_call(const ModelCall& call) const;
};

}  // namespace pelunox::test
