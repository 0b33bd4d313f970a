#pragma once
// One learning or improvement run per app at a time. The claim is held in
// memory for the run's whole life (the stored pipeline state alone cannot
// tell a live run from one a restart cut off); a second run of the same
// app is refused while it is held.

#include <optional>
#include <string>
#include <string_view>

namespace pelunox::secretary::pipeline::run {

// The refusal of a second run.
inline constexpr std::string_view kRunBusy =
    "the Secretary is already learning or improving this app \u2014 wait until that run ends or stop it first";

class RunClaim {
public:
    // The app's claim, or none while another run holds it.
    static std::optional<RunClaim> take(std::string_view company, std::string_view app_id);
    // Whether a run holds the app's claim now.
    static bool held(std::string_view company, std::string_view app_id);

    RunClaim(RunClaim&& other) noexcept;
    RunClaim& operator=(RunClaim&& other) noexcept;
    RunClaim(const RunClaim&) = delete;
    RunClaim& operator=(const RunClaim&) = delete;
    ~RunClaim();

private:
    explicit RunClaim(std::string key) : key_(std::move(key)) {}
    void release();

    std::string key_;  // empty once moved from
};

}  // namespace pelunox::secretary::pipeline::run
