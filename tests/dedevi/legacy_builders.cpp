/*
 * Assembles legacy Word and PowerPoint streams as byte strings and hands them to make_cfb, which
 * wraps them in a compound file. The small builders return pieces such as styles, list levels and
 * records, which callers put into a DocSpec or PptDeck. make_doc fills a FIB and a table stream
 * together, since each structure's offset is known only when it is appended. make_ppt works the
 * same way: it notes where each object lands, then writes the directory and edit records that
 * point back to those offsets.
 */
#include "legacy_builders.hpp"

#include <algorithm>

#include "package_fixtures.hpp"

namespace pelunox::test {

// Only the low 16 bits are kept: 0x12345 gives the bytes 45 23. Counts and lengths passed here
// must therefore stay below 65536.
std::string le16(uint32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

std::string utf16(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text)
        out += le16(c);
    return out;
}

namespace {

// Grows the buffer with zeros when the field ends past it, so fields can be written in any order.
void put32(std::string& buf, size_t at, uint32_t v)
{
    if (buf.size() < at + 4)
        buf.resize(at + 4, '\0');
    buf.replace(at, 4, le32(v));
}

void put16(std::string& buf, size_t at, uint16_t v)
{
    if (buf.size() < at + 2)
        buf.resize(at + 2, '\0');
    buf.replace(at, 2, le16(v));
}

// A formatted disk page of character (CHPX) or paragraph (PAPX) runs.
std::string fkp_page(const std::vector<DocRunSpec>& runs, bool paragraph)
{
    std::string page(512, '\0');
    const size_t crun = runs.size();
    for (size_t j = 0; j < crun; ++j) {
        put32(page, 4 * j, runs[j].fc0);
        // The next run's fc0 overwrites this value, so only the last fc1 survives. Runs must
        // therefore be adjacent, each starting where the one before ends.
        put32(page, 4 * j + 4, runs[j].fc1);
    }
    // Byte 511 holds the run count, so properties must end before it.
    size_t end = 511;
    for (size_t j = 0; j < crun; ++j) {
        std::string props;
        if (!paragraph) {
            props = std::string(1, char(runs[j].grpprl.size())) + runs[j].grpprl;
        } else {
            // A paragraph's size is counted in 16-bit words and has two forms. A 5-byte body is
            // odd and gets the single byte 3, read as 2 * 3 - 1. A 4-byte body gets a 0 byte and
            // then 2, read as 2 * 2.
            const std::string body = le16(runs[j].istd) + runs[j].grpprl;
            if (body.size() % 2 == 1)
                props = std::string(1, char((body.size() + 1) / 2)) + body;
            else
                props = std::string(1, '\0') + std::string(1, char(body.size() / 2)) + body;
        }
        // Offsets are stored halved in one byte, so the properties must start at an even position.
        // With 6 bytes and end at 511, 505 rounds down to 504 and is stored as 252.
        size_t at = (end - props.size()) & ~size_t(1);
        page.replace(at, props.size(), props);
        end = at;
        // The offsets follow the crun + 1 boundaries. A paragraph entry takes 13 bytes, of which
        // only the first is set.
        page[4 * crun + 4 + j * (paragraph ? 13 : 1)] = char(at / 2);
    }
    page[511] = char(crun);
    return page;
}

// Appends a structure to the table stream; its offset and length go into
// the FIB at `fib_at`.
void place(std::string& table, std::string& fib, size_t fib_at, const std::string& bytes)
{
    // The offset is the table's size before the append, so it must be taken first.
    put32(fib, fib_at, uint32_t(table.size()));
    put32(fib, fib_at + 4, uint32_t(bytes.size()));
    table += bytes;
}

// The caller passes one more CP than there are data elements; the elements themselves are zeros.
std::string plc(const std::vector<uint32_t>& cps, size_t data_size, size_t n)
{
    std::string out;
    for (uint32_t cp : cps)
        out += le32(cp);
    out += std::string(data_size * n, '\0');
    return out;
}

}  // namespace

std::string make_doc(const DocSpec& layout)
{
    std::string word(kDocExtraFc, '\0');
    std::string fib(1024, '\0');
    put16(fib, 0, 0xA5EC);
    put16(fib, 6, layout.lid);
    put16(fib, 10, layout.flags);
    put16(fib, 60, layout.lid_fe);
    const uint32_t n = uint32_t(layout.text.size());
    // With 10 characters of text and ccp_ftn 3, the main text is 7 long.
    put32(fib, 76, layout.ccp_text.value_or(n - layout.ccp_ftn));
    put32(fib, 80, layout.ccp_ftn);
    // Four bytes of padding keep any structure from getting offset 0.
    std::string table(4, '\0');

    std::string clx;
    if (layout.clx) {
        clx = *layout.clx;
    } else {
        for (const std::string& prc : layout.prcs)
            clx += "\x01" + le16(uint32_t(prc.size())) + prc;
        const std::vector<DocPiece> pieces =
            layout.pieces ? *layout.pieces : std::vector<DocPiece>{{0, n, kDocTextFc, 0}};
        std::string plc_pcd;
        for (const DocPiece& p : pieces)
            plc_pcd += le32(p.cp0);
        // Pieces share their boundaries, so only the last cp1 is written. No pieces leaves a lone
        // CP of 0.
        plc_pcd += le32(pieces.empty() ? 0 : pieces.back().cp1);
        for (const DocPiece& p : pieces)
            plc_pcd += le16(0) + le32(p.fc) + le16(p.prm);
        clx += "\x02" + le32(uint32_t(plc_pcd.size())) + plc_pcd;
    }
    place(table, fib, 418, clx);
    if (!layout.stsh.empty())
        place(table, fib, 162, layout.stsh);
    if (!layout.footnote_refs.empty()) {
        // The last reference entry is the closing CP, hence one element fewer than CPs. The
        // emptiness check above keeps this subtraction from wrapping.
        place(table, fib, 170, plc(layout.footnote_refs, 2, layout.footnote_refs.size() - 1));
        place(table, fib, 178, plc(layout.footnote_texts, 0, 0));
    }
    if (!layout.plf_lst.empty()) {
        place(table, fib, 738, layout.plf_lst);
        // Appended without place, so the levels directly follow the list headers but are not
        // counted in the length held by the FIB.
        table += layout.lvls;
    }
    if (!layout.plf_lfo.empty())
        place(table, fib, 746, layout.plf_lfo);

    word.replace(0, fib.size(), fib);
    // Up to 2560 characters fit before kDocExtraFc. Longer text lengthens the stream, and
    // extra_word then follows the text instead.
    word.replace(kDocTextFc, layout.text.size() * 2, utf16(layout.text));
    word += layout.extra_word;
    auto add_page = [&](const std::vector<DocRunSpec>& runs, bool paragraph, size_t fib_at) {
        if (runs.empty())
            return;
        word.resize((word.size() + 511) / 512 * 512, '\0');
        const uint32_t pn = uint32_t(word.size() / 512);
        word += fkp_page(runs, paragraph);
        // A bin table with a single entry: the first and last boundary, then the page number.
        std::string bte = le32(runs.front().fc0) + le32(runs.back().fc1) + le32(pn);
        // The FIB is already inside the stream by now, so it is copied out, updated and written
        // back.
        std::string fib_bytes = word.substr(0, 1024);
        place(table, fib_bytes, fib_at, bte);
        word.replace(0, 1024, fib_bytes);
    };
    add_page(layout.chp_runs, false, 250);
    add_page(layout.pap_runs, true, 258);
    // Patches come after every other FIB write, so they override computed values.
    for (auto [at, value] : layout.fib_patches)
        put32(word, at, value);

    std::vector<CfbStream> streams{{"WordDocument", word}};
    if (!layout.omit_table) {
        const bool one = (layout.flags & 0x0200) != 0;
        streams.push_back({layout.table_name.empty() ? (one ? "1Table" : "0Table") : layout.table_name, table});
    }
    if (!layout.data.empty())
        streams.push_back({"Data", layout.data});
    return make_cfb(streams);
}

std::string doc_std(uint16_t sti, uint16_t stk, uint16_t base, const std::vector<std::string>& upx)
{
    // The base style takes the upper 12 bits: stk 1 with base 2 gives 0x21. These fields total 10
    // bytes, the size that doc_stsh declares.
    std::string s = le16(sti) + le16(uint16_t(stk | base << 4)) + le16(uint16_t(upx.size())) + std::string(4, '\0');
    s += le16(1) + utf16(u"S") + le16(0);  // the name
    for (const std::string& u : upx) {
        // Each UPX starts at an even offset within the entry.
        if (s.size() % 2)
            s += '\0';
        s += le16(uint32_t(u.size())) + u;
    }
    return s;
}

std::string doc_stsh(const std::vector<std::string>& stds)
{
    // A style's position in the list is the index that base and istd refer to.
    std::string stshi(18, '\0');
    put16(stshi, 0, uint16_t(stds.size()));
    put16(stshi, 2, 10);
    std::string out = le16(uint32_t(stshi.size())) + stshi;
    for (const std::string& std : stds)
        out += le16(uint32_t(std.size())) + std;
    return out;
}

std::string doc_lvl(uint32_t start, uint8_t nfc, std::string nums, std::u16string text, uint8_t flags,
                    uint8_t restart_limit)
{
    std::string lvlf(28, '\0');
    put32(lvlf, 0, start);
    lvlf[4] = char(nfc);
    lvlf[5] = char(flags);
    // Entries past the ninth are dropped, and missing ones stay zero.
    for (size_t i = 0; i < std::min<size_t>(nums.size(), 9); ++i)
        lvlf[6 + i] = nums[i];
    lvlf[26] = char(restart_limit);
    return lvlf + le16(uint32_t(text.size())) + utf16(text);
}

std::string doc_lstf(uint32_t lsid, bool simple)
{
    std::string lstf(28, '\0');
    put32(lstf, 0, lsid);
    lstf[26] = simple ? 1 : 0;
    return lstf;
}

// ---- PowerPoint ----

std::string ppt_record(uint16_t ver_instance, uint16_t type, std::string_view body)
{
    return le16(ver_instance) + le16(type) + le32(uint32_t(body.size())) + std::string(body);
}

std::string ppt_container(uint16_t type, std::string_view body, uint16_t instance)
{
    // The low four bits set to 0xF mark a container; instance 1 gives 0x1F.
    return ppt_record(uint16_t(0xF | instance << 4), type, body);
}

std::string ppt_text_shape(uint8_t text_type, std::u16string_view text, std::string style)
{
    std::string out = ppt_record(0, 0x0F9F, le32(text_type)) + ppt_record(0, 0x0FA0, utf16(text));
    if (!style.empty())
        out += ppt_record(0, 0x0FA1, style);
    return out;
}

std::string make_ppt(const PptDeck& deck)
{
    constexpr int32_t kMasterId = int32_t(0x80000000u);
    // Persist ids: 1 the document, then each slide, its notes, the master.
    std::string stream;
    std::vector<std::pair<uint32_t, uint32_t>> persist;  // id, offset
    std::string slide_list = deck.slide_list_head, notes_list, master_list;
    uint32_t next_id = 2;
    std::vector<std::string> pages;
    auto persist_atom = [](uint32_t ref, int32_t slide_id) {
        return ppt_record(0, 0x03F3, le32(ref) + le32(0) + le32(0) + le32(uint32_t(slide_id)) + le32(0));
    };
    // Bodies wait here because the document container, written first, must already list every
    // slide, notes page and master.
    std::vector<std::pair<uint32_t, std::string>> bodies;
    const std::string atom = ppt_record(2, 0x03EF, std::string(12, '\0') + le32(uint32_t(kMasterId)) + std::string(8, '\0'));
    for (const PptSlide& s : deck.slides) {
        const uint32_t sid = next_id++;
        slide_list += persist_atom(sid, s.id) + s.list_text;
        bodies.emplace_back(sid, ppt_container(0x03EE, atom + s.body));
        if (s.notes) {
            const uint32_t nid = next_id++;
            notes_list += persist_atom(nid, 0);
            // Notes are tied to their slide by slide id, not by persist id or position.
            std::string natom = ppt_record(1, 0x03F1, le32(uint32_t(s.notes_for.value_or(s.id))) + le32(0));
            bodies.emplace_back(nid, ppt_container(0x03F0, natom + *s.notes));
        }
    }
    if (!deck.master_body.empty()) {
        const uint32_t mid = next_id++;
        master_list += persist_atom(mid, kMasterId);
        bodies.emplace_back(mid, ppt_container(0x03F8, deck.master_body));
    }
    slide_list += deck.slide_list_tail;
    std::string doc_body = ppt_container(0x0FF0, slide_list, 0);
    if (!master_list.empty())
        doc_body += ppt_container(0x0FF0, master_list, 1);
    if (!notes_list.empty())
        doc_body += ppt_container(0x0FF0, notes_list, 2);
    persist.emplace_back(1, 0);
    stream += ppt_container(0x03E8, doc_body);
    for (auto& [id, body] : bodies) {
        persist.emplace_back(id, uint32_t(stream.size()));
        stream += body;
    }
    // Holds the count above bit 20 and the first id below it, so three objects give 0x00300001.
    // Ids are implied by order, which is why persist must stay in id order without gaps.
    std::string dir = le32(uint32_t(persist.size()) << 20 | 1);
    for (auto& [id, off] : persist)
        dir += le32(off);
    const uint32_t dir_offset = uint32_t(stream.size());
    stream += ppt_record(0, 0x1772, dir);
    auto user_edit = [&](uint32_t last, uint32_t dir_at, uint32_t doc_ref) {
        return ppt_record(0, 0x0FF5, le32(0) + le32(0) + le32(last) + le32(dir_at) + le32(doc_ref) + le32(next_id) +
                                         le32(0));
    };
    uint32_t edit_offset = uint32_t(stream.size());
    if (deck.edit_loop) {
        // Two edits naming each other as their predecessor.
        const uint32_t first = edit_offset;
        // An edit's size does not depend on its values, so a dummy one tells where the second will
        // start: 36 bytes after the first.
        const uint32_t second = first + uint32_t(user_edit(0, 0, 0).size());
        stream += user_edit(second, dir_offset, 1);
        stream += user_edit(first, dir_offset, 1);
    } else {
        // The damaged form points far past the stream and names a document id that a small deck
        // never assigns.
        stream += user_edit(0, deck.damaged_directory ? 0x7FFFFFF0u : dir_offset, deck.damaged_directory ? 99 : 1);
    }
    // Needs at least one slide, or id 2 would not be a slide.
    if (deck.first_slide_saved_again) {
        // The first slide has persist id 2.
        const uint32_t again = uint32_t(stream.size());
        stream += ppt_container(0x03EE, atom + *deck.first_slide_saved_again);
        const uint32_t again_dir = uint32_t(stream.size());
        stream += ppt_record(0, 0x1772, le32(1u << 20 | 2) + le32(again));
        const uint32_t previous = edit_offset;
        // Current User must point at the newest edit, whose directory replaces only id 2 and whose
        // predecessor supplies the rest.
        edit_offset = uint32_t(stream.size());
        stream += user_edit(previous, again_dir, 1);
    }
    std::string current_user =
        deck.current_user
            ? *deck.current_user
            : ppt_record(0, 0x0FF6,
                         le32(0x14) + le32(0xE391C05F) + le32(edit_offset) + le16(0) + le16(0) + le16(0) + le16(0));
    std::vector<CfbStream> streams{{"PowerPoint Document", stream}, {"Current User", current_user}};
    if (!deck.pictures.empty())
        streams.push_back({"Pictures", deck.pictures});
    return make_cfb(streams);
}

}  // namespace pelunox::test
