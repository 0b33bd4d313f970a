/*
 * Turns RTF tokens into a Document in one main pass over the input. Bytes of text gather in a
 * buffer, are decoded and filed as inlines, and the words that end paragraphs, cells and rows move
 * those inlines into blocks, table cells or list entries. An opening brace saves the current
 * character state and a closing brace brings it back; fields, notes and pictures remember the
 * depth they were opened at, which tells the closing brace when they are done. The buffer has to
 * be flushed before a change of font, emphasis or mode, since its bytes belong to the state they
 * were read under.
 */
#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "dedevi/conversion.hpp"
#include "dedevi/formats/rtf/lexer.hpp"
#include "dedevi/formats/rtf/prelude.hpp"
#include "dedevi/formats/rtf/rtf.hpp"
#include "dedevi/formats/rtf/tables.hpp"
#include "dedevi/log.hpp"
#include "dedevi/shared/assets.hpp"
#include "dedevi/shared/fields.hpp"
#include "dedevi/shared/list_build.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::formats::rtf {

namespace {

constexpr std::string_view kRtfTarget = "dedevi::formats::rtf";
constexpr int32_t kLegacyCounterKey = std::numeric_limits<int32_t>::max();
constexpr size_t kTokensPerTimeCheck = 65536;
// Plain text is taken in runs of at most this much, so that the budgets are
// charged, and time checked, within one long paragraph too.
constexpr size_t kTextRunBytes = size_t(1) << 20;

using Flags = StyleDelta::Flags;
using lexer::Token;
using TK = Token::Kind;

enum class Story { Main, Footnote };
// Where decoded text goes. The skip flag hides text in Body mode alone, so a field instruction is
// collected even though its group is marked as skipped.
enum class Mode { Body, ListText, FieldInstruction, BookmarkName, Picture };
enum class LegacyKind { None, Bullet, Decimal };

// What a group inherits and gives back: the whole struct is copied on an opening brace and
// restored on the closing one. Anything that must outlive a group, such as the marker text or the
// fallback count, is kept in the Parser instead.
struct CharState {
    std::optional<int32_t> font;
    std::optional<int32_t> list_override;
    uint32_t table_depth = 1;
    uint32_t list_level = 0;
    Flags emphasis;
    Flags style_emphasis;
    uint32_t unicode_skip = 1;
    std::optional<uint8_t> heading;
    bool in_table = false;
    bool skip = false;
    Story story = Story::Main;
    Mode mode = Mode::Body;
    LegacyKind legacy_kind = LegacyKind::None;
};

// An open field. inline_count is the length of the inline list when the field began, so what lies
// past it at the close is the field's result.
struct FieldFrame {
    std::string instruction;
    size_t depth = 0;
    size_t inline_count = 0;
};

struct NoteFrame {
    size_t depth = 0;
    size_t inline_count = 0;
    bool endnote = false;
};

int hex_digit(uint8_t c);

struct PictState {
    std::string data;  // decoded from the hex digits as they come
    int high = -1;     // the first digit of a byte still waiting for its second
    std::optional<std::string> binary;
    size_t depth = 0;
    std::string_view media_type;
    std::string_view extension;

    // Anything but a hex digit between the digits is skipped.
    void add_hex(char c)
    {
        const int v = hex_digit(uint8_t(c));
        if (v < 0)
            return;
        if (high < 0) {
            high = v;
        } else {
            data += char(high << 4 | v);
            high = -1;
        }
    }
};

// Running numbers per list key: nine levels, each absent or a value.
struct Counters {
    std::map<int32_t, std::array<std::optional<uint64_t>, 9>> values;

    // Advances the level and composes its label. With level 0 at 2 and level 1 at 3, a call for
    // level 0 gives 3 and clears level 1, so the next call for level 1 begins again at its start
    // value. Levels above 8 share slot 8, and a number at UINT64_MAX stays there instead of
    // wrapping to 0.
    std::pair<uint64_t, std::optional<std::string>> next_labeled(int32_t key, uint32_t level_in,
                                                                const tables::ListDef& def)
    {
        const size_t i = std::min<uint32_t>(level_in, 8);
        auto& levels = values[key];
        const auto& level = def.levels[i];
        uint64_t number = levels[i] ? (*levels[i] == UINT64_MAX ? UINT64_MAX : *levels[i] + 1) : level.start;
        levels[i] = number;
        for (size_t d = i + 1; d < 9; ++d)
            levels[d].reset();
        auto kind_of = [&](uint8_t j) {
            const auto& k = def.levels[std::min<uint8_t>(j, 8)].kind;
            return level.legal || !k ? MarkerKind::Decimal : *k;
        };
        auto value_of = [&](uint8_t j) {
            const size_t jj = std::min<uint8_t>(j, 8);
            return levels[jj] ? *levels[jj] : def.levels[jj].start;
        };
        const MarkerKind own = level.kind.value_or(MarkerKind::Decimal);
        return {number, numbering::composite_label({level.pattern, level.legal}, own, number, kind_of, value_of)};
    }

    uint64_t advance_plain(int32_t key, uint32_t level_in)
    {
        const size_t i = std::min<uint32_t>(level_in, 8);
        auto& levels = values[key];
        uint64_t number = levels[i] ? (*levels[i] == UINT64_MAX ? UINT64_MAX : *levels[i] + 1) : 1;
        set(key, level_in, number);
        return number;
    }

    // Puts a level at a given number, so that a later advance_plain goes on from it; deeper levels
    // are cleared and restart.
    void set(int32_t key, uint32_t level_in, uint64_t value)
    {
        const size_t i = std::min<uint32_t>(level_in, 8);
        auto& levels = values[key];
        levels[i] = value;
        for (size_t d = i + 1; d < 9; ++d)
            levels[d].reset();
    }
};

enum class Word {
    B, I, Strike, Plain, F, S, Uc, U,
    Par, Line, Pard, Intbl, Itap, Ilvl, Ls, Outlinelevel, ListText, Pnlvlblt, PnDecimal,
    Char, Field, Fldinst, Fldrslt, Footnote, Ftnalt, Chftn, Bkmkstart, Unskip, Pict, Blip, NoBlip,
    Trowd, Trhdr, Clmgf, Clmrg, Clvmgf, Clvmrg, Cellx, Cell, Nestcell, Row, Nestrow,
};

struct WordInfo {
    Word word;
    char32_t ch = 0;
};

// Keys are matched exactly, with case. Several words share an action: \sect ends a paragraph as
// \par does, and \page, \column and \lbr become line breaks. The Unskip words reopen text inside
// destinations that are otherwise hidden, such as the \shptxt of a shape or the \result of an
// object.
const std::unordered_map<std::string_view, WordInfo>& word_table()
{
    static const std::unordered_map<std::string_view, WordInfo> table = {
        {"b", {Word::B}}, {"i", {Word::I}}, {"strike", {Word::Strike}}, {"striked", {Word::Strike}},
        {"plain", {Word::Plain}}, {"f", {Word::F}}, {"s", {Word::S}}, {"uc", {Word::Uc}}, {"u", {Word::U}},
        {"par", {Word::Par}}, {"sect", {Word::Par}}, {"line", {Word::Line}}, {"page", {Word::Line}},
        {"column", {Word::Line}}, {"lbr", {Word::Line}}, {"pard", {Word::Pard}}, {"intbl", {Word::Intbl}},
        {"itap", {Word::Itap}}, {"ilvl", {Word::Ilvl}}, {"ls", {Word::Ls}},
        {"outlinelevel", {Word::Outlinelevel}}, {"listtext", {Word::ListText}}, {"pntext", {Word::ListText}},
        {"pnlvlblt", {Word::Pnlvlblt}}, {"pnlvlbody", {Word::PnDecimal}}, {"pndec", {Word::PnDecimal}},
        {"tab", {Word::Char, U' '}}, {"enspace", {Word::Char, U' '}}, {"emspace", {Word::Char, U' '}},
        {"qmspace", {Word::Char, U' '}}, {"emdash", {Word::Char, 0x2014}}, {"endash", {Word::Char, 0x2013}},
        {"lquote", {Word::Char, 0x2018}}, {"rquote", {Word::Char, 0x2019}},
        {"ldblquote", {Word::Char, 0x201C}}, {"rdblquote", {Word::Char, 0x201D}},
        {"bullet", {Word::Char, 0x2022}}, {"field", {Word::Field}}, {"fldinst", {Word::Fldinst}},
        {"fldrslt", {Word::Fldrslt}}, {"footnote", {Word::Footnote}}, {"ftnalt", {Word::Ftnalt}},
        {"chftn", {Word::Chftn}}, {"bkmkstart", {Word::Bkmkstart}}, {"shppict", {Word::Unskip}},
        {"shptxt", {Word::Unskip}}, {"result", {Word::Unskip}}, {"nesttableprops", {Word::Unskip}},
        {"pict", {Word::Pict}}, {"pngblip", {Word::Blip}}, {"jpegblip", {Word::Blip}},
        {"emfblip", {Word::Blip}}, {"wmetafile", {Word::Blip}}, {"macpict", {Word::NoBlip}},
        {"dibitmap", {Word::NoBlip}}, {"wbitmap", {Word::NoBlip}}, {"trowd", {Word::Trowd}},
        {"trhdr", {Word::Trhdr}}, {"clmgf", {Word::Clmgf}}, {"clmrg", {Word::Clmrg}},
        {"clvmgf", {Word::Clvmgf}}, {"clvmrg", {Word::Clvmrg}}, {"cellx", {Word::Cellx}},
        {"cell", {Word::Cell}}, {"nestcell", {Word::Nestcell}}, {"row", {Word::Row}},
        {"nestrow", {Word::Nestrow}},
    };
    return table;
}

// A bare \b and \b1 switch on, \b0 switches off.
bool on_unless_zero(const Token& t) { return !t.param || *t.param != 0; }

std::string utf8_of(char32_t c)
{
    return text::from_u32(std::u32string_view(&c, 1));
}

int hex_digit(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string trim_ws(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

class Parser {
public:
    Parser(std::string_view input, tables::Prelude prelude) : input_(input), prelude_(std::move(prelude)) {}

    Expected<Document> run();

private:
    size_t depth() const { return states_.size(); }

    Expected<void> token(const Token& t);
    Expected<void> group_end();
    Expected<void> control_word(const Token& t);
    Expected<void> table_control(Word w, const Token& t);
    void control_symbol(uint8_t c);
    void unicode(const Token& t);

    void flush_pending();
    // The text bytes after a TextByte token, as their tokens would be taken.
    void text_run(std::string_view run);
    Expected<void> check_picture_size();
    void push_text(std::string text);
    void push_char(char32_t c);
    Expected<void> end_paragraph();
    Expected<void> end_cell(size_t t);
    Expected<void> end_row(size_t t);
    Expected<void> flush_top_table();
    Expected<void> finish_picture();

    std::string_view input_;
    tables::Prelude prelude_;
    std::vector<CharState> states_;
    CharState cur_;
    // Raw bytes in the encoding of the current font, not yet decoded. They are held together so
    // that a multi-byte character split over several \' escapes is decoded whole.
    std::string pending_;
    uint64_t held_ = 0;  // bytes of text taken into the document
    uint32_t fallback_left_ = 0;
    // A \u of a high surrogate, paired with a low one only where that
    // follows it and its fallback right away: text between ends it alone.
    std::optional<uint16_t> high_surrogate_;
    std::vector<Inline> inlines_;
    std::optional<std::string> list_text_;
    std::string bookmark_;
    std::vector<FieldFrame> fields_;
    std::vector<NoteFrame> note_frames_;
    std::vector<Note> notes_;
    std::optional<PictState> pict_;
    std::vector<Block> blocks_;
    std::vector<ListEntry> list_entries_;
    table::TableState tables_;
    AssetSink assets_;
    Counters counters_;
    bool unbalanced_ = false;
};

// Reads the tokens, then closes what the input left open. Text of an unfinished field or note is
// still in the inline list and is ended with the last paragraph, while an unfinished picture is
// dropped.
Expected<Document> Parser::run()
{
    lexer::Lexer lex(input_);
    size_t count = 0;
    while (auto t = lex.next_token()) {
        if (++count % kTokensPerTimeCheck == 0)
            TRY(conversion::check_time());
        TRY(token(*t));
        // The lexer hands out text byte by byte, so the rest of a run is taken in bulk. The call
        // to token must come first, because its byte precedes the run.
        if (t->kind == TK::TextByte) {
            const std::string_view run = lex.text_run(kTextRunBytes);
            text_run(run);
            if (run.size() == kTextRunBytes)
                TRY(conversion::check_time());
        }
        // Text is charged as it is read, so that no input holds more than
        // the document's text budget before it stops.
        if (held_ + pending_.size() > limits::max_document_bytes)
            return failure(ConvertError::resource_limit(
                "max_document_bytes", fmt::format("document text exceeds {} bytes", limits::max_document_bytes)));
        TRY(check_picture_size());
    }
    const size_t open_groups = depth();
    if (open_groups > 0)
        unbalanced_ = true;
    if (unbalanced_)
        logging::warn(kRtfTarget, "recovered unbalanced rtf groups");
    flush_pending();
    TRY(end_paragraph());
    // Deepest level first, so that a nested row is closed before the row around it: end_cell pulls
    // the nested table into the cell it closes.
    for (size_t t = tables_.levels(); t >= 1; --t)
        if (!tables_.cell_content(t).empty() || !tables_.table_at(t).current_row.empty())
            TRY(end_row(t));
    for (size_t t = tables_.levels(); t >= 2; --t)
        TRY(tables_.flush_into_cell(t, t - 1));
    TRY(flush_top_table());
    list::flush_list(blocks_, list_entries_);
    // A file cut off before its text: what is left would read as an empty
    // document, where the author wrote one that is gone.
    if (open_groups > 0 && blocks_.empty() && notes_.empty())
        return failure(ConvertError::malformed(
            fmt::format("the RTF is cut short: it ends at byte {} inside {} open group{}, before any of its text",
                        input_.size(), open_groups, open_groups == 1 ? "" : "s")));
    Document doc;
    doc.blocks = std::move(blocks_);
    doc.notes = std::move(notes_);
    doc.assets = assets_.take();
    return doc;
}

Expected<void> Parser::token(const Token& t)
{
    switch (t.kind) {
    case TK::GroupStart:
        flush_pending();
        if (states_.size() >= kMaxGroupDepth)
            return failure(ConvertError::resource_limit(
                "max_rtf_group_depth", fmt::format("rtf group nesting exceeds {}", kMaxGroupDepth)));
        states_.push_back(cur_);
        return {};
    case TK::GroupEnd: return group_end();
    case TK::ControlWord: return control_word(t);
    case TK::ControlSymbol: control_symbol(t.byte); return {};
    case TK::HexByte:
    case TK::TextByte:
        // The order of the tests matters: picture bytes are hex digits and not text, and hidden
        // text must not use up the fallback count. Digits in groups nested in the picture do not
        // belong to its data, hence the depth test.
        if (cur_.mode == Mode::Picture) {
            if (pict_ && depth() == pict_->depth)
                pict_->add_hex(char(t.byte));
        } else if (cur_.mode == Mode::Body && cur_.skip) {
        } else if (fallback_left_ > 0) {
            --fallback_left_;
        } else {
            high_surrogate_.reset();
            pending_ += char(t.byte);
        }
        return {};
    case TK::Binary:
        if (cur_.mode == Mode::Picture && pict_ && depth() == pict_->depth)
            pict_->binary = std::string(t.name);
        else
            logging::debug(kRtfTarget, fmt::format("skipping {} bytes of embedded binary data", t.name.size()));
        return {};
    }
    return {};
}

// Flushes under the inner state, restores the outer one, then finishes what was opened deeper than
// the new depth. In {\rtf1 {\field ...}} the field is recorded at depth 2; closing its inner
// groups leaves depth 2, and its own brace leaves 1, so the frame is popped then. A closing brace
// without a partner changes no state apart from the warning flag.
Expected<void> Parser::group_end()
{
    flush_pending();
    if (states_.empty()) {
        unbalanced_ = true;
        return {};
    }
    cur_ = states_.back();
    states_.pop_back();
    const size_t d = depth();
    while (!fields_.empty() && fields_.back().depth > d) {
        FieldFrame frame = std::move(fields_.back());
        fields_.pop_back();
        // A paragraph ended inside the field empties the inline list, so the recorded count may
        // exceed its size; the cap keeps the iterators in range.
        const size_t from = std::min(frame.inline_count, inlines_.size());
        std::vector<Inline> result(std::make_move_iterator(inlines_.begin() + long(from)),
                                   std::make_move_iterator(inlines_.end()));
        inlines_.erase(inlines_.begin() + long(from), inlines_.end());
        for (Inline& in : fields::field_result(frame.instruction, std::move(result)))
            inlines_.push_back(std::move(in));
    }
    while (!note_frames_.empty() && note_frames_.back().depth > d) {
        NoteFrame frame = note_frames_.back();
        note_frames_.pop_back();
        const size_t from = std::min(frame.inline_count, inlines_.size());
        std::vector<Inline> content(std::make_move_iterator(inlines_.begin() + long(from)),
                                    std::make_move_iterator(inlines_.end()));
        inlines_.erase(inlines_.begin() + long(from), inlines_.end());
        // An empty note leaves no trace, neither a Note nor a reference. Otherwise the id comes
        // from the count so far (rtf0, then rtf1), and the reference takes the place where the
        // note text stood.
        if (inlines_are_empty(content))
            continue;
        std::string id = fmt::format("rtf{}", notes_.size());
        std::vector<Block> blocks;
        blocks.push_back(Block{Block::Paragraph{std::move(content)}});
        notes_.push_back(Note{id, std::move(blocks), frame.endnote ? NoteKind::Endnote : NoteKind::Footnote});
        inlines_.push_back(Inline{Inline::NoteRef{std::move(id)}});
    }
    // The name is complete once the restored state is outside bookmark mode, which also covers
    // names spread over nested groups.
    if (cur_.mode != Mode::BookmarkName && !bookmark_.empty()) {
        std::string name = trim_ws(bookmark_);
        bookmark_.clear();
        if (!name.empty())
            inlines_.push_back(Inline{Inline::Anchor{std::move(name)}});
    }
    if (pict_ && d < pict_->depth)
        TRY(finish_picture());
    return {};
}

// No picture can keep more than the asset budget: a larger one stops as
// it is read instead of after it was held whole.
Expected<void> Parser::check_picture_size()
{
    if (!pict_ || pict_->data.size() <= limits::max_asset_total_bytes)
        return {};
    return failure(
        ConvertError::resource_limit("max_asset_total_bytes", "embedded assets exceed the retained-bytes cap"));
}

// Takes the state out first, so that pict_ is clear on all ways out, a failure of add included. A
// picture with no known format or no data is dropped; otherwise it becomes an inline image at the
// current place in the text.
Expected<void> Parser::finish_picture()
{
    PictState pict = std::move(*pict_);
    pict_.reset();
    if (pict.media_type.empty()) {
        logging::debug(kRtfTarget, "skipping picture in an unsupported format");
        return {};
    }
    std::string data = pict.binary ? std::move(*pict.binary) : std::move(pict.data);
    if (data.empty())
        return {};
    const std::string name = fmt::format("pict/{}.{}", assets_.assets().size(), pict.extension);
    const AssetId id = TRY(assets_.add(pict.media_type, name, data));
    inlines_.push_back(Inline{Inline::Image{{}, ImageSource::from_asset(id)}});
    return {};
}

void Parser::control_symbol(uint8_t c)
{
    switch (c) {
    // The destination after \* may be unknown, so its text is hidden at once; words such as
    // \shppict, \footnote and \bkmkstart lift this when they follow.
    case '*': cur_.skip = true; break;
    case '\\':
    case '{':
    case '}': push_char(c); break;
    case '_': push_char(U'-'); break;
    case '~': push_char(0xA0); break;
    default: break;
    }
}

void Parser::unicode(const Token& t)
{
    if (cur_.mode == Mode::Body && cur_.skip)
        return;
    flush_pending();
    fallback_left_ = 0;
    if (!t.param)
        return;
    const int32_t p = *t.param;
    const std::optional<uint16_t> high = high_surrogate_;
    high_surrogate_.reset();
    int64_t c;
    if (high && (p & 0xFC00) == 0xDC00) {
        c = 0x10000 + (int64_t(*high) - 0xD800) * 1024 + ((p & 0xFFFF) - 0xDC00);
    } else if (!high && (p & 0xFC00) == 0xD800) {
        high_surrogate_ = uint16_t(p & 0xFFFF);
        fallback_left_ = cur_.unicode_skip;
        return;
    } else {
        c = p < 0 ? int64_t(p) + 65536 : p;
    }
    fallback_left_ = cur_.unicode_skip;
    if (c >= 0 && c < 0x110000 && !(c >= 0xD800 && c <= 0xDFFF))
        push_text(utf8_of(char32_t(c)));
}

Expected<void> Parser::control_word(const Token& t)
{
    const auto& table = word_table();
    auto it = table.find(t.name);
    if (it == table.end()) {
        // Known words are looked up first. An unlisted word is ignored unless it names a hidden
        // destination; the mode then goes back to Body, because skip has no effect in other modes.
        // Without that, a \blipuid group inside a picture would stay in Picture mode.
        if (lexer::is_skipped_destination(t.name)) {
            flush_pending();
            cur_.skip = true;
            cur_.mode = Mode::Body;
        }
        return {};
    }
    const Word w = it->second.word;
    switch (w) {
    case Word::B: flush_pending(); cur_.emphasis.bold = on_unless_zero(t); break;
    case Word::I: flush_pending(); cur_.emphasis.italic = on_unless_zero(t); break;
    case Word::Strike: flush_pending(); cur_.emphasis.strike = on_unless_zero(t); break;
    case Word::Plain: flush_pending(); cur_.emphasis = {}; break;
    case Word::F: flush_pending(); cur_.font = t.param; break;
    case Word::S: {
        if (!t.param)
            break;
        // An unknown style number changes nothing. A known one replaces the heading level
        // outright, but touches an emphasis flag just where the style states one, so earlier
        // direct emphasis can stay on.
        auto style = prelude_.styles.find(*t.param);
        if (style == prelude_.styles.end())
            break;
        flush_pending();
        const tables::StyleDef& def = style->second;
        cur_.heading = def.outline;
        if (def.bold)
            cur_.emphasis.bold = *def.bold;
        if (def.italic)
            cur_.emphasis.italic = *def.italic;
        if (def.strike)
            cur_.emphasis.strike = *def.strike;
        if (def.code)
            cur_.emphasis.code = *def.code;
        cur_.style_emphasis = cur_.emphasis;
        break;
    }
    case Word::Uc: cur_.unicode_skip = t.param ? uint32_t(std::max(0, *t.param)) : 1; break;
    case Word::U: unicode(t); break;
    case Word::Par:
        flush_pending();
        // A note's text sits at the end of the enclosing paragraph's inlines, so ending a
        // paragraph here would send both away together; a line break separates the note's
        // paragraphs instead.
        if (cur_.story == Story::Footnote)
            inlines_.push_back(Inline{Inline::LineBreak{}});
        else if (!cur_.skip)
            TRY(end_paragraph());
        break;
    case Word::Line:
        flush_pending();
        if (!cur_.skip)
            inlines_.push_back(Inline{Inline::LineBreak{}});
        break;
    case Word::Pard:
        // Resets table, list and heading state. Character emphasis is left alone, as \plain clears
        // that.
        flush_pending();
        cur_.in_table = false;
        cur_.table_depth = 1;
        cur_.list_level = 0;
        cur_.list_override.reset();
        cur_.legacy_kind = LegacyKind::None;
        cur_.heading.reset();
        cur_.style_emphasis = {};
        break;
    case Word::Intbl: cur_.in_table = true; break;
    case Word::Itap:
        cur_.table_depth = t.param ? uint32_t(std::clamp(*t.param, 0, 8)) : 1;
        if (cur_.table_depth > 1)
            cur_.in_table = true;
        break;
    case Word::Ilvl: cur_.list_level = t.param ? uint32_t(std::clamp(*t.param, 0, 8)) : 0; break;
    case Word::Ls: cur_.list_override = t.param; break;
    case Word::Outlinelevel:
        // \outlinelevel0 becomes heading level 1 and \outlinelevel8 becomes 9; values outside 0 to
        // 8 leave the heading as it was.
        if (t.param && *t.param >= 0 && *t.param <= 8)
            cur_.heading = uint8_t(*t.param + 1);
        break;
    case Word::ListText:
        flush_pending();
        cur_.mode = Mode::ListText;
        if (!list_text_)
            list_text_ = std::string();
        break;
    case Word::Pnlvlblt: cur_.legacy_kind = LegacyKind::Bullet; break;
    case Word::PnDecimal: cur_.legacy_kind = LegacyKind::Decimal; break;
    case Word::Char: push_char(it->second.ch); break;
    case Word::Field:
        // The flush has to come before inlines_.size() is read, or text in front of the field
        // would count as part of its result.
        flush_pending();
        if (!cur_.skip)
            fields_.push_back(FieldFrame{{}, depth(), inlines_.size()});
        break;
    case Word::Fldinst:
        flush_pending();
        if (!fields_.empty())
            cur_.mode = Mode::FieldInstruction;
        cur_.skip = true;
        break;
    case Word::Fldrslt: flush_pending(); cur_.mode = Mode::Body; break;
    case Word::Footnote:
        flush_pending();
        cur_.skip = false;
        cur_.story = Story::Footnote;
        cur_.mode = Mode::Body;
        note_frames_.push_back(NoteFrame{depth(), inlines_.size(), false});
        break;
    case Word::Ftnalt:
        if (!note_frames_.empty())
            note_frames_.back().endnote = true;
        break;
    // The note's visible number is not kept as text: group_end puts a NoteRef in the place of the
    // note.
    case Word::Chftn: break;
    case Word::Bkmkstart:
        flush_pending();
        cur_.mode = Mode::BookmarkName;
        cur_.skip = false;
        break;
    case Word::Unskip: cur_.skip = false; break;
    case Word::Pict:
        if (cur_.skip)
            break;
        flush_pending();
        cur_.mode = Mode::Picture;
        pict_ = PictState{};
        pict_->depth = depth();
        break;
    case Word::Blip:
    case Word::NoBlip:
        // If several format words appear, the last one wins. The bitmap words and \macpict clear
        // the type, so finish_picture drops the picture.
        if (cur_.mode == Mode::Picture && pict_) {
            if (t.name == "pngblip")
                pict_->media_type = "image/png", pict_->extension = "png";
            else if (t.name == "jpegblip")
                pict_->media_type = "image/jpeg", pict_->extension = "jpg";
            else if (t.name == "emfblip")
                pict_->media_type = "image/emf", pict_->extension = "emf";
            else if (t.name == "wmetafile")
                pict_->media_type = "image/wmf", pict_->extension = "wmf";
            else
                pict_->media_type = {}, pict_->extension = {};
        }
        break;
    default: return table_control(w, t);
    }
    return {};
}

Expected<void> Parser::table_control(Word w, const Token& t)
{
    // Table words in a note are ignored because closing a cell would take the outer paragraph's
    // inlines along with the note's.
    if (cur_.skip || cur_.story == Story::Footnote)
        return {};
    const size_t level = std::max<uint32_t>(cur_.table_depth, 1);
    switch (w) {
    case Word::Trowd: {
        // A new row definition starts from nothing: cells declared for the row before, open merge
        // flags and the header mark must not carry over.
        table::TableBuild& b = tables_.table_at(level);
        b.declared.clear();
        b.pending_flags = {};
        b.cursor = 0;
        b.header = false;
        break;
    }
    case Word::Trhdr: tables_.table_at(level).header = true; break;
    // The merge words come before the \cellx of the cell they describe, so they are parked as
    // pending flags until then.
    case Word::Clmgf: tables_.table_at(level).pending_flags.h_first = true; break;
    case Word::Clmrg: tables_.table_at(level).pending_flags.h_merged = true; break;
    case Word::Clvmgf: tables_.table_at(level).pending_flags.v_first = true; break;
    case Word::Clvmrg: tables_.table_at(level).pending_flags.v_merged = true; break;
    case Word::Cellx: tables_.declare_cell(level, t.param.value_or(0)); break;
    case Word::Cell: flush_pending(); return end_cell(1);
    case Word::Nestcell: flush_pending(); return end_cell(std::max<uint32_t>(cur_.table_depth, 2));
    case Word::Row: flush_pending(); return end_row(1);
    case Word::Nestrow: flush_pending(); return end_row(std::max<uint32_t>(cur_.table_depth, 2));
    default: break;
    }
    return {};
}

// Has to end in the same state as token would for the same bytes taken singly: hidden text is
// dropped without touching the fallback count, and the line breaks and NUL bytes that the lexer
// skips between tokens are skipped here.
void Parser::text_run(std::string_view run)
{
    std::string* into = nullptr;
    if (cur_.mode == Mode::Picture) {
        if (pict_ && depth() == pict_->depth)
            for (char c : run)
                pict_->add_hex(c);
        return;
    }
    if (!(cur_.mode == Mode::Body && cur_.skip)) {
        into = &pending_;
    }
    for (char c : run) {
        if (c == '\0' || c == '\n' || c == '\r')
            continue;
        if (into == &pending_ && fallback_left_ > 0) {
            --fallback_left_;
            continue;
        }
        if (into) {
            high_surrogate_.reset();
            into->push_back(c);
        }
    }
}

// Decodes the gathered bytes with the encoding of the current font, or of the document when the
// font is unset or not listed. push_text then files the result by the current mode and emphasis,
// so a caller that changes these runs the flush beforehand; afterwards the bytes would get the new
// state.
void Parser::flush_pending()
{
    if (pending_.empty())
        return;
    std::string_view encoding = prelude_.encoding;
    if (cur_.font) {
        auto it = prelude_.font_encodings.find(*cur_.font);
        if (it != prelude_.font_encodings.end())
            encoding = it->second;
    }
    std::string decoded = tables::decode_with_bom(pending_, encoding);
    pending_.clear();
    push_text(std::move(decoded));
}

void Parser::push_text(std::string raw)
{
    std::string cleaned = text::clean_text(raw);
    if (cleaned.empty())
        return;
    held_ += cleaned.size();
    switch (cur_.mode) {
    case Mode::Body:
        if (!cur_.skip) {
            const Flags& e = cur_.emphasis;
            inlines_.push_back(Inline{Inline::Text{std::move(cleaned), e.bold, e.italic, e.strike, e.code}});
        }
        break;
    case Mode::ListText:
        if (list_text_)
            *list_text_ += cleaned;
        break;
    case Mode::FieldInstruction:
        if (!fields_.empty())
            fields_.back().instruction += cleaned;
        break;
    case Mode::BookmarkName: bookmark_ += cleaned; break;
    case Mode::Picture: break;
    }
}

void Parser::push_char(char32_t c)
{
    if (cur_.mode == Mode::Body && cur_.skip)
        return;
    // A character word or escaped symbol counts as one fallback character, as a byte does.
    if (fallback_left_ > 0) {
        --fallback_left_;
        return;
    }
    high_surrogate_.reset();
    flush_pending();
    push_text(utf8_of(c));
}

// Sends the gathered inlines to one of four places: a table cell, a heading, a waiting list entry
// or a plain paragraph. Inlines and marker text are taken out first, so nothing leaks into the
// next paragraph on any way out.
Expected<void> Parser::end_paragraph()
{
    std::vector<Inline> inlines = std::move(inlines_);
    inlines_.clear();
    std::optional<std::string> list_text = std::move(list_text_);
    // Moving from an optional leaves it engaged, so without the reset the next paragraph would
    // seem to have a marker.
    list_text_.reset();

    if (cur_.in_table) {
        if (!inlines_are_empty(inlines))
            tables_.cell_content(std::max<uint32_t>(cur_.table_depth, 1))
                .push_back(Block{Block::Paragraph{std::move(inlines)}});
        return {};
    }
    // The first paragraph outside the table is what ends it. The table is placed before this
    // paragraph's own block to keep document order.
    TRY(flush_top_table());
    if (inlines_are_empty(inlines)) {
        list::flush_list(blocks_, list_entries_);
        return {};
    }

    struct Item {
        int32_t key;
        MarkerKind kind;
        uint64_t number;
        std::optional<std::string> label;
    };
    std::optional<Item> item;
    const uint32_t level = cur_.list_level;
    const std::string trimmed = list_text ? trim_ws(*list_text) : std::string();
    if (cur_.list_override) {
        const int32_t n = *cur_.list_override;
        auto def = prelude_.overrides.find(n);
        if (def != prelude_.overrides.end()) {
            // Bullets do not advance the counters. A level whose kind is unset makes the paragraph
            // no list item at all.
            const auto& kind = def->second.levels[std::min<uint32_t>(level, 8)].kind;
            if (kind && *kind == MarkerKind::Bullet) {
                item = Item{n, MarkerKind::Bullet, 0, std::nullopt};
            } else if (kind) {
                auto [number, label] = counters_.next_labeled(n, level, def->second);
                item = Item{n, *kind, number, std::move(label)};
            }
        } else {
            // No definition for this \ls: fall back to a bullet that carries the marker text from
            // the input as its label, if there is any.
            item = Item{n, MarkerKind::Bullet, 0, trimmed.empty() ? std::nullopt : std::optional(trimmed)};
        }
    } else if (cur_.legacy_kind == LegacyKind::None) {
        if (!trimmed.empty())
            item = Item{-2, MarkerKind::Bullet, 0, trimmed};
    } else {
        const MarkerKind kind = cur_.legacy_kind == LegacyKind::Bullet ? MarkerKind::Bullet : MarkerKind::Decimal;
        std::optional<uint64_t> digits;
        if (kind == MarkerKind::Decimal && list_text) {
            uint64_t v = 0;
            size_t i = 0;
            bool overflow = false;
            // Leading digits of the marker win over counting: "3." gives 3, and a following item
            // at the same level without digits becomes 4. A marker with no leading digit, or with
            // a number that overflows, falls through to the counter.
            for (; i < list_text->size() && (*list_text)[i] >= '0' && (*list_text)[i] <= '9'; ++i) {
                const uint64_t d = uint64_t((*list_text)[i] - '0');
                if (v > (UINT64_MAX - d) / 10)
                    overflow = true;
                else
                    v = v * 10 + d;
            }
            if (i > 0 && !overflow)
                digits = std::min<uint64_t>(v, UINT32_MAX);
        }
        uint64_t number;
        if (digits) {
            number = *digits;
            counters_.set(kLegacyCounterKey, level, number);
        } else {
            number = counters_.advance_plain(kLegacyCounterKey, level);
        }
        item = Item{-1, kind, number, std::nullopt};
    }

    // The number was already drawn above, so a numbered heading takes its place in the count and
    // shows its label as text. Bullets on headings are dropped.
    if (cur_.heading) {
        list::flush_list(blocks_, list_entries_);
        delta::rebase_emphasis(inlines, cur_.style_emphasis);
        if (item && item->kind != MarkerKind::Bullet) {
            std::string label = item->label ? *item->label : marker_label(item->kind, item->number);
            inlines.insert(inlines.begin(), Inline::plain(label + " "));
        }
        blocks_.push_back(Block{Block::Heading{*cur_.heading, std::move(inlines), std::nullopt}});
    } else if (item) {
        ListEntry entry;
        entry.blocks.push_back(Block{Block::Paragraph{std::move(inlines)}});
        entry.label = std::move(item->label);
        // Going through uint32_t keeps the negative keys within 32 bits: -1 becomes 4294967295 and
        // -2 becomes 4294967294.
        entry.list_id = uint64_t(uint32_t(item->key));
        entry.kind = item->kind;
        entry.level = level;
        entry.number = item->number;
        list_entries_.push_back(std::move(entry));
    } else {
        list::flush_list(blocks_, list_entries_);
        blocks_.push_back(Block{Block::Paragraph{std::move(inlines)}});
    }
    return {};
}

// Text still in the inline list becomes a paragraph of the cell, then the nested table of level t
// + 1 joins the content, and after that the cell is closed. Closing first would leave the nested
// table out of its cell.
Expected<void> Parser::end_cell(size_t t)
{
    std::vector<Inline> inlines = std::move(inlines_);
    inlines_.clear();
    list_text_.reset();
    if (!inlines_are_empty(inlines))
        tables_.cell_content(t).push_back(Block{Block::Paragraph{std::move(inlines)}});
    TRY(tables_.flush_into_cell(t + 1, t));
    tables_.close_cell(t);
    return {};
}

Expected<void> Parser::end_row(size_t t)
{
    // A row may end without a cell word after its last text; that rest is made into a cell before
    // the row closes.
    if (!tables_.cell_content(t).empty() || !inlines_are_empty(inlines_))
        TRY(end_cell(t));
    tables_.close_row(t);
    return {};
}

Expected<void> Parser::flush_top_table()
{
    auto block = TRY(tables_.take_table(1));
    if (block) {
        // Waiting list entries precede the table in the document, so they go out first.
        list::flush_list(blocks_, list_entries_);
        blocks_.push_back(std::move(*block));
    }
    return {};
}

}  // namespace

// The prelude is read before the parser exists, because the main pass looks up styles, list
// overrides and font encodings in it as it goes.
Expected<Document> parse(std::string_view bytes)
{
    if (bytes.size() < 5 || !bytes.starts_with("{\\rtf"))
        return failure(ConvertError::malformed("not an RTF file"));
    Parser parser(bytes, TRY(tables::read_prelude(bytes)));
    return parser.run();
}

}  // namespace pelunox::dedevi::formats::rtf
