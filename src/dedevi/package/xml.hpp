#pragma once
// The XML element tree every reader queries, its tolerant parser and the
// choice between markup-compatibility branches. Queries walk with explicit
// stacks, so deep trees never exhaust the call stack.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dedevi/error.hpp"

namespace pelunox::dedevi {

using Namespace = std::shared_ptr<const std::string>;

struct Attr {
    std::string name;
    Namespace ns;  // null: no namespace
    std::string value;
};

struct Node;

struct Element {
    std::string name;
    Namespace ns;
    std::vector<Attr> attrs;
    std::vector<Node> children;

    bool is(std::string_view ns_uri, std::string_view local) const;

    const Element* find(std::string_view ns_uri, std::string_view local) const;
    std::vector<const Element*> find_all(std::string_view ns_uri, std::string_view local) const;
    std::vector<const Element*> child_elems() const;
    std::vector<const Element*> descendants(std::string_view ns_uri, std::string_view local) const;
    std::vector<const Element*> descendants_any(std::string_view local) const;
    std::vector<const Element*> descendant_elems() const;
    std::vector<const Node*> descendant_nodes() const;
    const Element* first_descendant(std::string_view ns_uri, std::string_view local) const;
    std::string text() const;

    std::optional<std::string_view> attr(std::string_view ns_uri, std::string_view local) const;
    std::optional<std::string_view> attr_qualified(std::string_view ns_uri, std::string_view local) const;
    std::optional<std::string_view> attr_unqualified(std::string_view local) const;
    std::optional<std::string_view> attr_any(std::string_view local) const;
};

// An element or a run of text.
struct Node {
    std::unique_ptr<Element> element;  // null for text
    std::string text;

    bool is_element() const { return element != nullptr; }
};

namespace xml {

inline constexpr std::string_view kMarkupCompatibility = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// The document element: no name, its children the top-level nodes.
Expected<Element> parse_xml(std::string_view bytes);

// Strict OOXML namespace URIs in their Transitional form.
std::string normalize_ooxml_uri(std::string_view uri);

}  // namespace xml

namespace mc {
// The branch of an AlternateContent element to read: the first Choice whose
// Requires names only understood namespaces, else the Fallback.
const Element* alternate_branch(const Element& element, const std::vector<std::string>& understood);
}  // namespace mc

}  // namespace pelunox::dedevi
