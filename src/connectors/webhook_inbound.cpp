#include "connectors/webhook_inbound.hpp"

#include "connectors/identity.hpp"
#include "core/json/json_member.hpp"
#include "stores/ids.hpp"

namespace pelunox::connectors {

namespace {

// The first of two members that is a string.
std::optional<std::string> first_string(const Json& j, std::string_view a, std::string_view b)
{
    if (auto v = optional_string_member(j, a))
        return v;
    return optional_string_member(j, b);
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
    message.platform_msg_id = channel.id + ":" + optional_string_member(body, "id").value_or(stores::new_id());
    // A "from_name" of another type stands for an empty name: "peer_title"
    // is read only when "from_name" is absent.
    message.peer_title = body.is_object() && body.contains("from_name") ? string_member_or_empty(body, "from_name")
                                                                        : string_member_or_empty(body, "peer_title");
    return message;
}

}  // namespace pelunox::connectors
