/*
 * Resolves the numbering part once into finished levels per instance, then hands out numbers
 * paragraph by paragraph. parse first gathers the abstract definitions and the instances and only
 * then follows style links, because a link may lead to an instance that stands later in the part.
 * Overrides are laid on a copy of the resolved levels. The table carries no running state: that
 * sits in Counters, keyed by instance id, so next has to be called in document order and once per
 * numbered paragraph.
 */
#include "dedevi/formats/docx/numbering.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "core/text/quote.hpp"
#include "dedevi/formats/docx/names.hpp"
#include "dedevi/formats/docx/styles.hpp"
#include "dedevi/log.hpp"

namespace pelunox::dedevi::formats::docx::numbering {

namespace {

// Levels the part does not define keep the LevelDef defaults, which means a bullet.
struct AbstractNum {
    std::array<LevelDef, 9> levels;
    std::array<std::optional<std::string>, 9> level_styles;
    std::optional<std::string> style_link;
};

struct NumEntry {
    std::string abstract_id;
    // Borrowed from the parsed tree, so that overrides can be read after the abstract is resolved.
    const Element* element = nullptr;
};

// The results are cast to MarkerKind later, so they must stay in step with that enum. A format not
// listed here still counts, as kind 1.
uint8_t kind_of(std::string_view fmt)
{
    if (fmt == "bullet")
        return 0;
    if (fmt == "none")
        return kNoMarker;
    if (fmt == "lowerLetter")
        return 2;
    if (fmt == "upperLetter")
        return 3;
    if (fmt == "lowerRoman")
        return 4;
    if (fmt == "upperRoman")
        return 5;
    return 1;
}

// The level index of a "lvl" or "lvlOverride": none when above 8.
std::optional<size_t> level_index(const Element& e)
{
    auto parsed = parse_unsigned<uint64_t>(e.attr(kW, "ilvl"));
    // A missing or unreadable "ilvl" means level 0, not an error.
    const uint64_t index = parsed.value_or(0);
    if (index > 8)
        return std::nullopt;
    return static_cast<size_t>(index);
}

std::optional<std::string> val_of(const Element* e)
{
    if (!e)
        return std::nullopt;
    auto v = e->attr(kW, "val");
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

std::optional<uint64_t> linked_num_id(const Style* style)
{
    return style ? parse_unsigned<uint64_t>(style->num_id) : std::nullopt;
}

// kNoMarker is a sentinel and must not be cast to the enum. It can arrive here when a label cites
// a level that has no marker of its own.
MarkerKind marker_of(uint8_t kind) { return kind == kNoMarker ? MarkerKind::Decimal : static_cast<MarkerKind>(kind); }

}  // namespace

// Reads a signed start value and fits it to the counters: "+5" gives 5, "-3" gives 0, "3000000000"
// gives 2147483647, and "4x" or a number beyond 64 bits gives none.
std::optional<uint64_t> parse_start(std::optional<std::string_view> text)
{
    if (!text)
        return std::nullopt;
    std::string_view s = *text;
    bool negative = false;
    if (s.starts_with('+') || s.starts_with('-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // from_chars accepts a minus sign itself, so without this check "+-5" would pass.
    if (s.empty() || s.front() < '0' || s.front() > '9')
        return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    if (negative)
        return 0;
    return static_cast<uint64_t>(std::min<int64_t>(value, INT32_MAX));
}

LevelDef parse_level(const Element& lvl)
{
    LevelDef def;
    const Element* fmt = lvl.find(kW, "numFmt");
    auto fmt_val = fmt ? fmt->attr(kW, "val") : std::nullopt;
    // A level with no readable "numFmt" becomes a bullet, unlike one with an unknown format.
    def.kind = kind_of(fmt_val.value_or("bullet"));
    if (const Element* start = lvl.find(kW, "start"))
        def.start = parse_start(start->attr(kW, "val")).value_or(1);
    if (const Element* restart = lvl.find(kW, "lvlRestart"))
        def.restart = parse_unsigned<uint32_t>(restart->attr(kW, "val"));
    // For bullets the level text is the glyph, not a number pattern, so it is left unread.
    if (def.kind != 0 && def.kind != kNoMarker)
        if (const Element* text = lvl.find(kW, "lvlText"))
            if (auto v = text->attr(kW, "val"))
                def.pattern.pieces = dedevi::numbering::parse_percent_pattern(*v);
    def.pattern.legal = styles::on_off(lvl, "isLgl") == OnOff::On;
    return def;
}

Expected<InstanceTable> parse(const Element& root, const Styles& styles)
{
    std::unordered_map<std::string, AbstractNum> abstracts;
    for (const Element* a : root.find_all(kW, "abstractNum")) {
        auto id = a->attr(kW, "abstractNumId");
        if (!id)
            continue;
        AbstractNum def;
        for (const Element* lvl : a->find_all(kW, "lvl")) {
            auto index = level_index(*lvl);
            if (!index)
                continue;
            def.levels[*index] = parse_level(*lvl);
            def.level_styles[*index] = val_of(lvl->find(kW, "pStyle"));
        }
        def.style_link = val_of(a->find(kW, "numStyleLink"));
        // Of two definitions with the same id the later one wins; the same holds for instances
        // below.
        abstracts.insert_or_assign(std::string(*id), std::move(def));
    }

    std::unordered_map<uint64_t, NumEntry> nums;
    for (const Element* num : root.find_all(kW, "num")) {
        auto id = parse_unsigned<uint64_t>(num->attr(kW, "numId"));
        if (!id)
            continue;
        auto abstract_id = val_of(num->find(kW, "abstractNumId"));
        if (!abstract_id)
            continue;
        nums.insert_or_assign(*id, NumEntry{std::move(*abstract_id), num});
    }

    InstanceTable table;
    for (const auto& [num_id, entry] : nums) {
        std::string current = entry.abstract_id;
        std::vector<std::string> visited;
        const AbstractNum* resolved = nullptr;
        // Follows links until an abstract has none. If instance 1 uses abstract A, A links to a
        // style, and that style names instance 2 with abstract B, the levels come from B. Meeting
        // an abstract twice fails the whole parse, since the loop would not end.
        while (true) {
            if (std::find(visited.begin(), visited.end(), current) != visited.end())
                return failure(ConvertError::malformed("numbering indirection cycle at abstract " + quoted_literal(current)));
            visited.push_back(current);
            auto found = abstracts.find(current);
            if (found == abstracts.end())
                break;
            if (!found->second.style_link) {
                resolved = &found->second;
                break;
            }
            auto linked = linked_num_id(TRY(styles.lookup(*found->second.style_link)));
            auto next = linked ? nums.find(*linked) : nums.end();
            // A link whose style or instance cannot be found falls back on the linking abstract's
            // own levels.
            if (next == nums.end()) {
                resolved = &found->second;
                break;
            }
            current = next->second.abstract_id;
        }
        if (!resolved) {
            logging::warn(kNumberingLogTarget, fmt::format("numbering instance {} references unknown abstract {}", num_id,
                                                           quoted_literal(entry.abstract_id)));
            continue;
        }
        // Several instances may share one abstract, so the overrides below must change a copy.
        Instance instance{resolved->levels, resolved->level_styles};
        for (const Element* override_ : entry.element->find_all(kW, "lvlOverride")) {
            auto index = level_index(*override_);
            if (!index)
                continue;
            if (const Element* lvl = override_->find(kW, "lvl")) {
                instance.levels[*index] = parse_level(*lvl);
                instance.level_styles[*index] = val_of(lvl->find(kW, "pStyle"));
            }
            // Applied after a replaced level, so the start override wins over that level's own
            // start.
            if (const Element* start = override_->find(kW, "startOverride"))
                if (auto value = parse_start(start->attr(kW, "val")))
                    instance.levels[*index].start = *value;
        }
        table.insert_or_assign(num_id, std::move(instance));
    }
    return table;
}

std::optional<Numbered> Counters::next(uint64_t instance_id, const Instance& instance, uint64_t level)
{
    const size_t l = static_cast<size_t>(std::min<uint64_t>(level, 8));
    const LevelDef& def = instance.levels[l];
    // Markerless and bullet levels return before the restart step, so they do not make deeper
    // numbers start over.
    if (def.kind == kNoMarker)
        return std::nullopt;
    if (def.kind == 0)
        return Numbered{MarkerKind::Bullet, 0, std::nullopt};
    State& state = states_[instance_id];
    // A level takes its start value on first use or after a restart, and otherwise counts up. With
    // start 3 its paragraphs get 3, 4, 5.
    if (!state.started[l] || state.pending[l]) {
        state.counter[l] = def.start;
        state.started[l] = true;
        state.pending[l] = false;
    } else if (state.counter[l] != UINT64_MAX) {
        ++state.counter[l];
    }
    if (level <= 7)
        for (size_t j = l + 1; j < 9; ++j) {
            const auto& restart = instance.levels[j].restart;
            // "lvlRestart" counts levels from 1 while l counts from 0. Without it, any shallower
            // number restarts the level; 0 prevents restarts. With 1 on level 2, a paragraph on
            // level 0 restarts it (1 > 0) but one on level 1 does not.
            if (!restart || (*restart != 0 && *restart > l))
                state.pending[j] = true;
        }
    Numbered out{static_cast<MarkerKind>(def.kind), state.counter[l], std::nullopt};
    auto level_kind = [&](uint8_t p) { return marker_of(instance.levels[std::min<uint8_t>(p, 8)].kind); };
    auto level_value = [&](uint8_t q) {
        const size_t p = std::min<uint8_t>(q, 8);
        // A level not yet counted, or waiting to restart, shows its start value without being
        // marked as used. A first paragraph on level 1 with pattern "%1.%2" and starts of 1
        // therefore cites 1 and 1, and the next level 0 paragraph still gets 1.
        return state.started[p] && !state.pending[p] ? state.counter[p] : instance.levels[p].start;
    };
    out.label = dedevi::numbering::composite_label(def.pattern, out.kind, out.number, level_kind, level_value);
    return out;
}

}  // namespace pelunox::dedevi::formats::docx::numbering
