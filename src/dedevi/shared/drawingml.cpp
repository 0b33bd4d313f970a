/*
 * Extracts text and pictures from graphics. In drawingml, chart_blocks gives a bold title and a
 * table with one row per category and one column per series, and diagram_blocks gives a flat list;
 * both work on parsed elements. In officeart, first_blip walks nested binary records and offers
 * each body to decode_blip, which recognises picture types and unpacks them. The cap passed to
 * first_blip limits how far a compressed picture may expand.
 */
#include "dedevi/shared/drawingml.hpp"

#include <algorithm>
#include <map>

#include <zlib.h>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "dedevi/model/grid.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi {

namespace drawingml {

namespace {

Block plain_paragraph(std::string text, bool bold = false)
{
    Inline::Text run{std::move(text)};
    run.bold = bold;
    return Block{Block::Paragraph{{Inline{std::move(run)}}}};
}

const Element* first_child(const Element& e, std::string_view name)
{
    return e.find(kChartNs, name);
}

// Values of the "v" elements under a cat or val element, placed at their
// point index when the points say one ("c:pt idx"), gaps left empty.
std::vector<std::string> point_values(const Element& holder)
{
    std::vector<std::string> ordered;
    std::map<uint64_t, std::string> indexed;
    bool any_index = false;
    uint64_t max_index = 0;
    // Values in document order, used when no point carries a usable index or the indexes are too
    // sparse.
    for (const Element* v : holder.descendants(kChartNs, "v"))
        ordered.push_back(text::clean_text(v->text()));
    auto points = holder.descendants(kChartNs, "pt");
    for (const Element* pt : points) {
        auto idx = pt->attr_unqualified("idx");
        const Element* v = pt->find(kChartNs, "v");
        if (!idx || !v)
            continue;
        uint64_t n = 0;
        bool ok = !idx->empty() && idx->size() <= 7;  // at most 9999999 points
        for (char c : *idx)
            ok = ok && c >= '0' && c <= '9' && ((n = n * 10 + uint64_t(c - '0')), true);
        if (!ok)
            continue;
        any_index = true;
        max_index = std::max(max_index, n);
        // When an index repeats, the first value wins.
        indexed.emplace(n, text::clean_text(v->text()));
    }
    // Bounds the allocation by the values really present: with 10 of them, the largest index
    // accepted is 1064.
    if (!any_index || max_index > ordered.size() * 4 + 1024)
        return ordered;
    // Points 0 and 2 with values a and c give a, an empty string and c.
    std::vector<std::string> out(max_index + 1);
    for (auto& [n, text] : indexed)
        out[n] = std::move(text);
    return out;
}

}  // namespace

// Joins the non-blank paragraphs with single spaces, so that a title of several lines stays on
// one; without any such paragraph it falls back to the element's whole text.
std::string drawing_text(const Element& element)
{
    std::string out;
    for (const Element* p : element.descendants(kMainNs, "p")) {
        std::string t = p->text();
        if (unicode_blank(t))
            continue;
        if (!out.empty())
            out += ' ';
        out += t;
    }
    return out.empty() ? element.text() : out;
}

// A chart without series, or whose series have no categories, gives at most its title.
std::vector<Block> chart_blocks(const Element& chart)
{
    std::vector<Block> blocks;
    if (const Element* title = chart.first_descendant(kChartNs, "title")) {
        std::string text = text::clean_text(drawing_text(*title));
        if (!unicode_blank(text))
            blocks.push_back(plain_paragraph(std::move(text), true));
    }
    struct Series {
        std::string name;
        std::vector<std::string> categories;
        std::vector<std::string> values;
    };
    std::vector<Series> series;
    for (const Element* ser : chart.descendants(kChartNs, "ser")) {
        Series s;
        if (const Element* tx = first_child(*ser, "tx"))
            if (const Element* v = tx->first_descendant(kChartNs, "v"))
                s.name = text::clean_text(v->text());
        if (const Element* cat = first_child(*ser, "cat"))
            s.categories = point_values(*cat);
        if (const Element* val = first_child(*ser, "val"))
            s.values = point_values(*val);
        series.push_back(std::move(s));
    }
    const std::vector<std::string>* categories = nullptr;
    // The first series with categories names the rows for all of them. The pointer refers into
    // series, so that vector must not grow after this.
    for (const auto& s : series)
        if (!s.categories.empty()) {
            categories = &s.categories;
            break;
        }
    if (series.empty() || !categories)
        return blocks;
    // The category axis title fills the corner cell above the category names; it stays empty when
    // there is none.
    std::string axis;
    if (const Element* cat_ax = chart.first_descendant(kChartNs, "catAx"))
        if (const Element* title = first_child(*cat_ax, "title"))
            axis = text::clean_text(drawing_text(*title));
    auto cell = [](std::string text) { return Cell::from_inlines({Inline::plain(std::move(text))}); };
    std::vector<std::vector<Cell>> rows;
    std::vector<Cell> head{cell(axis)};
    for (const auto& s : series)
        head.push_back(cell(s.name));
    rows.push_back(std::move(head));
    for (size_t i = 0; i < categories->size(); ++i) {
        std::vector<Cell> row{cell((*categories)[i])};
        // Series are fitted to the category count: with three categories and two values the third
        // cell is empty, and surplus values are left out.
        for (const auto& s : series)
            row.push_back(cell(i < s.values.size() ? s.values[i] : std::string()));
        rows.push_back(std::move(row));
    }
    if (auto table = table_from_rows(std::move(rows), 1, false))
        blocks.push_back(Block{std::move(*table)});
    return blocks;
}

std::vector<Block> diagram_blocks(const Element& data)
{
    List list;
    for (const Element* pt : data.descendants(kDiagramNs, "pt")) {
        const Element* t = pt->find(kDiagramNs, "t");
        // Points without text produce no item, and the nesting of the diagram is not carried over.
        if (!t)
            continue;
        std::string text = text::clean_text(t->text());
        if (unicode_blank(text))
            continue;
        ListItem item;
        item.blocks.push_back(plain_paragraph(std::move(text)));
        list.items.push_back(std::move(item));
    }
    std::vector<Block> blocks;
    if (!list.items.empty())
        blocks.push_back(Block{std::move(list)});
    return blocks;
}

}  // namespace drawingml

namespace officeart {

namespace {

// Reads low byte first, so 1A F0 gives 0xF01A. There is no bounds check: the caller must have made
// sure that both bytes exist. The unsigned casts keep bytes above 0x7F from sign-extending.
uint16_t rd16(std::string_view b, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

uint32_t rd32(std::string_view b, size_t at)
{
    return static_cast<uint32_t>(rd16(b, at)) | (static_cast<uint32_t>(rd16(b, at + 2)) << 16);
}

// Inflates at most limit bytes. Reaching the limit is a success with the output cut there, while
// corrupt input, or input that ends early, gives nothing.
std::optional<std::string> inflate_raw(std::string_view in, uint64_t limit)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return std::nullopt;
    std::string out;
    char chunk[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), UINT32_MAX));
    bool ok = true;
    while (out.size() < limit) {
        // Asking for no more than what is left keeps out from ever exceeding limit.
        uint64_t room = std::min<uint64_t>(sizeof chunk, limit - out.size());
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = static_cast<uInt>(room);
        int rc = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, static_cast<size_t>(room - z.avail_out));
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK) {
            ok = false;  // corrupt or cut short
            break;
        }
    }
    inflateEnd(&z);
    if (!ok)
        return std::nullopt;
    return out;
}

}  // namespace

std::optional<Blip> decode_blip(uint16_t ver_instance, uint16_t type, std::string_view body, uint64_t cap)
{
    // The low four bits are the version, the upper twelve the instance.
    const uint16_t instance = ver_instance >> 4;
    Blip blip;
    if (type == 0xF01A || type == 0xF01B) {
        // These instances carry 32 bytes of id instead of 16. A 34-byte header follows, with the
        // unpacked size first and the compression byte at offset 32, so with a 16-byte id the data
        // starts at 50. The size check covers both reads.
        size_t id = (instance == 0x3D5 || instance == 0x217) ? 32 : 16;
        if (body.size() < id + 34)
            return std::nullopt;
        uint32_t raw_size = rd32(body, id);
        uint8_t compression = static_cast<uint8_t>(body[id + 32]);
        std::string_view data = body.substr(id + 34);
        if (compression == 0) {
            // Output stops at the smaller of the declared size and the cap.
            auto inflated = inflate_raw(data, std::min<uint64_t>(cap, raw_size));
            if (!inflated)
                return std::nullopt;
            blip.data = std::move(*inflated);
        } else {
            blip.data = std::string(data);
        }
        blip.media_type = type == 0xF01A ? "image/emf" : "image/wmf";
        blip.extension = type == 0xF01A ? "emf" : "wmf";
        return blip;
    }
    if (type == 0xF01D || type == 0xF01E) {
        // The id bytes, 16 or 32, plus one more byte precede the image data, which is copied as it
        // stands.
        size_t skip = (instance == 0x46B || instance == 0x6E1 || instance == 0x6E3) ? 33 : 17;
        if (body.size() < skip)
            return std::nullopt;
        blip.data = std::string(body.substr(skip));
        blip.media_type = type == 0xF01D ? "image/jpeg" : "image/png";
        blip.extension = type == 0xF01D ? "jpg" : "png";
        return blip;
    }
    return std::nullopt;
}

// Walks records depth first with an explicit stack, so pictures are found in file order without
// recursion. Each range keeps pos at or below end, which keeps the subtractions from wrapping. A
// picture that fails to decode does not stop the search.
std::optional<Blip> first_blip(std::string_view records, uint64_t cap)
{
    struct Range {
        uint64_t pos, end;
    };
    std::vector<Range> stack{{0, records.size()}};
    size_t count = 0;
    while (!stack.empty()) {
        Range& top = stack.back();
        // Fewer than 8 bytes cannot hold a record header, so the range is finished and its parent
        // resumes.
        if (top.end - top.pos < 8) {
            stack.pop_back();
            continue;
        }
        const uint16_t field = rd16(records, top.pos);
        const uint16_t type = rd16(records, top.pos + 2);
        const uint64_t length = rd32(records, top.pos + 4);
        const uint64_t body_start = top.pos + 8;
        // A record that claims more than its range holds ends that range only.
        if (length > top.end - body_start) {
            stack.pop_back();
            continue;
        }
        // Moves past the record before any push: the parent then resumes at the next sibling, and
        // top is not used once push_back may have invalidated it.
        top.pos = body_start + length;
        // Limits on record count and nesting depth end the whole search with no result.
        if (++count > 10000 || stack.size() > 16)
            return std::nullopt;
        std::string_view body = records.substr(body_start, length);
        if (auto blip = decode_blip(field, type, body, cap))
            return blip;
        // This type holds a 36-byte fixed part and a name, whose length is at byte 33, before its
        // nested records. With a name length of 0 they start at offset 36.
        if (type == 0xF007 && length >= 34) {
            uint64_t name_len = static_cast<unsigned char>(body[33]);
            if (36 + name_len < length)
                stack.push_back({body_start + 36 + name_len, body_start + length});
        } else if ((field & 0xF) == 0xF) {
            stack.push_back({body_start, body_start + length});
        }
    }
    return std::nullopt;
}

}  // namespace officeart

}  // namespace pelunox::dedevi
