/*
 * Converts a workbook into a document, sheet by sheet, under shared budgets for output bytes and
 * grid positions. The merged regions of the sheets are collected first; then each sheet is read,
 * trimmed to what the budgets have left, and turned into a block, with a heading if the workbook
 * has several sheets. An unreadable sheet is logged and skipped, but a limit error ends the
 * conversion. Exceptions from the workbook calls wrapped in guarded reach parse as Aborted and
 * become a malformed-input error there.
 */
#include "dedevi/formats/sheet/reader.hpp"

#include <algorithm>
#include <exception>
#include <unordered_map>

#include <fmt/format.h>

#include "core/text/quote.hpp"
#include "dedevi/conversion.hpp"
#include "dedevi/formats/sheet/partial.hpp"
#include "dedevi/formats/sheet/sheet_table.hpp"
#include "dedevi/formats/sheet/workbook.hpp"
#include "dedevi/log.hpp"
#include "dedevi/shared/saturating.hpp"

namespace pelunox::dedevi::sheet {

namespace {

constexpr std::string_view kLogTarget = "dedevi::formats::sheet";
// The sheets' Markdown is planned within seven eighths of the output
// budget: escapes and the notes take some of the rest.
constexpr uint64_t kOutputShare = limits::max_document_bytes / 8 * 7;
constexpr uint64_t kSmallestShare = 4096;  // bytes; less: the sheet is left out

// Failures of the workbook reader: a limit ends the conversion, anything
// else is the caller's to handle.
struct Aborted {
    // Set from string literals, so the pointer stays valid while the stack unwinds.
    const char* phase;
};

template <typename F>
auto guarded(const char* phase, F&& call) -> decltype(call())
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw Aborted{phase};
    }
}

Expected<Document> read_workbook(std::string_view bytes)
{
    auto opened = guarded("workbook open", [&] { return open_workbook(bytes); });
    if (!opened) {
        // The order matters: a limit and an unsupported format are reported as such before the
        // error text is searched for a sign of encryption.
        if (opened.error().limit)
            return failure(*opened.error().limit);
        if (opened.error().unsupported)
            return failure(ConvertError::unsupported(opened.error().text));
        // Lowercased so that "Password" matches as well; only ASCII letters change.
        std::string lower = opened.error().text;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        if (lower.find("password") != std::string::npos)
            return failure(ConvertError::encrypted());
        return failure(ConvertError::malformed("unreadable workbook: " + opened.error().text));
    }
    Workbook& workbook = **opened;
    const std::vector<std::string> names = guarded("sheet listing", [&] { return workbook.sheet_names(); });

    std::unordered_map<std::string, std::vector<MergedRegion>> merged;
    const char* merge_phase =
        workbook.kind() == WorkbookKind::Xls ? "merged-cell listing" : "merged-region listing";
    for (const auto& name : names) {
        auto regions = guarded(merge_phase, [&] { return workbook.merged_regions(name); });
        // An unreadable list costs the sheet its merges and not its cells.
        if (!regions) {
            if (regions.error().limit)
                return failure(*regions.error().limit);
            logging::warn(kLogTarget, fmt::format("skipping unreadable merged-region list for {}: {}",
                                                  quoted_literal(name), regions.error().text));
            continue;
        }
        if (!regions->empty())
            merged[name] = std::move(*regions);
    }

    Document document;
    size_t failed = 0;
    // What was wrong with the first sheet that could not be read.
    std::string first_fault;
    // Each sheet takes what the budgets have left, less what the sheets
    // before it will render to; a sheet beyond them is shown in part.
    uint64_t bytes_planned = 0;
    // Positions of the sheets so far kept as tables (see sheet_block).
    uint64_t positions_held = 0;
    std::vector<std::string> left_out;
    for (const auto& name : names) {
        // The first row of a sheet is kept even if it is over the share, so the planned bytes can
        // pass the budget; the comparison keeps the unsigned subtraction from wrapping.
        const uint64_t bytes_share = kOutputShare > bytes_planned ? kOutputShare - bytes_planned : 0;
        const uint64_t positions = conversion::cells_left();
        if (positions == 0 || bytes_share < kSmallestShare) {
            left_out.push_back(name);
            continue;
        }
        // Set anew before each read, because the shares shrink from sheet to sheet.
        workbook.cap = ReadCap{positions + 1, bytes_share};
        auto range = guarded("worksheet read", [&] { return workbook.texts(name); });
        if (!range) {
            if (range.error().limit)
                return failure(*range.error().limit);
            logging::warn(kLogTarget,
                          fmt::format("skipping unreadable sheet {}: {}", quoted_literal(name), range.error().text));
            if (first_fault.empty())
                first_fault = fmt::format("sheet {}: {}", quoted_literal(name), range.error().text);
            ++failed;
            continue;
        }
        // An empty sheet adds neither a heading nor a block, and it does not count as failed.
        if (range->cells.empty())
            continue;
        // Trimming comes before the estimate and the merged regions, so that only the kept part is
        // charged to the budget and the regions are clipped to the range that is shown.
        std::optional<Block> cut_note = trim_to_share(*range, SheetShare{positions, bytes_share});
        bytes_planned += estimated_bytes(*range);
        Spans spans;
        if (auto it = merged.find(name); it != merged.end())
            spans = clip_regions(it->second, *range, name);
        auto block = TRY(sheet_block(*range, spans, positions_held));
        // Only a sheet that came back as a table adds to the positions held; the sum saturates
        // instead of wrapping.
        if (block && std::holds_alternative<Table>(block->v))
            positions_held = sat::add(positions_held, range_positions(*range));
        if (!block && !cut_note)
            continue;
        // Counts all the sheets of the workbook, so a lone readable sheet among several still gets
        // its name as a heading.
        if (names.size() >= 2)
            document.blocks.push_back(Block{Block::Heading{2, {Inline::plain(name)}, std::nullopt}});
        if (block)
            document.blocks.push_back(std::move(*block));
        if (cut_note)
            document.blocks.push_back(std::move(*cut_note));
    }
    if (!left_out.empty())
        document.blocks.push_back(left_out_sheets(left_out));
    // One sheet that was empty or left out for size is enough to avoid this error: with three
    // sheets, two unreadable and one empty, the result is an empty document. A workbook without
    // sheets gives an empty document too.
    if (!names.empty() && failed == names.size())
        return failure(ConvertError::malformed("no sheet in the workbook could be read (" + first_fault + ")"));
    return document;
}

}  // namespace

Expected<Document> parse(std::string_view bytes)
{
    try {
        // Only Aborted is caught here, so std::bad_alloc passes on to the caller.
        return read_workbook(bytes);
    } catch (const Aborted& aborted) {
        logging::warn(kLogTarget,
                      fmt::format("spreadsheet parser panicked during {} on malformed input", aborted.phase));
        return failure(ConvertError::malformed("unreadable workbook (parser aborted)"));
    }
}

}  // namespace pelunox::dedevi::sheet
