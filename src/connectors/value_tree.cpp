#include "connectors/value_tree.hpp"

namespace pelunox::connectors {

using json::JsonNode;

JsonNode value_tree(const Json& v)
{
    JsonNode n;
    switch (v.type()) {
    case Json::value_t::null: n.kind = JsonNode::Kind::Null; break;
    case Json::value_t::boolean: n.kind = JsonNode::Kind::Bool; n.boolean = v.get<bool>(); break;
    case Json::value_t::number_integer:
        if (v.get<std::int64_t>() < 0) {
            n.kind = JsonNode::Kind::Int;
            n.integer = v.get<std::int64_t>();
        } else {
            n.kind = JsonNode::Kind::UInt;
            n.unsigned_ = v.get<std::uint64_t>();
        }
        break;
    case Json::value_t::number_unsigned: n.kind = JsonNode::Kind::UInt; n.unsigned_ = v.get<std::uint64_t>(); break;
    case Json::value_t::number_float: n.kind = JsonNode::Kind::Float; n.number = v.get<double>(); break;
    case Json::value_t::string: n.kind = JsonNode::Kind::String; n.text = v.get<std::string>(); break;
    case Json::value_t::array:
        n.kind = JsonNode::Kind::Array;
        for (const auto& item : v)
            n.items.push_back(value_tree(item));
        break;
    case Json::value_t::object:
        n.kind = JsonNode::Kind::Object;
        for (auto it = v.begin(); it != v.end(); ++it)
            n.members.emplace_back(it.key(), value_tree(it.value()));
        break;
    default: n.kind = JsonNode::Kind::Null; break;  // binary and discarded values do not occur
    }
    return n;
}

}  // namespace pelunox::connectors
