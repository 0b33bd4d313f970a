// Posting into a team room and delegating to a staff member. Neither runs
// the room or the member itself: posting goes to the turn's group runner
// (without one the text is kept as a system note of the room), delegation
// to the turn's staff runner.

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "groups/group_store.hpp"
#include "groups/system_note.hpp"
#include "guard/guard.hpp"
#include "services/turn_services.hpp"
#include "staff/staff_store.hpp"
#include "stores/ids.hpp"
#include "stores/session_store.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace {

// Lists the rooms as "id (title)", such as "r1 (Design), r2 (Support)", so that the error for an
// unknown id shows which ids would work.
std::string groups_that_exist(const services::TurnServices& services)
{
    std::string out;
    for (const auto& g : services.groups().lock()->list()) {
        if (!out.empty())
            out += ", ";
        out += fmt::format("{} ({})", g.id, g.title);
    }
    return out.empty() ? std::string("(none)") : out;
}

}  // namespace

// Text and room are checked first, then the sender is read from the session, and only then is the
// text handed to the runner or kept as a note. Needs `state` to be set.
std::string Tools::group_message_post(const std::string& group_id, const std::string& text) const
{
    // Trimmed for the test only: the text is posted with its outer spaces.
    if (unicode_trim(text).empty())
        return "Error: text is required";
    // The store is locked within the condition alone, because groups_that_exist locks it again; a
    // lock kept in a variable around both would still be held then.
    if (!state->groups().lock()->get(group_id))
        return fmt::format("Error: unknown group '{}'. Rooms that exist: {}", group_id, groups_that_exist(*state));

    // These stay empty when the session is not found; the origin then still has its three keys,
    // and the author falls back to "secretary".
    std::string channel, peer, peer_title;
    if (auto session = state->sessions().lock()->get_session(session_id)) {
        channel = session->channel;
        peer = session->peer;
        peer_title = session->peer_title;
    }
    Json origin = Json::object();
    origin["peer"] = peer;
    origin["peer_title"] = peer_title;
    origin["channel"] = channel;
    const std::string author = peer.empty() ? std::string("secretary") : peer;

    // The pointer may be null, and the function it points to may be empty; either way the text
    // becomes a note.
    if (group_runner && *group_runner) {
        Json args = Json::object();
        args["group_id"] = group_id;
        args["author"] = author;
        args["text"] = text;
        args["origin"] = origin;
        // The runner answers with an error text, and an empty string means the post went through.
        std::string error = (*group_runner)(args);
        if (!error.empty())
            return "Error: " + error;
        return fmt::format("Posted into group '{}'. Its members pick it up from here \u2014 do not reply to the "
                           "sender beyond a short acknowledgment.",
                           group_id);
    }
    // No author is passed here; the sender is known only through `origin`.
    auto noted = groups::post_system_note(state->groups(), state->events, group_id, text, origin);
    if (!noted)
        return "Error: " + noted.error().message();
    return fmt::format("Logged into group '{}' (no live fan-out in this context).", group_id);
}

// Checks the guard's setting, then the member, then the runner, so the first obstacle is the one
// reported. `sync` is only handed on, and the runner's answer is returned unchanged.
std::string Tools::delegate(const std::string& staff, const std::string& task, bool sync) const
{
    if (!guard::allow_agent_to_agent())
        return "Error: agent-to-agent is disabled (set allow_agent_to_agent: true in guard.json)";
    if (!state->staff().lock()->get(staff))
        return fmt::format("Error: staff '{}' not found", staff);
    if (!staff_runner || !*staff_runner)
        return "Error: delegation unavailable in this context";
    Json args = Json::object();
    args["staff"] = staff;
    args["task"] = task;
    // A new id in each key keeps two delegations to the same member apart: for "ann" the key is
    // "delegate:ann:" followed by the id.
    args["session_key"] = fmt::format("delegate:{}:{}", staff, stores::new_id());
    args["sync"] = sync;
    return (*staff_runner)(args);
}

}  // namespace pelunox::tools
