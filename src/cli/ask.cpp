#include "cli/ask.hpp"

#include <chrono>

#include "agents/catalogue.hpp"
#include "chat/turn_cli.hpp"
#include "cli/cmd/markers.hpp"
#include "cli/cmd/render_session.hpp"
#include "cli/cmd/stream_direct.hpp"
#include "cli/live/writer.hpp"
#include "cli/qna.hpp"
#include "core/text/unicode.hpp"
#include "platform/shell_info.hpp"
#include "services/turn_services.hpp"
#include "stores/session_store.hpp"

namespace pelunox::cli {

std::string agent_turn_mode(const std::string& requested, const std::string& agent_mode)
{
    return requested == "build" ? agent_mode : requested;
}

std::string command_system_prompt(const std::string& env_block)
{
    return "You are the command assistant. Turn the user's request into EXACTLY ONE shell command you are "
           "confident about, and reply with a single line starting with `RUN: ` followed by the command. If no "
           "single command fits, answer in plain prose. Do not use code fences.\n\n" +
           env_block + "\nUse the syntax of the shell shown above.";
}

boost::asio::awaitable<AgentTurnResult> run_agent_turn(chat::ChatRuntime state, AgentTurn turn)
{
    chat::CliTask task{.text = turn.text,
                       .model = turn.config.model,
                       .provider = turn.config.provider,
                       .mode = turn.mode,
                       .policy = turn.guard_mode,
                       .workspace_id = "",
                       .agent = turn.agent,
                       .api_key = turn.config.api_key,
                       .api_base = turn.config.api_base,
                       .working_dir = turn.working_dir};
    auto started = co_await chat::start_cli_task(task, state);
    if (!started) {
        live::to_stderr("pelunox: " + started.error().to_string() + "\n");
        co_return AgentTurnResult{2, "", ""};
    }
    AgentTurnResult result{0, started->first, started->second};
    co_await cmd::render_session(state, result.session_id, result.message_id);
    co_return result;
}

std::string turn_answer(const chat::ChatRuntime& state, const AgentTurnResult& turn)
{
    auto m = state.services->sessions().lock()->get_message(turn.session_id, turn.message_id);
    return m ? m->content : std::string();
}

namespace {

boost::asio::awaitable<int> run_command(chat::ChatRuntime state, AskRequest request)
{
    std::string system = command_system_prompt(platform::env_block(std::filesystem::path(request.working_dir)));
    auto start = std::chrono::steady_clock::now();
    auto answer = co_await cmd::stream_direct(request.config, system, request.prompt);
    if (!answer) {
        live::to_stderr("pelunox: " + answer.error().message() + "\n");
        co_return 2;
    }
    live::to_stderr(answer_footer(std::chrono::steady_clock::now() - start, answer->usage));
    auto lines = proposal_lines(*state.guard, answer->text);
    if (!lines.err.empty())
        live::to_stderr(lines.err);
    if (!lines.out.empty())
        live::to_stdout(lines.out);
    else if (!proposed_command(answer->text) && unicode_trim(answer->text).empty())
        live::to_stdout(std::string(cmd::kNoCommandMarker) + "\n");
    co_return 0;
}

}  // namespace

boost::asio::awaitable<int> ask(chat::ChatRuntime state, AskRequest request)
{
    if (request.agent) {
        auto agent = agents::resolve(*request.agent, state.services->data_dir);
        AgentTurn turn{request.prompt, request.config, agent_turn_mode(request.mode, agent.mode),
                       request.guard_mode, *request.agent, request.working_dir};
        auto done = co_await run_agent_turn(state, turn);
        co_return done.status;
    }
    if (request.command)
        co_return co_await run_command(state, request);
    if (request.mode != "build") {
        AgentTurn turn{request.prompt, request.config, request.mode, request.guard_mode, "main", request.working_dir};
        auto done = co_await run_agent_turn(state, turn);
        co_return done.status;
    }
    co_return co_await run_qna(state, request.prompt, request.config, request.working_dir, request.guard_mode);
}

}  // namespace pelunox::cli
