/*
 * Writes the learning state of a web app, with its error and time, in one update of the stored
 * record.
 */
#include "secretary/pipeline/run/state.hpp"

#include "core/log.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "stores/ids.hpp"

namespace pelunox::secretary::pipeline::run {

void set_pipeline(const SecretaryRuntime& state, std::string_view company, std::string_view app_id,
                  std::string_view pipeline, std::optional<std::string_view> error)
{
    SecretaryManager& manager = *secretary::manager_of(*state.secretary);
    // update_webapp refuses an unknown app as an error; here that is no news.
    if (!manager.webapp_for(company, app_id))
        return;
    auto written = manager.update_webapp(company, app_id, [&](WebApp& app) {
        app.pipeline = std::string(pipeline);
        // A given text replaces the error even when it is empty. Without one, a move to kTraining
        // clears an old error, while kFailed keeps it, so the reason for a failure survives.
        if (error)
            app.error = std::string(*error);
        else if (pipeline != pipeline_state::kFailed)
            app.error.clear();
        app.updated_at = stores::now_iso();
    });
    if (!written)
        log::linef("secretary", "could not write the pipeline state of {}: {}", app_id, written.error().to_string());
}

}  // namespace pelunox::secretary::pipeline::run
