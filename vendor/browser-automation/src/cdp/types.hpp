#pragma once
// The DevTools protocol records that the library reads out of replies and
// events: a browser target, a DOM node with its subtree, and an
// accessibility node with its values and properties. Each is decoded from a
// parsed JSON value and never written back.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::browser_automation::cdp {

struct TargetInfo {
    std::string target_id;
    std::string type;
    std::string title;
    std::string url;
    std::optional<std::string> opener_id;
    std::optional<std::string> opener_frame_id;

    static Result<TargetInfo> from_json(const Json& value);
};

// A DOM node and everything below it. Copies are deep.
struct DomNode {
    int32_t node_id = 0;
    std::optional<int32_t> parent_id;
    int32_t backend_node_id = 0;
    int32_t node_type = 0;
    std::string node_name;
    std::string node_value;
    std::optional<std::vector<std::string>> attributes;
    std::optional<std::string> frame_id;
    std::unique_ptr<DomNode> content_document;
    std::optional<std::string> shadow_root_type;
    std::optional<std::vector<DomNode>> shadow_roots;
    std::optional<std::vector<DomNode>> children;
    std::optional<std::string> pseudo_type;

    DomNode() = default;
    DomNode(const DomNode& other);
    DomNode& operator=(const DomNode& other);
    DomNode(DomNode&&) noexcept = default;
    DomNode& operator=(DomNode&&) noexcept = default;
    ~DomNode() = default;

    static Result<DomNode> from_json(const Json& value);
};

struct AxValue {
    std::string type;
    std::optional<Json> value;  // null on the wire counts as absent

    static Result<AxValue> from_json(const Json& value);
};

struct AxProperty {
    std::string name;
    std::optional<AxValue> value;

    static Result<AxProperty> from_json(const Json& value);
};

struct AxNode {
    std::string node_id;
    bool ignored = false;
    std::optional<int32_t> backend_dom_node_id;
    std::optional<std::string> parent_id;
    std::optional<AxValue> role;
    std::optional<AxValue> name;
    std::optional<AxValue> description;
    std::vector<AxProperty> properties;
    std::optional<std::vector<std::string>> child_ids;
    std::optional<std::string> frame_id;

    static Result<AxNode> from_json(const Json& value);
};

// A JSON array of records in array order; the first element that fails
// fails the whole list.
template <typename R>
Result<std::vector<R>> records_from_json(const Json& value);

extern template Result<std::vector<TargetInfo>> records_from_json<TargetInfo>(const Json&);
extern template Result<std::vector<DomNode>> records_from_json<DomNode>(const Json&);
extern template Result<std::vector<AxNode>> records_from_json<AxNode>(const Json&);
extern template Result<std::vector<AxProperty>> records_from_json<AxProperty>(const Json&);

}  // namespace pelunox::browser_automation::cdp
