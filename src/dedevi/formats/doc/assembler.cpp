/*
 * Turns a range of the document's characters into blocks. build_blocks() walks the characters and
 * gathers inlines in a ParaBuilder until a paragraph mark, where end_paragraph() makes them part
 * of a table cell, a heading, a list entry or a plain paragraph. List entries and table rows wait
 * in the Range until a paragraph of another kind flushes them, which keeps the output in document
 * order. The list counters and the style cache belong to the Assembler, so they carry over from
 * one range to the next.
 */
#include "dedevi/formats/doc/assembler.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "dedevi/conversion.hpp"
#include "dedevi/formats/doc/doc.hpp"
#include "dedevi/log.hpp"
#include "dedevi/shared/bytes.hpp"
#include "dedevi/shared/drawingml.hpp"
#include "dedevi/shared/edge_table.hpp"
#include "dedevi/shared/fields.hpp"
#include "dedevi/shared/list_build.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::formats::doc {

namespace {

constexpr uint64_t kPictureCap = 0x8000000;
constexpr size_t kCharsPerTimeCheck = 65536;

// Compares the flags that flush_text() writes into Inline::Text; neighbouring characters that
// agree in them share one inline.
bool same_flags(const sprm::Emphasis& a, const sprm::Emphasis& b)
{
    return a.bold == b.bold && a.italic == b.italic && a.strike == b.strike && a.code == b.code;
}

Block paragraph_of(std::vector<Inline> inlines) { return Block{Block::Paragraph{std::move(inlines)}}; }

}  // namespace

// The inlines of one paragraph, with the fields open in it.
class ParaBuilder {
public:
    void append(std::u32string_view s, const sprm::Emphasis& e)
    {
        // emphasis_ describes everything in text_, so the buffered text has to leave under the old
        // flags before the new ones are set.
        if (!same_flags(e, emphasis_)) {
            flush_text();
            emphasis_ = e;
        }
        text_ += s;
    }

    void flush_text()
    {
        if (text_.empty())
            return;
        Inline in{Inline::Text{text::from_u32(text_), emphasis_.bold, emphasis_.italic, emphasis_.strike,
                               emphasis_.code}};
        text_.clear();
        // Inside a field the text belongs to the innermost one: before the separator it extends
        // the instruction as plain text, after it the result.
        if (!fields_.empty()) {
            Field& f = fields_.back();
            if (f.in_result)
                f.result.push_back(std::move(in));
            else
                collect_plain_text({in}, f.instruction);
            return;
        }
        inlines_.push_back(std::move(in));
    }

    void push_inline(Inline in)
    {
        // Buffered text comes before this inline in the document, so it must be delivered first.
        flush_text();
        deliver(std::move(in));
    }

    void field_begin()
    {
        flush_text();
        fields_.push_back({});
    }

    void field_separator()
    {
        flush_text();
        if (!fields_.empty())
            fields_.back().in_result = true;
    }

    void field_end()
    {
        flush_text();
        // An end mark without an open field is ignored.
        if (fields_.empty())
            return;
        Field f = std::move(fields_.back());
        // The field is removed before its result is delivered, so that deliver() sees the
        // enclosing field, or the paragraph when there is none.
        fields_.pop_back();
        for (Inline& in : fields::field_result(f.instruction, std::move(f.result)))
            deliver(std::move(in));
    }

    std::vector<Inline> finish()
    {
        flush_text();
        // Fields do not reach beyond their paragraph. Those still open are closed from the
        // innermost outwards, so each result can pass into the field around it.
        while (!fields_.empty())
            field_end();
        return std::move(inlines_);
    }

private:
    struct Field {
        std::string instruction;
        std::vector<Inline> result;
        bool in_result = false;
    };

    // While the innermost field is still in its instruction, a finished inline is dropped; only
    // text gets into an instruction, through flush_text().
    void deliver(Inline in)
    {
        if (fields_.empty())
            inlines_.push_back(std::move(in));
        else if (fields_.back().in_result)
            fields_.back().result.push_back(std::move(in));
    }

    std::vector<Inline> inlines_;
    std::vector<Field> fields_;
    std::u32string text_;
    sprm::Emphasis emphasis_;
};

struct DocRow {
    std::vector<std::vector<Block>> cells;
    std::optional<sprm::Tap> tap;
    bool header = false;

    grid::GridRow into_grid_row() &&
    {
        grid::GridRow row;
        row.header = tap && tap->header;
        for (size_t i = 0; i < cells.size(); ++i) {
            grid::CellProp prop;
            // Boundaries include the left edge of the row, so cell i ends at boundaries[i + 1].
            // Without them the edges are evenly spaced: three cells end at 1000, 2000 and 3000,
            // which lines up the columns of all rows that lack boundaries.
            prop.right = tap && i + 1 < tap->boundaries.size() ? int64_t(tap->boundaries[i + 1])
                                                               : int64_t(i + 1) * 1000;
            if (tap && i < tap->cells.size()) {
                const sprm::TapCell& c = tap->cells[i];
                prop.h_first = c.h_first;
                prop.h_merged = c.h_merged;
                prop.v_first = c.v_first;
                prop.v_merged = c.v_merged;
            }
            row.cells.emplace_back(std::move(cells[i]), prop);
        }
        return row;
    }
};

// Work in progress for one build_blocks() call. Paragraphs move up from cell to row to rows and
// reach out as one table. Entries in pending are older than the rows held at the same time, which
// is why flush_table() writes them first.
struct Assembler::Range {
    std::vector<Block> out;
    std::vector<ListEntry> pending;
    std::vector<DocRow> rows;
    std::vector<std::vector<Block>> row;
    std::vector<Block> cell;
    ParaBuilder para;
};

// Goes from character to piece to property list. Null means that the piece has none or that its
// index is out of range; the caller must pass an index inside the text.
const std::string* Assembler::piece_grpprl(size_t index) const
{
    const uint32_t piece = in_.text.pieces[index];
    if (piece >= in_.piece_grpprl.size() || !in_.piece_grpprl[piece])
        return nullptr;
    const uint32_t g = *in_.piece_grpprl[piece];
    return g < in_.grpprls.size() ? &in_.grpprls[g] : nullptr;
}

sprm::Emphasis Assembler::char_style(uint64_t fc, size_t index) const
{
    const uint32_t piece = in_.text.pieces[index];
    // Neighbouring characters mostly share their runs, so this saves the lookups. The piece must
    // match too, because its own properties enter the result.
    if (fc >= last_style_.lo && fc < last_style_.hi && piece == last_style_.piece)
        return last_style_.emphasis;
    uint16_t istd = 0;
    uint64_t pap_until = 0, chp_until = 0;
    const Run* p = in_.pap_runs.containing(fc, pap_until);
    if (p)
        istd = p->istd;
    std::string_view chpx;
    const Run* c = in_.chp_runs.containing(fc, chp_until);
    if (c)
        chpx = c->chpx;
    // A character style named in the run takes the place of the paragraph's style as the base. The
    // run's own properties are then applied, and the piece's last.
    if (auto ci = sprm::chpx_istd(chpx))
        istd = *ci;
    const sprm::Emphasis base = in_.styles.get(istd).emphasis;
    sprm::Emphasis e = sprm::apply_chpx(chpx, base, base);
    if (const std::string* g = piece_grpprl(index))
        e = sprm::apply_chpx(*g, e, base);
    // The result holds only where both runs do. If they start at 100 and 150 and hold until 200
    // and 300, the cached range is 150 to 200. With either run missing there is no start to take,
    // so the cache is reset.
    if (p && c)
        last_style_ = {std::max<uint64_t>(p->fc_start, c->fc_start), std::min(pap_until, chp_until), piece, e};
    else
        last_style_ = {};
    return e;
}

// Each problem with the picture data gives nullopt, so a damaged picture is left out and the text
// around it is kept.
std::optional<std::pair<uint32_t, Blip>> Assembler::picture(uint64_t fc) const
{
    const Run* run = in_.chp_runs.containing(fc);
    auto off = run ? sprm::chpx_pic_location(run->chpx) : std::nullopt;
    // Six bytes cover the two sizes read next: a 32-bit total size and, at offset 4, a 16-bit
    // header size.
    if (!off || !bytes::fits(in_.data, *off, 6))
        return std::nullopt;
    const uint64_t lcb = bytes::raw_u32(in_.data, *off);
    if (!bytes::fits(in_.data, *off, lcb)) {
        logging::debug(kLogTarget, "picture data out of bounds in the Data stream");
        return std::nullopt;
    }
    // The header is capped at the total size, as lcb - h would otherwise wrap around to a huge
    // length. With a total of 1000 and a header of 68, the search covers the 932 bytes after the
    // header.
    const uint64_t h = std::min<uint64_t>(lcb, bytes::raw_u16(in_.data, *off + 4));
    auto blip = officeart::first_blip(std::string_view(in_.data).substr(size_t(*off + h), size_t(lcb - h)), kPictureCap);
    if (!blip) {
        logging::debug(kLogTarget, "skipping picture with no supported blip payload");
        return std::nullopt;
    }
    return std::pair{*off, std::move(*blip)};
}

Expected<std::vector<Block>> Assembler::build_blocks(size_t start, size_t end)
{
    end = std::min(end, in_.text.size());
    Range r;
    // The bookmarks and note references from here on, met in order.
    auto bookmark = in_.bookmarks.lower_bound(start);
    // Both iterators only move forward along with i, which spares a map lookup for each character.
    auto note_ref = in_.note_refs.lower_bound(start);
    for (size_t i = start; i < end; ++i) {
        if ((i - start) % kCharsPerTimeCheck == kCharsPerTimeCheck - 1)
            TRY(conversion::check_time());
        const char32_t c = in_.text.chars[i];
        const uint64_t fc = in_.text.fcs[i];
        // Several bookmarks may start at one character. They come before the note test, whose
        // continue would otherwise skip them.
        for (; bookmark != in_.bookmarks.end() && bookmark->first == i; ++bookmark)
            r.para.push_inline(Inline{Inline::Anchor{bookmark->second}});
        if (note_ref != in_.note_refs.end() && note_ref->first == i) {
            r.para.push_inline(Inline{Inline::NoteRef{note_ref->second}});
            ++note_ref;
            // The reference takes the place of the character at this position, whatever it is.
            continue;
        }
        switch (c) {
        case 0x01: {
            auto pic = picture(fc);
            // This break leaves the switch, so an unreadable picture adds nothing. A failure of
            // the sink, in contrast, ends the whole call.
            if (!pic)
                break;
            const std::string name = fmt::format("data/pic{}.{}", pic->first, pic->second.extension);
            const AssetId id = TRY(sink_.add(pic->second.media_type, name, pic->second.data));
            r.para.push_inline(Inline{Inline::Image{{}, ImageSource::from_asset(id)}});
            break;
        }
        case 0x02:
        case 0x05:
        case 0x08:
        case 0x1F: break;
        // All four end a paragraph, but end_paragraph() treats 0x07 as the end of a cell or row as
        // well.
        case 0x07:
        case 0x0C:
        case 0x0D:
        case 0x0E: TRY(end_paragraph(r, c, fc, i)); break;
        case 0x09: r.para.append(U" ", char_style(fc, i)); break;
        case 0x0B: r.para.push_inline(Inline{Inline::LineBreak{}}); break;
        case 0x13: r.para.field_begin(); break;
        case 0x14: r.para.field_separator(); break;
        case 0x15: r.para.field_end(); break;
        case 0x1E: r.para.append(U"-", char_style(fc, i)); break;
        default:
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
                break;
            r.para.append(std::u32string_view(&c, 1), char_style(fc, i));
            break;
        }
    }
    // Text after the last paragraph mark has no mark to give it properties, so it becomes a plain
    // paragraph behind any open table and list.
    std::vector<Inline> rest = r.para.finish();
    TRY(flush_table(r));
    list::flush_list(r.out, r.pending);
    if (!inlines_are_empty(rest))
        r.out.push_back(paragraph_of(std::move(rest)));
    return std::move(r.out);
}

Expected<void> Assembler::flush_table(Range& r)
{
    // A table may stop without its last cell or row mark. What has been gathered is closed here as
    // a final row without table properties, so its text is kept.
    if (!r.cell.empty())
        r.row.push_back(std::move(r.cell));
    r.cell.clear();
    if (!r.row.empty())
        r.rows.push_back(DocRow{std::move(r.row), std::nullopt, false});
    r.row.clear();
    // With no rows this returns before touching pending, so a list can go on growing over
    // successive paragraphs outside tables.
    if (r.rows.empty())
        return {};
    list::flush_list(r.out, r.pending);
    std::vector<grid::GridRow> rows;
    for (DocRow& row : r.rows)
        rows.push_back(std::move(row).into_grid_row());
    r.rows.clear();
    auto table = TRY(grid::build_edge_table(std::move(rows)));
    if (table)
        r.out.push_back(std::move(*table));
    return {};
}

Expected<void> Assembler::end_paragraph(Range& r, char32_t c, uint64_t fc, size_t index)
{
    uint16_t istd = 0;
    sprm::PapDelta run_delta;
    if (const Run* p = in_.pap_runs.containing(fc)) {
        istd = p->istd;
        run_delta = p->pap;
    }
    const stsh::ResolvedStyle& style = in_.styles.get(istd);
    // Properties are layered from the general to the particular: the style, then the paragraph's
    // run, then the piece.
    sprm::PapDelta P = sprm::PapDelta::merge(style.pap, run_delta);
    if (const std::string* g = piece_grpprl(index)) {
        sprm::PapDelta d;
        sprm::apply_pap_sprms(*g, {}, d);
        P = sprm::PapDelta::merge(P, d);
    }
    std::vector<Inline> inlines = r.para.finish();
    r.para = ParaBuilder{};
    const bool empty = inlines_are_empty(inlines);

    if (c == 0x07 || P.in_table.value_or(false)) {
        const bool nested = (P.itap && *P.itap > 1) || P.inner_cell.value_or(false) || P.inner_ttp.value_or(false);
        // Nested tables are flattened: their paragraphs join the outer cell, and their cell and
        // row marks add no structure.
        if (nested) {
            if (!empty)
                r.cell.push_back(paragraph_of(std::move(inlines)));
        } else if (c == 0x07 && P.ttp.value_or(false)) {
            // This mark ends the row and brings the properties for all its cells. Text in the
            // mark's own paragraph is not used, and a row without cells is dropped.
            if (!r.row.empty()) {
                const bool header = P.tap && P.tap->header;
                r.rows.push_back(DocRow{std::move(r.row), P.tap, header});
                r.row.clear();
            }
        } else if (c == 0x07) {
            if (!empty)
                r.cell.push_back(paragraph_of(std::move(inlines)));
            // The cell is added even when empty, to keep later cells in their columns: "a",
            // nothing, "c" must stay three cells.
            r.row.push_back(std::move(r.cell));
            r.cell.clear();
        } else if (!empty) {
            r.cell.push_back(paragraph_of(std::move(inlines)));
        }
        return {};
    }

    // The paragraph is outside any table, so an open table has to be written before this paragraph
    // adds to the output or to pending.
    TRY(flush_table(r));
    // An empty paragraph produces no block, but it does end the current list.
    if (empty) {
        list::flush_list(r.out, r.pending);
        return {};
    }
    // The cast compares the low 16 bits, so a signed -2047 also equals 0xF801. That value and 0
    // both mean that the paragraph is handled as one without a list.
    const bool has_list = P.ilfo && *P.ilfo != 0 && uint16_t(*P.ilfo) != 0xF801;
    const uint8_t ilvl = P.ilvl.value_or(0);
    std::optional<uint8_t> heading = style.heading;
    if (!heading && P.outline == sprm::PapDelta::Outline::Level)
        heading = P.outline_level1;
    if (heading) {
        list::flush_list(r.out, r.pending);
        delta::rebase_emphasis(inlines, style.emphasis);
        // A heading block is not a list entry, so its number goes into the text: label "2.1" and
        // "Scope" give "2.1 Scope". Calling next() also advances the counter, so later paragraphs
        // of the list count on from here. Bullets are left out.
        if (has_list) {
            const uint16_t ilfo = uint16_t(*P.ilfo);
            if (const lists::ListDef* def = in_.lists.get(ilfo)) {
                const auto& kind = def->levels[std::min<uint8_t>(ilvl, 8)].kind;
                if (kind && *kind != MarkerKind::Bullet) {
                    auto [number, label] = counters_.next(ilfo, *def, ilvl);
                    inlines.insert(inlines.begin(), Inline::plain((label ? *label : marker_label(*kind, number)) + " "));
                }
            }
        }
        r.out.push_back(Block{Block::Heading{*heading, std::move(inlines), std::nullopt}});
        return {};
    }
    if (has_list) {
        const uint16_t ilfo = uint16_t(*P.ilfo);
        const lists::ListDef* found = in_.lists.get(ilfo);
        const lists::ListDef def = found ? *found : lists::ListDef::unknown(ilfo);
        // Levels above 8 use the last entry, which keeps the index in range. A level without a
        // kind falls through to the plain paragraph at the end.
        const auto& kind = def.levels[std::min<uint8_t>(ilvl, 8)].kind;
        if (kind) {
            ListEntry entry;
            entry.blocks.push_back(paragraph_of(std::move(inlines)));
            entry.list_id = def.key;
            entry.kind = *kind;
            entry.level = ilvl;
            // Bullets leave the counters alone, so they do not shift the numbers of numbered
            // entries.
            if (*kind == MarkerKind::Bullet) {
                entry.number = 0;
            } else {
                auto [number, label] = counters_.next(ilfo, def, ilvl);
                entry.number = number;
                entry.label = std::move(label);
            }
            r.pending.push_back(std::move(entry));
            return {};
        }
    }
    list::flush_list(r.out, r.pending);
    r.out.push_back(paragraph_of(std::move(inlines)));
    return {};
}

}  // namespace pelunox::dedevi::formats::doc
