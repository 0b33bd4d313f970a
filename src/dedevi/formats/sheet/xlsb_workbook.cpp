/*
 * Turns the binary records of an xlsb package into sheet names and cell values. load() has to run
 * first, and once: it lists the sheets and fills the state that cells refer to by index, namely
 * the shared strings, the date kinds of the cell formats and the date system. cells() and texts()
 * then look up a sheet's part and hand walk_cells to a collector, and cell_value decodes each cell
 * on the way. Records splits a part into bodies and Fields reads one body; both are views, so the
 * part's bytes must outlive them. A malformed record stream fails the read, while a cell whose
 * value can't be decoded is skipped.
 */
#include "dedevi/formats/sheet/xlsb_workbook.hpp"

#include <bit>
#include <cstring>
#include <unordered_map>

#include "core/text/utf8.hpp"
#include "dedevi/conversion.hpp"
#include "dedevi/formats/sheet/cell_text.hpp"
#include "dedevi/formats/sheet/number_format.hpp"
#include "dedevi/formats/sheet/xlsx_workbook.hpp"
#include "dedevi/package/part_name.hpp"
#include "dedevi/package/relationships.hpp"

namespace pelunox::dedevi::sheet {

namespace {
// Its own namespace: the readers are compiled together, and the legacy
// workbook's reader has records and RK numbers of its own.
namespace xlsb {

// Record types of the binary workbook that this reader uses.
namespace rec {
constexpr uint32_t RowHdr = 0x0000;
// The types from CellBlank to FmlaError have no gaps, and walk_cells tests for them as one range.
constexpr uint32_t CellBlank = 0x0001;
constexpr uint32_t CellRk = 0x0002;
constexpr uint32_t CellError = 0x0003;
constexpr uint32_t CellBool = 0x0004;
constexpr uint32_t CellReal = 0x0005;
constexpr uint32_t CellSt = 0x0006;
constexpr uint32_t CellIsst = 0x0007;
constexpr uint32_t FmlaString = 0x0008;
constexpr uint32_t FmlaNum = 0x0009;
constexpr uint32_t FmlaBool = 0x000A;
constexpr uint32_t FmlaError = 0x000B;
// The same cells without their column (the previous cell's + 1), as other
// programs than Excel write a row's run of cells.
constexpr uint32_t ShortBlank = 0x000C;
// The short forms keep the order of the full ones, so a constant distance of 0x0B links each pair;
// full_form depends on it.
constexpr uint32_t ShortRk = 0x000D;
constexpr uint32_t ShortError = 0x000E;
constexpr uint32_t ShortBool = 0x000F;
constexpr uint32_t ShortReal = 0x0010;
constexpr uint32_t ShortSt = 0x0011;
constexpr uint32_t ShortIsst = 0x0012;
constexpr uint32_t SstItem = 0x0013;
constexpr uint32_t Fmt = 0x002C;
constexpr uint32_t Xf = 0x002F;
constexpr uint32_t CellRString = 0x003E;
constexpr uint32_t BeginSheetData = 0x0091;
constexpr uint32_t EndSheetData = 0x0092;
constexpr uint32_t WbProp = 0x0099;
constexpr uint32_t BundleSh = 0x009C;
constexpr uint32_t BeginCellXfs = 0x0269;
constexpr uint32_t EndCellXfs = 0x026A;
}  // namespace rec

constexpr std::string_view kOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
// Zero-based limits: 1,048,576 rows and 16,384 columns, so the last cell is XFD1048576.
constexpr uint32_t kMaxRow = 1048575;
constexpr uint32_t kMaxCol = 16383;
// Cells read between two looks at the budget and the deadline.
constexpr size_t kCellsPerCheck = 4096;

// Little-endian fields of one record's body; a read past its end fails
// the read and every read after it.
class Fields {
public:
    explicit Fields(std::string_view body) : body_(body) {}

    // The readers return 0 on failure, which is also a valid value, so a caller has to ask here
    // before it trusts a result. One check after several reads is enough, since a failure sticks.
    bool ok() const { return ok_; }

    uint32_t u8() { return take(1) ? uint8_t(body_[pos_ - 1]) : 0; }
    uint32_t u16()
    {
        if (!take(2))
            return 0;
        return uint32_t(uint8_t(body_[pos_ - 2])) | uint32_t(uint8_t(body_[pos_ - 1])) << 8;
    }
    uint32_t u32()
    {
        // The low half is read in a statement of its own because the operands of | have no fixed
        // order of evaluation, and each u16() moves the position.
        const uint32_t low = u16();
        return low | u16() << 16;
    }
    double f64()
    {
        if (!take(8))
            return 0;
        uint64_t bits = 0;
        // Goes from the last byte to the first, so the result does not depend on the byte order of
        // the host.
        for (int i = 7; i >= 0; --i)
            bits = bits << 8 | uint8_t(body_[pos_ - 8 + i]);
        return std::bit_cast<double>(bits);
    }
    // A count of UTF-16 code units and the units; all ones is no string.
    std::optional<std::string> wide_string()
    {
        const uint32_t count = u32();
        // The absent string leaves ok() true, unlike a truncated one, so callers can tell the two
        // apart although both return nullopt.
        if (!ok_ || count == 0xFFFFFFFFu)
            return std::nullopt;
        // Halving what is left, rather than doubling the count, can't overflow, and it bounds the
        // reserve below by the size of the record.
        if (count > (body_.size() - pos_) / 2) {
            ok_ = false;
            return std::nullopt;
        }
        std::string out;
        out.reserve(count);
        const std::string_view units = body_.substr(pos_, size_t(count) * 2);
        pos_ += size_t(count) * 2;
        for (size_t i = 0; i < units.size(); i += 2) {
            char32_t unit = char32_t(uint8_t(units[i])) | char32_t(uint8_t(units[i + 1])) << 8;
            // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. A half without its partner falls through to U+FFFD, and the unit
            // after it is read in its own right.
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < units.size()) {
                const char32_t low = char32_t(uint8_t(units[i + 2])) | char32_t(uint8_t(units[i + 3])) << 8;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    utf8_append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            utf8_append(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t(0xFFFD) : unit);
        }
        return out;
    }

private:
    bool take(size_t n)
    {
        // pos_ never exceeds the body's size, so the subtraction can't wrap. A failed take leaves
        // pos_ where it was.
        if (!ok_ || body_.size() - pos_ < n) {
            ok_ = false;
            return false;
        }
        pos_ += n;
        return true;
    }

    std::string_view body_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// The records of one part: a type of one or two bytes and a size of one to
// four, seven bits each with the high bit saying another byte follows.
class Records {
public:
    explicit Records(std::string_view data) : data_(data) {}

    // False at the end of the part; a record cut short is an error.
    WorkbookResult<bool> next(uint32_t& type, std::string_view& body)
    {
        // The part may end only between records; running out inside a header or a body is an
        // error.
        if (pos_ >= data_.size())
            return false;
        type = TRY(varint(2));
        const uint32_t size = TRY(varint(4));
        // Compared with the bytes left, since pos_ is already past the header here. The body
        // handed out is a view into the part, not a copy.
        if (size > data_.size() - pos_)
            return tl::unexpected(WorkbookError("a record runs past the end of its part"));
        body = data_.substr(pos_, size);
        pos_ += size;
        return true;
    }

private:
    WorkbookResult<uint32_t> varint(int most)
    {
        uint32_t value = 0;
        for (int i = 0; i < most; ++i) {
            if (pos_ >= data_.size())
                return tl::unexpected(WorkbookError("a record runs past the end of its part"));
            const auto byte = uint8_t(data_[pos_++]);
            // The low seven bits come first: E9 04 is 0x69 | 0x04 << 7 = 0x269. Four bytes thus
            // give at most 28 bits, and a last allowed byte that still has its high bit set ends
            // in the error below.
            value |= uint32_t(byte & 0x7F) << (7 * i);
            if (!(byte & 0x80))
                return value;
        }
        return tl::unexpected(WorkbookError("a record header is too long"));
    }

    std::string_view data_;
    size_t pos_ = 0;
};

// The codes are those Excel's binary formats store for error values. An unknown code gives
// nullopt, and cell_value then drops the cell.
std::optional<CellError> error_from_code(uint32_t code)
{
    switch (code) {
    case 0x00: return CellError::Null;
    case 0x07: return CellError::Div0;
    case 0x0F: return CellError::Value;
    case 0x17: return CellError::Ref;
    case 0x1D: return CellError::Name;
    case 0x24: return CellError::Num;
    case 0x2A: return CellError::NA;
    case 0x2B: return CellError::GettingData;
    default: return std::nullopt;
    }
}

// An RK number: a 30-bit integer or the high 30 bits of a double, either
// one perhaps a hundred times its value.
double rk_value(uint32_t rk)
{
    // Bit 1 selects the integer form and bit 0 the division by 100. 0xC0E7 has both set: 0xC0E7 >>
    // 2 is 12345, so the value is 123.45. 0x3FF00000 has neither and becomes the upper half of the
    // double 1.0. The shift is done on a signed type to keep negative integers negative.
    double value = 0;
    if (rk & 0x2)
        value = static_cast<double>(static_cast<int32_t>(rk) >> 2);
    else
        value = std::bit_cast<double>(static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32);
    return rk & 0x1 ? value / 100 : value;
}

class XlsbWorkbook final : public Workbook {
public:
    XlsbWorkbook(Package package, std::string workbook_path)
        : package_(std::move(package)), workbook_path_(std::move(workbook_path))
    {
    }

    // Appends to the lists below, so a second call on the same object would double them.
    WorkbookResult<void> load();

    WorkbookKind kind() const override { return WorkbookKind::Xlsb; }
    const std::vector<std::string>& sheet_names() const override { return names_; }
    // The binary workbook's merged regions are not read: its sheets are
    // tables without spans.
    WorkbookResult<std::vector<MergedRegion>> merged_regions(std::string_view) override { return {}; }
    WorkbookResult<SheetCells> cells(std::string_view sheet) override;
    WorkbookResult<SheetTexts> texts(std::string_view sheet) override;

private:
    WorkbookResult<PartBytes> part_bytes(const std::string& path, bool required);
    WorkbookResult<void> load_shared_strings(const std::string& path);
    WorkbookResult<void> load_styles(const std::string& path);
    WorkbookResult<PartBytes> sheet_part(std::string_view sheet);
    // Passes each decoded cell to sink(row, column, value) with zero-based positions; sink returns
    // false to take no more. count() gives the running total that is checked against the budget.
    template <typename Sink, typename Count>
    WorkbookResult<void> walk_cells(std::string_view data, Sink&& sink, Count&& count, ReadCut& cut) const;
    std::optional<CellValue> cell_value(uint32_t type, Fields& fields, uint32_t style) const;
    CellValue number(double value, uint32_t style) const;

    Package package_;
    std::string workbook_path_;
    // names_ and paths_ run in parallel: the same index means the same sheet, in workbook order.
    std::vector<std::string> names_;
    std::vector<std::string> paths_;  // "" where the sheet's part is unknown
    bool date1904_ = false;
    // Indexed by the style number in a cell record, so it needs one entry for each Xf of the cell
    // formats, readable or not.
    std::vector<DateKind> xf_kinds_;
    // Indexed by the number in a CellIsst record; an unreadable item still takes its place as an
    // empty string.
    std::vector<std::string> strings_;
};

// A failure to read the package is an error in either case. An absent part is one only when
// required; otherwise the result is empty and the caller has to test it before use.
WorkbookResult<PartBytes> XlsbWorkbook::part_bytes(const std::string& path, bool required)
{
    auto part = package_.optional_part(path);
    if (!part)
        return tl::unexpected(WorkbookError(part.error()));
    if (!*part) {
        if (required)
            return tl::unexpected(WorkbookError("the part " + path + " is missing or unreadable"));
        return PartBytes{};
    }
    return std::move(**part);
}

WorkbookResult<void> XlsbWorkbook::load()
{
    const PartBytes workbook = TRY(part_bytes(workbook_path_, true));
    auto rels = relationships::read_rels(package_, relationships::rels_part_for(workbook_path_));
    if (!rels)
        return tl::unexpected(WorkbookError(rels.error()));

    // The names and paths are copied out of the records, so the workbook's bytes are needed only
    // until this function returns.
    Records records(*workbook);
    uint32_t type = 0;
    std::string_view body;
    while (TRY(records.next(type, body))) {
        Fields fields(body);
        if (type == rec::WbProp) {
            // Only bit 0 of the flags matters here. If the record is too short the read gives 0,
            // which leaves the 1904 system off.
            date1904_ = fields.u32() & 0x1;
        } else if (type == rec::BundleSh) {
            fields.u32();  // visibility
            fields.u32();  // tab id
            std::optional<std::string> rel_id = fields.wide_string();
            std::optional<std::string> name = fields.wide_string();
            // A missing relationship id is accepted, a missing name is not. A sheet whose id leads
            // to no part keeps its name with an empty path, so it is still listed and only reading
            // its cells fails.
            if (!fields.ok() || !name)
                return tl::unexpected(WorkbookError("unreadable sheet entry in " + workbook_path_));
            std::string part;
            if (rel_id)
                if (auto target = rels->internal_target(*rel_id))
                    if (auto resolved = path::resolve(workbook_path_, *target))
                        part = resolved->part;
            names_.push_back(std::move(*name));
            paths_.push_back(std::move(part));
        }
    }
    // Both lists are filled before any cell is read, since cells hold nothing but indexes into
    // them. A workbook without these parts still loads.
    if (auto path = workbook_part_of_type(*rels, workbook_path_, "sharedStrings"); !path.empty())
        TRY(load_shared_strings(path));
    if (auto path = workbook_part_of_type(*rels, workbook_path_, "styles"); !path.empty())
        TRY(load_styles(path));
    return {};
}

WorkbookResult<void> XlsbWorkbook::load_shared_strings(const std::string& path)
{
    // Without the part the list stays empty, and cells that refer to a shared string are then
    // skipped as out of range.
    const PartBytes part = TRY(part_bytes(path, false));
    if (!part)
        return {};
    Records records(*part);
    uint32_t type = 0;
    std::string_view body;
    while (TRY(records.next(type, body))) {
        if (type != rec::SstItem)
            continue;
        Fields fields(body);
        fields.u8();  // rich text and phonetic flags: the runs follow the text
        // Pushes for every item, even one without readable text: leaving one out would shift all
        // later strings and give cells the wrong text.
        strings_.push_back(fields.wide_string().value_or(""));
        if (strings_.size() % kCellsPerCheck == 0)
            if (auto late = conversion::check_time(); !late)
                return tl::unexpected(WorkbookError(late.error()));
    }
    return {};
}

WorkbookResult<void> XlsbWorkbook::load_styles(const std::string& path)
{
    const PartBytes part = TRY(part_bytes(path, false));
    if (!part)
        return {};
    // Kinds of the workbook's own number formats by id. They are looked up as soon as an Xf is
    // read, so a Fmt record counts only for the Xf records after it.
    std::unordered_map<uint32_t, DateKind> custom;
    bool in_cell_xfs = false;
    Records records(*part);
    uint32_t type = 0;
    std::string_view body;
    while (TRY(records.next(type, body))) {
        Fields fields(body);
        if (type == rec::Fmt) {
            const uint32_t id = fields.u16();
            if (auto code = fields.wide_string(); code && fields.ok())
                custom[id] = format_code_kind(*code);
        } else if (type == rec::BeginCellXfs) {
            in_cell_xfs = true;
        } else if (type == rec::EndCellXfs) {
            in_cell_xfs = false;
        } else if (type == rec::Xf && in_cell_xfs) {
            // Xf records also occur outside the cell formats, for named styles; counting those
            // would shift the indexes that cells use, hence the in_cell_xfs test.
            fields.u16();  // parent style
            const uint32_t id = fields.u16();
            DateKind kind = DateKind::None;
            if (fields.ok()) {
                // A format defined in the workbook wins over the built-in meaning of the same id.
                auto it = custom.find(id);
                kind = it != custom.end() ? it->second : builtin_format_kind(id);
            }
            xf_kinds_.push_back(kind);
        }
    }
    return {};
}

WorkbookResult<PartBytes> XlsbWorkbook::sheet_part(std::string_view sheet)
{
    // The name must match exactly, and with duplicate names the first sheet is taken.
    size_t index = 0;
    while (index < names_.size() && names_[index] != sheet)
        ++index;
    if (index == names_.size())
        return tl::unexpected(WorkbookError("no sheet of that name"));
    if (paths_[index].empty())
        return tl::unexpected(WorkbookError("the sheet has no worksheet part"));
    return part_bytes(paths_[index], true);
}

CellValue XlsbWorkbook::number(double value, uint32_t style) const
{
    CellValue out;
    out.number = value;
    // A style number beyond the list, as when there is no styles part, makes the value a plain
    // number.
    const DateKind date = style < xf_kinds_.size() ? xf_kinds_[style] : DateKind::None;
    if (date == DateKind::None) {
        out.kind = CellValue::Kind::Float;
    } else {
        out.kind = CellValue::Kind::DateTime;
        out.duration = date == DateKind::Duration;
        // The serial number itself is not shifted for the 1904 system; the flag travels with the
        // value so that its user can interpret it.
        out.date1904 = date1904_;
    }
    return out;
}

// The cell record of the full form that a short one stands for.
uint32_t full_form(uint32_t type)
{
    // For example ShortRk 0x0D - 0x0B gives CellRk 0x02. Types outside the short range pass
    // through unchanged.
    return type >= rec::ShortBlank && type <= rec::ShortIsst ? type - (rec::ShortBlank - rec::CellBlank) : type;
}

// Expects fields to stand just after the style, where short and full forms have the same layout.
// Formula cells are read only up to their stored result; the formula that follows is ignored.
// Blank cells reach the default case and give nullopt.
std::optional<CellValue> XlsbWorkbook::cell_value(uint32_t type, Fields& fields, uint32_t style) const
{
    CellValue value;
    switch (full_form(type)) {
    case rec::CellRk:
        value = number(rk_value(fields.u32()), style);
        break;
    case rec::CellReal:
    case rec::FmlaNum:
        value = number(fields.f64(), style);
        break;
    case rec::CellBool:
    case rec::FmlaBool:
        value.kind = CellValue::Kind::Boolean;
        value.boolean = fields.u8() != 0;
        break;
    case rec::CellError:
    case rec::FmlaError: {
        auto error = error_from_code(fields.u8());
        if (!error)
            return std::nullopt;
        value.kind = CellValue::Kind::Error;
        value.error = *error;
        break;
    }
    case rec::CellIsst: {
        const uint32_t index = fields.u32();
        // The ok() test comes first because a failed read returns 0, which would otherwise pick
        // the first shared string.
        if (!fields.ok() || index >= strings_.size())
            return std::nullopt;
        value.kind = CellValue::Kind::String;
        value.text = strings_[index];
        break;
    }
    case rec::CellRString:
        fields.u8();  // rich text and phonetic flags
        [[fallthrough]];
    case rec::CellSt:
    case rec::FmlaString: {
        auto text = fields.wide_string();
        if (!text)
            return std::nullopt;
        value.kind = CellValue::Kind::String;
        value.text = std::move(*text);
        break;
    }
    default:
        return std::nullopt;
    }
    // Catches truncated numbers, booleans and error codes, whose reads gave 0 and would otherwise
    // appear as 0, false or a null error.
    if (!fields.ok())
        return std::nullopt;
    return value;
}

template <typename Sink, typename Count>
WorkbookResult<void> XlsbWorkbook::walk_cells(std::string_view data, Sink&& sink, Count&& count, ReadCut& cut) const
{
    Records records(data);
    uint32_t type = 0;
    std::string_view body;
    bool in_data = false;
    // Empty until the first row header. Cell records carry no row number, so they belong to the
    // last header read.
    std::optional<uint32_t> row;
    std::optional<uint32_t> last_row;
    // The column of the row's last cell; a short cell takes the next one.
    std::optional<uint32_t> last_col;
    while (TRY(records.next(type, body))) {
        if (type == rec::BeginSheetData) {
            in_data = true;
            continue;
        }
        if (type == rec::EndSheetData)
            break;
        if (!in_data)
            continue;
        Fields fields(body);
        if (type == rec::RowHdr) {
            const uint32_t r = fields.u32();
            // The message counts rows from 1; the sum is done in 64 bits so that 0xFFFFFFFF
            // doesn't wrap to 0.
            if (!fields.ok() || r > kMaxRow)
                return tl::unexpected(WorkbookError("row number out of range: " + std::to_string(r + uint64_t{1})));
            row = r;
            // A short cell that opens a row must start at column 0, not after the last cell of the
            // previous row.
            last_col.reset();
            if (cut.cut)
                last_row = r;
            continue;
        }
        const bool is_short = type >= rec::ShortBlank && type <= rec::ShortIsst;
        const bool is_cell = (type >= rec::CellBlank && type <= rec::FmlaError) || is_short || type == rec::CellRString;
        if (!is_cell || cut.cut)
            continue;
        if (!row)
            return tl::unexpected(WorkbookError("a cell lies before the first row"));
        // After a cell in column 4 a short one lies in column 5, and one after column 16383 gets
        // 16384 and is refused below. The column has to be read before the style, as it precedes
        // it in the record.
        const uint64_t col = is_short ? (last_col ? uint64_t(*last_col) + 1 : 0) : fields.u32();
        // The style index takes the low 24 bits; the top byte is not part of it.
        const uint32_t style = fields.u32() & 0xFFFFFF;
        if (!fields.ok() || col > kMaxCol)
            return tl::unexpected(WorkbookError("cell column out of range: " + std::to_string(col)));
        // Set before the value is decoded, so that blank and skipped cells also move the column on
        // for the short cells after them.
        last_col = uint32_t(col);
        auto value = cell_value(type, fields, style);
        if (!value)
            continue;
        if (!sink(*row, uint32_t(col), std::move(*value))) {
            // Read on for the last row's number only.
            cut.cut = true;
            // The row of the refused cell is the starting point; each later row header replaces
            // it, even one without cells. If the cut falls in row 10 and the last header is 500,
            // the result is 500, zero-based.
            last_row = *row;
            continue;
        }
        // Counted on the collector's total, so the budget and the deadline are looked at once in
        // 4096 cells rather than at each one.
        if (count() % kCellsPerCheck == 0) {
            if (auto paid = conversion::ensure_cells(count()); !paid)
                return tl::unexpected(WorkbookError(paid.error()));
            if (auto late = conversion::check_time(); !late)
                return tl::unexpected(WorkbookError(late.error()));
        }
    }
    if (cut.cut)
        cut.last_row = last_row;
    return {};
}

WorkbookResult<SheetCells> XlsbWorkbook::cells(std::string_view sheet)
{
    // The part stays in this local until collect_cells returns, because the walk reads views into
    // it. Nothing of the cells is kept in the workbook, so each call walks the sheet from its
    // start.
    const PartBytes part = TRY(sheet_part(sheet));
    // A cell record takes at least 6 bytes (a short blank).
    return collect_cells(cap, part->size() / 6,
                         [&](auto&& sink, auto&& count, ReadCut& cut) { return walk_cells(*part, sink, count, cut); });
}

WorkbookResult<SheetTexts> XlsbWorkbook::texts(std::string_view sheet)
{
    const PartBytes part = TRY(sheet_part(sheet));
    // The 6 bytes are one for the type, one for the size and four for the style: a part of 6000
    // bytes holds at most 1000 cells.
    return collect_texts(cap, part->size() / 6,
                         [&](auto&& sink, auto&& count, ReadCut& cut) { return walk_cells(*part, sink, count, cut); });
}

}  // namespace xlsb
}  // namespace

std::optional<std::string> binary_workbook_part(Package& package)
{
    // A relationship that resolves decides alone: if it leads to a part not ending in .bin, the
    // answer is nullopt even when xl/workbook.bin exists. The fixed path is tried only when the
    // relationships can't be read, have no such entry or its target doesn't resolve.
    if (auto rels = relationships::read_rels(package, "_rels/.rels"))
        if (auto rel = rels->first_of_type(xlsb::kOfficeDocument))
            if (auto target = path::resolve("", rel->second.target))
                return target->part.ends_with(".bin") ? std::optional(target->part) : std::nullopt;
    if (package.has_part("xl/workbook.bin") && !package.has_part("xl/workbook.xml"))
        return "xl/workbook.bin";
    return std::nullopt;
}

WorkbookResult<std::unique_ptr<Workbook>> open_xlsb(Package package, std::string workbook_path)
{
    auto workbook = std::make_unique<xlsb::XlsbWorkbook>(std::move(package), std::move(workbook_path));
    // On failure the half-filled workbook is destroyed here and the caller gets only the error.
    TRY(workbook->load());
    return std::unique_ptr<Workbook>(std::move(workbook));
}

}  // namespace pelunox::dedevi::sheet
