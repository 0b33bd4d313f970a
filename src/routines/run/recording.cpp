#include "routines/run/recording.hpp"

#include <optional>

#include "core/log.hpp"
#include "events/bus.hpp"
#include "routines/store.hpp"
#include "stores/ids.hpp"
#include "workflow_engine/system_workflows.hpp"

namespace pelunox::routines {

void record_routine_result(const RoutineHandle& app, const std::string& routine_id, std::string_view status,
                           std::string_view note)
{
    std::optional<Routine> changed;
    auto saved = update(app.data_dir, [&](std::vector<Routine>& list) {
        for (auto& r : list) {
            if (r.id != routine_id)
                continue;
            if (!apply_outcome(r, status, note, stores::now_iso()))
                return Change::Keep;
            changed = r;
            return Change::Save;
        }
        return Change::Keep;
    });
    if (!saved)
        log::linef("routines", "cannot record the outcome of routine {}: {}", routine_id, saved.error().to_string());
    if (!changed)
        return;
    if (changed->panicked)
        workflow_engine::system::sync_all(app);
    events::emit_global(app.events, "routine.status", status_payload(*changed));
}

void apply_run_outcome(const RoutineHandle& app, const std::string& routine_id, const TurnResult& turn)
{
    Outcome outcome = outcome_of(turn);
    record_routine_result(app, routine_id, outcome.status, outcome.note);
}

}  // namespace pelunox::routines
