#include "secretary/pipeline/run/tail.hpp"

#include <utility>

#include "connectors/manager.hpp"
#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "models/company_ids.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/pipeline/run/state.hpp"
#include "secretary/pipeline/session/abort.hpp"
#include "secretary/pipeline/session/live.hpp"
#include "secretary/pipeline/skill_gen.hpp"
#include "secretary/pipeline/skill_merge.hpp"
#include "secretary/pipeline/summaries.hpp"
#include "secretary/pipeline/verify.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "skills/skill_manager.hpp"

namespace pelunox::secretary::pipeline::run {

namespace asio = boost::asio;

std::string company_of(const SecretaryRuntime& state, const std::string& app_id, const WebApp& app)
{
    if (!unicode_trim(app.company_id).empty())
        return models::normalize_company_id(app.company_id);
    return secretary::manager_of(*state.secretary)->company_for_app(app_id);
}

namespace {

// The two items the tail moves: "Generate skill" and "Report skills".
struct TailTodos {
    std::vector<session::Todo>& list;
    const std::optional<std::string>& session_id;
    const SecretaryRuntime& state;

    session::Todo& generate() { return list[list.size() - 2]; }
    session::Todo& report() { return list.back(); }
    void publish() const
    {
        if (session_id)
            session::publish_todos(state, *session_id, list);
    }
};

}  // namespace

asio::awaitable<void> run_pipeline_tail(SecretaryRuntime state, std::string app_id, WebApp app,
                                        std::optional<session::PipelineSession> session,
                                        std::vector<session::Todo> todos, std::string language, chat::CancelFlag abort)
{
    const std::string company = company_of(state, app_id, app);
    const std::optional<std::string> session_id =
        session ? std::optional<std::string>(session->session_id) : std::nullopt;
    const Msg msg(language);
    TailTodos items{todos, session_id, state};

    if (session::abort_requested(abort)) {
        session::cancel_open_todos(todos);
        items.publish();
        session::abort_pipeline(state, company, app_id, session_id, msg, nullptr, pipeline_state::kFailed);
        co_return;
    }
    if (todos.size() < 2) {
        log::linef("secretary", "{}: the pipeline tail needs its two last todos; none given", app_id);
        todos.resize(2);
    }

    items.generate().status = "in_progress";
    items.publish();

    const std::string skill_name = "webapp-" + app.id;
    const Json write_input{
        {"path", utf8_lossy((state.secretary->skills_for_company(company).dir() / skill_name / "SKILL.md").string())}};
    std::optional<session::Live> live = session::Live::open(state, session_id);
    std::uint64_t step = 0;
    if (live) {
        live->reasoning(msg.distilling_think(app_id));
        step = live->tool_running("write_file", write_input);
    }

    auto generated = co_await generate_skill(*state.secretary, app);
    if (!generated) {
        const std::string error = generated.error().message();
        if (live) {
            live->tool_error(step, "write_file", write_input, error);
            live->finish(msg.skill_failed(error));
        } else if (session_id) {
            session::post_message(state, *session_id, msg.skill_failed(error));
        }
        items.generate().status = "cancelled";
        items.report().status = "cancelled";
        items.publish();
        set_pipeline(state, company, app_id, pipeline_state::kFailed, "skill generation failed: " + error);
    } else {
        if (live) {
            live->tool_done(step, "write_file", write_input);
            live->finish(msg.distilling(app_id));
        } else if (session_id) {
            session::post_message(state, *session_id, msg.distilling(app_id));
        }
        WebApp merged = app;
        if (merge_adapter_actions(*state.secretary, merged)) {
            // Only what the merge writes goes to the stored app.
            auto stored = secretary::manager_of(*state.secretary)->update_webapp(company, app_id, [&](WebApp& record) {
                record.actions = merged.actions;
                record.inputs = merged.inputs;
                record.skill_version = merged.skill_version;
            });
            if (stored)
                channels_api::refresh_channel_capabilities(*state.secretary->connectors, *stored);
            else
                log::linef("secretary", "{}: merged interfaces not stored: {}", app_id, stored.error().message());
            app = std::move(merged);
        }
        items.generate().status = "completed";
        items.report().status = "in_progress";
        items.publish();
        if (session_id)
            session::post_message(state, *session_id, pipeline_summary(app, language));
        set_pipeline(state, company, app_id, pipeline_state::kReady);
        // A stop asked for while the skill was written takes effect here:
        // the skill stays, only the test message is skipped.
        if (session::abort_requested(abort)) {
            items.report().status = "cancelled";
        } else {
            auto problem = co_await verify_with_manager(state, app, language, session_id);
            items.report().status = problem ? "cancelled" : "completed";
        }
        items.publish();
    }

    co_await pool::ensure_background_session(*state.secretary, company, app_id);
    if (session_id)
        session::session_idle(state, *session_id);
}

}  // namespace pelunox::secretary::pipeline::run
