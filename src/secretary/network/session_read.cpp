#include "secretary/adapters/runner.hpp"
#include "secretary/network/session_material.hpp"

namespace pelunox::secretary::network {

asio::awaitable<Json> read_session_material(std::shared_ptr<CdpBackend> browser, skills::Skill skill)
{
    if (!skill.adapter)
        co_return Json::object();
    const skills::WebAdapter adapter = *skill.adapter;
    std::optional<Json> read;
    if (adapter.identity.session && !adapter.identity.session->adapter.empty()) {
        auto run = co_await adapter::run_extract(browser, skill, adapter.identity.session->adapter);
        if (run)
            read = std::move(*run);  // a failed run adds nothing and is not reported
    }
    auto cookies = co_await browser->all_cookies();
    co_return merge_session_material(read, cookies, adapter.allowed_origins());
}

}  // namespace pelunox::secretary::network
