#include "dedevi/formats/csv/reader.hpp"

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "dedevi/conversion.hpp"
#include "dedevi/formats/csv/records.hpp"
#include "dedevi/log.hpp"
#include "dedevi/model/grid.hpp"
#include "dedevi/render/markdown/header.hpp"
#include "dedevi/shared/encoding.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::csv {

namespace {

constexpr std::string_view kLogTarget = "dedevi::formats::csv";
constexpr std::array<char, 4> kCandidates = {',', ';', '\t', '|'};
constexpr size_t kSampleRecords = 20;
// Records read between two looks at the deadline and the cancel flag.
constexpr size_t kCheckEvery = 4096;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

}  // namespace

std::string_view decode_text(std::string_view bytes, std::string& storage)
{
    if (bytes.starts_with(kUtf16BeBom)) {
        storage = encoding::decode(bytes.substr(2), "UTF-16BE");
        return storage;
    }
    if (bytes.starts_with(kUtf16LeBom)) {
        storage = encoding::decode(bytes.substr(2), "UTF-16LE");
        return storage;
    }
    if (bytes.starts_with(kUtf8Bom))
        bytes.remove_prefix(3);
    if (text::is_valid_utf8(bytes))
        return bytes;
    if (bytes.starts_with(kUtf8Bom))
        storage = encoding::decode(bytes.substr(3), "UTF-8");
    else if (bytes.starts_with(kUtf16LeBom))
        storage = encoding::decode(bytes.substr(2), "UTF-16LE");
    else if (bytes.starts_with(kUtf16BeBom))
        storage = encoding::decode(bytes.substr(2), "UTF-16BE");
    else
        storage = encoding::decode(bytes, "windows-1252");
    return storage;
}

char sniff_delimiter(std::string_view text)
{
    char best = ',';
    uint64_t best_score = 0;
    Record record;
    for (char candidate : kCandidates) {
        RecordReader reader(text, candidate, limits::max_document_cells);
        std::map<size_t, uint32_t> frequency;
        size_t sampled = 0;
        while (sampled < kSampleRecords && reader.next(record, false) && record.ok()) {
            ++frequency[record.count];
            ++sampled;
        }
        if (sampled == 0)
            continue;
        // Highest frequency; the larger field count among equals.
        size_t modal = 0;
        uint32_t modal_frequency = 0;
        for (const auto& [count, times] : frequency)
            if (times >= modal_frequency) {
                modal = count;
                modal_frequency = times;
            }
        if (modal < 2)
            continue;
        const uint64_t score = uint64_t(modal_frequency) * 1000 + std::min<size_t>(modal, 500);
        if (score > best_score) {
            best = candidate;
            best_score = score;
        }
    }
    return best;
}

namespace {

// The fields of every readable record and the bytes of their texts,
// counted without storing any, so the budgets refuse an oversized file
// before a cell is built. A file is refused when a quote that never
// closes would take every record after it, and when no record at all can
// be read: either way the table would lose the file's text without a word.
Expected<void> ensure_budget(std::string_view text, char delimiter)
{
    RecordReader reader(text, delimiter, limits::max_document_cells);
    Record record;
    uint64_t fields = 0, bytes = 0;
    size_t readable = 0;
    std::string first_error;
    for (size_t read = 1; reader.next(record, false); ++read) {
        if (read % kCheckEvery == 0)
            TRY(conversion::check_time());
        if (record.too_many_fields)
            return failure(ConvertError::resource_limit(
                "max_document_cells",
                fmt::format("a csv record has more than {} fields", limits::max_document_cells)));
        if (record.unclosed)
            return failure(ConvertError::malformed(record.error));
        if (record.ok()) {
            fields += record.count;
            bytes += record.bytes;
            ++readable;
        } else if (first_error.empty()) {
            first_error = record.error;
        }
    }
    if (readable == 0 && !first_error.empty())
        return failure(ConvertError::malformed("no csv record could be read: " + first_error));
    if (bytes > conversion::bytes_left())
        return failure(ConvertError::resource_limit(
            "max_document_bytes", fmt::format("document text exceeds {} bytes", limits::max_document_bytes)));
    return conversion::ensure_cells(fields);
}

}  // namespace

Expected<Document> parse(std::string_view bytes)
{
    std::string storage;
    const std::string_view text = decode_text(bytes, storage);
    // No table's text holds a NUL: a file that does is some other kind of
    // file named as a csv, and its table would be noise.
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
        return failure(ConvertError::malformed(fmt::format("not a text file: a NUL byte at line {}",
                                                           1 + std::count(text.begin(), text.begin() + nul, '\n'))));
    const char delimiter = sniff_delimiter(text);
    TRY(ensure_budget(text, delimiter));

    // Placing a cell charges it to the conversion's cell budget.
    RecordReader reader(text, delimiter);
    GridBuilder grid;
    Record record;
    size_t rows = 0;
    for (size_t read = 1; reader.next(record); ++read) {
        if (read % kCheckEvery == 0)
            TRY(conversion::check_time());
        if (!record.ok()) {
            logging::warn(kLogTarget, "skipping unreadable csv record: " + record.error);
            continue;
        }
        grid.next_row();
        ++rows;
        for (std::string_view field : record.fields) {
            std::vector<Inline> inlines;
            inlines.push_back(Inline::plain(text::clean_text(field)));
            TRY(grid.place(Cell::from_inlines(std::move(inlines))));
        }
    }

    Document document;
    if (rows == 0)
        return document;
    Table table = std::move(grid).finish(false);
    if (table.rows.empty())
        return document;
    table.header_rows = header::resolve_header_rows(table, 0);
    document.blocks.push_back(Block{std::move(table)});
    return document;
}

}  // namespace pelunox::dedevi::csv
