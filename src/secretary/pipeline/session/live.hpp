#pragma once
// One open assistant message of a pipeline session into which a long step
// (analysis, training, writing the skill) streams its progress: reasoning
// notes and tool steps, each a "message.part" event at once, and a final
// text that closes it. Parts are numbered by one counter ("reasoning-1",
// "tool-2", "text-3", ...); a tool step keeps its number from running to
// done or error, so the user interface sees one part change. Nothing is
// stored before finish, which writes every kept part in one patch; a
// running tool step is shown but not kept.
//
//   std::optional<Live> live = Live::open(state, session_id);
//   if (live) live->reasoning(msg.analyzing_think(name));
//   std::uint64_t step = live->tool_running("snapshot", input);
//   live->tool_done(step, "snapshot", input, output);
//   live->finish(msg.analyzed(...));
//
// One task writes into a Live at a time; it is moved, never copied.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "secretary/pipeline/session/runtime.hpp"

namespace pelunox::secretary::pipeline::session {

class Live {
public:
    // An empty assistant message in the session, announced with
    // "message.created". None without a session id (and then nothing is
    // made), or when the store refuses the message.
    static std::optional<Live> open(const SecretaryRuntime& state, const std::optional<std::string>& session_id);

    Live(Live&&) = default;
    Live& operator=(Live&&) = default;
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;

    void reasoning(std::string_view text);
    // The step number of the new running tool part.
    std::uint64_t tool_running(std::string_view name, const Json& input);
    // "output" is left out when none is given.
    void tool_done(std::uint64_t step, std::string_view name, const Json& input,
                   const std::optional<Json>& output = std::nullopt);
    void tool_error(std::uint64_t step, std::string_view name, const Json& input, std::string_view error);
    // Stores the final text as content with every kept part, then
    // "message.part", "message.updated" and "message.completed".
    void finish(std::string_view text);

    const std::string& session_id() const { return session_id_; }
    const std::string& message_id() const { return message_id_; }

private:
    Live(SecretaryRuntime state, std::string session_id, std::string message_id);

    // A tool part of step `step` with its status; output as given.
    Json tool_part(std::uint64_t step, std::string_view name, std::string_view status, const Json& input,
                   const std::optional<Json>& output) const;
    void keep_and_emit(Json part);
    void emit(Json part) const;

    SecretaryRuntime state_;
    std::string session_id_;
    std::string message_id_;
    std::vector<Json> parts_;
    std::uint64_t step_ = 0;
};

}  // namespace pelunox::secretary::pipeline::session
