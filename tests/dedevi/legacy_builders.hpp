#pragma once
// Legacy Word and PowerPoint files built byte by byte for the reader tests:
// the structures no producer makes on demand (broken piece tables, inline
// piece properties, style cycles, list overrides, damaged persist
// directories, edit-chain loops, encryption markers) inside real compound
// files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelunox::test {

// Little-endian pieces.
std::string le16(uint32_t v);
std::string le32(uint32_t v);
std::string utf16(std::u16string_view text);

// ---- legacy Word ----

struct DocPiece {
    uint32_t cp0 = 0, cp1 = 0;
    uint32_t fc = 0;  // the raw PCD fc: bit 30 marks 8-bit text at fc / 2
    uint16_t prm = 0;
};

struct DocRunSpec {
    uint32_t fc0 = 0, fc1 = 0;
    std::string grpprl;
    uint16_t istd = 0;  // paragraph runs
};

struct DocSpec {
    // The main text, UTF-16, stored at kDocTextFc; one piece covers it
    // unless `pieces` or `clx` says otherwise.
    std::u16string text;
    uint32_t ccp_ftn = 0;   // the last ccp_ftn characters of `text` are footnote text
    std::optional<uint32_t> ccp_text;  // instead of the main text's length
    std::vector<std::string> prcs;
    std::optional<std::vector<DocPiece>> pieces;
    std::optional<std::string> clx;        // raw Clx bytes instead
    std::string extra_word;                // bytes placed at kDocExtraFc (8-bit text)
    uint16_t lid = 0x0409, lid_fe = 0, flags = 0;
    std::vector<DocRunSpec> chp_runs, pap_runs;
    std::string stsh;
    std::string plf_lst, lvls, plf_lfo;     // the LVLs follow the PlfLst in the table stream
    std::vector<uint32_t> footnote_refs;   // CPs of the reference marks
    std::vector<uint32_t> footnote_texts;  // CPs relative to the footnote story
    std::string data;                      // the Data stream
    bool omit_table = false;
    std::string table_name;                // default by fWhichTblStm
    std::vector<std::pair<size_t, uint32_t>> fib_patches;  // written into the FIB last
};

inline constexpr uint32_t kDocTextFc = 0x800;
inline constexpr uint32_t kDocExtraFc = 0x1C00;

std::string make_doc(const DocSpec& layout);
// A style sheet entry: sti, stk, istdBase and the UPXs.
std::string doc_std(uint16_t sti, uint16_t stk, uint16_t base, const std::vector<std::string>& upx);
std::string doc_stsh(const std::vector<std::string>& stds);
// An LVL: start, nfc, rgbxchNums, flags byte 5, ilvlRestartLim and number text.
std::string doc_lvl(uint32_t start, uint8_t nfc, std::string nums, std::u16string text, uint8_t flags = 0,
                    uint8_t restart_limit = 0);
// A one-level (simple) or nine-level list definition header of the PlfLst.
std::string doc_lstf(uint32_t lsid, bool simple);

// ---- legacy PowerPoint ----

std::string ppt_record(uint16_t ver_instance, uint16_t type, std::string_view body);
std::string ppt_container(uint16_t type, std::string_view body, uint16_t instance = 0);
std::string ppt_text_shape(uint8_t text_type, std::u16string_view text, std::string style = {});

struct PptSlide {
    int32_t id = 0;
    std::string body;                 // records inside the SlideContainer
    std::optional<std::string> notes; // records inside its NotesContainer
    std::optional<int32_t> notes_for; // the NotesAtom's slideIdRef (default id)
    std::string list_text;            // records after its SlidePersistAtom in the slide list
};

struct PptDeck {
    std::vector<PptSlide> slides;
    std::string master_body;  // records inside a MainMasterContainer
    bool damaged_directory = false;
    bool edit_loop = false;
    std::optional<std::string> current_user;  // raw stream instead
    std::string pictures;
    // A later save's records inside the first slide's container: appended
    // with a persist directory and an edit of their own, as an incremental
    // save writes them.
    std::optional<std::string> first_slide_saved_again;
    std::string slide_list_head;  // records before the slide list's first SlidePersistAtom
    std::string slide_list_tail;  // bytes after its last record, inside the slide list
};

std::string make_ppt(const PptDeck& deck);

}  // namespace pelunox::test
