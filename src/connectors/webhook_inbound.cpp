#include "connectors/webhook_inbound.hpp"

#include "connectors/identity.hpp"
#include "stores/ids.hpp"

namespace pelunox::connectors {

namespace {

const Json* member(const Json& j, const char* key)
{
    if (!j.is_object())
        return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

// The string value of a member; nothing when absent or of another type.
std::optional<std::string> string_member(const Json& j, const char* key)
{
    const Json* v = member(j, key);
    return v && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}

// The first of two members that is a string.
std::optional<std::string> first_string(const Json& j, const char* a, const char* b)
{
    if (auto v = string_member(j, a))
        return v;
    return string_member(j, b);
}

}  // namespace

std::string webhook_token(const Json& body) { return first_string(body, "token", "secret").value_or(""); }

InboundMessage webhook_message(const Channel& channel, const Json& body, std::string_view default_peer)
{
    InboundMessage message;
    message.channel_id = channel.id;
    message.workspace = channel.workspace;
    message.peer = first_string(body, "from", "peer").value_or(std::string(default_peer));
    message.text = first_string(body, "text", "body").value_or("");
    message.platform_msg_id = channel.id + ":" + string_member(body, "id").value_or(stores::new_id());
    // A "from_name" of another type stands for an empty name: "peer_title"
    // is read only when "from_name" is absent.
    message.peer_title = member(body, "from_name") ? string_member(body, "from_name").value_or("")
                                                   : string_member(body, "peer_title").value_or("");
    return message;
}

}  // namespace pelunox::connectors
