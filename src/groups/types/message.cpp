/*
 * Converts one log message to and from JSON and reads the silent mark out of a message's meta.
 */
#include "groups/types/message.hpp"

namespace pelunox::groups {

Result<GroupMessage> GroupMessage::from_json(const Json& v)
{
    FieldReader r(v);
    GroupMessage m;
    m.id = TRY(r.get<std::string>("id"));
    m.group_id = TRY(r.get<std::string>("group_id"));
    m.role = TRY(r.get<std::string>("role"));
    // The author may be missing and then reads as empty; the other text fields are required.
    m.author = TRY(r.get_or<std::string>("author", ""));
    m.content = TRY(r.get<std::string>("content"));
    m.created_at = TRY(r.get<std::string>("created_at"));
    if (v.contains("meta"))
        m.meta = v["meta"];
    return m;
}

Json GroupMessage::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["group_id"] = group_id;
    j["role"] = role;
    j["author"] = author;
    j["content"] = content;
    j["created_at"] = created_at;
    j["meta"] = meta;
    return j;
}

bool is_silent(const Json& meta)
{
    if (!meta.is_object())
        return false;
    auto it = meta.find("silent");
    // The type is tested before the value is read, so "silent": 1 or "silent": "true" counts as
    // not silent instead of raising a type error.
    return it != meta.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace pelunox::groups
