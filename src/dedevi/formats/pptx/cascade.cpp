/*
 * Reads list and emphasis markup into TextProps and finds the placeholder whose level styles apply
 * to a shape. paragraph_props reads one property element, parse_level_styles runs it over the nine
 * levels of a list style, and collect_placeholders keeps the result for each placeholder shape of
 * a tree. match_placeholder later searches such a list by index or type, and TextProps::merge lays
 * one result over another. Absent attributes stay unset throughout, since a merge must tell "not
 * given" from an explicit off.
 */
#include "dedevi/formats/pptx/cascade.hpp"

#include <algorithm>
#include <charconv>

namespace pelunox::dedevi::formats::pptx {

namespace num_wrap {

std::optional<std::string> label(NumWrap wrap, MarkerKind marker, uint64_t number)
{
    switch (wrap) {
    case NumWrap::Period:
        return std::nullopt;
    case NumWrap::ParenR:
        return marker_ordinal(marker, number) + ")";
    case NumWrap::ParenBoth:
        return "(" + marker_ordinal(marker, number) + ")";
    case NumWrap::Plain:
        return marker_ordinal(marker, number);
    }
    return std::nullopt;
}

}  // namespace num_wrap

TextProps TextProps::merge(const TextProps& base, const TextProps& over)
{
    // Copying one side whole keeps bullet, marker, wrap and start from the same source: an `over`
    // that sets AutoNum with start 1 replaces a base start of 5. An explicit None also counts as
    // set and hides a base bullet. The flags copied along are replaced below.
    TextProps out = over.bullet != Inherit ? over : base;
    out.bold = over.bold ? over.bold : base.bold;
    out.italic = over.italic ? over.italic : base.italic;
    out.strike = over.strike ? over.strike : base.strike;
    out.code = over.code ? over.code : base.code;
    return out;
}

namespace cascade {

namespace {

// Absent or malformed text gives 1 and the rest is clamped to 1..32767: "+5" gives 5, "-3" and "0"
// give 1, "40000" gives 32767, "5x" gives 1.
int64_t start_at(std::optional<std::string_view> text)
{
    if (!text)
        return 1;
    std::string_view s = *text;
    bool negative = false;
    if (s.starts_with('+') || s.starts_with('-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // from_chars takes a minus sign itself, so a digit is required here; without this "--5" would
    // be read as -5 and negated to 5.
    if (s.empty() || s.front() < '0' || s.front() > '9')
        return 1;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // A value beyond int64_t sets ec and trailing characters leave end short; both give 1, not the
    // upper clamp.
    if (ec != std::errc() || end != s.data() + s.size())
        return 1;
    return std::clamp<int64_t>(negative ? -value : value, 1, 32767);
}

// The first seven characters pick the ordinal style and wrap_of reads the suffix: "romanUcPeriod"
// gives UpperRoman here, while "arabicPeriod" matches no prefix and gives Decimal.
MarkerKind marker_of(std::string_view type)
{
    std::string_view head = type.substr(0, std::min<size_t>(type.size(), 7));
    if (type.size() < 7)
        return MarkerKind::Decimal;
    if (head == "alphaLc")
        return MarkerKind::LowerAlpha;
    if (head == "alphaUc")
        return MarkerKind::UpperAlpha;
    if (head == "romanLc")
        return MarkerKind::LowerRoman;
    if (head == "romanUc")
        return MarkerKind::UpperRoman;
    return MarkerKind::Decimal;
}

NumWrap wrap_of(std::string_view type)
{
    if (type.ends_with("ParenBoth"))
        return NumWrap::ParenBoth;
    if (type.ends_with("ParenR"))
        return NumWrap::ParenR;
    if (type.ends_with("Plain"))
        return NumWrap::Plain;
    return NumWrap::Period;
}

}  // namespace

bool is_title(std::string_view ph_type) { return ph_type == "title" || ph_type == "ctrTitle"; }

TextProps rpr_delta(const Element& rpr)
{
    TextProps p;
    // A present attribute with other text, such as "0", gives an explicit false, which can switch
    // off an inherited true; only an absent one gives no value.
    auto flag = [&](std::string_view name) -> std::optional<bool> {
        auto v = rpr.attr(kA, name);
        if (!v)
            return std::nullopt;
        return *v == "true" || *v == "on" || *v == "1";
    };
    p.bold = flag("b");
    p.italic = flag("i");
    if (auto strike = rpr.attr(kA, "strike"))
        p.strike = *strike == "sngStrike" || *strike == "dblStrike";
    return p;
}

TextProps paragraph_props(const Element& ppr)
{
    TextProps p;
    // buNone wins if several bullet elements are present. With none of them bullet stays Inherit,
    // and a merge takes the whole bullet group from the base.
    if (ppr.find(kA, "buNone")) {
        p.bullet = TextProps::None;
    } else if (const Element* autonum = ppr.find(kA, "buAutoNum")) {
        p.bullet = TextProps::AutoNum;
        const std::string_view type = autonum->attr(kA, "type").value_or("");
        p.marker = marker_of(type);
        p.wrap = wrap_of(type);
        p.start = start_at(autonum->attr(kA, "startAt"));
    } else if (ppr.find(kA, "buChar")) {
        p.bullet = TextProps::Char;
    }
    if (const Element* def = ppr.find(kA, "defRPr")) {
        TextProps delta = rpr_delta(*def);
        p.bold = delta.bold;
        p.italic = delta.italic;
        p.strike = delta.strike;
    }
    return p;
}

// A null list style or a missing level leaves default TextProps, which change nothing when merged
// over a base. lvl1pPr fills levels[0], in line with the zero-based level of a paragraph.
LevelStyle parse_level_styles(const Element* list_style)
{
    LevelStyle style;
    if (!list_style)
        return style;
    static const std::array<std::string, 9> kNames = {"lvl1pPr", "lvl2pPr", "lvl3pPr", "lvl4pPr", "lvl5pPr",
                                                      "lvl6pPr", "lvl7pPr", "lvl8pPr", "lvl9pPr"};
    for (size_t i = 0; i < kNames.size(); ++i)
        if (const Element* level = list_style->find(kA, kNames[i]))
            style.levels[i] = paragraph_props(*level);
    return style;
}

std::optional<PhInfo> placeholder_of(const Element& shape)
{
    const Element* ph = shape.first_descendant(kP, "ph");
    if (!ph)
        return std::nullopt;
    PhInfo info;
    if (auto type = ph->attr(kP, "type"))
        info.ph_type = std::string(*type);
    if (auto idx = ph->attr(kP, "idx"))
        info.idx = std::string(*idx);
    return info;
}

std::vector<Placeholder> collect_placeholders(const Element& shape_tree)
{
    std::vector<Placeholder> out;
    // Descendants are searched rather than children, so placeholders inside groups are collected
    // too.
    for (const Element* shape : shape_tree.descendants(kP, "sp")) {
        auto ph = placeholder_of(*shape);
        if (!ph)
            continue;
        const Element* body = shape->find(kP, "txBody");
        out.push_back({std::move(ph->ph_type), std::move(ph->idx),
                       parse_level_styles(body ? body->find(kA, "lstStyle") : nullptr)});
    }
    return out;
}

// Goes from strict to loose: equal idx whatever the type, then equal type with both title types as
// one, then, for a non-title, the first non-title entry. With entries title/"0" and body/"1", a
// request for "subTitle"/"7" ends at the body entry. The result points into `list` and holds only
// while that vector is unchanged.
const Placeholder* match_placeholder(const std::vector<Placeholder>& list, std::string_view ph_type,
                                     const std::optional<std::string>& idx)
{
    if (idx)
        for (const auto& p : list)
            if (p.idx && *p.idx == *idx)
                return &p;
    const bool title = is_title(ph_type);
    for (const auto& p : list)
        if (title ? is_title(p.ph_type) : p.ph_type == ph_type)
            return &p;
    if (!title)
        for (const auto& p : list)
            if (!is_title(p.ph_type))
                return &p;
    return nullptr;
}

}  // namespace cascade

}  // namespace pelunox::dedevi::formats::pptx
