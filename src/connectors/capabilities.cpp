#include "connectors/capabilities.hpp"

#include "connectors/value_tree.hpp"

namespace pelunox::connectors {

using namespace pelunox::json;

namespace {

// In TOML a positional record may carry extra values, which are skipped.
void drop_extra_values(JsonNode& record, std::size_t fields)
{
    if (record.kind == JsonNode::Kind::Array && record.items.size() > fields)
        record.items.resize(fields);
}

// The `args` value of one interface, wherever it sits (key or position 4).
JsonNode* args_of(JsonNode& iface)
{
    if (iface.kind == JsonNode::Kind::Array)
        return iface.items.size() > 3 ? &iface.items[3] : nullptr;
    if (iface.kind == JsonNode::Kind::Object)
        for (auto& [k, v] : iface.members)
            if (k == "args")
                return &v;
    return nullptr;
}

}  // namespace

tl::expected<ChannelCapabilities, ReadError> capabilities_from_toml(const Json& table)
{
    JsonNode tree = value_tree(table);
    JsonNode* interfaces = nullptr;
    if (tree.kind == JsonNode::Kind::Object) {
        for (auto& [k, v] : tree.members)
            if (k == "interfaces")
                interfaces = &v;
    } else if (tree.kind == JsonNode::Kind::Array && tree.items.size() > 1) {
        interfaces = &tree.items[1];
    }
    if (interfaces && interfaces->kind == JsonNode::Kind::Array) {
        const auto iface_fields = InterfaceDef::record().fields.size();
        const auto arg_fields = InterfaceArg::record().fields.size();
        for (auto& iface : interfaces->items) {
            drop_extra_values(iface, iface_fields);
            if (JsonNode* args = args_of(iface); args && args->kind == JsonNode::Kind::Array)
                for (auto& arg : args->items)
                    drop_extra_values(arg, arg_fields);
        }
    }
    ReadContext ctx({}, /*json=*/false);
    ChannelCapabilities out;
    if (!read_record(tree, out, ctx))
        return tl::unexpected(*ctx.error());
    return out;
}

}  // namespace pelunox::connectors
