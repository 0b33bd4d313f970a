// A document model grown from the input's bytes, rendered: rendering never
// fails, and its output ends in exactly one line feed or is empty.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dedevi/model/grid.hpp"
#include "dedevi/render/markdown/document.hpp"
#include "fuzz_input.hpp"

namespace {

using namespace pelunox::dedevi;

// Turns input bytes into a document tree: one byte picks each node's kind and delimiters end its
// strings. The block builder calls this one for headings and paragraphs and itself for containers.
// Both consume the same Input, so the order of reads decides the tree, and the depth limits bound
// the recursion.
std::vector<Inline> inlines_from(pelunox::fuzz::Input& in, int depth)
{
    std::vector<Inline> out;
    for (int n = 0; n < 6 && !in.empty(); ++n) {
        uint8_t op = in.byte();
        // Read before the switch, so even a line break, or a link refused for its depth, consumes
        // its text.
        std::string text(in.until('\x01'));
        switch (op % 8) {
        case 0: out.push_back(Inline::plain(text)); break;
        case 1: {
            Inline::Text t{text};
            // The case fixes the low three bits, leaving the higher ones free for styles: op 25 is
            // 25 % 8 = 1, with bits 8 and 16 set, so bold and italic.
            t.bold = op & 8, t.italic = op & 16, t.strike = op & 32, t.code = op & 64;
            out.push_back(Inline{t});
            break;
        }
        case 2:
            if (depth < 3)
                out.push_back(Inline{Inline::Link{LinkTarget{LinkTarget::Kind(op % 3), text}, inlines_from(in, depth + 1)}});
            break;
        case 3: out.push_back(Inline{Inline::Image{text, ImageSource::from_url(text)}}); break;
        case 4: out.push_back(Inline{Inline::Anchor{text}}); break;
        case 5: out.push_back(Inline{Inline::NoteRef{text}}); break;
        case 6: out.push_back(Inline{Inline::LineBreak{}}); break;
        default: out.push_back(Inline{Inline::Link{LinkTarget::internal(text), {Inline::plain("x")}}}); break;
        }
    }
    return out;
}

std::vector<Block> blocks_from(pelunox::fuzz::Input& in, int depth)
{
    std::vector<Block> out;
    for (int n = 0; n < 5 && !in.empty(); ++n) {
        uint8_t op = in.byte();
        switch (op % 7) {
        // The level runs from 0 to 31, so values outside HTML's 1 to 6 also reach the renderer.
        // Braced initialisers run left to right: the inlines are read before the anchor.
        case 0: out.push_back(Block{Block::Heading{uint8_t(op >> 3), inlines_from(in, 0), std::string(in.until('\x02'))}}); break;
        case 1: out.push_back(Block{Block::Paragraph{inlines_from(in, 0)}}); break;
        case 2:
            if (depth < 3) {
                List l{{}, in.byte(), MarkerKind(op % 6)};
                l.items.push_back(ListItem{blocks_from(in, depth + 1), std::nullopt, std::nullopt});
                // Op 65 gives a list (65 % 7 = 2) with a second item whose flag is false; op 128
                // gives a list with one item.
                if (op & 64)
                    l.items.push_back(ListItem{blocks_from(in, depth + 1), std::string(in.until('\x02')), bool(op & 128)});
                out.push_back(Block{std::move(l)});
            }
            break;
        case 3:
            if (depth < 3) {
                GridBuilder g;
                for (int c = 0; c < 4 && !in.empty(); ++c) {
                    // This can start a new row before the first cell is placed, or several times
                    // in one table.
                    if (in.byte() & 1)
                        g.next_row();
                    Cell cell;
                    cell.blocks = blocks_from(in, depth + 1);
                    // Spans run from 0 to 3, so the builder also meets zero spans.
                    cell.colspan = in.byte() % 4, cell.rowspan = in.byte() % 4;
                    (void)g.place(std::move(cell));
                }
                Table t = std::move(g).finish(op & 8);
                t.header_rows = op & 16 ? 1 : 0;
                out.push_back(Block{std::move(t)});
            }
            break;
        case 4:
            if (depth < 3)
                out.push_back(Block{Block::Quote{blocks_from(in, depth + 1)}});
            break;
        case 5: out.push_back(Block{Block::Code{std::string(in.until('\x02')), std::nullopt}}); break;
        default: out.push_back(Block{Block::Rule{}}); break;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pelunox::fuzz::Input in(data, size);
    Document doc;
    doc.blocks = blocks_from(in, 0);
    // What the body left over becomes notes. Their blocks start at depth 1, so containers nest two
    // deep here against three in the body.
    while (!in.empty())
        doc.notes.push_back(Note{std::string(in.until('\x03')), blocks_from(in, 1), NoteKind::Footnote});
    std::string md = markdown::document_to_markdown(doc);
    pelunox::fuzz::check(md.empty() || (md.back() == '\n' && !md.ends_with("\n\n")), "output ends in one line feed");
    return 0;
}
