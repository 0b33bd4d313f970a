#include "secretary/onboarding/verify.hpp"

#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"

namespace pelunox::secretary::login {

VerifyGuard::VerifyGuard(std::shared_ptr<SecretaryManager> manager, std::string key, std::uint64_t token)
    : manager_(std::move(manager)), key_(std::move(key)), token_(token)
{
}

VerifyGuard::VerifyGuard(VerifyGuard&& other) noexcept
    : manager_(std::move(other.manager_)), key_(std::move(other.key_)), token_(other.token_)
{
}

VerifyGuard::~VerifyGuard()
{
    if (!manager_)
        return;
    auto flows = manager_->verifying().lock();
    auto it = flows->find(key_);
    if (it != flows->end() && it->second == token_)
        flows->erase(it);
}

std::optional<VerifyGuard> begin_verify(std::shared_ptr<SecretaryManager> manager, std::string_view company,
                                        std::string_view app_id)
{
    auto key = app_scope_key(company, app_id);
    if (!key || !manager)
        return std::nullopt;
    std::uint64_t token = 0;
    {
        auto flows = manager->verifying().lock();
        if (flows->contains(*key))
            return std::nullopt;
        token = manager->next_verify_token();
        flows->emplace(*key, token);
    }
    return VerifyGuard(std::move(manager), std::move(*key), token);
}

void force_end_verify(SecretaryManager& manager, std::string_view company, std::string_view app_id)
{
    auto key = app_scope_key(company, app_id);
    if (!key)
        return;
    manager.verifying().lock()->erase(*key);
}

}  // namespace pelunox::secretary::login
