#pragma once
// (X)HTML element trees turned into document blocks: block elements make
// blocks, inline content gathers in a pending paragraph, emphasis comes
// from tags and the style sheet, and the host reader says how links,
// images and ids are represented.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/model/document.hpp"
#include "dedevi/package/xml.hpp"
#include "dedevi/shared/css.hpp"

namespace pelunox::dedevi {

class HtmlCtx {
public:
    virtual ~HtmlCtx() = default;
    virtual std::optional<LinkTarget> link_target(std::string_view href) = 0;
    virtual Expected<std::optional<ImageSource>> image_source(std::string_view reference) = 0;
    virtual std::string anchor_id(std::string_view id) = 0;
};

namespace html {
Expected<std::vector<Block>> to_blocks(const Element& element, const Stylesheet& stylesheet, HtmlCtx& ctx);
bool is_container_tag(std::string_view name);
bool at_space_boundary(const std::vector<Inline>& inlines, bool at_start);
std::string block_text(const Block& block);
}  // namespace html

}  // namespace pelunox::dedevi
