#include "secretary/pipeline/session/abort.hpp"

#include <atomic>

#include "secretary/core/records.hpp"
#include "secretary/pipeline/run/state.hpp"
#include "secretary/pipeline/session/live.hpp"
#include "secretary/pipeline/session/session.hpp"

namespace pelunox::secretary::pipeline::session {

chat::CancelFlag register_session_abort(const SecretaryRuntime& state, const std::optional<std::string>& session_id)
{
    if (!session_id)
        return std::make_shared<std::atomic<bool>>(false);
    return state.cancel_flags->start(*session_id);
}

bool abort_requested(const chat::CancelFlag& flag)
{
    return flag && flag->load();
}

SessionAbortGuard::SessionAbortGuard(SecretaryRuntime state, std::optional<std::string> session_id,
                                     chat::CancelFlag flag)
    : state_(std::move(state)),
      session_id_(std::move(session_id)),
      flag_(std::move(flag))
{
}

SessionAbortGuard::~SessionAbortGuard()
{
    if (session_id_)
        state_.cancel_flags->remove_own(*session_id_, flag_);
}

void abort_pipeline(const SecretaryRuntime& state, std::string_view company, std::string_view app_id,
                    const std::optional<std::string>& session_id, const Msg& messages, Live* live,
                    std::string_view fallback)
{
    const std::string stop = messages.cancelled();
    if (live)
        live->finish(stop);
    else if (session_id)
        post_message(state, *session_id, stop);

    if (fallback == pipeline_state::kFailed)
        run::set_pipeline(state, company, app_id, fallback, "cancelled by user");
    else
        run::set_pipeline(state, company, app_id, fallback);

    if (session_id)
        session_idle(state, *session_id);
}

}  // namespace pelunox::secretary::pipeline::session
