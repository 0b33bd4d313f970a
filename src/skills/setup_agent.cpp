// The setup agent's run: its step loop over the model stream, the setup log
// and events, and installation.

#include "skills/setup_agent.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "llm/stream_generate.hpp"
#include "skills/endpoints.hpp"
#include "skills/skill_servers.hpp"

namespace pelunox::skills {

namespace fs = std::filesystem;

namespace {

// Characters of a tool result kept in the setup log.
constexpr size_t kSetupLogResultChars = 500;

struct StepOutcome {
    enum class Kind { Continue, Success, Failure } kind = Kind::Continue;
    std::string text;  // the summary or the failure message
};

StepOutcome step_failure(std::string message)
{
    return StepOutcome{StepOutcome::Kind::Failure, std::move(message)};
}

// The last line of a text delta, trimmed: a line break at the very end does
// not start an empty line.
std::string last_delta_line(std::string_view delta)
{
    if (!delta.empty() && delta.back() == '\n')
        delta.remove_suffix(1);
    if (!delta.empty() && delta.back() == '\r')
        delta.remove_suffix(1);
    size_t at = delta.rfind('\n');
    std::string_view line = at == std::string_view::npos ? delta : delta.substr(at + 1);
    return std::string(unicode_trim(line));
}

std::string final_answer_summary(const llm::ToolCallRef& call)
{
    auto args = parse_json(call.arguments);
    if (args && args->is_object()) {
        auto it = args->find("answer");
        if (it != args->end() && it->is_string())
            return it->get<std::string>();
    }
    return "Environment ready.";
}

// Waits for the next stream event for at most `limit`; nothing means the
// wait ran out, an empty optional inside means the stream ended.
asio::awaitable<std::optional<std::optional<llm::StreamEvent>>> next_event(llm::StreamEvents::Receiver& rx,
                                                                           std::chrono::milliseconds limit)
{
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto first = co_await (rx.receive() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (first.index() == 1)
        co_return std::nullopt;
    co_return std::optional<std::optional<llm::StreamEvent>>(std::get<0>(std::move(first)));
}

asio::awaitable<StepOutcome> setup_step(SetupRun& run, const fs::path& dir,
                                        std::vector<llm::ChatRequestMessage>& conversation,
                                        const std::vector<llm::ToolDef>& tools, const CancelToken& cancel)
{
    using namespace asio::experimental::awaitable_operators;
    const auto limit = run.options.reply_limit;

    llm::LlmResult<llm::LlmStream> opened = tl::unexpected(llm::LlmError{});
    {
        asio::steady_timer timer(co_await asio::this_coro::executor, limit);
        auto first = co_await (llm::generate::generate_stream(run.endpoint, conversation, tools, {}, cancel) ||
                               timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (first.index() == 1)
            co_return step_failure("Setup agent timed out.");
        opened = std::get<0>(std::move(first));
    }
    if (!opened)
        co_return step_failure(opened.error().message);

    std::string reply;
    std::string reasoning;
    std::vector<llm::ToolCallRef> calls;
    while (true) {
        auto event = co_await next_event(opened->events, limit);
        if (!event)
            co_return step_failure("Setup agent timed out.");  // a stalled stream did not finish the setup
        if (!*event)
            break;
        const llm::StreamEvent& ev = **event;
        if (auto* text = std::get_if<llm::stream::TextDelta>(&ev)) {
            reply += text->text;
            std::string line = last_delta_line(text->text);
            if (!line.empty())
                run.manager.push_setup_log(run.name, std::move(line));
        } else if (auto* r = std::get_if<llm::stream::ReasoningDelta>(&ev)) {
            reasoning += r->text;
        } else if (auto* call = std::get_if<llm::stream::ToolCall>(&ev)) {
            if (!call->call.server_tool)
                calls.push_back(call->call);
        } else if (auto* error = std::get_if<llm::stream::Error>(&ev)) {
            co_return step_failure(error->message);
        }
    }

    std::string trimmed(unicode_trim(reply));
    if (!trimmed.empty()) {
        Json log = Json::object();
        log["skill"] = run.name;
        log["log"] = trimmed;
        run.emit("skill.setup.log", std::move(log));
    }
    if (calls.empty())
        co_return StepOutcome{StepOutcome::Kind::Success, reply};

    const llm::ToolCallRef* final_call = nullptr;
    std::vector<std::pair<const llm::ToolCallRef*, std::string>> results;
    for (const auto& call : calls) {
        if (call.name == "final_answer") {
            if (!final_call)
                final_call = &call;
            continue;
        }
        std::string result = co_await run_setup_tool(call, dir, run.options.trees);
        run.manager.push_setup_log(run.name,
                                   fmt::format("[{}] {}", call.name, utf8_first_chars(result, kSetupLogResultChars)));
        results.emplace_back(&call, std::move(result));
    }

    llm::ChatRequestMessage assistant = llm::ChatRequestMessage::simple("assistant", reply);
    assistant.tool_calls = calls;
    assistant.with_reasoning(reasoning);
    conversation.push_back(std::move(assistant));
    for (auto& [call, result] : results) {
        llm::ChatRequestMessage tool = llm::ChatRequestMessage::simple("tool", std::move(result));
        tool.tool_call_id = call->id;
        conversation.push_back(std::move(tool));
    }
    if (final_call)
        co_return StepOutcome{StepOutcome::Kind::Success, final_answer_summary(*final_call)};
    co_return StepOutcome{};
}

}  // namespace

asio::awaitable<void> run_setup(SetupRun run)
{
    auto skill = run.manager.get(run.name);
    if (!skill) {
        run.manager.set_status(run.name, kStatusError, "Skill not found");
        co_return;
    }
    std::error_code ec;
    fs::create_directories(skill->env_dir(), ec);
    run.emit("skill.setup.started", skill->to_json());

    std::vector<llm::ChatRequestMessage> conversation;
    conversation.push_back(llm::ChatRequestMessage::simple("system", setup_system_text(*skill)));
    conversation.push_back(llm::ChatRequestMessage::simple("user", setup_instructions(*skill)));
    const auto tools = setup_tool_defs();
    CancelToken cancel;

    StepOutcome outcome;
    for (unsigned step = 1;; ++step) {
        if (step > kSetupMaxSteps) {
            outcome = step_failure(fmt::format("Setup exceeded {} steps without final_answer.", kSetupMaxSteps));
            break;
        }
        outcome = co_await setup_step(run, skill->dir, conversation, tools, cancel);
        if (outcome.kind != StepOutcome::Kind::Continue)
            break;
    }

    if (outcome.kind == StepOutcome::Kind::Failure) {
        run.manager.set_status(run.name, kStatusError, outcome.text);
        Json payload = Json::object();
        payload["skill"] = run.name;
        payload["error"] = outcome.text;
        run.emit("skill.setup.error", std::move(payload));
        co_return;
    }
    run.manager.mark_installed(run.name);
    Json payload = Json::object();
    payload["skill"] = run.name;
    payload["summary"] = outcome.text;
    run.emit("skill.setup.completed", std::move(payload));

    auto after = run.manager.get(run.name);
    if (!after)
        co_return;
    if ((after->interactive && after->server) || has_endpoints(after->dir)) {
        auto started = co_await ensure_server(run.manager, run.name);
        (void)started;  // a server that does not start leaves the skill installed
    }
}

Result<void> install_skill(const SkillManager& manager, const std::string& name, llm::ModelEndpoint endpoint,
                           SetupEventSink emit, asio::any_io_executor executor, SetupOptions options)
{
    if (!manager.get(name))
        return fail(fmt::format("Skill '{}' not found", name));
    SkillManager handle = manager;
    if (!handle.begin_install(name))
        return fail(fmt::format("Skill '{}' is already being installed", name));
    SetupRun run{std::move(handle), name, std::move(endpoint), std::move(emit), options};
    asio::co_spawn(executor, run_setup(std::move(run)), asio::detached);
    return ok();
}

}  // namespace pelunox::skills
