#pragma once
// A small scanner for raw HTML inside Markdown: single tags with their
// attributes, the tag that closes an element, elements by name, tag
// stripping, and the element-name sets the block and inline readers use.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "md/ast/tree.hpp"

namespace pelunox::md::html {

inline constexpr size_t npos = std::string_view::npos;

struct Tag {
    std::string name;  // lower-cased
    // Names lower-cased; values as written, unquoted, not decoded.
    std::vector<std::pair<std::string, std::string>> attrs;
    size_t start = 0;  // offset of the "<"
    size_t end = 0;    // offset after the ">" (or the end of the text)
    bool closing = false;
    bool self_closing = false;

    // The first attribute of that name, character references decoded.
    std::optional<std::string> attr(std::string_view attr_name) const;
};

std::optional<Tag> tag_at(std::string_view text, size_t pos);
// The same, leaving `attrs` empty when `with_attrs` is false (for scans
// that only look at names and extents).
std::optional<Tag> tag_at(std::string_view text, size_t pos, bool with_attrs);

struct Span {
    size_t start = 0;
    size_t end = 0;
};

// The tag closing the element `name` whose start tag ended at `from`
// (nested elements of that name counted).
std::optional<Span> close_of(std::string_view text, size_t from, std::string_view name);

struct Element {
    Tag tag;
    std::string_view content;  // a view into the text searched
};
std::vector<Element> elements_named(std::string_view text, std::string_view name);

std::string strip_tags(std::string_view text);

std::optional<ast::Align> align_of(const Tag& tag);

ast::Inline image(const Tag& tag);

bool is_block_name(std::string_view name);
bool is_skipped_name(std::string_view name);
bool is_container_name(std::string_view name);

// The element a line opens and leaves open ("!--" for an open comment).
std::optional<std::string> opens_element(std::string_view line);

// Whether the line closes that element (or comment); `name` lower-case, as
// opens_element gives it, the line in any letter case.
bool closes_element(std::string_view line, std::string_view name);

// close_of for many start tags of one text: the tags of the text are read
// once and matched with a stack per name, so a long run of unclosed or
// nested tags costs one pass instead of one pass per tag. A start tag that
// the single pass did not see (one inside another construct) is answered
// by close_of itself.
class TagIndex {
public:
    explicit TagIndex(std::string_view text) : text_(text) {}
    // The index of an element's content, a view into the text of `outer`
    // that starts at the end of a start tag `outer` read in its pass and
    // ends at the close it matched to it: `outer` then read this text's tags
    // alike, and answers for it without a second pass.
    TagIndex(std::string_view text, TagIndex* outer) : text_(text), outer_(outer) {}

    // With `indexed`, says whether the answer came from the pass.
    std::optional<Span> close_of(size_t from, std::string_view name, bool* indexed = nullptr);

private:
    struct Opened {
        size_t end;  // where the start tag ends
        std::string name;
        std::optional<Span> close;
    };
    void build();
    // The start tag of that name ending at `from` as the pass read it, or
    // null when the pass did not read one there.
    const Opened* read(size_t from, std::string_view name);

    std::string_view text_;
    TagIndex* outer_ = nullptr;
    bool ready_ = false;
    std::vector<Opened> opened_;  // the start tags in the order read, so by their ends
};

}  // namespace pelunox::md::html
