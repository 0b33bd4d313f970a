#include "skills/skill_servers.hpp"

#include "skills/server/supervisor.hpp"

namespace pelunox::skills {

asio::awaitable<Result<std::optional<std::string>>> ensure_server(SkillManager manager, std::string name)
{
    co_return co_await server::ensure_server(std::move(manager), std::move(name));
}

void stop_server(SkillManager& manager, const std::string& name) { server::stop_server(manager, name); }

}  // namespace pelunox::skills
