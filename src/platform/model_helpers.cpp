/*
 * Gates and starts child processes for the model. A start first asks unconfined_refusal, and only
 * without a reason against it is the child spawned, confined and stripped of the desktop
 * variables. A reason handed in by refuse_model_programs sits in one process-wide slot and is
 * looked at before this process's own confinement status.
 */
#include "platform/model_helpers.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/confine.hpp"

namespace pelunox::platform {

const std::vector<std::string>& model_env_removed()
{
    static const std::vector<std::string> names = {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY",
                                                   "XAUTHORITY"};
    return names;
}

namespace {

std::optional<std::string>& handed_refusal()
{
    static std::optional<std::string> why;
    return why;
}

}  // namespace

void refuse_model_programs(std::string why) { handed_refusal() = std::move(why); }

std::optional<std::string> unconfined_refusal()
{
    if (handed_refusal())
        return handed_refusal();
    const confine::Status s = confine::status();
    // Nothing set up, or nothing to keep: this process holds nothing back
    // from the model's processes (a tool of its own, a test).
    if (s.hidden.empty())
        return std::nullopt;
    if (s.files)
        return std::nullopt;
    // The first non-empty text wins, so the parentheses in the message are never left empty.
    std::string why = !s.files_reason.empty() ? s.files_reason : !s.reason.empty() ? s.reason : "no confinement";
    return fmt::format("this system cannot keep the model's processes from the manager's own data ({})", why);
}

Result<Process> spawn_for_model(SpawnOptions options, std::string_view what)
{
    if (auto why = unconfined_refusal())
        return fail(fmt::format("{} is not run: {}", what, *why));
    // Set here whatever the caller passed; options is this function's own copy.
    options.confined = true;
    // A name the caller already listed is not added twice.
    for (const auto& name : model_env_removed())
        if (std::find(options.env_remove.begin(), options.env_remove.end(), name) == options.env_remove.end())
            options.env_remove.push_back(name);
    auto child = Process::spawn(options);
    if (!child)
        return fail(fmt::format("{} could not be started: {}", what, child.error().message()));
    return child;
}

}  // namespace pelunox::platform
