/*
 * Writes a table as a Markdown pipe table, where each row must fit on one line. Blocks inside a
 * cell are therefore flattened to pieces of text, and pieces and line breaks are joined with
 * `<br>`. Lists, quotes and nested tables are flattened by mutual recursion between
 * cell_block_text and render_cell. Trailing rows and columns that show nothing are trimmed before
 * writing. Large tables take a second path that uses less memory and must give the same text.
 */
#include "dedevi/render/markdown/table.hpp"

#include "core/text/ascii.hpp"
#include "dedevi/shared/saturating.hpp"
#include "core/text/unicode.hpp"
#include "dedevi/render/markdown/document.hpp"
#include "dedevi/render/markdown/inline.hpp"

namespace pelunox::dedevi::markdown::table {

namespace {

std::string join_pieces(const std::vector<std::string>& parts, std::string_view sep)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += sep;
        out += parts[i];
    }
    return out;
}


}  // namespace

// An empty text still gets its bars, so the column count holds: "a" and "" give `| a |  |`.
std::string format_row(const std::vector<std::string>& texts)
{
    std::string out = "|";
    for (const auto& t : texts) {
        out += ' ';
        out += t;
        out += " |";
    }
    return out;
}

// Appends the pieces for one block. A block that shows nothing adds no piece, so it leaves no
// stray `<br>` behind.
void cell_block_text(const Block& block, const Ctx& ctx, std::vector<std::string>& pieces)
{
    if (auto* h = std::get_if<Block::Heading>(&block.v)) {
        // Trimmed because the `**` added below must touch the text to be read as bold.
        std::string text(unicode_trim(inlines::render_inlines(h->inlines, Mode::TableCell, ctx)));
        if (!text.empty())
            pieces.push_back("**" + text + "**");
    } else if (auto* p = std::get_if<Block::Paragraph>(&block.v)) {
        std::string text = inlines::render_inlines(p->inlines, Mode::TableCell, ctx);
        if (!unicode_blank(text))
            pieces.push_back(std::move(text));
    } else if (auto* list = std::get_if<List>(&block.v)) {
        // Items without content are skipped but still use up their number: in a list starting at 3
        // whose second item is empty, the others are numbered 3 and 5. The addition saturates
        // instead of wrapping.
        for (size_t i = 0; i < list->items.size(); ++i) {
            const ListItem& item = list->items[i];
            std::vector<std::string> sub;
            for (const auto& b : item.blocks)
                cell_block_text(b, ctx, sub);
            if (sub.empty())
                continue;
            std::string marker;
            if (item.label)
                marker = escape_marker_label(*item.label, Mode::TableCell) + " ";
            else if (list->kind == MarkerKind::Bullet)
                marker = "\xE2\x80\xA2 ";
            else
                marker = marker_label(list->kind, sat::add(list->start, i)) + " ";
            // All blocks of an item share one line after its marker, including the items of a
            // nested list.
            pieces.push_back(marker + join_pieces(sub, " "));
        }
    } else if (auto* t = std::get_if<Table>(&block.v)) {
        // Each nested row that shows something becomes one piece. Empty cells and slots without a
        // cell keep their place, so "a", "", "c" gives "a /  / c".
        for (const auto& row : t->rows) {
            std::vector<std::string> texts;
            bool any = false;
            for (const auto& slot : row) {
                std::string text;
                if (auto* cell = std::get_if<Cell>(&slot))
                    text = render_cell(*cell, ctx);
                any = any || !text.empty();
                texts.push_back(std::move(text));
            }
            if (any)
                pieces.push_back(join_pieces(texts, " / "));
        }
    } else if (auto* q = std::get_if<Block::Quote>(&block.v)) {
        // Quoted blocks go straight into the caller's pieces, without a quote mark.
        for (const auto& b : q->blocks)
            cell_block_text(b, ctx, pieces);
    } else if (auto* code = std::get_if<Block::Code>(&block.v)) {
        std::string_view text = ascii_trim(code->text);
        if (!text.empty()) {
            std::string span;
            inlines::push_code_span(text, span);
            pieces.push_back(std::move(span));
        }
    }
}

// Returns either an empty string or text that is not blank, which is why the callers can test for
// content with empty() alone.
std::string render_cell(const Cell& cell, const Ctx& ctx)
{
    std::vector<std::string> pieces;
    const auto* only = cell.blocks.size() == 1 ? std::get_if<Block::Paragraph>(&cell.blocks.front().v) : nullptr;
    if (only) {
        // The usual cell, one paragraph on one line: its trimmed text.
        std::string text = inlines::render_inlines(only->inlines, Mode::TableCell, ctx);
        // Without a line break there is nothing to split or join, so the steps below are skipped.
        if (text.find_first_of("\r\n") == std::string::npos) {
            if (unicode_blank(text))
                return {};
            const std::string_view trimmed = unicode_trim(text);
            return trimmed.size() == text.size() ? text : std::string(trimmed);
        }
        // One of lines (broken ones, most): the text is the one piece, as
        // cell_block_text would render it again.
        if (!unicode_blank(text))
            pieces.push_back(std::move(text));
    } else {
        for (const auto& b : cell.blocks)
            cell_block_text(b, ctx, pieces);
    }
    // Line feeds inside the pieces are still there after this join; the loop below replaces them.
    std::string all = join_pieces(pieces, "<br>");
    std::vector<std::string> lines;
    size_t start = 0;
    // Each line is trimmed and blank ones are dropped, so "a\n\n b" ends up as "a<br>b". Empty
    // text passes through once as a blank line and gives an empty result.
    while (start <= all.size()) {
        size_t nl = all.find('\n', start);
        if (nl == std::string::npos)
            nl = all.size();
        std::string_view line = std::string_view(all).substr(start, nl - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!unicode_blank(line))
            lines.emplace_back(unicode_trim(line));
        start = nl + 1;
    }
    return join_pieces(lines, "<br>");
}

namespace {

// The texts of one row's cells, `width` of them.
std::vector<std::string> row_texts(const std::vector<CellSlot>& row, size_t width, const Ctx& ctx)
{
    // Slots without a cell, and columns past the end of a short row, stay empty.
    std::vector<std::string> line(width);
    for (size_t j = 0; j < row.size() && j < width; ++j)
        if (auto* cell = std::get_if<Cell>(&row[j]))
            line[j] = render_cell(*cell, ctx);
    return line;
}

// A large table is rendered twice instead of keeping every cell's text:
// once to find the rows and columns that show something, once to write.
// The text is the same as render_table's below.
std::string render_large_table(const Table& table, size_t width, const Ctx& ctx)
{
    // `rows` ends just after the last row with text, so empty rows in the middle are kept and only
    // trailing ones go. The scan runs from the right, as only the last filled column of a row
    // matters.
    size_t used = 0, rows = 1;
    for (size_t i = 0; i < table.rows.size(); ++i) {
        const std::vector<std::string> line = row_texts(table.rows[i], width, ctx);
        for (size_t j = line.size(); j > 0; --j)
            if (!line[j - 1].empty()) {
                used = std::max(used, j);
                rows = i + 1;
                break;
            }
    }
    if (used == 0)
        return {};
    // Renders just the used columns; the first pass found the others empty in every row.
    auto written = [&](size_t i) {
        std::vector<std::string> line = row_texts(table.rows[i], used, ctx);
        return format_row(line);
    };
    size_t body_start = 0;
    std::string out;
    if (table.header_rows != 0) {
        out = written(0);
        body_start = 1;
    } else {
        // A pipe table needs a header line, so a table without one gets a row of empty cells.
        out = format_row(std::vector<std::string>(used));
    }
    out += '\n';
    out += format_row(std::vector<std::string>(used, "---"));
    for (size_t i = body_start; i < rows; ++i) {
        out += '\n';
        out += written(i);
    }
    return out;
}

// Compared with width times row count: 16 columns by 4096 rows are exactly 65536 positions and
// already count as large.
constexpr size_t kLargeTable = size_t(1) << 16;  // positions

}  // namespace

// Returns an empty string for a table that shows nothing. Changes to trimming or header handling
// here have to be made in render_large_table too, or the output would depend on the size of the
// table.
std::string render_table(const Table& table, const Ctx& ctx)
{
    if (table.rows.empty())
        return {};
    // Rows may differ in length, so the widest sets the width and shorter ones are padded.
    size_t width = 0;
    for (const auto& row : table.rows)
        width = std::max(width, row.size());
    if (width * table.rows.size() >= kLargeTable)
        return render_large_table(table, width, ctx);
    std::vector<std::vector<std::string>> texts;
    texts.reserve(table.rows.size());
    for (const auto& row : table.rows) {
        std::vector<std::string> line(width);
        for (size_t j = 0; j < row.size(); ++j)
            if (auto* cell = std::get_if<Cell>(&row[j]))
                line[j] = render_cell(*cell, ctx);
        texts.push_back(std::move(line));
    }
    auto all_empty = [](const std::vector<std::string>& row) {
        for (const auto& t : row)
            if (!t.empty())
                return false;
        return true;
    };
    // The first row stays even if empty, so texts[0] exists for the header below.
    while (texts.size() > 1 && all_empty(texts.back()))
        texts.pop_back();
    size_t used = 0;
    for (const auto& row : texts)
        for (size_t j = row.size(); j > 0; --j)
            if (!row[j - 1].empty()) {
                used = std::max(used, j);
                break;
            }
    if (used == 0)
        return {};
    // Cuts every row to the used columns, so header, delimiter line and body agree in their number
    // of cells.
    for (auto& row : texts)
        row.resize(used);
    std::vector<std::string> header(used);
    size_t body_start = 0;
    // Only the first row goes above the delimiter line, since Markdown allows a single header row;
    // further header rows are written as body rows.
    if (table.header_rows != 0) {
        header = texts[0];
        body_start = 1;
    }
    std::string out = format_row(header);
    out += '\n';
    out += format_row(std::vector<std::string>(used, "---"));
    for (size_t i = body_start; i < texts.size(); ++i) {
        out += '\n';
        out += format_row(texts[i]);
    }
    return out;
}

}  // namespace pelunox::dedevi::markdown::table
