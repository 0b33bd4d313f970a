/*
 * Packs an element's attributes into one heap block and searches the element tree by namespace and
 * local name. Direct-child lookups loop over the child nodes, while descendant queries and text
 * gathering share one stack-based walk, so their results come in document order. The branch
 * chooser at the end builds on these lookups to pick one alternative of a compatibility element.
 * Element, node and attribute results are pointers or views into the tree, so they hold only while
 * the tree stays unchanged.
 */
#include "dedevi/package/xml.hpp"

#include <algorithm>
#include <new>

#include "core/text/ascii.hpp"

namespace pelunox::dedevi {

Attrs::Attrs(std::span<const Attr> attrs)
{
    if (attrs.empty())
        return;
    size_t text = 0;
    for (const Attr& a : attrs)
        text += a.name.size() + a.value.size();
    // One allocation holds the header, the entry array, then all names and values back to back
    // without terminators. Attributes id=7 and w=10 need 2+1+1+2 = 6 text bytes.
    const size_t bytes = sizeof(Block) + attrs.size() * sizeof(Entry) + text;
    block_ = static_cast<Block*>(::operator new(bytes));
    block_->count = 0;
    // The text start is computed from attrs.size() because count is still 0 at this point.
    char* out = const_cast<char*>(reinterpret_cast<const char*>(block_->entries() + attrs.size()));
    uint32_t at = 0;
    for (const Attr& a : attrs) {
        // Offsets are relative to the text start: for id=7 then w=10 the name and value offsets
        // are 0 and 2, then 3 and 4.
        const auto name_at = at;
        std::copy(a.name.begin(), a.name.end(), out + at);
        at += static_cast<uint32_t>(a.name.size());
        const auto value_at = at;
        std::copy(a.value.begin(), a.value.end(), out + at);
        at += static_cast<uint32_t>(a.value.size());
        // The memory is raw, so entries need placement new here and explicit destructor calls in
        // clear(). Raising count afterwards keeps it covering constructed entries only.
        new (block_->entries() + block_->count)
            Entry{a.ns, name_at, static_cast<uint32_t>(a.name.size()), value_at, static_cast<uint32_t>(a.value.size())};
        ++block_->count;
    }
}

Attrs& Attrs::operator=(Attrs&& other) noexcept
{
    if (this != &other) {
        // The old block must be freed before the pointer is overwritten, or it would leak. Without
        // the self-check, a self-move would destroy the attributes.
        clear();
        block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
}

void Attrs::clear()
{
    if (!block_)
        return;
    for (uint32_t k = 0; k < block_->count; ++k)
        block_->entries()[k].~Entry();
    ::operator delete(block_);
    // A second clear() then returns early instead of freeing the block twice.
    block_ = nullptr;
}

// Requires an existing block and k below its count; neither is checked. The returned view borrows
// the block's text.
Attrs::View Attrs::operator[](size_t k) const
{
    const Entry& e = block_->entries()[k];
    const char* text = block_->text();
    return {std::string_view(text + e.name_at, e.name_size), e.ns, std::string_view(text + e.value_at, e.value_size)};
}

namespace {

// A null namespace matches no URI, not even an empty one.
bool ns_matches(const Namespace& ns, std::string_view uri) { return ns && *ns == uri; }

// Pre-order walk of the descendants of `root` with an explicit stack.
template <typename Visit>
void walk_nodes(const Element& root, Visit&& visit)
{
    std::vector<const Node*> stack;
    // Children are pushed in reverse so that the first is popped first. For a root holding A (with
    // child a1) and B, the stack goes from [B, A] to [B, a1], giving A, a1, B. Deep nesting grows
    // this vector, not the call stack.
    for (auto it = root.children.rbegin(); it != root.children.rend(); ++it)
        stack.push_back(&*it);
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        // A visitor returning false ends the whole walk, not just the current subtree.
        if (!visit(*node))
            return;
        if (node->element)
            for (auto it = node->element->children.rbegin(); it != node->element->children.rend(); ++it)
                stack.push_back(&*it);
    }
}

}  // namespace

bool Element::is(std::string_view ns_uri, std::string_view local) const { return name == local && ns_matches(ns, ns_uri); }

// Looks at direct children only and returns the first match, or null.
const Element* Element::find(std::string_view ns_uri, std::string_view local) const
{
    for (const auto& c : children)
        if (c.element && c.element->is(ns_uri, local))
            return c.element.get();
    return nullptr;
}

std::vector<const Element*> Element::find_all(std::string_view ns_uri, std::string_view local) const
{
    std::vector<const Element*> out;
    for (const auto& c : children)
        if (c.element && c.element->is(ns_uri, local))
            out.push_back(c.element.get());
    return out;
}

std::vector<const Element*> Element::child_elems() const
{
    std::vector<const Element*> out;
    for (const auto& c : children)
        if (c.element)
            out.push_back(c.element.get());
    return out;
}

std::vector<const Element*> Element::descendants(std::string_view ns_uri, std::string_view local) const
{
    std::vector<const Element*> out;
    walk_nodes(*this, [&](const Node& n) {
        if (n.element && n.element->is(ns_uri, local))
            out.push_back(n.element.get());
        return true;
    });
    return out;
}

std::vector<const Element*> Element::descendants_any(std::string_view local) const
{
    std::vector<const Element*> out;
    walk_nodes(*this, [&](const Node& n) {
        if (n.element && n.element->name == local)
            out.push_back(n.element.get());
        return true;
    });
    return out;
}

std::vector<const Element*> Element::descendant_elems() const
{
    std::vector<const Element*> out;
    walk_nodes(*this, [&](const Node& n) {
        if (n.element)
            out.push_back(n.element.get());
        return true;
    });
    return out;
}

// Includes text nodes as well as elements. The pointers refer to slots inside the children
// containers, so adding or removing children can invalidate them.
std::vector<const Node*> Element::descendant_nodes() const
{
    std::vector<const Node*> out;
    walk_nodes(*this, [&](const Node& n) {
        out.push_back(&n);
        return true;
    });
    return out;
}

const Element* Element::first_descendant(std::string_view ns_uri, std::string_view local) const
{
    const Element* found = nullptr;
    walk_nodes(*this, [&](const Node& n) {
        if (n.element && n.element->is(ns_uri, local)) {
            found = n.element.get();
            return false;
        }
        return true;
    });
    return found;
}

// Joins text from all depths with no separator: runs holding "ab" and "c" give "abc".
std::string Element::text() const
{
    std::string out;
    walk_nodes(*this, [&](const Node& n) {
        if (!n.element)
            out += n.text;
        return true;
    });
    return out;
}

// A namespaced attribute wins over a plain one. An attribute of the same name in a different
// namespace matches neither lookup.
std::optional<std::string_view> Element::attr(std::string_view ns_uri, std::string_view local) const
{
    if (auto v = attr_qualified(ns_uri, local))
        return v;
    return attr_unqualified(local);
}

std::optional<std::string_view> Element::attr_qualified(std::string_view ns_uri, std::string_view local) const
{
    for (const auto& a : attrs)
        if (a.name == local && ns_matches(a.ns, ns_uri))
            return a.value;
    return std::nullopt;
}

std::optional<std::string_view> Element::attr_unqualified(std::string_view local) const
{
    for (const auto& a : attrs)
        if (a.name == local && !a.ns)
            return a.value;
    return std::nullopt;
}

// Ignores namespaces, so if two attributes share a local name, the one stored first wins.
std::optional<std::string_view> Element::attr_any(std::string_view local) const
{
    for (const auto& a : attrs)
        if (a.name == local)
            return a.value;
    return std::nullopt;
}

namespace mc {

const Element* alternate_branch(const Element& element, const std::vector<std::string>& understood)
{
    for (const Element* child : element.child_elems()) {
        if (!child->is(xml::kMarkupCompatibility, "Choice"))
            continue;
        auto requires_ = child->attr(xml::kMarkupCompatibility, "Requires");
        // A Choice without the attribute is taken unconditionally.
        if (!requires_)
            return child;
        bool all = true;
        std::string_view rest = *requires_;
        // Takes one whitespace-separated token per pass, and each must equal an understood entry
        // exactly. With "a b" and only "a" understood, the second pass rejects the branch. A blank
        // value has no tokens and so accepts it.
        while (!rest.empty()) {
            size_t start = 0;
            while (start < rest.size() && is_ascii_space(rest[start]))
                ++start;
            size_t end = start;
            while (end < rest.size() && !is_ascii_space(rest[end]))
                ++end;
            if (end > start) {
                std::string_view token = rest.substr(start, end - start);
                bool known = false;
                for (const auto& u : understood)
                    if (u == token)
                        known = true;
                if (!known) {
                    all = false;
                    break;
                }
            }
            rest = rest.substr(end);
        }
        if (all)
            return child;
    }
    // Reached only once every Choice is rejected, so a Fallback placed before a Choice still loses
    // to it.
    for (const Element* child : element.child_elems())
        if (child->is(xml::kMarkupCompatibility, "Fallback"))
            return child;
    return nullptr;
}

}  // namespace mc

}  // namespace pelunox::dedevi
