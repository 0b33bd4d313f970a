#include "secretary/pipeline/run/claim.hpp"

#include <utility>

#include "models/company_ids.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"

namespace pelunox::secretary::pipeline::run {

namespace {

std::string key_for(std::string_view company, std::string_view app_id)
{
    const std::string normalised = models::normalize_company_id(company);
    return app_scope_key(normalised, app_id).value_or(normalised + "\n" + std::string(app_id));
}

}  // namespace

std::optional<RunClaim> RunClaim::take(std::shared_ptr<SecretaryManager> manager, std::string_view company,
                                       std::string_view app_id)
{
    std::string key = key_for(company, app_id);
    if (!manager->run_claims().with([&](auto& claims) { return claims.insert(key).second; }))
        return std::nullopt;
    return RunClaim(std::move(manager), std::move(key));
}

bool RunClaim::held(const SecretaryManager& manager, std::string_view company, std::string_view app_id)
{
    const std::string key = key_for(company, app_id);
    return manager.run_claims().with([&](const auto& claims) { return claims.contains(key); });
}

RunClaim::RunClaim(RunClaim&& other) noexcept
    : manager_(std::move(other.manager_)),
      key_(std::exchange(other.key_, std::string()))
{}

RunClaim& RunClaim::operator=(RunClaim&& other) noexcept
{
    if (this != &other) {
        release();
        manager_ = std::move(other.manager_);
        key_ = std::exchange(other.key_, std::string());
    }
    return *this;
}

RunClaim::~RunClaim() { release(); }

void RunClaim::release()
{
    if (key_.empty() || !manager_)
        return;
    manager_->run_claims().with([&](auto& claims) { claims.erase(key_); });
    key_.clear();
    manager_.reset();
}

}  // namespace pelunox::secretary::pipeline::run
