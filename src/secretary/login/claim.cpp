#include "secretary/login/claim.hpp"

#include "secretary/core/manager.hpp"
#include "stores/ids.hpp"

namespace pelunox::secretary::login {

FlowClaim::FlowClaim(std::shared_ptr<SecretaryManager> manager, VerifyGuard guard)
    : manager_(std::move(manager)), guard_(std::move(guard))
{
}

std::optional<FlowClaim> FlowClaim::take(std::shared_ptr<SecretaryManager> manager, std::string_view company,
                                         std::string_view app_id)
{
    auto guard = begin_verify(manager, company, app_id);
    if (!guard)
        return std::nullopt;
    return FlowClaim(std::move(manager), std::move(*guard));
}

bool FlowClaim::held() const
{
    if (!guard_)
        return false;
    auto claims = manager_->verifying().lock();
    auto it = claims->find(guard_->key());
    return it != claims->end() && it->second == guard_->token();
}

bool FlowClaim::write_status(std::string_view company, std::string_view app_id, std::string_view status,
                             std::string_view error) const
{
    auto written = manager_->update_config(company, [&](SecretaryConfig& config) -> Result<void> {
        auto app = config.webapps.find(std::string(app_id));
        if (app == config.webapps.end())
            return fail("the app is gone");
        if (!held())
            return fail("the sign-in was taken over");
        app->second.status = std::string(status);
        app->second.error = std::string(error);
        app->second.updated_at = stores::now_iso();
        return {};
    });
    return written.has_value();
}

}  // namespace pelunox::secretary::login
