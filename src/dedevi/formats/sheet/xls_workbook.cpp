/*
 * Reads the record stream of an Excel 97 or later xls workbook. Loading walks the workbook's
 * globals once and keeps the sheets' names and offsets, the shared strings and the date kind of
 * the cell formats. Reading a sheet then starts at its offset and walks its records, looking up
 * strings and formats by index in those lists, so nothing else may be asked of the workbook before
 * loading has succeeded. Records are views into the stream the workbook owns, and that stream
 * stays unchanged while they are in use.
 */
#include "dedevi/formats/sheet/xls_workbook.hpp"

#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "dedevi/conversion.hpp"
#include "dedevi/formats/sheet/number_format.hpp"
#include "dedevi/package/archive.hpp"
#include "dedevi/shared/encoding.hpp"

namespace pelunox::dedevi::sheet {

namespace {

// The record types acted on here; others are passed over by their length.
enum : uint16_t {
    kFormula = 0x0006,
    kEof = 0x000A,
    kFilePass = 0x002F,
    kDateMode = 0x0022,
    kContinue = 0x003C,
    kBoundSheet = 0x0085,
    kMulRk = 0x00BD,
    kXf = 0x00E0,
    kMergedCells = 0x00E5,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kString = 0x0207,
    kRk = 0x027E,
    kBof = 0x0809,
    kFormat = 0x041E,
};

// Budget and time are looked at after each 4096 cells kept, so a sheet can run up to 4095 cells
// past the budget before it is stopped.
constexpr size_t kXlsCellsPerCheck = 4096;

// Little-endian and free of alignment needs: the bytes 34 12 give 0x1234. The cast to uint8_t
// keeps a signed char from spreading its sign bit. No bounds are checked in these three readers,
// so the caller tests the size first.
uint16_t u16(std::string_view b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }
uint32_t u32(std::string_view b, size_t at) { return uint32_t(u16(b, at)) | uint32_t(u16(b, at + 2)) << 16; }
double f64(std::string_view b, size_t at)
{
    uint64_t bits = uint64_t(u32(b, at)) | uint64_t(u32(b, at + 4)) << 32;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Bit 1 chooses between a signed 30-bit integer and the top 30 bits of a double, and bit 0 divides
// by 100. 0x1EF has both bits set: shifted right by two it is 123, so the value is 1.23.
// 0x3FF00000 has neither and is the double 1.0.
double rk_value(uint32_t rk)
{
    double value;
    if (rk & 2) {
        value = double(int32_t(rk) >> 2);
    } else {
        const uint64_t bits = uint64_t(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return rk & 1 ? value / 100 : value;
}

// An unknown code gives none, and the cell that carries it is then left out of the sheet.
std::optional<CellError> biff_error(uint8_t code)
{
    switch (code) {
    case 0x00:
        return CellError::Null;
    case 0x07:
        return CellError::Div0;
    case 0x0F:
        return CellError::Value;
    case 0x17:
        return CellError::Ref;
    case 0x1D:
        return CellError::Name;
    case 0x24:
        return CellError::Num;
    case 0x2A:
        return CellError::NA;
    case 0x2B:
        return CellError::GettingData;
    default:
        return std::nullopt;
    }
}

// The data is a view into the stream or whatever text the Records was given, and must not outlive
// it.
struct Record {
    uint16_t type = 0;
    std::string_view data;
};

// Records from `at` on; stops at the end of the stream or a record that
// does not fit.
class Records {
public:
    Records(std::string_view stream, size_t at) : stream_(stream), pos_(at) {}
    // A record is a 16-bit type, a 16-bit body length and the body; 0A 00 00 00 is an end record
    // with no body. On failure neither `out` nor the position changes. The callers depend on that:
    // after their loops they look at the last record's type to tell a proper end from a stream
    // that ran out.
    bool next(Record& out)
    {
        if (pos_ + 4 > stream_.size())
            return false;
        const uint16_t len = u16(stream_, pos_ + 2);
        if (pos_ + 4 + len > stream_.size())
            return false;
        out = {u16(stream_, pos_), stream_.substr(pos_ + 4, len)};
        pos_ += 4 + size_t(len);
        return true;
    }
    // The type of the record that next() would read, 0 at the end.
    uint16_t peek() const { return pos_ + 4 <= stream_.size() ? u16(stream_, pos_) : 0; }

private:
    std::string_view stream_;
    size_t pos_;
};

// Characters of a BIFF8 string: compressed (one byte each, Latin-1) or
// UTF-16LE, into UTF-8.
std::string biff_chars(std::string_view bytes, bool wide)
{
    // One-byte characters are decoded as windows-1252, which gives printable characters for most
    // of 0x80 to 0x9F.
    return encoding::decode(bytes, wide ? "UTF-16LE" : "windows-1252");
}

// A string that may continue into CONTINUE records: `pieces` are the
// record bodies, read as one sequence that knows their boundaries.
class PieceReader {
public:
    explicit PieceReader(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}
    bool at_end() const { return index_ >= pieces_.size(); }
    size_t left_in_piece() const { return at_end() ? 0 : pieces_[index_].size() - pos_; }
    // Appends to `out` without clearing it, crossing piece boundaries as needed. A piece that is
    // used up is left at once, so after a read the position is on an unread byte or at the end. On
    // failure the bytes found so far have been appended and consumed.
    bool take(size_t n, std::string& out)
    {
        while (n > 0) {
            if (at_end())
                return false;
            const size_t k = std::min(n, left_in_piece());
            out.append(pieces_[index_].substr(pos_, k));
            pos_ += k;
            n -= k;
            if (left_in_piece() == 0)
                next_piece();
        }
        return true;
    }
    bool skip(size_t n)
    {
        std::string sink;
        return take(n, sink);
    }
    // One XLUnicodeRichExtendedString; a CONTINUE inside its characters
    // starts with a new flags byte.
    bool rich_string(std::string& out)
    {
        // A 16-bit count of characters, not bytes, then the flags. The optional sizes that follow
        // stand before the characters, while the data they measure comes after them.
        std::string head;
        if (!take(3, head))
            return false;
        size_t chars = u16(head, 0);
        uint8_t flags = uint8_t(head[2]);
        size_t runs = 0, ext = 0;
        std::string extra;
        if (flags & 0x08) {
            if (!take(2, extra))
                return false;
            runs = u16(extra, 0);
        }
        if (flags & 0x04) {
            // take() appends, so without this the run count would still be in front and be read as
            // part of the size.
            extra.clear();
            if (!take(4, extra))
                return false;
            ext = u32(extra, 0);
        }
        out.clear();
        while (chars > 0) {
            if (at_end())
                return false;
            const bool wide = flags & 0x01;
            // Takes what fits in this piece. For ten wide characters with 12 bytes left, six are
            // read here; if the next piece opens with a flags byte of 0, the other four follow as
            // one byte each.
            const size_t fit = std::min(chars, left_in_piece() / (wide ? 2 : 1));
            std::string bytes;
            if (!take(fit * (wide ? 2 : 1), bytes))
                return false;
            out += biff_chars(bytes, wide);
            chars -= fit;
            if (chars > 0) {
                if (fit == 0 && left_in_piece() > 0)
                    return false;  // half a character before the boundary
                // The read above has used up the piece and moved on, so this byte is the first of
                // the next one.
                std::string f;
                if (!take(1, f))
                    return false;
                // Only the width bit changes; the other flags were dealt with at the head of the
                // string.
                flags = uint8_t((flags & ~0x01) | (uint8_t(f[0]) & 0x01));
            }
        }
        // The formatting runs, four bytes each, and the extension data are of no use here, but the
        // next string starts right after them.
        return skip(runs * 4) && skip(ext);
    }

private:
    void next_piece()
    {
        ++index_;
        pos_ = 0;
        while (index_ < pieces_.size() && pieces_[index_].empty())
            ++index_;
    }
    std::vector<std::string_view> pieces_;
    size_t index_ = 0;
    size_t pos_ = 0;
};

// An XLUnicodeString (16-bit count) or ShortXLUnicodeString (8-bit count)
// inside one record.
std::optional<std::string> short_string(std::string_view data, size_t at, bool count16)
{
    // The count's one or two bytes plus the flags byte. With a 16-bit count, 02 00 00 41 42 reads
    // as two narrow characters, "AB". A string that would run past the record gives none.
    const size_t head = count16 ? 3 : 2;
    if (at + head > data.size())
        return std::nullopt;
    const size_t chars = count16 ? u16(data, at) : uint8_t(data[at]);
    const bool wide = uint8_t(data[at + head - 1]) & 0x01;
    const size_t bytes = chars * (wide ? 2 : 1);
    if (at + head + bytes > data.size())
        return std::nullopt;
    return biff_chars(data.substr(at + head, bytes), wide);
}

// The offset counts from the start of the stream and points at the sheet's BOF record.
struct SheetEntry {
    std::string name;
    uint32_t offset = 0;
};

class XlsWorkbook final : public Workbook {
public:
    explicit XlsWorkbook(std::string stream) : stream_(std::move(stream)) {}

    WorkbookResult<void> load();
    WorkbookKind kind() const override { return WorkbookKind::Xls; }
    const std::vector<std::string>& sheet_names() const override { return names_; }
    WorkbookResult<std::vector<MergedRegion>> merged_regions(std::string_view sheet) override;
    WorkbookResult<SheetCells> cells(std::string_view sheet) override;

private:
    WorkbookResult<size_t> sheet_offset(std::string_view sheet) const;
    CellValue number_value(double number, uint16_t xf) const;

    std::string stream_;
    std::vector<std::string> names_;
    std::vector<SheetEntry> sheets_;
    // In file order, since LABELSST cells name their string by its index here.
    std::vector<std::string> strings_;
    // In the order of the XF records, since cells name their format by that position.
    std::vector<DateKind> xf_kinds_;
    bool date1904_ = false;
};

// The first record decides whether the stream is read at all. BIFF5 shares its BOF type with
// BIFF8, so those two are told apart by the version in the body, the older ones by the type alone.
WorkbookResult<void> XlsWorkbook::load()
{
    Records records(stream_, 0);
    Record r;
    if (!records.next(r))
        return tl::unexpected(WorkbookError("the Workbook stream is not BIFF8 (Excel 97 or later)"));
    // Older Excels' workbooks start with their own version's BOF record:
    // they are of a format this reader does not read, and say which.
    const char* older = nullptr;
    if (r.type == 0x0009)
        older = "Excel 2.x (BIFF2)";
    else if (r.type == 0x0209)
        older = "Excel 3.0 (BIFF3)";
    else if (r.type == 0x0409)
        older = "Excel 4.0 (BIFF4)";
    else if (r.type == kBof && r.data.size() >= 2 && u16(r.data, 0) == 0x0500)
        older = "Excel 5.0/95 (BIFF5)";
    if (older) {
        WorkbookError error(std::string(older) +
                            " workbooks are not supported: Excel 97 and later (BIFF8) workbooks are read");
        error.unsupported = true;
        return tl::unexpected(std::move(error));
    }
    if (r.type != kBof || r.data.size() < 2 || u16(r.data, 0) != 0x0600)
        return tl::unexpected(WorkbookError("the Workbook stream is not BIFF8 (Excel 97 or later)"));
    // Formats and XF records are gathered first and matched after the loop, so the result does not
    // hang on which of them comes first in the file.
    std::unordered_map<uint16_t, DateKind> formats;
    std::vector<uint16_t> xf_formats;
    while (records.next(r) && r.type != kEof) {
        switch (r.type) {
        case kFilePass:
            return tl::unexpected(WorkbookError("the workbook is encrypted with a password"));
        case kDateMode:
            date1904_ = r.data.size() >= 2 && u16(r.data, 0) == 1;
            break;
        case kBoundSheet: {
            // Byte 5 is the sheet's type, and chart or macro sheets are left out. The hidden state
            // in byte 4 is not looked at, so hidden worksheets are listed too.
            if (r.data.size() < 8 || uint8_t(r.data[5]) != 0)  // worksheets only
                break;
            if (auto name = short_string(r.data, 6, false))
                sheets_.push_back({std::move(*name), u32(r.data, 0)});
            break;
        }
        case kFormat:
            if (r.data.size() >= 2)
                if (auto code = short_string(r.data, 2, true))
                    formats[u16(r.data, 0)] = format_code_kind(*code);
            break;
        case kXf:
            if (r.data.size() >= 4)
                xf_formats.push_back(u16(r.data, 2));
            break;
        case kSst: {
            // The first eight bytes are two counts, the total uses and the unique strings; the
            // strings begin after them.
            std::vector<std::string_view> pieces{r.data.size() >= 8 ? r.data.substr(8) : std::string_view()};
            const uint32_t unique = r.data.size() >= 8 ? u32(r.data, 4) : 0;
            // Peeking first leaves the record after the last CONTINUE for the main loop to read.
            while (records.peek() == kContinue && records.next(r))
                pieces.push_back(r.data);
            PieceReader reader(std::move(pieces));
            std::string s;
            // Stops at the first string that cannot be read whole and keeps those before it. A
            // count far too large therefore ends with the data.
            for (uint32_t i = 0; i < unique && reader.rich_string(s); ++i)
                strings_.push_back(s);
            break;
        }
        default:
            break;
        }
    }
    // The globals end with their own end record: without one, the stream
    // was cut short, and the sheets it names lie beyond its end.
    if (r.type != kEof)
        return tl::unexpected(WorkbookError(
            fmt::format("the Workbook stream is cut short: it ends at byte {} before the end of the workbook's globals",
                        stream_.size())));
    // A format code from the file goes before the built-in meaning of the same number.
    for (uint16_t id : xf_formats) {
        auto it = formats.find(id);
        xf_kinds_.push_back(it != formats.end() ? it->second : builtin_format_kind(id));
    }
    for (const auto& s : sheets_)
        names_.push_back(s.name);
    return {};
}

// Checks that a BOF record stands at the offset, so callers can read that first record without
// testing it. Of two sheets with one name the first is found.
WorkbookResult<size_t> XlsWorkbook::sheet_offset(std::string_view sheet) const
{
    for (const auto& s : sheets_)
        if (s.name == sheet) {
            if (s.offset >= stream_.size())
                return tl::unexpected(WorkbookError(fmt::format(
                    "the sheet is cut short: it starts at byte {}, beyond the Workbook stream's end at byte {}",
                    s.offset, stream_.size())));
            Records records(stream_, s.offset);
            Record bof;
            if (!records.next(bof) || bof.type != kBof)
                return tl::unexpected(WorkbookError("the sheet's substream does not start where the workbook says"));
            return size_t(s.offset);
        }
    return tl::unexpected(WorkbookError("no sheet of that name"));
}

WorkbookResult<std::vector<MergedRegion>> XlsWorkbook::merged_regions(std::string_view sheet)
{
    Records records(stream_, TRY(sheet_offset(sheet)));
    Record r;
    records.next(r);  // BOF
    std::vector<MergedRegion> regions;
    while (records.next(r) && r.type != kEof && r.type != kBof) {
        if (r.type != kMergedCells || r.data.size() < 2)
            continue;
        const size_t count = u16(r.data, 0);
        // Two regions need 2 + 2 * 8 = 18 bytes. The test covers the reads in the loop below.
        if (2 + count * 8 > r.data.size())
            return tl::unexpected(WorkbookError("a MERGEDCELLS record is shorter than its count"));
        for (size_t i = 0; i < count; ++i) {
            const size_t at = 2 + i * 8;
            // The file stores both rows before both columns, while MergedRegion takes the first
            // corner and then the last, hence the offsets 0, 4, 2, 6.
            regions.push_back({u16(r.data, at), u16(r.data, at + 4), u16(r.data, at + 2), u16(r.data, at + 6)});
        }
    }
    return regions;
}

CellValue XlsWorkbook::number_value(double number, uint16_t xf) const
{
    CellValue v;
    // An index beyond the known formats counts as a plain number.
    const DateKind kind = xf < xf_kinds_.size() ? xf_kinds_[xf] : DateKind::None;
    v.number = number;
    if (kind == DateKind::None) {
        v.kind = CellValue::Kind::Float;
    } else {
        v.kind = CellValue::Kind::DateTime;
        v.duration = kind == DateKind::Duration;
        v.date1904 = date1904_;
    }
    return v;
}

WorkbookResult<SheetCells> XlsWorkbook::cells(std::string_view sheet)
{
    Records records(stream_, TRY(sheet_offset(sheet)));
    Record r;
    records.next(r);  // BOF
    SheetCells out;
    // At the cap this marks the cut and still reports success, so the loop ends without an error.
    // The mark is set by the first cell too many: a sheet with exactly cap.cells cells is not cut.
    auto put = [&](uint16_t row, uint16_t col, CellValue value) -> WorkbookResult<void> {
        if (out.cells.size() >= cap.cells) {
            out.read_cut.cut = true;
            return {};
        }
        out.cells.push_back({row, col, std::move(value)});
        if (out.cells.size() % kXlsCellsPerCheck == 0) {
            if (auto paid = conversion::ensure_cells(out.cells.size()); !paid)
                return tl::unexpected(WorkbookError(paid.error()));
            if (auto late = conversion::check_time(); !late)
                return tl::unexpected(WorkbookError(late.error()));
        }
        return {};
    };
    while (!out.read_cut.cut && records.next(r) && r.type != kEof && r.type != kBof) {
        const std::string_view d = r.data;
        // Row, column and format index take the first six bytes of the cell records read here, and
        // the cases below count on them.
        if (d.size() < 6)
            continue;
        const uint16_t row = u16(d, 0), col = u16(d, 2), xf = u16(d, 4);
        switch (r.type) {
        case kNumber:
            if (d.size() >= 14)
                TRY(put(row, col, number_value(f64(d, 6), xf)));
            break;
        case kRk:
            if (d.size() >= 10)
                TRY(put(row, col, number_value(rk_value(u32(d, 6)), xf)));
            break;
        // Each pair is six bytes. With three cells the body is 4 + 18 + 2 = 24 bytes and the pairs
        // start at 4, 10 and 16; the last column is not read, the size gives the count. The
        // six-byte test above keeps d.size() - 2 from wrapping.
        case kMulRk: {
            // row, first column, (xf, rk) pairs, last column.
            for (size_t at = 4, c = col; at + 6 <= d.size() - 2; at += 6, ++c)
                TRY(put(row, uint16_t(c), number_value(rk_value(u32(d, at + 2)), u16(d, at))));
            break;
        }
        case kLabelSst:
            // An index beyond the strings that could be read drops the cell.
            if (d.size() >= 10 && u32(d, 6) < strings_.size()) {
                CellValue v;
                v.kind = CellValue::Kind::String;
                v.text = strings_[u32(d, 6)];
                TRY(put(row, col, std::move(v)));
            }
            break;
        case kLabel:
            if (auto text = short_string(d, 6, true)) {
                CellValue v;
                v.kind = CellValue::Kind::String;
                v.text = std::move(*text);
                TRY(put(row, col, std::move(v)));
            }
            break;
        case kBoolErr:
            if (d.size() >= 8) {
                CellValue v;
                // Byte 7 tells an error code from a boolean; byte 6 holds the value of either.
                if (d[7] == 0) {
                    v.kind = CellValue::Kind::Boolean;
                    v.boolean = d[6] != 0;
                } else if (auto e = biff_error(uint8_t(d[6]))) {
                    v.kind = CellValue::Kind::Error;
                    v.error = *e;
                } else {
                    break;
                }
                TRY(put(row, col, std::move(v)));
            }
            break;
        case kFormula: {
            if (d.size() < 14)
                break;
            // The eight bytes from 6 on are the cached result as a double, unless the top two are
            // 0xFFFF. As a double that would be a NaN, so no ordinary number is mistaken for it.
            // Byte 6 then names the kind of result and byte 8 holds a boolean or an error code.
            if (u16(d, 12) != 0xFFFF) {
                TRY(put(row, col, number_value(f64(d, 6), xf)));
                break;
            }
            CellValue v;
            switch (uint8_t(d[6])) {
            case 0: {  // a string: the STRING record that follows
                Record s;
                // Read into a record of its own and only if it is a STRING, so any other record
                // stays for the main loop.
                if (records.peek() == kString && records.next(s))
                    if (auto text = short_string(s.data, 0, true)) {
                        v.kind = CellValue::Kind::String;
                        v.text = std::move(*text);
                    }
                break;
            }
            case 1:
                v.kind = CellValue::Kind::Boolean;
                v.boolean = d[8] != 0;
                break;
            case 2:
                if (auto e = biff_error(uint8_t(d[8]))) {
                    v.kind = CellValue::Kind::Error;
                    v.error = *e;
                }
                break;
            default:
                break;
            }
            // Results without a value, or with an unknown error code, leave no cell, which keeps
            // the cells sparse.
            if (v.kind != CellValue::Kind::Empty)
                TRY(put(row, col, std::move(v)));
            break;
        }
        default:
            break;
        }
    }
    finish_cells(out);
    // A sheet's records end with an end record (or the next sheet's
    // start): the stream ended first, and the rows after the cut are gone.
    if (!out.read_cut.cut && r.type != kEof && r.type != kBof)
        return tl::unexpected(WorkbookError(fmt::format(
            "the sheet is cut short: its records end at byte {}, the Workbook stream's end, without their end record",
            stream_.size())));
    return out;
}

}  // namespace

// The workbook takes over the stream's bytes, so it does not need the compound file afterwards. It
// is handed out once load() has succeeded.
WorkbookResult<std::unique_ptr<Workbook>> open_xls(const ole::CompoundFile& file, std::string_view stream)
{
    auto bytes = binary::read_ole_stream(file, stream);
    if (!bytes) {
        // A limit is passed on as the ConvertError itself so that it ends the whole conversion;
        // other failures are reduced to their text.
        if (bytes.error().is_limit())
            return tl::unexpected(WorkbookError(bytes.error()));
        return tl::unexpected(WorkbookError(bytes.error().display()));
    }
    auto workbook = std::make_unique<XlsWorkbook>(std::move(*bytes));
    TRY(workbook->load());
    return std::unique_ptr<Workbook>(std::move(workbook));
}

}  // namespace pelunox::dedevi::sheet
