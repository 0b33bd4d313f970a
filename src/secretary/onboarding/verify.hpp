#pragma once
// At most one sign-in or verification flow per app of a company: a flow
// claims the app's scope with begin_verify and holds the guard until it
// ends; force_end_verify frees a scope from outside (app removal, login
// cancel and restart). The claims live in the Secretary manager's
// `verifying` map, in memory only, so a restart frees every scope.
//
//   auto guard = login::begin_verify(manager, company, app_id);
//   if (!guard) return "a login/verify flow is already running ...";

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "secretary/core/forward.hpp"

namespace pelunox::secretary::login {

// Releases its claim when dropped, but only while the scope still carries
// its own token: a claim made after a force_end_verify survives the old
// guard.
class VerifyGuard {
public:
    VerifyGuard(std::shared_ptr<SecretaryManager> manager, std::string key, std::uint64_t token);
    VerifyGuard(VerifyGuard&& other) noexcept;
    VerifyGuard& operator=(VerifyGuard&&) = delete;
    VerifyGuard(const VerifyGuard&) = delete;
    VerifyGuard& operator=(const VerifyGuard&) = delete;
    ~VerifyGuard();

    const std::string& key() const { return key_; }
    std::uint64_t token() const { return token_; }

private:
    std::shared_ptr<SecretaryManager> manager_;
    std::string key_;
    std::uint64_t token_ = 0;
};

// A claim on the app's scope, or nothing when a flow holds it already (or
// the app id is not a valid one).
std::optional<VerifyGuard> begin_verify(std::shared_ptr<SecretaryManager> manager, std::string_view company,
                                        std::string_view app_id);

// Frees the app's scope whatever token holds it.
void force_end_verify(SecretaryManager& manager, std::string_view company, std::string_view app_id);

}  // namespace pelunox::secretary::login
