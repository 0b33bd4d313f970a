/*
 * Applies patches in place to a session or message already in memory, walking the pairs in order
 * and matching each name against a fixed chain of members. Small helpers check the JSON type
 * before they convert, so one bad value is skipped and the pairs after it still apply. Nothing is
 * reported back or written to disk here: SessionStore patches a copy and compares where it must
 * know of a change, and does the saving itself.
 */
#include "stores/session_patch.hpp"

#include <cstdint>
#include <string_view>

namespace pelunox::stores {

namespace {

bool set_text(std::string& field, const Json& v)
{
    // The type check comes first because get<std::string>() throws on any other type.
    if (!v.is_string())
        return false;
    field = v.get<std::string>();
    return true;
}

void set_number(double& field, const Json& v)
{
    // Integers pass too: 3 is stored as 3.0.
    if (v.is_number())
        field = v.get<double>();
}

// Whole non-negative numbers only: -1, 2.5 and 3.0 are all ignored.
void set_count(uint64_t& field, const Json& v)
{
    // A Json made from a signed 5 is not held as unsigned and takes the second branch, where the
    // sign check keeps -1 from wrapping to a huge count.
    if (v.is_number_unsigned())
        field = v.get<uint64_t>();
    else if (v.is_number_integer() && v.get<int64_t>() >= 0)
        field = static_cast<uint64_t>(v.get<int64_t>());
}

}  // namespace

void apply_session_patch(models::Session& s, const SessionPatch& patch)
{
    for (const auto& [name, v] : patch) {
        std::string_view n = name;
        // A "state" that is not text fails its test, matches no later name either, and so changes
        // nothing.
        if (n == "title")
            set_text(s.title, v);
        else if (n == "state" && v.is_string())
            s.state = models::session_state_from(v.get_ref<const std::string&>());
        else if (n == "agent")
            set_text(s.agent, v);
        else if (n == "channel")
            set_text(s.channel, v);
        else if (n == "peer")
            set_text(s.peer, v);
        else if (n == "peer_title")
            set_text(s.peer_title, v);
        else if (n == "kind")
            set_text(s.kind, v);
        else if (n == "directory")
            set_text(s.directory, v);
        else if (n == "workspace_id")
            set_text(s.workspace_id, v);
        else if (n == "cost")
            set_number(s.cost, v);
        else if (n == "message_count")
            set_count(s.message_count, v);
    }
}

void apply_message_patch(models::Message& m, const SessionPatch& patch)
{
    for (const auto& [name, v] : patch) {
        std::string_view n = name;
        if (n == "content")
            set_text(m.content, v);
        else if (n == "mode")
            set_text(m.mode, v);
        else if (n == "agent")
            set_text(m.agent, v);
        else if (n == "provider_id")
            set_text(m.provider_id, v);
        else if (n == "model_id")
            set_text(m.model_id, v);
        else if (n == "completed_at")
            set_text(m.completed_at, v);
        else if (n == "origin_channel")
            set_text(m.origin_channel, v);
        else if (n == "origin_peer")
            set_text(m.origin_peer, v);
        else if (n == "origin_peer_title")
            set_text(m.origin_peer_title, v);
        else if (n == "parts") {
            // The array replaces all the parts, so an empty one clears them.
            if (v.is_array())
                m.parts.assign(v.begin(), v.end());
        } else if (n == "tokens") {
            if (auto t = models::MessageTokens::from_json(v))
                m.tokens = *t;
        } else if (n == "cost")
            set_number(m.cost, v);
        else if (n == "context_limit")
            set_count(m.context_limit, v);
        else if (n == "queued")
            m.queued = v.is_boolean() && v.get<bool>();
    }
}

}  // namespace pelunox::stores
