#include "skills/skill_servers.hpp"

#include <fmt/format.h>

#include "skills/endpoints.hpp"

namespace pelunox::skills {

asio::awaitable<Result<std::optional<std::string>>> ensure_server(SkillManager manager, std::string name)
{
    auto skill = manager.get(name);
    if (!skill)
        co_return fail(fmt::format("Skill '{}' not found.", name));
    if (!skill->has_server())
        co_return std::optional<std::string>{};
    if (auto url = embedded_running_url(name))
        co_return std::optional<std::string>(*url);
    if (skill->pid && skill->state.port != 0 && manager.child_alive(name))
        co_return std::optional<std::string>(loopback_url(skill->state.port));
    co_return fail(fmt::format("Skill '{}' server is not running.", name));
}

void stop_server(SkillManager& manager, const std::string& name)
{
    embedded_stop(name);
    manager.kill_child(name);
    manager.set_server(name, 0, std::nullopt);
}

}  // namespace pelunox::skills
