/*
 * Stores the empty assistant message of a turn and starts the agent task that fills it, so the
 * caller can go on while the turn runs.
 */
#include "chat/turn_start.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/log.hpp"
#include "stores/session_store.hpp"

namespace pelunox::chat {

Result<models::Message> prepare_assistant_message(stores::SessionStore& store, const std::string& session_id,
                                                  const std::string& mode, const std::optional<std::string>& agent)
{
    stores::SessionStore::Patch fields{{"mode", mode}};
    if (agent)
        fields.emplace_back("agent", *agent);
    return store.add_message(session_id, "assistant", "", {}, fields);
}

asio::awaitable<void> launch_turn(ChatRuntime state, TurnArgs args)
{
    // The generation has to be in args before they are moved into the task below.
    args.generation = co_await state.runs->register_turn(args.session_id);
    auto ex = co_await asio::this_coro::executor;
    // The lambda owns state and args, since this coroutine may end long before the task does.
    asio::co_spawn(
        ex,
        [state, args = std::move(args)]() mutable -> asio::awaitable<void> {
            (void)co_await run_agent_task(std::move(state), std::move(args));
        },
        asio::detached);
}

}  // namespace pelunox::chat
