/*
 * Builds the style table and answers questions from it. collect files the definitions of a parsed
 * part by family and name, reading list styles and family defaults at once but keeping ordinary
 * styles as pointers into the tree. delta reads those later, when a style is first asked for, and
 * remembers the result for it and its ancestors. Because delta is const yet writes the shared
 * cache and key buffer, one table must not be asked from two threads at once.
 */
#include "dedevi/formats/odf/styles.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/text/quote.hpp"
#include "dedevi/formats/odf/names.hpp"

namespace pelunox::dedevi::formats::odf {

namespace {

// The largest unsigned 32-bit value: start values are clamped to it, and a font weight above it
// does not count as bold.
constexpr uint64_t kMaxStart = 4294967295ULL;

// XML text cannot hold a NUL, so it parts family and name without doubt: "ab" with "c" and "a"
// with "bc" stay two keys. delta builds the same key by hand, and both must change together.
std::string style_key(std::string_view family, std::string_view name)
{
    std::string key(family);
    key += '\0';
    key += name;
    return key;
}

// Any value gives a definite answer: 600 is bold, while 500 and "normal" are false, which switches
// off a bold taken from a parent style.
std::optional<bool> font_weight_bold(std::string_view value)
{
    if (value == "bold")
        return true;
    if (auto n = parse_unsigned<uint64_t>(value); n && *n <= kMaxStart)
        return *n >= 600;
    return false;
}

// An absent format and an unknown one both count as decimal; a format that is present but empty
// means no number, which Bullet stands for.
MarkerKind num_format_kind(std::optional<std::string_view> format)
{
    if (!format)
        return MarkerKind::Decimal;
    if (format->empty())
        return MarkerKind::Bullet;
    if (*format == "A")
        return MarkerKind::UpperAlpha;
    if (*format == "a")
        return MarkerKind::LowerAlpha;
    if (*format == "I")
        return MarkerKind::UpperRoman;
    if (*format == "i")
        return MarkerKind::LowerRoman;
    return MarkerKind::Decimal;
}

}  // namespace

numbering::NumberPattern ListLevel::pattern(size_t index) const
{
    numbering::NumberPattern pattern;
    if (!num_prefix.empty())
        pattern.pieces.push_back({false, 0, num_prefix});
    // Keeps the count between 1 and index + 1, so the subtraction below cannot wrap. At index 2,
    // display levels of 2 show levels 1 and 2, 0 shows level 2 alone, and 9 shows levels 0 to 2.
    const uint64_t shown = std::min<uint64_t>(std::max<uint64_t>(display_levels, 1), index + 1);
    for (size_t d = index + 1 - shown; d <= index; ++d) {
        // The first level shown has no dot before it.
        if (d != index + 1 - shown)
            pattern.pieces.push_back({false, 0, "."});
        pattern.pieces.push_back({true, static_cast<uint8_t>(std::min<size_t>(d, 255)), {}});
    }
    if (num_suffix && !num_suffix->empty())
        pattern.pieces.push_back({false, 0, *num_suffix});
    return pattern;
}

namespace styles {

std::optional<uint64_t> parse_start(std::string_view text)
{
    auto n = parse_unsigned<uint64_t>(text);
    if (!n)
        return std::nullopt;
    return std::min(*n, kMaxStart);
}

// Serves list styles and the outline style alike. Levels without a number definition, bullet ones
// among them, keep the default and so count as unnumbered.
ListLevels parse_list_style(const Element& style)
{
    ListLevels levels{};
    for (const Element* child : style.child_elems()) {
        const bool number = child->is(kText, "list-level-style-number");
        if (!number && !child->is(kText, "outline-level-style"))
            continue;
        auto level = parse_unsigned<uint64_t>(child->attr(kText, "level"));
        // Levels are written 1 to 10 and stored at 0 to 9; an absent, unreadable or outlying one
        // is skipped.
        if (!level || *level < 1 || *level > kListLevels)
            continue;
        ListLevel& out = levels[*level - 1];
        // A level defined twice takes the later definition whole, with no prefix or suffix left
        // from the earlier one.
        out = ListLevel{};
        out.kind = num_format_kind(child->attr(kStyle, "num-format"));
        if (auto start = child->attr(kText, "start-value"))
            out.start = parse_start(*start).value_or(1);
        if (auto prefix = child->attr(kStyle, "num-prefix"))
            out.num_prefix = std::string(*prefix);
        if (auto suffix = child->attr(kStyle, "num-suffix"))
            out.num_suffix = std::string(*suffix);
        out.display_levels = parse_unsigned<uint64_t>(child->attr(kText, "display-levels")).value_or(1);
    }
    return levels;
}

// A field stays unset when its attribute is absent, which lets the parent's value through; a set
// false overrides the parent.
StyleDelta text_properties_delta(const Element& style)
{
    StyleDelta delta;
    const Element* props = style.find(kStyle, "text-properties");
    if (!props)
        return delta;
    if (auto weight = props->attr(kFo, "font-weight"))
        delta.bold = font_weight_bold(*weight);
    if (auto font_style = props->attr(kFo, "font-style"))
        delta.italic = *font_style == "italic" || *font_style == "oblique";
    // Any line style other than "none" strikes the text, be it solid, dotted or another.
    if (auto line_through = props->attr(kStyle, "text-line-through-style"))
        delta.strike = *line_through != "none";
    return delta;
}

}  // namespace styles

void OdfStyles::collect(const Element& document)
{
    for (const Element* top : document.child_elems()) {
        if (!top->is(kOffice, "document-styles") && !top->is(kOffice, "document-content"))
            continue;
        for (const Element* group : top->child_elems()) {
            if (!group->is(kOffice, "automatic-styles") && !group->is(kOffice, "styles"))
                continue;
            for (const Element* def : group->child_elems()) {
                if (def->is(kStyle, "default-style")) {
                    if (auto family = def->attr(kStyle, "family"))
                        defaults_[std::string(*family)] = styles::text_properties_delta(*def);
                } else if (def->is(kStyle, "style")) {
                    auto name = def->attr(kStyle, "name");
                    if (!name)
                        continue;
                    const std::string_view family = def->attr(kStyle, "family").value_or("");
                    // Keeps a pointer to the definition; its properties are read when delta first
                    // resolves the style.
                    StyleEntry entry{std::nullopt, def};
                    // The parent is looked up in the style's own family, so a text style cannot
                    // inherit from a paragraph style.
                    if (auto parent = def->attr(kStyle, "parent-style-name"))
                        entry.parent = style_key(family, *parent);
                    styles_[style_key(family, *name)] = std::move(entry);
                } else if (def->is(kText, "list-style")) {
                    if (auto name = def->attr(kStyle, "name"))
                        list_styles_[std::string(*name)] = styles::parse_list_style(*def);
                } else if (def->is(kText, "outline-style")) {
                    outline_ = styles::parse_list_style(*def);
                }
            }
        }
    }
    // A new definition can change what a remembered style inherits, so all results are worked out
    // again.
    cache_.clear();
}

Expected<StyleDelta> OdfStyles::delta(std::string_view family, std::string_view name) const
{
    // Built in the table's own string, whose room stays from call to call:
    // most keys are past the 15 bytes a string holds in place, and every
    // paragraph and span asks.
    std::string& key = key_;
    key.assign(family);
    key += '\0';
    key += name;
    if (auto hit = cache_.find(key); hit != cache_.end())
        return hit->second;

    StyleDelta running;
    if (auto d = defaults_.find(std::string(family)); d != defaults_.end())
        running = d->second;

    // The chain from the style up to the first ancestor already resolved.
    std::vector<std::pair<const std::string*, const StyleEntry*>> chain;
    std::unordered_set<std::string_view> visited;
    const std::string* current = &key;
    for (;;) {
        // The style itself was looked up above, so this tests ancestors only. A remembered result
        // already holds the family default and everything above it, so it replaces running instead
        // of being laid over it.
        if (auto hit = cache_.find(*current); hit != cache_.end() && current != &key) {
            running = hit->second;
            break;
        }
        auto found = styles_.find(*current);
        // A parent that is not defined ends the chain; the styles found so far are laid over the
        // family default.
        if (found == styles_.end())
            break;
        // Without this test, two styles that name each other as parent would loop for ever. The
        // failure comes before anything is remembered, so asking again fails again.
        if (!visited.insert(found->first).second)
            return failure(ConvertError::malformed("style inheritance cycle at " + quoted_literal(*current)));
        chain.emplace_back(&found->first, &found->second);
        if (!found->second.parent)
            break;
        current = &*found->second.parent;
    }
    if (chain.empty())
        return running;  // no such style: the family default, not remembered

    // Goes from the farthest ancestor down to the style, so nearer values win. If A is bold and
    // its child B sets bold off and italic on, A resolves to bold and B to italic alone.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const StyleDelta own = styles::text_properties_delta(*it->second->element);
        if (own.bold)
            running.bold = own.bold;
        if (own.italic)
            running.italic = own.italic;
        if (own.strike)
            running.strike = own.strike;
        // Each ancestor's result is stored on the way, so siblings asked for later stop at their
        // shared parent.
        cache_[*it->first] = running;
    }
    return running;
}

ListLevel OdfStyles::list_level(std::string_view name, size_t depth) const
{
    const ListLevels* levels = list_levels(name);
    // The depth test must come before the lookup below, as lists may nest deeper than the ten
    // levels of the array.
    if (!levels || depth >= kListLevels)
        return ListLevel{};
    return (*levels)[depth];
}

// Null for an unknown name. The pointer leads into the table itself and holds as long as the table
// does, but a later collect may overwrite the levels behind it.
const ListLevels* OdfStyles::list_levels(std::string_view name) const
{
    auto found = list_styles_.find(name);
    return found == list_styles_.end() ? nullptr : &found->second;
}

}  // namespace pelunox::dedevi::formats::odf
