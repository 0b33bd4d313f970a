/*
 * Wraps strings and vectors in the Inline, Block, Cell and ListItem types of the model, so that
 * nested calls spell out a document tree. Arguments are taken by value and moved into the node, so
 * temporaries and moved vectors pass through without a copy here.
 */
#pragma once
// Short constructors for document models in the converter tests.

#include <string>
#include <vector>

#include "dedevi/model/document.hpp"

namespace pelunox::dedevi::build {

inline Inline text(std::string t) { return Inline::plain(std::move(t)); }
inline Inline styled(std::string t, bool bold, bool italic = false, bool strike = false, bool code = false)
{
    // The braces fill the first member with the text; the four flags are then assigned by name, so
    // their order inside Inline::Text does not matter here.
    Inline::Text r{std::move(t)};
    r.bold = bold, r.italic = italic, r.strike = strike, r.code = code;
    return Inline{std::move(r)};
}
inline Inline link(LinkTarget target, std::vector<Inline> children) { return Inline{Inline::Link{std::move(target), std::move(children)}}; }
inline Inline anchor(std::string name) { return Inline{Inline::Anchor{std::move(name)}}; }
inline Inline note_ref(std::string id) { return Inline{Inline::NoteRef{std::move(id)}}; }
inline Inline line_break() { return Inline{Inline::LineBreak{}}; }
inline Inline image(std::string alt, std::optional<ImageSource> source) { return Inline{Inline::Image{std::move(alt), std::move(source)}}; }

inline Block para(std::vector<Inline> inlines) { return Block{Block::Paragraph{std::move(inlines)}}; }
// Naming the vector type selects the overload above, which gives a paragraph of one plain run.
inline Block para(std::string t) { return para(std::vector<Inline>{text(std::move(t))}); }
inline Block heading(uint8_t level, std::vector<Inline> inlines, std::optional<std::string> id = std::nullopt)
{
    return Block{Block::Heading{level, std::move(inlines), std::move(id)}};
}
inline Cell cell(std::string t) { return Cell::from_inlines({text(std::move(t))}); }
inline ListItem item(std::vector<Block> blocks) { return ListItem{std::move(blocks), std::nullopt, std::nullopt}; }

}  // namespace pelunox::dedevi::build
