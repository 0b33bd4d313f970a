/*
 * Opens the compound file, takes offsets and lengths from the head of the WordDocument stream, and
 * gathers what they lead to into one AssemblerInput, from which an Assembler builds the blocks.
 * Text is decoded early because bookmarks and notes are stored as character positions that the
 * decoded text must turn into indexes. The same Assembler then builds the main text and after it
 * each note, so its list counters and pictures carry across both. A broken piece table fails the
 * conversion, while broken run, style, list or bookmark tables only leave the result with less
 * formatting or fewer links.
 */
#include "dedevi/formats/doc/doc.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "dedevi/formats/doc/assembler.hpp"
#include "dedevi/log.hpp"
#include "dedevi/package/archive.hpp"
#include "dedevi/package/ole.hpp"
#include "dedevi/shared/bytes.hpp"

namespace pelunox::dedevi::formats::doc {

namespace {

// Run tables address their pages by number, so the byte offset in the WordDocument stream is the
// number times this size.
constexpr uint64_t kPageSize = 512;

// Piece::grpprl is an index into grpprls. Lists stored in the file come first and those built from
// inline properties are appended, so the indexes found in the file keep their meaning.
struct PieceTable {
    std::vector<Piece> pieces;
    std::vector<std::string> grpprls;
};

// Piece properties given inline (Prm0) that the converted model uses.
std::optional<uint16_t> prm0_sprm(uint8_t isprm)
{
    // The results are full codes that the sprm walker knows: 85 gives 0x0835, which apply_chpx
    // handles as bold. An unlisted value gives none and the piece simply carries no property.
    switch (isprm) {
    case 12: return 0x260A;
    case 24: return 0x2416;
    case 25: return 0x2417;
    case 85: return 0x0835;
    case 86: return 0x0836;
    case 87: return 0x0837;
    case 120: return 0x2640;
    default: return std::nullopt;
    }
}

// Steps over any number of type 1 entries, collecting their property lists, until the type 2
// entry, the piece table, which ends the walk. Another type, or the end of the bytes before a
// piece table, is an error, since without pieces the text cannot be located.
Expected<PieceTable> walk_clx(std::string_view table, uint64_t fc_clx, uint64_t lcb_clx)
{
    auto clx_bytes = bytes::slice(table, fc_clx, lcb_clx);
    if (!clx_bytes)
        return failure(ConvertError::malformed("Clx out of bounds"));
    const std::string_view clx = *clx_bytes;
    PieceTable out;
    uint64_t pos = 0;
    while (true) {
        const uint8_t type = bytes::u8_or0(clx, pos);
        if (pos < clx.size() && type == 0x01) {
            if (!bytes::fits(clx, pos, 3))
                return failure(ConvertError::malformed("bad Prc"));
            const uint16_t cb = bytes::raw_u16(clx, pos + 1);
            const uint64_t end = pos + 3 + cb;
            // An entry that ends exactly at the end of the bytes is refused too, because a piece
            // table still has to follow it.
            if (end >= clx.size())
                return failure(ConvertError::malformed("malformed Clx"));
            out.grpprls.emplace_back(clx.substr(size_t(pos + 3), cb));
            pos = end;
            continue;
        }
        if (pos < clx.size() && type == 0x02) {
            if (!bytes::fits(clx, pos, 5))
                return failure(ConvertError::malformed("bad Pcdt"));
            const uint64_t lcb = bytes::raw_u32(clx, pos + 1);
            auto plc_bytes = bytes::slice(clx, pos + 5, lcb);
            if (!plc_bytes)
                return failure(ConvertError::malformed("PlcPcd out of bounds"));
            // One piece needs two 4-byte positions and one 8-byte descriptor, 16 bytes in all.
            if (lcb < 16)
                return failure(ConvertError::malformed("empty piece table"));
            const std::string_view plc = *plc_bytes;
            // With n pieces there are n + 1 positions and n descriptors, 12n + 4 bytes: a length
            // of 28 gives 2 pieces.
            const uint64_t n = (lcb - 4) / 12;
            for (uint64_t i = 0; i < n; ++i) {
                auto cp0 = bytes::u32(plc, 4 * i), cp1 = bytes::u32(plc, 4 * (i + 1));
                if (!cp0 || !cp1)
                    return failure(ConvertError::malformed("bad cp"));
                // The descriptors start after all the positions: for n = 2 the second one is at 4
                // * 3 + 8 = 20.
                const uint64_t pcd = 4 * (n + 1) + 8 * i;
                auto fc_raw = bytes::u32(plc, pcd + 2);
                if (!fc_raw)
                    return failure(ConvertError::malformed("bad pcd"));
                const uint16_t prm = bytes::u16_or0(plc, pcd + 6);
                Piece piece;
                piece.first_cp = *cp0;
                piece.end_cp = *cp1;
                piece.compressed = (*fc_raw & 0x40000000u) != 0;
                const uint64_t offset = *fc_raw & 0x3FFFFFFFu;
                // For 8-bit text the stored offset is twice the real one: 0x40000800 means 8-bit
                // text at byte 0x400.
                piece.fc = piece.compressed ? offset / 2 : offset;
                // An odd value is an index into the collected lists, shifted left by one: 5 means
                // list 2. An index beyond the lists leaves the piece without properties.
                if (prm & 1) {
                    const uint32_t igrpprl = prm >> 1;
                    if (igrpprl < out.grpprls.size())
                        piece.grpprl = igrpprl;
                } else if (prm != 0) {
                    // An even value holds the property itself, a 7-bit code above the low bit and
                    // the operand in the high byte. 0x01AA gives code 85 and operand 1, which
                    // becomes the three-byte list 35 08 01, so later code handles both forms
                    // alike.
                    const uint8_t isprm = (prm >> 1) & 0x7F;
                    if (auto code = prm0_sprm(isprm)) {
                        const char g[3] = {char(*code & 0xFF), char(*code >> 8), char(prm >> 8)};
                        out.grpprls.emplace_back(g, 3);
                        piece.grpprl = uint32_t(out.grpprls.size() - 1);
                    } else if (logging::debug_enabled()) {
                        logging::debug(kLogTarget,
                                       fmt::format("Prm0 sprm outside the converted model: 0x{:04X}", prm));
                    }
                }
                out.pieces.push_back(piece);
            }
            return out;
        }
        return failure(ConvertError::malformed("malformed Clx"));
    }
}

// Reads a table of page numbers and then the runs on each page. Paragraph properties are worked
// out here into run.pap, while character properties are kept as raw bytes, because their toggles
// need a base emphasis that is not known yet. A missing table gives no runs, and an unreadable
// page is skipped without losing the others.
std::vector<Run> parse_fkps(std::string_view fib, std::string_view word, std::string_view table,
                            uint64_t fib_offset, bool paragraph, std::string_view data)
{
    std::vector<Run> runs;
    auto fc = bytes::u32(fib, fib_offset), lcb = bytes::u32(fib, fib_offset + 4);
    if (!fc || !lcb || *lcb < 8)
        return runs;
    auto plc_bytes = bytes::slice(table, *fc, *lcb);
    if (!plc_bytes)
        return runs;
    const std::string_view plc = *plc_bytes;
    // The table is n + 1 offsets followed by n page numbers, 4 bytes each, hence 8n + 4 bytes.
    const uint64_t n = (uint64_t(*lcb) - 4) / 8;
    for (uint64_t i = 0; i < n; ++i) {
        auto pn = bytes::u32(plc, 4 * (n + 1 + i));
        if (!pn)
            continue;
        auto page_bytes = bytes::slice(word, uint64_t(*pn & 0x3FFFFF) * kPageSize, kPageSize);
        if (!page_bytes)
            continue;
        const std::string_view page = *page_bytes;
        // The last byte of a page is its run count.
        const uint8_t crun = bytes::raw_u8(page, 511);
        // The cap of 127 keeps the offsets inside the page: j = 126 reads bytes 504 to 511.
        for (uint64_t j = 0; j < crun && j < 127; ++j) {
            // Entries follow the crun + 1 offsets and take 13 bytes for a paragraph, 1 for a
            // character run. With 10 runs, entry 2 is at 44 + 26 = 70 or at 44 + 2 = 46.
            const uint64_t entry = 4 * uint64_t(crun) + 4 + j * (paragraph ? 13 : 1);
            if (entry > 511)
                break;
            Run run;
            run.fc_start = bytes::u32_or0(page, 4 * j);
            run.fc_end = bytes::u32_or0(page, 4 * j + 4);
            const uint64_t b = bytes::raw_u8(page, entry);
            // Zero means no properties of its own. The run is still added, so its range of the
            // text stays covered.
            if (b != 0) {
                // The entry counts in units of two bytes, which lets one byte reach the whole
                // page: 200 means byte 400.
                const uint64_t at = 2 * b;
                const uint8_t cb = bytes::u8_or0(page, at);
                if (!paragraph) {
                    if (at + 1 + cb <= kPageSize)
                        run.chpx = page.substr(size_t(at + 1), cb);
                } else if (cb == 0) {
                    // With a first byte of zero the next byte holds the length in two-byte units,
                    // style index included: 5 means 10 bytes, 2 for the style and 8 of properties.
                    const uint8_t cb2 = bytes::u8_or0(page, at + 1);
                    if (cb2 != 0 && at + 2 + 2 * uint64_t(cb2) <= kPageSize) {
                        run.istd = bytes::u16_or0(page, at + 2);
                        sprm::apply_pap_sprms(page.substr(size_t(at + 4), size_t(2 * uint64_t(cb2) - 2)), data,
                                              run.pap);
                    }
                } else if (cb >= 2 && at + 2 * uint64_t(cb) <= kPageSize) {
                    // Here the length covers one byte less: 5 means 9 bytes, 2 for the style and 7
                    // of properties. A value of 1 has no room for the style and would make the
                    // length below wrap round, so at least 2 is required.
                    run.istd = bytes::u16_or0(page, at + 1);
                    sprm::apply_pap_sprms(page.substr(size_t(at + 3), size_t(2 * uint64_t(cb) - 3)), data, run.pap);
                }
            }
            runs.push_back(run);
        }
    }
    return runs;
}

std::string read_optional_stream(const ole::CompoundFile& file, std::string_view name)
{
    // A stream that cannot be read counts as empty, so the caller needs no error path for it.
    auto s = binary::read_ole_stream(file, name);
    return s ? std::move(*s) : std::string();
}

// The names of a string table (an extended one of UTF-16 strings, or one of
// 8-bit strings in the file's code page, read here as Latin-1).
std::vector<std::string> read_sttb(std::string_view sttb)
{
    std::vector<std::string> names;
    if (sttb.size() < 6)
        return names;
    // The 0xFFFF mark takes two bytes itself, which moves the count, the extra size and the first
    // name along by two.
    const bool extended = bytes::raw_u16(sttb, 0) == 0xFFFF;
    const uint64_t count = bytes::raw_u16(sttb, extended ? 2 : 0);
    const uint64_t extra = bytes::raw_u16(sttb, extended ? 4 : 2);
    uint64_t pos = extended ? 6 : 4;
    for (uint64_t i = 0; i < count && pos < sttb.size(); ++i) {
        std::string name;
        if (extended) {
            const uint64_t cch = bytes::u16_or0(sttb, pos);
            pos += 2;
            // A name that runs past the end stops the reading, and the names before it are kept.
            if (!bytes::fits(sttb, pos, 2 * cch))
                break;
            for (uint64_t k = 0; k < cch; ++k) {
                char32_t unit = bytes::raw_u16(sttb, pos + 2 * k);
                if (unit >= 0xD800 && unit <= 0xDBFF && k + 1 < cch) {
                    const char32_t low = bytes::raw_u16(sttb, pos + 2 * (k + 1));
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                        // 0x1F600. A half without its partner becomes U+FFFD below, so the output
                        // stays valid UTF-8.
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                        ++k;
                    }
                }
                utf8_append(name, unit >= 0xD800 && unit <= 0xDFFF ? char32_t(0xFFFD) : unit);
            }
            pos += 2 * cch;
        } else {
            const uint64_t cch = bytes::u8_or0(sttb, pos);
            pos += 1;
            if (!bytes::fits(sttb, pos, cch))
                break;
            for (uint64_t k = 0; k < cch; ++k)
                utf8_append(name, static_cast<unsigned char>(sttb[size_t(pos + k)]));
            pos += cch;
        }
        // Each name is followed by a fixed number of extra bytes, which have to be stepped over to
        // reach the next one.
        pos += extra;
        names.push_back(std::move(name));
    }
    return names;
}

// Start and end are character indexes into the decoded text, not stored positions, and the id is
// the one put in note_refs, which ties the reference to its note.
struct NoteRange {
    std::string id;
    size_t start, end;
    NoteKind kind;
};

}  // namespace

std::string_view encoding_for_lid(uint16_t lid)
{
    // The low ten bits are the language and the rest the region: 0x0419 gives 25 and so
    // windows-1251. An id of 0 falls to windows-1252.
    switch (lid & 0x3FF) {
    case 1:
    case 32:
    case 41: return "windows-1256";
    case 2:
    case 25:
    case 34:
    case 35: return "windows-1251";
    // Chinese is the one case where the region decides, as it selects the script: 0x0404 gives
    // Big5 and 0x0804 gives GBK.
    case 4: return lid == 0x0404 || lid == 0x0C04 || lid == 0x1404 || lid == 0x7C04 ? "Big5" : "GBK";
    case 5:
    case 14:
    case 21:
    case 24:
    case 26:
    case 27:
    case 36: return "windows-1250";
    case 8: return "windows-1253";
    case 13: return "windows-1255";
    case 17: return "Shift_JIS";
    case 18: return "EUC-KR";
    case 30: return "windows-874";
    case 31:
    case 44: return "windows-1254";
    case 37:
    case 38:
    case 39: return "windows-1257";
    case 42: return "windows-1258";
    default: return "windows-1252";
    }
}

std::pair<std::vector<uint32_t>, uint64_t> parse_plc(std::string_view fib, std::string_view table,
                                                     uint64_t fib_offset, uint64_t data_size)
{
    auto fc = bytes::u32(fib, fib_offset), lcb = bytes::u32(fib, fib_offset + 4);
    if (!fc || !lcb || *lcb < 8)
        return {};
    auto plc_bytes = bytes::slice(table, *fc, *lcb);
    if (!plc_bytes)
        return {};
    // There is one position more than there are elements. With 2-byte data 22 bytes hold (22 - 4)
    // / 6 = 3 elements, and with no data 16 bytes hold 16 / 4 - 1 = 3.
    const uint64_t n = data_size != 0 ? (uint64_t(*lcb) - 4) / (4 + data_size) : uint64_t(*lcb) / 4 - 1;
    std::vector<uint32_t> cps;
    cps.reserve(size_t(n + 1));
    // Runs to n inclusive, so the result has n + 1 positions and element i can be read as the
    // range from i to i + 1. The early returns above give no positions and a count of 0.
    for (uint64_t i = 0; i <= n; ++i)
        cps.push_back(bytes::u32_or0(*plc_bytes, 4 * i));
    return {std::move(cps), n};
}

Expected<Document> parse(std::string_view bytes_in)
{
    auto file = ole::CompoundFile::open(bytes_in);
    if (!file)
        return failure(ConvertError::malformed("not an OLE2 compound file: " + file.error().message()));
    LargeBuffer word_storage;
    // word is a view, and fib is another name for it, so file and word_storage have to live as
    // long as either is used.
    const std::string_view word = TRY(binary::ole_stream_view(*file, "WordDocument", word_storage));
    if (word.size() < 2 || bytes::raw_u16(word, 0) != 0xA5EC)
        return failure(ConvertError::malformed_part("WordDocument", "invalid FIB magic"));
    const std::string_view fib = word;
    const uint16_t flags = bytes::u16_or0(fib, 10);
    if (word.size() >= 12 && (flags & 0x0100))
        return failure(ConvertError::encrypted());
    // The flag says which of two table streams belongs to the text. The other one is tried when
    // that one cannot be read, and when both fail the table stays empty.
    const bool which_one = word.size() >= 12 && (flags & 0x0200);

    std::string table;
    {
        auto first = binary::read_ole_stream(*file, which_one ? "1Table" : "0Table");
        if (!first)
            first = binary::read_ole_stream(*file, which_one ? "0Table" : "1Table");
        if (first)
            table = std::move(*first);
    }

    // Lengths of six stretches of text that follow one another. The first is the main text, so
    // footnotes start at ccp[0] and endnotes after the first five.
    uint64_t ccp[6];
    for (int k = 0; k < 6; ++k)
        ccp[k] = bytes::u32_or0(fib, 76 + 4 * uint64_t(k));
    const uint64_t total = ccp[0] + ccp[1] + ccp[2] + ccp[3] + ccp[4] + ccp[5];

    PieceTable pt;
    const uint32_t lcb_clx = bytes::u32_or0(fib, 422);
    // Too short even for the two offsets read in the last branch, so there are no pieces and no
    // text.
    if (word.size() < 32) {
    } else if (word.size() >= 426 && lcb_clx != 0) {
        pt = TRY(walk_clx(table, bytes::raw_u32(fib, 418), lcb_clx));
    } else {
        // Without a piece table the text is one unbroken 8-bit stretch: offsets 1024 and 1524 give
        // a single piece for positions 0 to 500.
        const uint32_t fc_min = bytes::raw_u32(fib, 24), fc_mac = bytes::raw_u32(fib, 28);
        if (fc_min < fc_mac)
            pt.pieces.push_back(Piece{std::nullopt, 0, fc_mac - fc_min, fc_min, true});
    }

    uint16_t lid = 0;
    const uint16_t lid_fe = bytes::u16_or0(fib, 60);
    // The second language id wins when its flag is set and it is not zero. It only serves to
    // choose the encoding of 8-bit text.
    if ((flags & 0x4000) && word.size() > 61 && lid_fe != 0)
        lid = lid_fe;
    else if (word.size() > 7)
        lid = bytes::raw_u16(fib, 6);

    // Where the main text's pieces reach beyond the stream: a file cut
    // short after its tables were written leaves them pointing at nothing.
    uint64_t text_end = 0;
    for (const Piece& p : pt.pieces) {
        if (p.first_cp >= ccp[0] || p.end_cp <= p.first_cp)
            continue;
        const uint64_t units = std::min<uint64_t>(p.end_cp, ccp[0]) - p.first_cp;
        // A piece at byte 2048 with 100 two-byte units ends at byte 2248.
        text_end = std::max(text_end, p.fc + units * (p.compressed ? 1 : 2));
    }

    AssemblerInput in;
    in.text = decode_text(word, pt.pieces, total, encoding_for_lid(lid));
    // Has to be read before the paragraph runs, because a paragraph's properties may lie in this
    // stream and are expanded while the runs are parsed.
    in.data = read_optional_stream(*file, "Data");
    in.chp_runs = Runs(parse_fkps(fib, word, table, 250, false, in.data));
    in.pap_runs = Runs(parse_fkps(fib, word, table, 258, true, in.data));
    if (word.size() >= 170) {
        const uint64_t fc_stsh = bytes::u32_or0(fib, 162), lcb_stsh = bytes::u32_or0(fib, 166);
        if (lcb_stsh > 5)
            if (auto stsh = bytes::slice(table, fc_stsh, lcb_stsh))
                in.styles = stsh::Stylesheet::read(*stsh);
    }
    in.lists = lists::Lists::parse(fib, table);

    // Bookmarks, by where each starts: links name them.
    if (word.size() >= 338) {
        const uint64_t fc_names = bytes::u32_or0(fib, 322), lcb_names = bytes::u32_or0(fib, 326);
        auto names_bytes = bytes::slice(table, fc_names, lcb_names);
        const std::vector<std::string> names = names_bytes ? read_sttb(*names_bytes) : std::vector<std::string>{};
        auto [starts, n] = parse_plc(fib, table, 330, 4);
        // Names and starts are matched by position, so the shorter of the two tables sets the
        // limit. Several bookmarks may start at one character, hence the multimap.
        for (uint64_t i = 0; i < n && i < names.size(); ++i)
            if (!names[i].empty())
                in.bookmarks.emplace(in.text.index_of_cp(starts[i]), names[i]);
    }

    std::vector<NoteRange> notes;
    struct NoteSource {
        std::string_view prefix;
        uint64_t ref_offset, text_offset, base;
        NoteKind kind;
    };
    // Note positions are stored relative to the stretch that holds their kind of note, and base
    // makes them absolute.
    const NoteSource sources[] = {
        {"fn", 170, 178, ccp[0], NoteKind::Footnote},
        {"en", 522, 530, ccp[0] + ccp[1] + ccp[2] + ccp[3] + ccp[4], NoteKind::Endnote},
    };
    for (const NoteSource& src : sources) {
        auto [refs, n] = parse_plc(fib, table, src.ref_offset, 2);
        auto [texts, tn] = parse_plc(fib, table, src.text_offset, 0);
        for (uint64_t i = 0; i < n; ++i) {
            const size_t at = in.text.index_of_cp(refs[i]);
            std::string id = fmt::format("{}{}", src.prefix, i);
            // If two references fall on the same character, the later id replaces the earlier one.
            in.note_refs[at] = id;
            // Note i runs from text position i to i + 1. When that pair is missing the reference
            // stays but no note text is queued.
            if (tn > 0 && i + 1 < texts.size()) {
                const uint64_t a = src.base + texts[i], b = src.base + texts[i + 1];
                // The sum is made in 64 bits and capped, so a huge stored position cannot wrap
                // round to an early character.
                const size_t sa = in.text.index_of_cp(uint32_t(std::min<uint64_t>(a, UINT32_MAX)));
                const size_t sb = in.text.index_of_cp(uint32_t(std::min<uint64_t>(b, UINT32_MAX)));
                notes.push_back(NoteRange{std::move(id), sa, sb, src.kind});
            }
        }
    }
    const size_t main_end = in.text.index_of_cp(uint32_t(std::min<uint64_t>(ccp[0], UINT32_MAX)));

    in.grpprls = std::move(pt.grpprls);
    for (const Piece& p : pt.pieces)
        in.piece_grpprl.push_back(p.grpprl);
    Assembler assembler(std::move(in));
    Document doc;
    doc.blocks = TRY(assembler.build_blocks(0, main_end));
    // Reported only when nothing at all was built: a file cut short that still gives some blocks
    // is converted as far as it goes.
    if (doc.blocks.empty() && text_end > word.size())
        return failure(ConvertError::malformed_part(
            "WordDocument", fmt::format("the file is cut short: its text runs to byte {} of the WordDocument stream, "
                                        "which ends at byte {}",
                                        text_end, word.size())));
    for (NoteRange& range : notes) {
        // The end is capped to the decoded text, and a note with nothing left in its range is
        // dropped.
        const size_t end = std::min(range.end, assembler.size());
        if (range.start >= end)
            continue;
        auto blocks = TRY(assembler.build_blocks(range.start, end));
        doc.notes.push_back(Note{std::move(range.id), std::move(blocks), range.kind});
    }
    // Taken after the last build_blocks call, so that pictures inside notes are included.
    doc.assets = assembler.take_assets();
    return doc;
}

}  // namespace pelunox::dedevi::formats::doc
