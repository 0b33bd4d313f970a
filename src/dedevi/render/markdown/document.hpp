#pragma once
// The document-level pass of the Markdown renderer: note numbering in
// order of first reference, anchors, each block kind, and the assembly of
// body and note definitions.

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/model/document.hpp"
#include "dedevi/render/markdown/context.hpp"
#include "dedevi/render/markdown/escape.hpp"

namespace pelunox::dedevi::markdown {

// Never fails: empty, or ending in exactly one line feed.
std::string document_to_markdown(const Document& document);
// The same, charging the output to the conversion's byte budget as blocks
// are written.
Expected<std::string> document_to_markdown_checked(const Document& document);
// The same for a document not needed afterwards: each block is released
// once written, so that a long text is not held twice.
Expected<std::string> document_to_markdown_checked(Document&& document);

std::string render_blocks(const std::vector<Block>& blocks, const Ctx& ctx);
// Empty when the block has nothing visible.
std::string render_block(const Block& block, const Ctx& ctx);
void collect_note_refs(const std::vector<Block>& blocks, const std::unordered_map<std::string, const Note*>& notes,
                       std::vector<std::string>& order, std::unordered_set<std::string>& seen);
std::string escape_marker_label(std::string_view label, Mode mode);
bool ends_with_hard_break(std::string_view text);
std::string trim_paragraph(std::string text);

}  // namespace pelunox::dedevi::markdown
