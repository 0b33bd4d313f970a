#pragma once
// The routine endpoints' use cases: create, update and switch routines on or
// off; list, delete, run now and rerun them. Each change is one
// load-change-save of the routine file under its lock, followed by
// system::sync_all so the schedule follows; a save that fails answers 500.

#include <optional>
#include <string>
#include <vector>

#include "chat/runtime.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "routines/handle.hpp"
#include "routines/run/reply.hpp"

namespace pelunox::routines {

// The body of create and update.
struct RoutineInput {
    std::string title;
    std::string company_id;
    std::string prompt;
    std::string cron;
    bool enabled = true;
    std::string workspace_id;
    std::string directory;
    std::string script;
    std::string notes;
    std::vector<Json> files;
    std::string provider_id;
    std::string model_id;
};

// The company a request acts for: the header's company (when given and not
// blank) else the fallback, each resolved through the company store.
// `header` is the x-company-id value when it is valid header text.
std::string request_company(const RoutineHandle& app, const std::optional<std::string>& header,
                            std::string_view fallback);

Reply create_routine(const RoutineHandle& app, const std::optional<std::string>& header, RoutineInput input);
Reply update_routine(const RoutineHandle& app, const std::string& id, RoutineInput input);
Reply set_routine_enabled(const RoutineHandle& app, const std::string& id, bool enabled);

// The request company's routines, newest first, each with a fresh next run.
Reply list_routines(const RoutineHandle& app, const std::optional<std::string>& header);
// Removes every routine with the id.
Reply delete_routine(const RoutineHandle& app, const std::string& id);
Awaitable<Reply> run_routine_now(chat::ChatRuntime state, std::string id, bool initial);
// Clears the failure state, then starts an ordinary run.
Awaitable<Reply> rerun_routine(chat::ChatRuntime state, std::string id);

}  // namespace pelunox::routines
