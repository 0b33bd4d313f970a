/*
 * Opens an xlsx package and reads merged regions, cells or texts from its worksheets. open_xlsx
 * runs load() before handing the workbook out, and the later reads depend on what it gathers:
 * sheet names with their part paths, the 1904 flag, the shared strings and the date kind of the
 * cell formats. A read finds its part through sheet_text; cells and texts then stream it through
 * walk_cells, which has cell_value turn a cell's XML into a typed value and passes that to a sink.
 * A part that ends inside its rows is an error, while a sink that refuses a cell ends the walk
 * with a marked cut.
 */
#include "dedevi/formats/sheet/xlsx_workbook.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include <fmt/format.h>

#include "dedevi/conversion.hpp"
#include "dedevi/formats/sheet/cell_text.hpp"
#include "dedevi/formats/sheet/number_format.hpp"
#include "dedevi/formats/sheet/xml_stream.hpp"
#include "dedevi/package/part_name.hpp"
#include "dedevi/package/relationships.hpp"

namespace pelunox::dedevi::sheet {

namespace {

constexpr std::string_view kOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr std::string_view kStrictOfficeDocument = "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";
constexpr std::string_view kSharedStringsType = "sharedStrings";
constexpr std::string_view kStylesType = "styles";
// Cells read between two looks at the budget and the deadline.
constexpr size_t kCellsPerCheck = 4096;

// The shared string table, kept as one text and offsets.
class StringTable {
public:
    void add(std::string_view s)
    {
        text_.append(s);
        ends_.push_back(text_.size());
    }
    size_t size() const { return ends_.size(); }
    // There is no bounds check, so the caller compares `i` with size() first, as cell_value does.
    // The view points into `text_`, which a later add may move; copy it before the table grows.
    std::string_view at(size_t i) const
    {
        const size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(begin, ends_[i] - begin);
    }

private:
    std::string text_;
    // Entry i is where string i ends in `text_`, and the end before it is where it starts. Adding
    // "ab", "" and "cde" gives "abcde" with ends 2, 2 and 5, so at(1) is empty and at(2) takes 3
    // bytes from offset 2.
    std::vector<size_t> ends_;
};

// Comparing the tail lets one suffix match relationship types under different URI prefixes. The
// slash must stand right before it: ".../styles" matches "styles", while ".../myStyles" and a bare
// "styles" do not.
bool ends_with_type(std::string_view rel_type, std::string_view suffix)
{
    return rel_type.size() > suffix.size() && rel_type.ends_with(suffix) &&
           rel_type[rel_type.size() - suffix.size() - 1] == '/';
}

// The whole text must be digits that fit 32 bits: "", "-1", "12a" and "4294967296" are refused.
// For "12a" `out` has already become 12 when false is returned, so the result decides, not `out`.
bool parse_u32(std::string_view text, uint32_t& out)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool xml_true(std::string_view v) { return v == "1" || v == "true" || v == "on"; }

// The text of an <si> or <is>: its <t>, or the <t> of its runs; phonetic
// runs (<rPh>) and their properties are left out.
std::string rich_text(XmlStream& xml)
{
    std::string out;
    // `depth` counts the open elements, starting with the <si> or <is> itself. element_text and
    // skip_element consume the end tag of what they read, so those branches leave it alone. In
    // <si><r><t>a</t></r><r><t>b</t></r></si> each <r> raises it to 2 and its end brings it back
    // to 1, and the last end tag leaves "ab".
    for (int depth = 1; depth > 0;) {
        switch (xml.next()) {
        case XmlStream::Event::Start:
            if (xml.name() == "t")
                out += xml.element_text();
            else if (xml.name() == "rPh" || xml.name() == "rPr" || xml.name() == "phoneticPr")
                xml.skip_element();
            else
                ++depth;
            break;
        case XmlStream::Event::End:
            --depth;
            break;
        case XmlStream::Event::Text:
            break;
        case XmlStream::Event::Done:
            return out;
        }
    }
    return out;
}

// The match is exact. For a text not in the table the empty result makes cell_value keep the cell
// as a string rather than drop it.
std::optional<CellError> error_from_text(std::string_view text)
{
    static constexpr std::pair<std::string_view, CellError> kErrors[] = {
        {"#DIV/0!", CellError::Div0}, {"#N/A", CellError::NA},     {"#NAME?", CellError::Name},
        {"#NULL!", CellError::Null},  {"#NUM!", CellError::Num},   {"#REF!", CellError::Ref},
        {"#VALUE!", CellError::Value}, {"#GETTING_DATA", CellError::GettingData},
    };
    for (const auto& [name, error] : kErrors)
        if (text == name)
            return error;
    return std::nullopt;
}

class XlsxWorkbook final : public Workbook {
public:
    explicit XlsxWorkbook(Package package) : package_(std::move(package)) {}

    WorkbookResult<void> load();

    WorkbookKind kind() const override { return WorkbookKind::Xlsx; }
    const std::vector<std::string>& sheet_names() const override { return names_; }
    WorkbookResult<std::vector<MergedRegion>> merged_regions(std::string_view sheet) override;
    WorkbookResult<SheetCells> cells(std::string_view sheet) override;
    WorkbookResult<SheetTexts> texts(std::string_view sheet) override;

private:
    // Calls sink(row, column, value) for each cell of the worksheet in file
    // order; `count` says how many the sink holds, for the budget checks.
    template <typename Sink, typename Count>
    WorkbookResult<void> walk_cells(std::string_view text, Sink&& sink, Count&& count, ReadCut& cut) const;
    WorkbookResult<std::string_view> sheet_text(std::string_view sheet, std::string& storage);
    WorkbookResult<void> load_shared_strings(const std::string& path);
    WorkbookResult<void> load_styles(const std::string& path);
    std::optional<CellValue> cell_value(XmlStream& xml, std::string_view type, uint32_t style) const;

    Package package_;
    // Runs parallel to `paths_`: load() adds to both in the same step, and an index found here is
    // used there.
    std::vector<std::string> names_;
    std::vector<std::string> paths_;  // "" where the sheet's part is unknown
    bool date1904_ = false;
    // Indexed by the `s` attribute of a cell, so it needs one entry per <xf>, in file order.
    std::vector<DateKind> xf_kinds_;
    StringTable strings_;
    // The texts last read whole, and their part: sheets that name one part
    // (a workbook may point all its sheets at one) read it once.
    std::string last_texts_part_;
    std::optional<SheetTexts> last_texts_;
};

WorkbookResult<void> XlsxWorkbook::load()
{
    auto root_rels = relationships::read_rels(package_, "_rels/.rels");
    if (!root_rels)
        return tl::unexpected(WorkbookError(root_rels.error()));
    // This path stands unless the package's root relationships name a main part whose target
    // resolves. The transitional type is tried before the strict one, and the first that resolves
    // wins.
    std::string workbook_path = "xl/workbook.xml";
    for (std::string_view type : {kOfficeDocument, kStrictOfficeDocument})
        if (auto rel = root_rels->first_of_type(type))
            if (auto target = path::resolve("", rel->second.target)) {
                workbook_path = target->part;
                break;
            }
    auto workbook = package_.optional_xml_part(workbook_path);
    if (!workbook)
        return tl::unexpected(WorkbookError(workbook.error()));
    if (!*workbook)
        return tl::unexpected(WorkbookError("the workbook part " + workbook_path + " is missing or unreadable"));

    auto rels = relationships::read_rels(package_, relationships::rels_part_for(workbook_path));
    if (!rels)
        return tl::unexpected(WorkbookError(rels.error()));

    // The sheet order here becomes the order of sheet_names(). The `id` is looked up by local name
    // because it carries a namespace prefix (r:id), and it leads through the workbook's
    // relationships, read just above, to the part.
    for (const Element* element : (*workbook)->descendant_elems()) {
        if (element->name == "workbookPr") {
            if (auto v = element->attr_any("date1904"))
                date1904_ = xml_true(*v);
        } else if (element->name == "sheet") {
            auto name = element->attr_unqualified("name");
            if (!name)
                continue;
            std::string part;
            if (auto id = element->attr_any("id"))
                if (auto target = rels->internal_target(*id))
                    if (auto resolved = path::resolve(workbook_path, *target))
                        part = resolved->part;
            // A sheet whose part can't be resolved is still listed, with an empty path. Leaving it
            // out of one vector alone would shift every later sheet onto the wrong part; reading
            // it fails in sheet_text instead.
            names_.emplace_back(*name);
            paths_.push_back(std::move(part));
        }
    }
    // Both tables are optional. Without shared strings, cells of type "s" have no value; without
    // styles, plain numbers stay Float and are not taken for dates.
    if (auto path = workbook_part_of_type(*rels, workbook_path, kSharedStringsType); !path.empty())
        TRY(load_shared_strings(path));
    if (auto path = workbook_part_of_type(*rels, workbook_path, kStylesType); !path.empty())
        TRY(load_styles(path));
    return {};
}

WorkbookResult<void> XlsxWorkbook::load_shared_strings(const std::string& path)
{
    auto part = package_.optional_part(path);
    if (!part)
        return tl::unexpected(WorkbookError(part.error()));
    if (!*part)
        return {};
    // Must outlive `xml`: for a UTF-16 part the stream reads from this buffer, not from the
    // package's bytes.
    std::string storage;
    XmlStream xml(decode_part(***part, storage));
    size_t seen = 0;
    bool closed = false;
    for (auto event = xml.next(); event != XmlStream::Event::Done; event = xml.next()) {
        if (event == XmlStream::Event::End && xml.name() == "sst") {
            closed = true;
            break;
        }
        if (event != XmlStream::Event::Start || xml.name() != "si")
            continue;
        // An empty <si/> is added as an empty string too, because skipping it would shift the
        // index of the strings after it.
        strings_.add(rich_text(xml));
        if (++seen % kCellsPerCheck == 0)
            if (auto late = conversion::check_time(); !late)
                return tl::unexpected(WorkbookError(late.error()));
    }
    // Cells name their text by its place in the table: a table cut short
    // would leave every later one of them empty, without a word.
    if (!closed)
        return tl::unexpected(WorkbookError(fmt::format(
            "the shared strings part {} is cut short: it ends after {} of its texts, without its closing tag", path,
            seen)));
    return {};
}

WorkbookResult<void> XlsxWorkbook::load_styles(const std::string& path)
{
    auto styles = package_.optional_xml_part(path);
    if (!styles)
        return tl::unexpected(WorkbookError(styles.error()));
    if (!*styles)
        return {};
    // Gathered before the cell formats, which refer to these codes by id. An id declared twice
    // keeps its last code.
    std::unordered_map<uint32_t, DateKind> custom;
    for (const Element* element : (*styles)->descendants_any("numFmt")) {
        uint32_t id = 0;
        auto code = element->attr_unqualified("formatCode");
        if (code && parse_u32(element->attr_unqualified("numFmtId").value_or(""), id))
            custom[id] = format_code_kind(*code);
    }
    // Only the formats under cellXfs count, as these are the ones a cell's `s` points at. A custom
    // code wins over the built-in meaning of the same id.
    for (const Element* group : (*styles)->descendants_any("cellXfs"))
        for (const Element* xf : group->child_elems()) {
            if (xf->name != "xf")
                continue;
            uint32_t id = 0;
            DateKind kind = DateKind::None;
            if (parse_u32(xf->attr_unqualified("numFmtId").value_or(""), id)) {
                auto it = custom.find(id);
                kind = it != custom.end() ? it->second : builtin_format_kind(id);
            }
            // Pushed even when the id is absent or unreadable, as DateKind::None, so that the
            // position in `xf_kinds_` stays equal to the style index.
            xf_kinds_.push_back(kind);
        }
    return {};
}

// Names are compared exactly, and of two equal ones the first is taken. The view returned may
// point into `storage`, so the caller keeps that alive and unchanged for as long as it reads the
// text.
WorkbookResult<std::string_view> XlsxWorkbook::sheet_text(std::string_view sheet, std::string& storage)
{
    size_t index = 0;
    while (index < names_.size() && names_[index] != sheet)
        ++index;
    if (index == names_.size())
        return tl::unexpected(WorkbookError("no sheet of that name"));
    if (paths_[index].empty())
        return tl::unexpected(WorkbookError("the sheet has no worksheet part"));
    auto part = package_.optional_part(paths_[index]);
    if (!part)
        return tl::unexpected(WorkbookError(part.error()));
    if (!*part)
        return tl::unexpected(WorkbookError("the worksheet part " + paths_[index] + " is missing or unreadable"));
    return decode_part(***part, storage);
}

WorkbookResult<std::vector<MergedRegion>> XlsxWorkbook::merged_regions(std::string_view sheet)
{
    std::string storage;
    std::string_view text = TRY(sheet_text(sheet, storage));
    std::vector<MergedRegion> regions;
    // The merge list follows the cells: start at its first tag.
    const size_t at = text.find("mergeCells");
    if (at == std::string_view::npos)
        return regions;
    // Steps back to the '<' of the tag, so that a prefixed name such as <x:mergeCells> is read
    // whole. Starting in mid-document works because the stream keeps no stack of open elements.
    const size_t open = text.rfind('<', at);
    XmlStream xml(text.substr(open == std::string_view::npos ? at : open));
    for (auto event = xml.next(); event != XmlStream::Event::Done; event = xml.next()) {
        if (event != XmlStream::Event::Start || xml.name() != "mergeCell")
            continue;
        const std::string ref = xml.attr("ref").value_or("");
        const size_t colon = ref.find(':');
        CellRef a, b;
        // A range without a colon, or with a corner that doesn't parse, fails the whole call
        // instead of being passed over.
        if (colon == std::string::npos || !parse_cell_ref(std::string_view(ref).substr(0, colon), a) ||
            !parse_cell_ref(std::string_view(ref).substr(colon + 1), b))
            return tl::unexpected(WorkbookError("unreadable merged range \"" + ref + "\""));
        // The corners may come in either order: "D4:B2" and "B2:D4" both give rows 1 to 3 and
        // columns 1 to 3, counted from 0.
        regions.push_back({std::min(a.row, b.row), std::min(a.col, b.col), std::max(a.row, b.row),
                           std::max(a.col, b.col)});
    }
    return regions;
}

// Called right after the Start of a <c>, and leaves the stream after its End whatever it returns,
// so walk_cells can go on with the next cell. An empty result means there is nothing to store: no
// <v>, a string index outside the table, or a number that doesn't parse.
std::optional<CellValue> XlsxWorkbook::cell_value(XmlStream& xml, std::string_view type, uint32_t style) const
{
    std::optional<std::string> v;
    std::optional<std::string> inline_text;
    // Each child is consumed whole by its branch, so the first End seen here is that of the cell
    // itself. A later <v> or <is> replaces an earlier one.
    for (int depth = 1; depth > 0;) {
        switch (xml.next()) {
        case XmlStream::Event::Start:
            if (xml.name() == "v")
                v = xml.element_text();
            else if (xml.name() == "is")
                inline_text = rich_text(xml);
            else
                xml.skip_element();  // formulas and extensions
            break;
        case XmlStream::Event::End:
            --depth;
            break;
        case XmlStream::Event::Text:
            break;
        case XmlStream::Event::Done:
            depth = 0;
            break;
        }
    }
    CellValue value;
    if (type == "inlineStr") {
        if (!inline_text)
            return std::nullopt;
        value.kind = CellValue::Kind::String;
        value.text = std::move(*inline_text);
        return value;
    }
    if (!v)
        return std::nullopt;
    if (type == "s") {
        uint32_t index = 0;
        // The index counts from 0, so with 3 strings 2 is the last that is accepted.
        if (!parse_u32(*v, index) || index >= strings_.size())
            return std::nullopt;
        value.kind = CellValue::Kind::String;
        value.text = strings_.at(index);
    } else if (type == "str") {
        value.kind = CellValue::Kind::String;
        value.text = std::move(*v);
    } else if (type == "b") {
        value.kind = CellValue::Kind::Boolean;
        value.boolean = *v == "1" || *v == "true";
    } else if (type == "e") {
        auto error = error_from_text(*v);
        if (!error) {  // an error value of a newer program: kept as text
            value.kind = CellValue::Kind::String;
            value.text = std::move(*v);
        } else {
            value.kind = CellValue::Kind::Error;
            value.error = *error;
        }
    } else if (type == "d") {
        value.kind = CellValue::Kind::IsoDateTime;
        value.text = std::move(*v);
    } else {
        char* end = nullptr;
        const double number = std::strtod(v->c_str(), &end);
        // The number must take up the whole text: "1e3" gives 1000, while "12 kg" gives no value.
        // The test for an empty text is needed because strtod stops at its start, which is then
        // also its end.
        if (v->empty() || end != v->c_str() + v->size())
            return std::nullopt;
        // In the file a date is a plain number, and only the cell's format tells the two apart. A
        // style index beyond the table counts as no date.
        const DateKind date = style < xf_kinds_.size() ? xf_kinds_[style] : DateKind::None;
        if (date == DateKind::None) {
            value.kind = CellValue::Kind::Float;
            value.number = number;
            value.text = std::move(*v);
        } else {
            value.kind = CellValue::Kind::DateTime;
            value.number = number;
            value.duration = date == DateKind::Duration;
            value.date1904 = date1904_;
        }
    }
    return value;
}

// The number of the last row element of a sheet's XML, 0-based.
std::optional<uint32_t> last_row_number(std::string_view text)
{
    // Searches backwards, so for a large sheet just the tail is looked at. The test for `at` above
    // 0 keeps `at - 1` from wrapping around.
    for (size_t at = text.rfind("<row"); at != std::string_view::npos && at > 0; at = text.rfind("<row", at - 1)) {
        const std::string_view tag = text.substr(at, std::min<size_t>(text.size() - at, 256));
        const char after = tag.size() > 4 ? tag[4] : '\0';
        // Passes over longer names that begin the same way, such as <rowBreaks>, which can follow
        // the rows.
        if (after != ' ' && after != '>' && after != '\t' && after != '\n' && after != '\r')
            continue;
        const size_t r = tag.find(" r=\"");
        // An ` r="` found after the '>' belongs to a later tag, so this row has no number of its
        // own and the answer is unknown. For <row r="120"> the result is 119.
        const size_t close = tag.find('>');
        if (r == std::string_view::npos || (close != std::string_view::npos && r > close))
            return std::nullopt;
        uint32_t row = 0;
        const std::string_view digits = tag.substr(r + 4, tag.find('"', r + 4) - (r + 4));
        if (!parse_u32(digits, row) || row < 1)
            return std::nullopt;
        return row - 1;
    }
    return std::nullopt;
}

// One forward pass. The sink gets 0-based positions and returns false to refuse a cell; the walk
// then counts as a success, with `cut` marked and the sheet's last row noted. Cells without a
// value are never offered to the sink.
template <typename Sink, typename Count>
WorkbookResult<void> XlsxWorkbook::walk_cells(std::string_view text, Sink&& sink, Count&& count, ReadCut& cut) const
{
    XmlStream xml(text);
    bool in_data = false;
    uint64_t row = 0;  // 1-based; 0 before the first row
    uint64_t next_col = 0;
    std::string scratch;
    for (auto event = xml.next(); event != XmlStream::Event::Done; event = xml.next()) {
        // An empty <sheetData/> gives a Start and then this End, so it clears `in_data` and isn't
        // taken for a part cut short. What follows the rows is not read.
        if (event == XmlStream::Event::End && xml.name() == "sheetData") {
            in_data = false;
            break;
        }
        if (event != XmlStream::Event::Start)
            continue;
        const std::string_view name = xml.name();
        if (name == "sheetData") {
            in_data = true;
        } else if (in_data && name == "row") {
            uint32_t r = 0;
            // A row may leave out its number and then follows the one before: after row 7 it is
            // row 8. A number that is present but unreadable, or outside 1 to 1048576, is an
            // error, since guessing would move the cells.
            if (auto attr = xml.attr_view("r", scratch); attr && parse_u32(*attr, r) && r >= 1 && r <= 1048576)
                row = r;
            else if (attr)
                return tl::unexpected(WorkbookError("row number out of range: " + std::string(*attr)));
            else
                ++row;
            next_col = 0;
        } else if (in_data && name == "c") {
            // The position to use if the cell has no `r`: the current row, and the column after
            // the last cell. With a reference both are replaced, so "C5" gives row 4 and column 2.
            CellRef ref{static_cast<uint32_t>(row == 0 ? 0 : row - 1), static_cast<uint32_t>(next_col)};
            if (auto attr = xml.attr_view("r", scratch)) {
                if (!parse_cell_ref(*attr, ref))
                    return tl::unexpected(WorkbookError("cell reference out of range: " + std::string(*attr)));
            } else if (row == 0 || next_col >= 16384) {
                return tl::unexpected(WorkbookError("a cell without reference lies outside the sheet"));
            }
            // Continues from the cell just read, even one without a value: a cell without
            // reference after "C5" lands in column 3.
            next_col = uint64_t(ref.col) + 1;
            // A cell without `s` uses style 0, the first entry of `xf_kinds_`.
            uint32_t style = 0;
            if (auto s = xml.attr_view("s", scratch))
                parse_u32(*s, style);
            // The attributes have to be read before cell_value, which moves the stream on to the
            // child tags and so replaces them. A missing type means a number.
            const std::string type(xml.attr_view("t", scratch).value_or("n"));
            if (auto value = cell_value(xml, type, style)) {
                if (!sink(ref.row, ref.col, std::move(*value))) {
                    cut.cut = true;
                    cut.last_row = last_row_number(text);
                    return {};
                }
                if (count() % kCellsPerCheck == 0) {
                    // Even a dense sheet needs a position per cell: stop
                    // reading once the cells alone exceed the budget.
                    if (auto paid = conversion::ensure_cells(count()); !paid)
                        return tl::unexpected(WorkbookError(paid.error()));
                    if (auto late = conversion::check_time(); !late)
                        return tl::unexpected(WorkbookError(late.error()));
                }
            }
        }
    }
    // The rows opened and never closed: the part was cut short, and what
    // followed the cut is gone.
    if (in_data)
        return tl::unexpected(WorkbookError(
            row == 0 ? fmt::format("the sheet is cut short: its XML ends at byte {} before its first row", text.size())
                     : fmt::format("the sheet is cut short: its XML ends at byte {} inside its rows, after row {}",
                                   text.size(), row)));
    return {};
}

WorkbookResult<SheetCells> XlsxWorkbook::cells(std::string_view sheet)
{
    // Declared out here because the walk reads through `text`, which may point into it until
    // collect_cells returns.
    std::string storage;
    std::string_view text = TRY(sheet_text(sheet, storage));
    // A cell takes at least 16 bytes of XML ("<c><v>1</v></c>").
    return collect_cells(cap, text.size() / 16,
                         [&](auto&& sink, auto&& count, ReadCut& cut) { return walk_cells(text, sink, count, cut); });
}

WorkbookResult<SheetTexts> XlsxWorkbook::texts(std::string_view sheet)
{
    // The cache is keyed by part and not by sheet name, so the part is looked up first. An unknown
    // name gives an empty part, which never matches the cache, and sheet_text then reports the
    // error.
    const auto index = static_cast<size_t>(std::find(names_.begin(), names_.end(), sheet) - names_.begin());
    const std::string part = index < paths_.size() ? paths_[index] : std::string();
    // A read that took every cell serves any cap it fits under.
    if (last_texts_ && !part.empty() && part == last_texts_part_ && last_texts_->cells.size() <= cap.cells &&
        last_texts_->text.size() < cap.text_bytes)
        return *last_texts_;
    // Dropped before the new read, so the old texts don't take up memory beside the new ones, and
    // a read that fails leaves nothing behind to be served.
    last_texts_.reset();
    std::string storage;
    std::string_view text = TRY(sheet_text(sheet, storage));
    SheetTexts out = TRY(collect_texts(
        cap, text.size() / 16, [&](auto&& sink, auto&& count, ReadCut& cut) { return walk_cells(text, sink, count, cut); }));
    // A result that was cut depends on the cap it was read under and can't serve another call, so
    // it isn't kept.
    if (!out.read_cut.cut && !part.empty()) {
        last_texts_part_ = part;
        last_texts_ = out;
    }
    return out;
}

}  // namespace

std::string workbook_part_of_type(const Relationships& rels, std::string_view base, std::string_view type_suffix)
{
    std::string best_id, best;
    for (const auto& [id, rel] : rels.iter()) {
        if (rel.external || !ends_with_type(rel.rel_type, type_suffix))
            continue;
        // Ids are compared as text, so "rId10" comes before "rId2". Keeping the least makes the
        // choice independent of the order in which the relationships are listed.
        if (!best.empty() && id >= best_id)
            continue;
        // A target that doesn't resolve is passed over, which leaves the place to another id.
        if (auto target = path::resolve(base, rel.target)) {
            best_id = id;
            best = target->part;
        }
    }
    return best;
}

WorkbookResult<std::unique_ptr<Workbook>> open_xlsx(Package package)
{
    auto workbook = std::make_unique<XlsxWorkbook>(std::move(package));
    // A workbook that fails to load is destroyed here and its error returned, so callers never
    // hold one that is half loaded.
    TRY(workbook->load());
    return std::unique_ptr<Workbook>(std::move(workbook));
}

}  // namespace pelunox::dedevi::sheet
