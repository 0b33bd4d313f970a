#include "browser-automation/src/cdp/types.hpp"

#include <array>

#include "browser-automation/src/cdp/record_decode.hpp"

namespace pelunox::browser_automation::cdp {

template <typename R>
Result<std::vector<R>> records_from_json(const Json& value)
{
    return decode_record_list<R>(value, [](const Json& element) { return R::from_json(element); });
}

template Result<std::vector<TargetInfo>> records_from_json<TargetInfo>(const Json&);
template Result<std::vector<DomNode>> records_from_json<DomNode>(const Json&);
template Result<std::vector<AxNode>> records_from_json<AxNode>(const Json&);
template Result<std::vector<AxProperty>> records_from_json<AxProperty>(const Json&);

namespace {

using P = Presence;

// Builds a field decoder that stores a leaf reader's value into a member
// (optional members take the value as it is).
#define PELUNOX_CDP_FIELD(Record, member, reader)                                  \
    [](const Json& v, Record& r) -> Result<void> {                                 \
        r.member = TRY(reader(v));                                                 \
        return {};                                                                 \
    }

const std::array<FieldSpec<TargetInfo>, 6> target_info_fields{{
    {"targetId", P::Required, PELUNOX_CDP_FIELD(TargetInfo, target_id, decode_string)},
    {"type", P::Required, PELUNOX_CDP_FIELD(TargetInfo, type, decode_string)},
    {"title", P::Required, PELUNOX_CDP_FIELD(TargetInfo, title, decode_string)},
    {"url", P::Required, PELUNOX_CDP_FIELD(TargetInfo, url, decode_string)},
    {"openerId", P::Optional, PELUNOX_CDP_FIELD(TargetInfo, opener_id, decode_string)},
    {"openerFrameId", P::Optional, PELUNOX_CDP_FIELD(TargetInfo, opener_frame_id, decode_string)},
}};

Result<std::unique_ptr<DomNode>> decode_boxed_node(const Json& v)
{
    return std::make_unique<DomNode>(TRY(DomNode::from_json(v)));
}

const std::array<FieldSpec<DomNode>, 13> dom_node_fields{{
    {"nodeId", P::Required, PELUNOX_CDP_FIELD(DomNode, node_id, decode_i32)},
    {"parentId", P::Optional, PELUNOX_CDP_FIELD(DomNode, parent_id, decode_i32)},
    {"backendNodeId", P::Required, PELUNOX_CDP_FIELD(DomNode, backend_node_id, decode_i32)},
    {"nodeType", P::Required, PELUNOX_CDP_FIELD(DomNode, node_type, decode_i32)},
    {"nodeName", P::Required, PELUNOX_CDP_FIELD(DomNode, node_name, decode_string)},
    {"nodeValue", P::Required, PELUNOX_CDP_FIELD(DomNode, node_value, decode_string)},
    {"attributes", P::Optional, PELUNOX_CDP_FIELD(DomNode, attributes, decode_strings)},
    {"frameId", P::Optional, PELUNOX_CDP_FIELD(DomNode, frame_id, decode_string)},
    {"contentDocument", P::Optional, PELUNOX_CDP_FIELD(DomNode, content_document, decode_boxed_node)},
    {"shadowRootType", P::Optional, PELUNOX_CDP_FIELD(DomNode, shadow_root_type, decode_string)},
    {"shadowRoots", P::Optional, PELUNOX_CDP_FIELD(DomNode, shadow_roots, records_from_json<DomNode>)},
    {"children", P::Optional, PELUNOX_CDP_FIELD(DomNode, children, records_from_json<DomNode>)},
    {"pseudoType", P::Optional, PELUNOX_CDP_FIELD(DomNode, pseudo_type, decode_string)},
}};

Result<Json> decode_raw(const Json& v)
{
    return v;
}

const std::array<FieldSpec<AxValue>, 2> ax_value_fields{{
    {"type", P::Required, PELUNOX_CDP_FIELD(AxValue, type, decode_string)},
    {"value", P::Optional, PELUNOX_CDP_FIELD(AxValue, value, decode_raw)},
}};

const std::array<FieldSpec<AxProperty>, 2> ax_property_fields{{
    {"name", P::Required, PELUNOX_CDP_FIELD(AxProperty, name, decode_string)},
    {"value", P::Optional, PELUNOX_CDP_FIELD(AxProperty, value, AxValue::from_json)},
}};

const std::array<FieldSpec<AxNode>, 10> ax_node_fields{{
    {"nodeId", P::Required, PELUNOX_CDP_FIELD(AxNode, node_id, decode_string)},
    {"ignored", P::Required, PELUNOX_CDP_FIELD(AxNode, ignored, decode_bool)},
    {"backendDOMNodeId", P::Optional, PELUNOX_CDP_FIELD(AxNode, backend_dom_node_id, decode_i32)},
    {"parentId", P::Optional, PELUNOX_CDP_FIELD(AxNode, parent_id, decode_string)},
    {"role", P::Optional, PELUNOX_CDP_FIELD(AxNode, role, AxValue::from_json)},
    {"name", P::Optional, PELUNOX_CDP_FIELD(AxNode, name, AxValue::from_json)},
    {"description", P::Optional, PELUNOX_CDP_FIELD(AxNode, description, AxValue::from_json)},
    {"properties", P::Defaulted, PELUNOX_CDP_FIELD(AxNode, properties, records_from_json<AxProperty>)},
    {"childIds", P::Optional, PELUNOX_CDP_FIELD(AxNode, child_ids, decode_strings)},
    {"frameId", P::Optional, PELUNOX_CDP_FIELD(AxNode, frame_id, decode_string)},
}};

#undef PELUNOX_CDP_FIELD

}  // namespace

DomNode::DomNode(const DomNode& other)
    : node_id(other.node_id),
      parent_id(other.parent_id),
      backend_node_id(other.backend_node_id),
      node_type(other.node_type),
      node_name(other.node_name),
      node_value(other.node_value),
      attributes(other.attributes),
      frame_id(other.frame_id),
      content_document(other.content_document ? std::make_unique<DomNode>(*other.content_document) : nullptr),
      shadow_root_type(other.shadow_root_type),
      shadow_roots(other.shadow_roots),
      children(other.children),
      pseudo_type(other.pseudo_type)
{
}

DomNode& DomNode::operator=(const DomNode& other)
{
    if (this != &other) {
        DomNode copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Result<TargetInfo> TargetInfo::from_json(const Json& value)
{
    return decode_record<TargetInfo>(value, "TargetInfo", target_info_fields);
}

Result<DomNode> DomNode::from_json(const Json& value)
{
    return decode_record<DomNode>(value, "DomNode", dom_node_fields);
}

Result<AxValue> AxValue::from_json(const Json& value)
{
    return decode_record<AxValue>(value, "AxValue", ax_value_fields);
}

Result<AxProperty> AxProperty::from_json(const Json& value)
{
    return decode_record<AxProperty>(value, "AxProperty", ax_property_fields);
}

Result<AxNode> AxNode::from_json(const Json& value)
{
    return decode_record<AxNode>(value, "AxNode", ax_node_fields);
}

}  // namespace pelunox::browser_automation::cdp
