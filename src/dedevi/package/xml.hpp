#pragma once
// The XML element tree every reader queries, its tolerant parser and the
// choice between markup-compatibility branches. Queries walk with explicit
// stacks, so deep trees never exhaust the call stack.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dedevi/error.hpp"

namespace pelunox::dedevi {

using Namespace = std::shared_ptr<const std::string>;

struct Attr {
    std::string name;
    Namespace ns;  // null: no namespace
    std::string value;
};

// An element's attributes in one block of memory, their names and values
// side by side after the list: a tree holds as many of them as elements,
// and the block takes about half the memory of a list of Attr.
class Attrs {
public:
    struct View {
        std::string_view name;
        const Namespace& ns;
        std::string_view value;
    };

    Attrs() = default;
    explicit Attrs(std::span<const Attr> attrs);
    Attrs(Attrs&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    Attrs& operator=(Attrs&& other) noexcept;
    Attrs(const Attrs&) = delete;
    Attrs& operator=(const Attrs&) = delete;
    ~Attrs() { clear(); }

    size_t size() const { return block_ ? block_->count : 0; }
    bool empty() const { return size() == 0; }
    View operator[](size_t k) const;

    class iterator {
    public:
        iterator(const Attrs* attrs, size_t at) : attrs_(attrs), at_(at) {}
        View operator*() const { return (*attrs_)[at_]; }
        iterator& operator++()
        {
            ++at_;
            return *this;
        }
        bool operator==(const iterator& other) const { return at_ == other.at_; }

    private:
        const Attrs* attrs_;
        size_t at_;
    };
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

private:
    struct Entry {
        Namespace ns;
        uint32_t name_at, name_size, value_at, value_size;  // in the block's text
    };
    struct Block {
        uint64_t count;
        Entry* entries() { return reinterpret_cast<Entry*>(this + 1); }
        const Entry* entries() const { return reinterpret_cast<const Entry*>(this + 1); }
        const char* text() const { return reinterpret_cast<const char*>(entries() + count); }
    };
    static_assert(alignof(Entry) <= alignof(Block) && sizeof(Block) % alignof(Entry) == 0);
    void clear();

    Block* block_ = nullptr;
};

struct Node;

struct Element {
    std::string name;
    Namespace ns;
    Attrs attrs;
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

// An element whose content a reader looks at in part or not at all. With
// no `kept` names it is kept, empty. With them only its children of those
// local names in its namespace are built, each whole unless a rule of its
// own narrows it too; its other children and its text are left out.
struct Unread {
    std::string_view ns;
    std::string_view local;
    std::span<const std::string_view> kept = {};
};

// The document element: no name, its children the top-level nodes. What
// the `unread` rules leave out is read for its well-formedness and counted
// against the limits, but not kept.
Expected<Element> parse_xml(std::string_view bytes, std::span<const Unread> unread = {});

// What a reader takes from a part as the parser reads it, in place of a
// tree: each element the `unread` rules keep opens with its resolved name
// and attributes (as the tree would hold them, valid only for the call)
// and closes after its content, empty ones at once, unclosed ones at the
// end of the part. Text is read and counted as for the tree, not passed.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void open(const Namespace& ns, std::string_view local, std::span<const Attr> attrs) = 0;
    virtual void close() = 0;
};

// The part read into `sink`: the same syntax, recovery, errors and limits
// as parse_xml under the same rules.
Expected<void> read_xml(std::string_view bytes, Sink& sink, std::span<const Unread> unread = {});

// Strict OOXML namespace URIs in their Transitional form.
std::string normalize_ooxml_uri(std::string_view uri);

}  // namespace xml

namespace mc {
// The branch of an AlternateContent element to read: the first Choice whose
// Requires names only understood namespaces, else the Fallback.
const Element* alternate_branch(const Element& element, const std::vector<std::string>& understood);
}  // namespace mc

}  // namespace pelunox::dedevi
