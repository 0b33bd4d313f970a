#pragma once
// Room triggers: fire_trigger turns a trigger into a posted "trigger"
// message (which wakes the members); the time loop fires the timer triggers
// ("interval", "schedule", "briefing") every 10 seconds, keeping their state
// in "config/groups/schedule.json"; the folder watch fires a "folder"
// trigger every 3 seconds for each file name that appeared in its folder.
// Both consider enabled triggers of enabled rooms of every company, and
// skip their passes while the rooms module (modules.groups_enabled) is off.
//
// Each loop is an object with a "run one pass" entry that takes the time, so
// tests drive passes without waiting; run_time_loop and run_file_watch
// repeat the passes for the life of the process.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "chat/runtime.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "fs_inputs/signature.hpp"
#include "groups/types/message.hpp"

namespace pelunox::groups::run {

using Clock = std::chrono::system_clock;

struct ScheduledTrigger {
    std::optional<std::string> last_fired;
    std::optional<std::string> next_run;

    static Result<ScheduledTrigger> from_json(const Json& v);
    Json to_json() const;
};

using Schedule = std::map<std::string, ScheduledTrigger>;

std::filesystem::path schedule_path(const std::filesystem::path& data_dir);
// Never fails: a missing or unreadable file gives an empty map.
Schedule load_schedule(const std::filesystem::path& data_dir);
Result<void> save_schedule(const std::filesystem::path& data_dir, const Schedule& schedule);

// The period of an "interval" trigger: "every_secs" when a non-negative
// integer (at least 10), else 3600.
std::chrono::seconds interval_period(const Json& config);

Awaitable<Result<GroupMessage>> fire_trigger(chat::ChatRuntime api, std::string group_id, std::string trigger_id,
                                             Json extra);

// Whether the rooms module is on.
bool groups_enabled(const GroupHandle& app);

class TimeLoop {
public:
    explicit TimeLoop(chat::ChatRuntime api) : api_(std::move(api)) {}
    // One pass at `now`: the due triggers' records are saved and their fires
    // started in the background. The number of fires started.
    size_t run_pass(Clock::time_point now);

private:
    chat::ChatRuntime api_;
};

class FolderWatch {
public:
    explicit FolderWatch(chat::ChatRuntime api) : api_(std::move(api)) {}
    // One pass: fires for the names that appeared since the last pass (one
    // background task per trigger, its files in name order). The number of
    // fires started.
    size_t run_pass();

private:
    chat::ChatRuntime api_;
    std::map<std::string, fs_inputs::Signature> seen_;
};

// The loops: a wait, then a pass, forever.
Awaitable<void> run_time_loop(chat::ChatRuntime api);
Awaitable<void> run_file_watch(chat::ChatRuntime api);

// Starts both loops on the runtime's executor when the rooms module is on
// now; whether they were started.
bool start_trigger_loops(const chat::ChatRuntime& api);

}  // namespace pelunox::groups::run
