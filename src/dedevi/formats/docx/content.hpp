#pragma once
// The body walk of a Word document: block containers (body, notes, table
// cells, text boxes) into blocks, paragraphs into headings, list entries
// or plain paragraphs, runs into inlines with emphasis, links, anchors,
// note references and field results, tables and drawings in their place.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dedevi/formats/docx/context.hpp"
#include "dedevi/shared/fields.hpp"
#include "dedevi/shared/list_build.hpp"

namespace pelunox::dedevi::formats::docx::content {

// Bold, italic and strike of a run.
using Emphasis = RunToggles;

// One open complex field: its instruction, its result so far, and whether
// its separator was met (before it, inlines are field code and dropped).
struct FieldFrame {
    std::string instruction;
    std::vector<Inline> result;
    bool separated = false;
};

// Content of a paragraph in reading order: inlines, or blocks that sit
// inside it (text boxes, charts, diagrams).
struct Piece {
    std::variant<std::vector<Inline>, std::vector<Block>> v;
};

struct ParaKind {
    struct Heading {
        uint8_t level = 1;
        std::optional<std::string> prefix;
        Emphasis base;
    };
    struct ListItem {
        std::optional<std::string> label;
        uint64_t list_key = 0;
        MarkerKind kind = MarkerKind::Bullet;
        uint64_t level = 0;
        uint64_t number = 0;
    };
    struct Plain {};
    std::variant<Heading, ListItem, Plain> v;
};

// The namespaces whose markup-compatibility choices this reader takes.
const std::vector<std::string>& understood_namespaces();

Expected<std::vector<Block>> parse_blocks(const Element& container, Ctx& ctx);
Expected<void> collect_blocks(const Element& container, Ctx& ctx, std::vector<Block>& blocks,
                              std::vector<ListEntry>& pending);
Expected<std::pair<ParaKind, std::vector<Piece>>> parse_paragraph(const Element& p, Ctx& ctx);
std::pair<std::vector<Inline>, std::vector<Block>> split_pieces(std::vector<Piece> pieces);
Expected<std::vector<Block>> parse_table(const Element& tbl, Ctx& ctx);
// Every text-box content element below `element`, markup-compatibility
// fallbacks skipped.
void collect_text_boxes(const Element& element, std::vector<const Element*>& out);

class InlineWalker {
public:
    InlineWalker(Ctx& ctx, Emphasis base) : ctx_(ctx), base_(base) {}

    Expected<void> walk(const Element& element);
    Expected<void> walk_run_content(const Element& run, Emphasis emphasis);
    Expected<void> walk_drawing(const Element& drawing);
    void push(Inline inline_);
    void push_field_result(std::string_view instruction, std::vector<Inline> result);
    void push_blocks(std::vector<Block> blocks);
    std::vector<Piece> finish() &&;

private:
    Expected<Emphasis> run_emphasis(const Element& run) const;
    Expected<void> walk_hyperlink(const Element& link);
    Expected<void> walk_simple_field(const Element& field);
    void field_char(const Element& fld);
    void close_pending();

    Ctx& ctx_;
    Emphasis base_;
    std::vector<Piece> pieces_;
    std::vector<Inline> pending_;
    std::vector<FieldFrame> fields_;
};

}  // namespace pelunox::dedevi::formats::docx::content
