#pragma once
// One learning or improvement run per app at a time. The claim is held in
// memory for the run's whole life (the stored pipeline state alone cannot
// tell a live run from one a restart cut off), among the claims of the
// application's Secretary manager; a second run of the same app is refused
// while it is held.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "secretary/core/forward.hpp"

namespace pelunox::secretary::pipeline::run {

// The refusal of a second run.
inline constexpr std::string_view kRunBusy =
    "the Secretary is already learning or improving this app \u2014 wait until that run ends or stop it first";

class RunClaim {
public:
    // The app's claim in the manager's application, or none while another
    // run holds it.
    static std::optional<RunClaim> take(std::shared_ptr<SecretaryManager> manager, std::string_view company,
                                        std::string_view app_id);
    // Whether a run holds the app's claim now.
    static bool held(const SecretaryManager& manager, std::string_view company, std::string_view app_id);

    RunClaim(RunClaim&& other) noexcept;
    RunClaim& operator=(RunClaim&& other) noexcept;
    RunClaim(const RunClaim&) = delete;
    RunClaim& operator=(const RunClaim&) = delete;
    ~RunClaim();

private:
    RunClaim(std::shared_ptr<SecretaryManager> manager, std::string key)
        : manager_(std::move(manager)),
          key_(std::move(key))
    {}
    void release();

    std::shared_ptr<SecretaryManager> manager_;
    std::string key_;  // empty once moved from
};

}  // namespace pelunox::secretary::pipeline::run
