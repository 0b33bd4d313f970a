/*
 * Reads the style runs of a shape's text and the level styles of a master. Both are built from
 * paragraph and character exceptions, which open with a 32-bit mask telling which fields follow.
 * Of those fields only bullet, bold and italic are kept; the others matter for their length,
 * because a wrong length would shift everything after them. Data that breaks off raises no error:
 * the runs or levels read before the break are kept.
 */
#include "dedevi/formats/ppt/styletext.hpp"

#include <algorithm>

#include "dedevi/log.hpp"
#include "dedevi/shared/bytes.hpp"

namespace pelunox::dedevi::formats::ppt::styletext {

namespace {

constexpr std::string_view kStyleTarget = "dedevi::formats::ppt::styletext";

bool bit(uint32_t mask, unsigned n) { return (mask >> n) & 1u; }

// The paragraph exception's optional fields after bulletFlags, in file order.
constexpr std::pair<unsigned, uint64_t> kPfFields[] = {
    {7, 2}, {4, 2}, {6, 2}, {5, 4}, {11, 2}, {12, 2}, {13, 2}, {14, 2}, {8, 2}, {10, 2}, {15, 2},
};

// The character exception's optional fields after fontStyle, in file order.
constexpr std::pair<unsigned, uint64_t> kCfFields[] = {
    {16, 2}, {21, 2}, {22, 2}, {23, 2}, {17, 2}, {18, 4}, {19, 2}, {20, 4}, {24, 2}, {25, 2}, {26, 4},
};

// The mask bits of those fields that are `size` bytes long.
template <size_t N>
constexpr uint32_t bits_of_size(const std::pair<unsigned, uint64_t> (&fields)[N], uint64_t size)
{
    // For kPfFields and size 4 only bit 5 qualifies, which gives 0x20.
    uint32_t bits = 0;
    for (auto [b, s] : fields)
        if (s == size)
            bits |= 1u << b;
    return bits;
}

struct FieldBits {
    uint32_t two, four;
};
constexpr FieldBits kPfBits{bits_of_size(kPfFields, 2), bits_of_size(kPfFields, 4)};
constexpr FieldBits kCfBits{bits_of_size(kCfFields, 2), bits_of_size(kCfFields, 4)};
// 0xFDF0 is bits 4 to 15 without bit 9, which has no table entry and so adds nothing to the
// length.
static_assert((kPfBits.two | kPfBits.four) == 0xFDF0u, "every field is 2 or 4 bytes");
static_assert((kCfBits.two | kCfBits.four) == 0x7FF0000u, "every field is 2 or 4 bytes");

// The number of bits set, in a few operations (the build targets no
// particular processor, where std::popcount is a library call).
constexpr uint64_t count_bits(uint32_t x)
{
    // Sums neighbouring bits into pairs, then fours, then bytes; the multiplication adds the four
    // bytes up in the top one. For 0xFDF0 the byte sums are 7 and 4, which gives 11.
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return (x * 0x01010101u) >> 24;
}
static_assert(count_bits(0) == 0 && count_bits(0xFDF0u) == 11 && count_bits(0xFFFFFFFFu) == 32);

// The length of the fields that `masks` holds: they are skipped in one
// step, which fits exactly when each of them would in turn.
constexpr uint64_t fields_length(FieldBits bits, uint32_t masks)
{
    // With bits 4, 5 and 6 set, two fields of 2 bytes and one of 4 make 8.
    return 2 * count_bits(masks & bits.two) + 4 * count_bits(masks & bits.four);
}

// The bold and italic of a character exception at pos and the position
// after it, none when it does not fit.
std::optional<std::pair<CharRun, uint64_t>> parse_cf_exception(std::string_view body, uint64_t pos)
{
    auto masks = bytes::u32(body, pos);
    if (!masks)
        return std::nullopt;
    pos += 4;
    CharRun run;
    // The low 16 mask bits share a single 2-byte style word, which is there as soon as one of them
    // is set.
    if ((*masks & 0xFFFF) != 0) {
        auto style = bytes::u16(body, pos);
        if (!style)
            return std::nullopt;
        pos += 2;
        // Off is an explicit setting. A clear mask bit leaves the run's value untouched, so that
        // it can be told from one switched off.
        if (bit(*masks, 0))
            run.bold = (*style & 1) ? Tri::On : Tri::Off;
        if (bit(*masks, 1))
            run.italic = (*style & 2) ? Tri::On : Tri::Off;
    }
    const uint64_t fields = fields_length(kCfBits, *masks);
    if (!bytes::fits(body, pos, fields))
        return std::nullopt;
    pos += fields;
    return std::pair{run, pos};
}

}  // namespace

// Returns the bullet setting and the position after the exception. The steps follow the order of
// the fields in the file, not that of the mask bits, and must stay that way: bit 20 comes before
// bit 16.
std::optional<std::pair<Tri, uint64_t>> parse_pf_exception(std::string_view body, uint64_t pos)
{
    auto masks = bytes::u32(body, pos);
    if (!masks)
        return std::nullopt;
    pos += 4;
    Tri bullet = Tri::Unset;
    // The four low bits share one 2-byte flags word, of which only the lowest bit is used, and
    // only when mask bit 0 vouches for it.
    if ((*masks & 0xF) != 0) {
        auto flags = bytes::u16(body, pos);
        if (!flags)
            return std::nullopt;
        pos += 2;
        if (bit(*masks, 0))
            bullet = (*flags & 1) ? Tri::On : Tri::Off;
    }
    auto skip = [&](uint64_t size) {
        if (!bytes::fits(body, pos, size))
            return false;
        pos += size;
        return true;
    };
    if (!skip(fields_length(kPfBits, *masks)))
        return std::nullopt;
    if (bit(*masks, 20)) {
        auto count = bytes::u16(body, pos);
        // The count was read without moving pos, so the skip covers its 2 bytes and 4 for each
        // entry: a count of 3 skips 14.
        if (!count || !skip(2 + 4 * uint64_t(*count)))
            return std::nullopt;
    }
    if (bit(*masks, 16) && !skip(2))
        return std::nullopt;
    // These three bits share one 2-byte field, so it is skipped once however many of them are set.
    if ((bit(*masks, 17) || bit(*masks, 18) || bit(*masks, 19)) && !skip(2))
        return std::nullopt;
    if (bit(*masks, 21) && !skip(2))
        return std::nullopt;
    return std::pair{bullet, pos};
}

StyleRuns parse_style_text(std::string_view body, uint64_t text_length)
{
    StyleRuns runs;
    parse_style_text(body, text_length, runs);
    return runs;
}

// Refills the caller's lists; clearing them first keeps a previous shape's runs out of this one.
void parse_style_text(std::string_view body, uint64_t text_length, StyleRuns& runs)
{
    runs.paragraphs.clear();
    runs.characters.clear();
    uint64_t pos = 0, sum = 0;
    while (bytes::fits(body, pos, 6)) {
        const uint64_t count = bytes::raw_u32(body, pos);
        const uint16_t indent = bytes::raw_u16(body, pos + 4);
        auto pf = parse_pf_exception(body, pos + 6);
        if (!pf) {
            logging::debug(kStyleTarget, "unparseable paragraph style run; keeping styling parsed so far");
            // Without the end of this run the start of the character runs is unknown, so they are
            // given up too.
            return;
        }
        pos = pf->second;
        runs.paragraphs.push_back(ParaRun{count, indent, pf->first});
        sum += count;
        // Runs that add up to exactly the text length do not end the list, as they may cover one
        // unit more, the closing paragraph mark. For a length of 10, runs of 6 and 5 stop at 11,
        // with pos at the first character run.
        if (count == 0 || sum > text_length)
            break;
    }
    sum = 0;
    while (bytes::fits(body, pos, 4)) {
        const uint64_t count = bytes::raw_u32(body, pos);
        auto cf = parse_cf_exception(body, pos + 4);
        if (!cf) {
            logging::debug(kStyleTarget, "unparseable character style run; dropping remaining styling");
            break;
        }
        pos = cf->second;
        // parse_cf_exception does not see the count, which lies before the exception, so it is
        // filled in here.
        cf->first.count = count;
        runs.characters.push_back(cf->first);
        sum += count;
        if (count == 0 || sum > text_length)
            break;
    }
}

std::vector<MasterLevel> parse_master_style(std::string_view body, uint16_t instance)
{
    std::vector<MasterLevel> levels;
    auto c_levels = bytes::u16(body, 0);
    if (!c_levels)
        return levels;
    uint64_t pos = 2;
    // At most 10 levels are read, whatever count the record gives.
    for (uint16_t i = 0; i < std::min<uint16_t>(*c_levels, 10); ++i) {
        uint64_t at = pos;
        // From instance 5 on, each level starts with 2 more bytes, which are stepped over.
        if (instance >= 5) {
            if (!bytes::fits(body, at, 2))
                break;
            at += 2;
        }
        auto pf = parse_pf_exception(body, at);
        if (!pf)
            break;
        auto cf = parse_cf_exception(body, pf->second);
        if (!cf)
            break;
        // A level is added only when both its exceptions could be read, so an index in the list is
        // always the level's number.
        levels.push_back(MasterLevel{pf->first, cf->first.bold, cf->first.italic});
        pos = cf->second;
    }
    return levels;
}

MasterStyles master_styles(std::string_view master_body)
{
    MasterStyles styles;
    uint64_t pos = 0;
    while (bytes::fits(master_body, pos, 8)) {
        const uint16_t ver_inst = bytes::raw_u16(master_body, pos);
        const uint16_t type = bytes::raw_u16(master_body, pos + 2);
        const uint32_t len = bytes::raw_u32(master_body, pos + 4);
        auto body = bytes::slice(master_body, pos + 8, len);
        if (!body)
            break;
        const uint16_t instance = ver_inst >> 4;
        // The first record for an instance wins; later ones are passed over.
        if (type == 0x0FA3 && !styles.contains(instance))
            styles[instance] = parse_master_style(*body, instance);
        // Widened to 64 bits so that a length near the 32-bit limit cannot wrap and send the walk
        // backwards.
        pos += 8 + uint64_t(len);
    }
    return styles;
}

}  // namespace pelunox::dedevi::formats::ppt::styletext
