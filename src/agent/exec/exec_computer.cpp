#include "agent/exec/exec_computer.hpp"

#include "agent/exec/exec_channel.hpp"
#include "tools/computer.hpp"

namespace pelunox::agent::exec {

boost::asio::awaitable<std::string> computer_route(tools::Tools tools, std::string operation, Json args,
                                                   ComputerTurn turn)
{
    tools::Tools asking =
        co_await with_question_asker(std::move(tools), QuestionTurn{turn.questions, turn.services});
    std::function<void()> stop_turn = [flag = turn.interrupt] { flag.cancel(); };
    std::string out = co_await tools::computer::run(std::move(asking), std::move(operation), std::move(args),
                                                    std::move(stop_turn));
    co_return out;
}

}  // namespace pelunox::agent::exec
