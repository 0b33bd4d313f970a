#include "chat/turn_cli.hpp"

#include <filesystem>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "chat/model_probes.hpp"
#include "chat/turn_runner.hpp"
#include "chat/turn_start.hpp"
#include "events/bus.hpp"
#include "services/turn_services.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"
#include "tools/codec.hpp"
#include "tools/tools.hpp"

namespace pelunox::chat {

namespace {

constexpr size_t kTitleChars = 80;

}  // namespace

std::string current_dir_text()
{
    std::error_code ec;
    auto dir = std::filesystem::current_path(ec);
    return ec ? std::string() : tools::codec::lossy_utf8(dir.native());
}

asio::awaitable<Result<std::pair<std::string, std::string>>> start_cli_task(CliTask task, ChatRuntime state)
{
    const services::TurnServices& app = *state.services;
    const std::string directory = task.working_dir.value_or("");

    auto created = app.sessions().lock()->get_or_create_session(std::nullopt, task.workspace_id, directory);
    if (!created)
        co_return tl::unexpected(created.error());
    const std::string sid = created->session.id;
    events::emit(app.events, sid, "session.created", created->session.to_json());

    auto user = app.sessions().lock()->add_message(sid, "user", task.text, {});
    if (!user)
        co_return tl::unexpected(user.error());
    events::emit(app.events, sid, "message.created", user->to_json());

    std::string workspace_dir = task.working_dir ? *task.working_dir : current_dir_text();

    (void)app.sessions().lock()->set_state(sid, models::SessionState::Working);
    events::emit(app.events, sid, "session.working", Json{{"id", sid}});

    (void)app.sessions().lock()->update_session(sid, {{"title", tools::truncate_str(task.text, kTitleChars)}});

    models::Message assistant;
    {
        auto store = app.sessions().lock();
        auto added = store->add_message(sid, "assistant", "", {});
        if (!added)
            co_return tl::unexpected(added.error());
        (void)store->update_message(sid, added->id, {{"mode", task.mode}});
        auto back = store->get_message(sid, added->id);
        assistant = back ? std::move(*back) : std::move(*added);
    }
    events::emit(app.events, sid, "message.created", assistant.to_json());

    TurnArgs args;
    args.session_id = sid;
    args.message_id = assistant.id;
    args.goal = task.text;
    args.model = task.model;
    args.provider = task.provider;
    args.provider_id = "";
    args.workspace_dir = std::move(workspace_dir);
    args.mode = task.mode;
    args.guard_policy = task.policy;
    args.agent = task.agent;
    args.api_key = task.api_key;
    args.api_base = task.api_base;
    args.generation = co_await state.runs->register_turn(sid);
    args.image_input = task.model.find_first_not_of(" \t\r\n") != std::string::npos &&
                       model_supports_image(app.providers(), "", task.model);
    args.enabled_memory = true;
    args.surface = models::Surface::parse("cli");

    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, run_agent_task(state, std::move(args)), asio::detached);
    co_return std::pair{sid, assistant.id};
}

}  // namespace pelunox::chat
