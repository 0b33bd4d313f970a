#include "agent/exec/exec_computer.hpp"

#include <boost/asio/this_coro.hpp>

#include "questions/question_service.hpp"
#include "services/turn_services.hpp"
#include "tools/computer.hpp"

namespace pelunox::agent::exec {

boost::asio::awaitable<std::string> computer_route(tools::Tools tools, std::string operation, Json args,
                                                   ComputerTurn turn)
{
    if (!tools.questions && turn.questions && turn.services) {
        auto ex = co_await boost::asio::this_coro::executor;
        std::string session = tools.session_id, message = tools.message_id;
        tools.questions = std::make_shared<tools::AskUser>(
            [q = turn.questions, svc = turn.services, ex, session, message](
                const std::string& question, const std::vector<std::string>& options,
                const std::string& kind) -> std::optional<std::vector<std::string>> {
                questions::AskResult r = q->ask_blocking(ex, session, question, options, message, kind, *svc);
                if (!r.outcome)
                    return std::nullopt;
                return *r.outcome;
            });
    }
    std::function<void()> stop_turn = [flag = turn.interrupt] { flag.cancel(); };
    std::string out = co_await tools::computer::run(std::move(tools), std::move(operation), std::move(args),
                                                    std::move(stop_turn));
    co_return out;
}

}  // namespace pelunox::agent::exec
