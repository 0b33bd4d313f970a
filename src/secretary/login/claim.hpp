#pragma once
// A sign-in's hold on its app: the verification claim taken with
// begin_verify, and whether it is still the flow's own. A restart or a
// cancel frees the claim by force (and a newer flow may claim the app
// again); the old flow then writes nothing more and never connects the app.
// A refused claim is reported with kFlowRunning.

#include <memory>
#include <optional>
#include <string_view>

#include "secretary/core/forward.hpp"
#include "secretary/login/connect.hpp"
#include "secretary/onboarding/verify.hpp"

namespace pelunox::secretary::login {

class FlowClaim {
public:
    // The app's claim, or nothing when another flow holds it.
    static std::optional<FlowClaim> take(std::shared_ptr<SecretaryManager> manager, std::string_view company,
                                         std::string_view app_id);

    // The app's scope still carries this claim's token.
    bool held() const;
    // Frees the claim (only while it is still this one's).
    void release() { guard_.reset(); }

    // Writes the app's status, error and updated_at, and nothing else, while
    // the claim is still this one's (checked under the configuration's update
    // lock, so a flow that took the claim over always writes after). False
    // when it was not written: the claim was taken over or the app is gone.
    bool write_status(std::string_view company, std::string_view app_id, std::string_view status,
                      std::string_view error) const;

private:
    FlowClaim(std::shared_ptr<SecretaryManager> manager, VerifyGuard guard);

    std::shared_ptr<SecretaryManager> manager_;
    std::optional<VerifyGuard> guard_;
};

}  // namespace pelunox::secretary::login
