#include "chat/classify.hpp"

#include <vector>

#include "stores/session_store.hpp"

namespace pelunox::chat {

asio::awaitable<std::optional<Classification>> auto_classify(std::shared_ptr<const services::TurnServices> app,
                                                             std::string session_id, std::string message_id,
                                                             std::string task, llm::ModelEndpoint endpoint,
                                                             ClassifyOptions options)
{
    auto messages = app->sessions().lock()->get_messages(session_id);
    if (!options.leave_out.empty())
        std::erase_if(messages, [&](const models::Message& m) { return m.id == options.leave_out; });
    agents::ClassifyLimits limits{.interrupt = options.interrupt, .attempt_limit = options.attempt_limit};
    auto agent = co_await agents::classify_request(std::move(endpoint), std::move(session_id), std::move(messages),
                                                     std::move(message_id), std::move(task), app->data_dir, limits);
    if (!agent)
        co_return std::nullopt;
    co_return Classification{agent->name, agent->mode};
}

}  // namespace pelunox::chat
