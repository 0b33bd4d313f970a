#include "secretary/pipeline/session/live.hpp"

#include <fmt/format.h>

#include "agent/run_parts.hpp"
#include "core/log.hpp"
#include "events/bus.hpp"
#include "models/session.hpp"
#include "secretary/pipeline/session/session.hpp"
#include "stores/session_store.hpp"

namespace pelunox::secretary::pipeline::session {

std::optional<Live> Live::open(const SecretaryRuntime& state, const std::optional<std::string>& session_id)
{
    if (!session_id)
        return std::nullopt;
    auto added = state.secretary->sessions().lock()->add_message(*session_id, "assistant", "", {});
    if (!added) {
        // The steps then report nothing live, as without a session.
        log::linef("secretary", "could not open the live pipeline message: {}", added.error().to_string());
        return std::nullopt;
    }
    events::emit(state.secretary->events, *session_id, "message.created", added->to_json());
    return Live(state, *session_id, added->id);
}

Live::Live(SecretaryRuntime state, std::string session_id, std::string message_id)
    : state_(std::move(state)),
      session_id_(std::move(session_id)),
      message_id_(std::move(message_id))
{
}

void Live::emit(Json part) const
{
    events::emit_message_part(state_.secretary->events, session_id_, message_id_, std::move(part));
}

void Live::keep_and_emit(Json part)
{
    parts_.push_back(part);
    emit(std::move(part));
}

Json Live::tool_part(std::uint64_t step, std::string_view name, std::string_view status, const Json& input,
                     const std::optional<Json>& output) const
{
    Json part{{"type", "tool"},
              {"id", fmt::format("tool-{}", step)},
              {"name", name},
              {"status", status},
              {"input", input}};
    if (output)
        part["output"] = *output;
    return agent::tag_part(std::move(part), kAgent);
}

void Live::reasoning(std::string_view text)
{
    ++step_;
    keep_and_emit(agent::tag_part(
        Json{{"type", "reasoning"}, {"id", fmt::format("reasoning-{}", step_)}, {"text", text}}, kAgent));
}

std::uint64_t Live::tool_running(std::string_view name, const Json& input)
{
    ++step_;
    emit(tool_part(step_, name, "running", input, std::nullopt));
    return step_;
}

void Live::tool_done(std::uint64_t step, std::string_view name, const Json& input, const std::optional<Json>& output)
{
    keep_and_emit(tool_part(step, name, "completed", input, output));
}

void Live::tool_error(std::uint64_t step, std::string_view name, const Json& input, std::string_view error)
{
    keep_and_emit(tool_part(step, name, "error", input, Json(error)));
}

void Live::finish(std::string_view text)
{
    ++step_;
    Json part = text_part(fmt::format("text-{}", step_), text);
    parts_.push_back(part);
    detail::store_final(state_, session_id_, message_id_, text, parts_);
    detail::announce_final(state_, session_id_, message_id_, text, std::move(part));
}

}  // namespace pelunox::secretary::pipeline::session
