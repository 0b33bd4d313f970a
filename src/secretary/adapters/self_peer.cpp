#include "secretary/adapters/self_peer.hpp"

#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "secretary/adapters/runner.hpp"

namespace pelunox::secretary::adapter {

std::optional<std::string> self_peer_of(const Json& result)
{
    if (!result.is_object())
        return std::nullopt;
    for (const char* key : {"uid", "username", "phone"}) {
        auto it = result.find(key);
        if (it == result.end() || !it->is_string())
            continue;
        auto trimmed = unicode_trim(it->get_ref<const std::string&>());
        if (!trimmed.empty())
            return std::string(trimmed);
    }
    return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> read_self_peer(
    std::shared_ptr<browser_automation::backend::CdpBackend> browser, skills::Skill skill)
{
    if (!skill.adapter || !skill.adapter->identity.self || skill.adapter->identity.self->adapter.empty())
        co_return std::nullopt;
    std::string script = skill.adapter->identity.self->adapter;
    std::string name = skill.name;
    auto result = co_await run_extract(std::move(browser), std::move(skill), std::move(script));
    if (!result) {
        log::linef("secretary", "{} self.js failed: {}", name, result.error().message());
        co_return std::nullopt;
    }
    co_return self_peer_of(*result);
}

}  // namespace pelunox::secretary::adapter
