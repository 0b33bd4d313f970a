#include "agent/exec/exec_channel.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "agent/exec/args_parse.hpp"
#include "agent/exec/exec_blocking.hpp"
#include "agent/exec/exec_plugin.hpp"
#include "questions/question_service.hpp"
#include "services/turn_services.hpp"

namespace pelunox::agent::exec {

namespace asio = boost::asio;

asio::awaitable<tools::Tools> with_question_asker(tools::Tools tools, QuestionTurn turn)
{
    if (!tools.questions && turn.questions && turn.services) {
        auto ex = co_await asio::this_coro::executor;
        tools = with_question_asker(std::move(ex), std::move(tools), std::move(turn));
    }
    co_return tools;
}

tools::Tools with_question_asker(Executor ex, tools::Tools tools, QuestionTurn turn)
{
    if (!tools.questions && turn.questions && turn.services) {
        std::string session = tools.session_id, message = tools.message_id;
        tools.questions =
            std::make_shared<tools::AskUser>([q = turn.questions, svc = turn.services, ex, session, message](
                                                 const std::string& question, const std::vector<std::string>& options,
                                                 const std::string& kind) -> std::optional<std::vector<std::string>> {
                // A thread of the runtime itself cannot wait for the answer
                // that the runtime has to deliver.
                if (const auto* io = ex.target<asio::io_context::executor_type>(); io && io->running_in_this_thread())
                    return std::nullopt;
                questions::AskResult r = q->ask_blocking(ex, session, question, options, message, kind, *svc);
                if (!r.outcome)
                    return std::nullopt;
                return *r.outcome;
            });
    }
    return tools;
}

asio::awaitable<std::string> channel_send_route(tools::Tools tools, std::string channel, std::string to,
                                                std::string text, std::string reply_to, std::string reply_date,
                                                QuestionTurn turn)
{
    tools::Tools asking = co_await with_question_asker(std::move(tools), std::move(turn));
    std::string out = co_await asking.channel_send(std::move(channel), std::move(to), std::move(text),
                                                   std::move(reply_to), std::move(reply_date));
    co_return out;
}

asio::awaitable<std::string> channel_call_route(tools::Tools tools, std::string channel, std::string interface,
                                                Json args)
{
    plugins::Approval approval = plugin_approval(tools.guard, tools.guard_policy);
    std::string out = co_await tools.channel_call(std::move(channel), std::move(interface), std::move(args),
                                                  std::move(approval));
    co_return out;
}

asio::awaitable<std::string> channel_route(tools::Tools tools, std::string op, Json a, QuestionTurn turn)
{
    using args::get_tool_arg;
    if (op == "list")
        co_return tools.list_channels();
    if (op == "send") {
        std::string out = co_await channel_send_route(std::move(tools), get_tool_arg(a, "channel"),
                                                      get_tool_arg(a, "to"), get_tool_arg(a, "text"),
                                                      get_tool_arg(a, "reply_to"), get_tool_arg(a, "reply_date"),
                                                      std::move(turn));
        co_return out;
    }
    if (op == "call") {
        Json call_args = a.is_object() && a.contains("args") ? a.at("args") : Json::object();
        std::string out = co_await channel_call_route(std::move(tools), get_tool_arg(a, "channel"),
                                                      get_tool_arg(a, "interface"), std::move(call_args));
        co_return out;
    }
    auto shared = std::make_shared<const tools::Tools>(std::move(tools));
    const std::string channel = get_tool_arg(a, "channel");
    std::function<std::string()> body;
    std::string label = "channel " + op;
    if (op == "ignore")
        body = [shared, channel, peer = get_tool_arg(a, "peer"), title = get_tool_arg(a, "title")] {
            return shared->channel_ignore(channel, peer, title);
        };
    else if (op == "unignore")
        body = [shared, channel, peer = get_tool_arg(a, "peer")] { return shared->channel_unignore(channel, peer); };
    else if (op == "ignore_list")
        body = [shared, channel] { return shared->channel_ignore_list(channel); };
    else  // "publish": the room route has checked the word
        body = [shared, words = get_tool_arg(a, "text")] { return shared->secretary_publish(words); };
    std::string out = co_await run_blocking(std::move(label), std::move(body));
    co_return out;
}

}  // namespace pelunox::agent::exec
