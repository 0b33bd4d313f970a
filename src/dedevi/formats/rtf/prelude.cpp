/*
 * Turns the font, style and list tables of an RTF document into a Prelude: encodings by font
 * number, resolved styles by style number and list definitions by override number. read_prelude
 * scans the input once for the code page and the byte ranges of the tables, then runs the table
 * readers over those ranges with a Lexer. The code page has to be settled first, because the
 * readers decode or fall back with prelude.encoding. Lists are read before overrides, since an
 * override starts from a copy of the list it points to.
 */
#include "dedevi/formats/rtf/prelude.hpp"

#include <set>

#include <fmt/format.h>

#include "dedevi/conversion.hpp"
#include "dedevi/formats/rtf/lexer.hpp"
#include "dedevi/log.hpp"
#include "dedevi/shared/encoding.hpp"
#include "dedevi/shared/heading_names.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::formats::rtf::tables {

namespace {

constexpr std::string_view kTablesTarget = "dedevi::formats::rtf::tables";
constexpr size_t kLongestStyleName = 256;  // bytes kept of a style's name

using lexer::Lexer;
using lexer::Token;
using TK = Token::Kind;

// A missing number counts as 0, so it gives Decimal, as do codes without a case of their own. 255
// gives an empty result, meaning the level shows no marker.
std::optional<MarkerKind> kind_from_nfc(std::optional<int32_t> nfc)
{
    switch (nfc.value_or(0)) {
    case 1: return MarkerKind::UpperRoman;
    case 2: return MarkerKind::LowerRoman;
    case 3: return MarkerKind::UpperAlpha;
    case 4: return MarkerKind::LowerAlpha;
    case 23: return MarkerKind::Bullet;
    case 255: return std::nullopt;
    default: return MarkerKind::Decimal;
    }
}

uint64_t non_negative(int32_t v) { return v < 0 ? 0 : uint64_t(v); }

// False both for no marker and for a bullet, so only counting levels get a pattern built from
// their level text.
bool numbered(const std::optional<MarkerKind>& kind) { return kind && *kind != MarkerKind::Bullet; }

// \leveltext, \levelnumbers and \levellegal of one level being read.
struct LevelTextCollector {
    enum class Target { None, Text, Numbers };
    std::string text, numbers;
    bool legal = false;
    // Tells a \leveltext that was present but empty from one that never came; an override replaces
    // the list's pattern only in the first case.
    bool seen_text = false;
    // Where the next bytes go. The readers set it back to None at the end of a group, so text
    // after \leveltext or \levelnumbers is not collected.
    Target target = Target::None;

    void word(std::string_view name, std::optional<int32_t> param)
    {
        if (name == "leveltext") {
            target = Target::Text;
            seen_text = true;
        } else if (name == "levelnumbers") {
            target = Target::Numbers;
        } else if (name == "levellegal") {
            // The word alone switches the flag on and a parameter of 0 switches it off.
            legal = !param || *param != 0;
        }
    }
    void byte(uint8_t b)
    {
        if (target == Target::Text)
            text += char(b);
        else if (target == Target::Numbers)
            numbers += char(b);
    }
};

using Ranges = std::vector<std::pair<size_t, size_t>>;

// Ranges are half-open: the byte at end is not part of the text handed to f.
template <typename F>
void each_range(std::string_view input, const Ranges& ranges, F&& f)
{
    for (auto [begin, end] : ranges)
        f(input.substr(begin, end - begin));
}

// \fcharset applies to the last \f before it, and one that comes before any \f is ignored. A font
// without \fcharset gets no entry, while one with a charset that has no known encoding is stored
// with the document's own encoding.
void read_fonts(std::string_view input, const Ranges& ranges, Prelude& prelude)
{
    each_range(input, ranges, [&](std::string_view range) {
        Lexer lex(range);
        std::optional<int32_t> font;
        while (auto t = lex.next_token()) {
            if (t->kind != TK::ControlWord)
                continue;
            if (t->name == "f") {
                font = t->param;
            } else if (t->name == "fcharset" && t->param && font) {
                auto enc = charset_encoding(*t->param);
                prelude.font_encodings[*font] = std::string(enc ? *enc : std::string_view(prelude.encoding));
            }
        }
    });
}

struct RawStyle {
    StyleDef def;
    // Number of the style this one builds on, kept as a number because that style may be defined
    // later in the table.
    std::optional<int32_t> base;
    std::string name_bytes;  // in the document's code page, \uN as UTF-8 between markers
    std::string name;
};

// The name of a style as UTF-8: its bytes in the document's code page, with
// the characters of \uN words kept apart (a NUL byte ends a byte run).
void append_unicode(RawStyle& style, const std::string& encoding, int32_t code)
{
    // Bytes waiting in name_bytes come before this character, so they are decoded first to keep
    // the name in order.
    if (!style.name_bytes.empty())
        style.name += decode_with_bom(style.name_bytes, encoding);
    style.name_bytes.clear();
    char32_t c = static_cast<char32_t>(code < 0 ? code + 65536 : code);
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    std::u32string one(1, c);
    style.name += text::from_u32(one);
}

void finish_name(RawStyle& style, const std::string& encoding)
{
    if (!style.name_bytes.empty())
        style.name += decode_with_bom(style.name_bytes, encoding);
    style.name_bytes.clear();
    // The semicolon ends a style's entry and is not part of its name: "heading 1;" becomes
    // "heading 1".
    if (auto semicolon = style.name.find(';'); semicolon != std::string::npos)
        style.name.resize(semicolon);
}

// Works in two passes: the first gathers each style as written, the second follows the base links.
// Resolving has to wait until all ranges are read, as a base may stand after the styles that use
// it.
void read_styles(std::string_view input, const Ranges& ranges, Prelude& prelude)
{
    std::map<int32_t, RawStyle> raw;
    each_range(input, ranges, [&](std::string_view range) {
        Lexer lex(range);
        // Counted from the start of the range, where a style's own group has depth 1. Text in
        // deeper groups is not taken into the name.
        size_t depth = 0;
        std::optional<std::pair<int32_t, RawStyle>> cur;
        int32_t skip_after_unicode = 1;  // \uc
        int32_t skipping = 0;
        while (auto t = lex.next_token()) {
            if (t->kind == TK::GroupStart) {
                ++depth;
            } else if (t->kind == TK::GroupEnd) {
                if (depth == 1 && cur) {
                    finish_name(cur->second, prelude.encoding);
                    // A style number that occurs twice keeps its last definition.
                    raw[cur->first] = cur->second;
                    cur.reset();
                } else if (depth == 1) {
                    cur.reset();
                }
                if (depth > 0)
                    --depth;
                skipping = 0;
            } else if ((t->kind == TK::TextByte || t->kind == TK::HexByte) && cur && depth == 1) {
                if (skipping > 0)
                    --skipping;
                else if (cur->second.name_bytes.size() < kLongestStyleName && t->byte != '\r' && t->byte != '\n')
                    cur->second.name_bytes.push_back(static_cast<char>(t->byte));
            } else if (t->kind == TK::ControlWord) {
                if (t->name == "s") {
                    // Opens a new style, number 0 if none is given. Groups without \s never set
                    // cur, so their words and text are passed over.
                    cur = std::pair{t->param.value_or(0), RawStyle{}};
                } else if (!cur) {
                    continue;
                } else if (t->name == "uc" && t->param && *t->param >= 0) {
                    skip_after_unicode = *t->param;
                } else if (t->name == "u" && t->param && depth == 1) {
                    if (cur->second.name.size() < kLongestStyleName)
                        append_unicode(cur->second, prelude.encoding, *t->param);
                    // Set even when the name is full and the character was dropped, or its
                    // fallback would be read as name text.
                    skipping = skip_after_unicode;
                } else if (t->name == "b") {
                    cur->second.def.bold = !t->param || *t->param != 0;
                } else if (t->name == "i") {
                    cur->second.def.italic = !t->param || *t->param != 0;
                } else if (t->name == "sbasedon") {
                    // 222 is the RTF value for "based on no style", so it ends the chain like a
                    // missing number.
                    cur->second.base = t->param && *t->param != 222 ? t->param : std::nullopt;
                } else if (t->name == "outlinelevel" && t->param && *t->param >= 0 && *t->param <= 8) {
                    // Levels are stored from 1, so \outlinelevel0 becomes 1 and \outlinelevel8
                    // becomes 9. Other values leave the outline unset.
                    cur->second.def.outline = uint8_t(*t->param + 1);
                }
            }
        }
    });
    for (const auto& [number, style] : raw) {
        // Runs from the style itself to its furthest base. The pointers stay valid because raw is
        // not changed in this loop.
        std::vector<const RawStyle*> chain{&style};
        std::set<int32_t> visited{number};
        while (chain.back()->base) {
            const int32_t b = *chain.back()->base;
            // Without this check, styles 1 and 2 based on each other would loop forever. The links
            // gathered so far are still used: style 1 gets the chain 1, 2.
            if (visited.contains(b)) {
                logging::warn(kTablesTarget, fmt::format("style inheritance cycle at rtf style {}", b));
                break;
            }
            auto it = raw.find(b);
            if (it == raw.end())
                break;
            visited.insert(b);
            chain.push_back(&it->second);
        }
        StyleDef resolved;
        // Goes from the furthest base to the style itself, so that nearer settings overwrite
        // inherited ones.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const StyleDef& d = (*it)->def;
            if (d.outline)
                resolved.outline = d.outline;
            if (d.bold)
                resolved.bold = d.bold;
            if (d.italic)
                resolved.italic = d.italic;
            if (d.strike)
                resolved.strike = d.strike;
            if (d.code)
                resolved.code = d.code;
        }
        // A style that gets no outline level along its chain is a heading
        // when it or the nearest style it is based on that is named as one
        // ("heading 2", "Überschrift 2", ...) says so.
        if (!resolved.outline)
            for (const RawStyle* link : chain)
                if (auto level = headings::level_of_style_name(link->name)) {
                    resolved.outline = level;
                    break;
                }
        prelude.styles[number] = resolved;
    }
}

// Applies a level word shared by \listlevel and \lfolevel readers.
template <typename SetKind, typename SetStart>
void level_word(const Token& t, LevelTextCollector& collector, SetKind&& set_kind, SetStart&& set_start)
{
    // The two words are treated alike, so when a level has both, the later one decides the kind.
    if (t.name == "levelnfc" || t.name == "levelnfcn")
        set_kind(kind_from_nfc(t.param));
    else if (t.name == "levelstartat" && t.param)
        set_start(non_negative(*t.param));
    else
        collector.word(t.name, t.param);
}

// Returns the lists by their \listid. A list without an id is dropped, and a repeated id keeps the
// last list.
std::map<int32_t, ListDef> read_lists(std::string_view input, const Ranges& ranges, const Prelude& prelude)
{
    std::map<int32_t, ListDef> lists;
    each_range(input, ranges, [&](std::string_view range) {
        Lexer lex(range);
        size_t depth = 0;
        // Depth at which \list was seen; the end of the group at that depth completes the list.
        std::optional<size_t> list_depth;
        bool level_open = false;
        size_t level_index = 0;
        ListDef list;
        std::optional<int32_t> id;
        LevelTextCollector collector;
        while (auto t = lex.next_token()) {
            switch (t->kind) {
            case TK::GroupStart: ++depth; break;
            case TK::GroupEnd:
                collector.target = LevelTextCollector::Target::None;
                // Levels sit one group below their list. With \list at depth 1, a level ends at
                // depth 2, while the end of a \leveltext group at depth 3 only stops the
                // collecting.
                if (list_depth && level_open && depth == *list_depth + 1) {
                    if (level_index <= 8) {
                        ListLevelDef& level = list.levels[level_index];
                        if (numbered(level.kind)) {
                            // Waits for the end of the level because the pattern needs both the
                            // text and the number positions.
                            level.pattern = build_pattern(collector.text, collector.numbers, prelude.encoding);
                            level.legal = collector.legal;
                        }
                    }
                    // Counts on past 8, so a tenth level is ignored instead of overwriting the
                    // ninth.
                    ++level_index;
                    level_open = false;
                } else if (list_depth && depth == *list_depth) {
                    // Stored only here, since \listid may follow the levels inside the list's
                    // group.
                    if (id)
                        lists[*id] = list;
                    list = ListDef{};
                    id.reset();
                    list_depth.reset();
                    level_open = false;
                    level_index = 0;
                }
                if (depth > 0)
                    --depth;
                break;
            case TK::ControlWord:
                if (t->name == "list") {
                    list = ListDef{};
                    level_index = 0;
                    id.reset();
                    list_depth = depth;
                    level_open = false;
                } else if (t->name == "listid" && list_depth) {
                    id = t->param;
                } else if (t->name == "listlevel") {
                    collector = LevelTextCollector{};
                    level_open = list_depth.has_value();
                } else if (level_open && level_index <= 8) {
                    ListLevelDef& level = list.levels[level_index];
                    level_word(*t, collector, [&](auto k) { level.kind = k; }, [&](uint64_t s) { level.start = s; });
                }
                break;
            case TK::TextByte:
            case TK::HexByte: collector.byte(t->byte); break;
            default: break;
            }
        }
    });
    return lists;
}

struct OverrideLevel {
    // The outer optional tells whether the override names a kind at all; an empty inner one means
    // it asks for no marker.
    std::optional<std::optional<MarkerKind>> kind;
    std::optional<uint64_t> start;
    std::optional<LevelTextCollector> text;
};

struct OverrideState {
    std::optional<int32_t> ls, list_id;
    std::array<OverrideLevel, 9> levels;
};

// Stores the gathered override under its \ls number if both numbers are known, and clears the
// state in either case. Calling it with an empty state does nothing, so callers need not check
// whether an override is pending.
void finish_override(OverrideState& state, const std::map<int32_t, ListDef>& lists, Prelude& prelude)
{
    if (state.ls && state.list_id) {
        auto it = lists.find(*state.list_id);
        // A copy, so overrides that share a list don't affect each other. An unknown list id
        // starts from a default ListDef.
        ListDef def = it != lists.end() ? it->second : ListDef{};
        for (size_t i = 0; i < 9; ++i) {
            ListLevelDef& level = def.levels[i];
            const OverrideLevel& o = state.levels[i];
            if (o.kind)
                level.kind = *o.kind;
            if (o.start)
                level.start = *o.start;
            // Has to follow the kind change: a bullet level turned into a decimal one takes the
            // override's text, and the reverse ignores it.
            if (o.text && numbered(level.kind)) {
                level.pattern = build_pattern(o.text->text, o.text->numbers, prelude.encoding);
                level.legal = o.text->legal;
            }
        }
        prelude.overrides[*state.ls] = def;
    }
    state = OverrideState{};
}

void parse_overrides(std::string_view input, const Ranges& ranges, const std::map<int32_t, ListDef>& lists,
                     Prelude& prelude)
{
    each_range(input, ranges, [&](std::string_view range) {
        Lexer lex(range);
        size_t depth = 0;
        OverrideState state;
        std::optional<size_t> override_depth, level_depth;
        size_t level_index = 0;
        LevelTextCollector collector;
        while (auto t = lex.next_token()) {
            switch (t->kind) {
            case TK::GroupStart: ++depth; break;
            case TK::GroupEnd:
                collector.target = LevelTextCollector::Target::None;
                if (level_depth && depth == *level_depth) {
                    // Without a \leveltext the list's own pattern and legal flag stay in force.
                    if (level_index <= 8 && collector.seen_text)
                        state.levels[level_index].text = collector;
                    collector = LevelTextCollector{};
                    ++level_index;
                    level_depth.reset();
                } else if (override_depth && depth == *override_depth) {
                    finish_override(state, lists, prelude);
                    override_depth.reset();
                    level_index = 0;
                }
                if (depth > 0)
                    --depth;
                break;
            case TK::ControlWord:
                if (t->name == "listoverride") {
                    // Stores an earlier override whose group has not ended yet before a new one
                    // begins.
                    finish_override(state, lists, prelude);
                    override_depth = depth;
                    level_index = 0;
                } else if (t->name == "listid" && override_depth) {
                    state.list_id = t->param;
                } else if (t->name == "ls" && override_depth) {
                    state.ls = t->param;
                } else if (t->name == "lfolevel") {
                    collector = LevelTextCollector{};
                    level_depth = depth;
                } else if (level_depth && level_index <= 8) {
                    OverrideLevel& level = state.levels[level_index];
                    level_word(*t, collector, [&](auto k) { level.kind = k; }, [&](uint64_t s) { level.start = s; });
                }
                break;
            case TK::TextByte:
            case TK::HexByte: collector.byte(t->byte); break;
            default: break;
            }
        }
        // Keeps an override whose group is still open when the range ends.
        finish_override(state, lists, prelude);
    });
}

}  // namespace

// Unlisted code pages, 0 included, are read as windows-1252.
std::string_view codepage_encoding(int64_t codepage)
{
    switch (codepage) {
    case 874: return "windows-874";
    case 932: return "Shift_JIS";
    case 936: return "GBK";
    case 949: return "EUC-KR";
    case 950: return "Big5";
    case 1250: return "windows-1250";
    case 1251: return "windows-1251";
    case 1252: return "windows-1252";
    case 1253: return "windows-1253";
    case 1254: return "windows-1254";
    case 1255: return "windows-1255";
    case 1256: return "windows-1256";
    case 1257: return "windows-1257";
    case 1258: return "windows-1258";
    default: return "windows-1252";
    }
}

// Returns nothing for charsets without a fixed code page here, leaving the fallback to the caller.
std::optional<std::string_view> charset_encoding(int32_t charset)
{
    switch (charset) {
    case 128: return "Shift_JIS";
    case 129: return "EUC-KR";
    case 134: return "GBK";
    case 136: return "Big5";
    case 161: return "windows-1253";
    case 162: return "windows-1254";
    case 163: return "windows-1258";
    case 177: return "windows-1255";
    case 178:
    case 179:
    case 180: return "windows-1256";
    case 186: return "windows-1257";
    case 204: return "windows-1251";
    case 222: return "windows-874";
    case 238: return "windows-1250";
    default: return std::nullopt;
    }
}

// A byte order mark outranks the given encoding and is cut off before decoding.
std::string decode_with_bom(std::string_view bytes, std::string_view encoding)
{
    if (bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF"))
        return encoding::decode(bytes.substr(3), "UTF-8");
    if (bytes.size() >= 2 && bytes.starts_with("\xFF\xFE"))
        return encoding::decode(bytes.substr(2), "UTF-16LE");
    if (bytes.size() >= 2 && bytes.starts_with("\xFE\xFF"))
        return encoding::decode(bytes.substr(2), "UTF-16BE");
    return encoding::decode(bytes, encoding);
}

// The first byte of level_text is a length, and level_numbers lists the 1-based positions of
// placeholders, whose bytes are level indexes. With text bytes 3, 0, '.', 1 and numbers 1, 3, the
// result is the number of level 0, the literal ".", then the number of level 1.
std::vector<numbering::NumberText> build_pattern(std::string_view level_text, std::string_view level_numbers,
                                                 std::string_view encoding)
{
    std::vector<numbering::NumberText> out;
    if (level_text.empty())
        return out;
    // The length may claim more than was collected, so it is capped at the bytes present. Bytes
    // beyond it, such as the closing semicolon of \leveltext, are left out.
    const size_t used = std::min<size_t>(uint8_t(level_text[0]), level_text.size() - 1);
    // Literal bytes are gathered into runs and decoded together, because a multibyte character
    // would break if decoded byte by byte.
    std::string literal;
    auto flush = [&] {
        if (!literal.empty())
            out.push_back({false, 0, decode_with_bom(literal, encoding)});
        literal.clear();
    };
    for (size_t i = 0; i < used; ++i) {
        const uint8_t b = uint8_t(level_text[1 + i]);
        const size_t p = i + 1;
        // A small byte whose position is not listed is ordinary text, not a placeholder.
        if (b < 9 && level_numbers.find(char(p)) != std::string_view::npos && p < 256) {
            flush();
            out.push_back({true, b, {}});
        } else {
            literal += char(b);
        }
    }
    flush();
    return out;
}

Expected<Prelude> read_prelude(std::string_view input)
{
    // One pass finds the code page and the four tables.
    static constexpr std::string_view kTables[] = {"fonttbl", "stylesheet", "listtable", "listoverridetable"};
    const lexer::DestinationScan scan =
        lexer::scan_destinations(input, kTables, "ansicpg", [] { return !conversion::check_time(); });
    // The scan reports only that it stopped, so the time check is asked again for the error to
    // return.
    if (scan.stopped)
        TRY(conversion::check_time());
    Prelude prelude;
    // Negative values become 0 and so end up as windows-1252. Without \ansicpg the encoding keeps
    // the default of Prelude.
    if (scan.first_param)
        prelude.encoding = std::string(codepage_encoding(std::max<int64_t>(0, *scan.first_param)));
    read_fonts(input, scan.groups[0], prelude);
    read_styles(input, scan.groups[1], prelude);
    parse_overrides(input, scan.groups[3], read_lists(input, scan.groups[2], prelude), prelude);
    return prelude;
}

}  // namespace pelunox::dedevi::formats::rtf::tables
