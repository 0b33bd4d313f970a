#include "dedevi/formats/docx/styles.hpp"

#include <unordered_set>

#include "core/text/ascii.hpp"
#include "core/text/quote.hpp"
#include "core/text/unicode.hpp"
#include "dedevi/formats/docx/names.hpp"

namespace pelunox::dedevi::formats::docx {

namespace styles {

OnOff on_off(const Element& container, std::string_view local)
{
    const Element* e = container.find(kW, local);
    if (!e)
        return OnOff::Absent;
    auto val = e->attr(kW, "val");
    if (!val)
        return OnOff::On;
    if (*val == "0" || *val == "off" || *val == "none" || *val == "false")
        return OnOff::Off;
    return OnOff::On;
}

OnOff strike_of(const Element& rpr)
{
    const OnOff strike = on_off(rpr, "strike");
    if (strike == OnOff::On)
        return OnOff::On;
    const OnOff dstrike = on_off(rpr, "dstrike");
    if (dstrike != OnOff::Absent)
        return dstrike;
    return strike;
}

ConvertError cycle_error(std::string_view id)
{
    return ConvertError::malformed("style inheritance cycle at " + quoted_literal(id));
}

}  // namespace styles

namespace {

RunToggles own_toggles(const Element& style)
{
    const Element* rpr = style.find(kW, "rPr");
    if (!rpr)
        return {};
    return {styles::on_off(*rpr, "b") == OnOff::On, styles::on_off(*rpr, "i") == OnOff::On,
            styles::strike_of(*rpr) == OnOff::On};
}

HeadingDecision own_heading(const Element& style)
{
    if (const Element* name = style.find(kW, "name")) {
        if (auto val = name->attr(kW, "val")) {
            const std::string lower = ascii_lower(*val);
            if (lower.size() >= 8 && lower.starts_with("heading ")) {
                if (auto level = parse_unsigned<uint8_t>(unicode_trim(std::string_view(lower).substr(8))))
                    return {HeadingDecision::Kind::Heading, *level};
            }
            if (lower == "title")
                return {HeadingDecision::Kind::Heading, 1};
        }
    }
    if (const Element* ppr = style.find(kW, "pPr"))
        if (const Element* outline = ppr->find(kW, "outlineLvl"))
            if (auto level = parse_unsigned<uint8_t>(outline->attr(kW, "val"))) {
                if (*level < 9)
                    return {HeadingDecision::Kind::Heading, static_cast<uint8_t>(*level + 1)};
                return {HeadingDecision::Kind::NotHeading, 0};
            }
    return {};
}

}  // namespace

Styles Styles::parse_opt(const Element* root)
{
    Styles s;
    if (!root)
        return s;
    for (const Element* style : root->find_all(kW, "style")) {
        auto id = style->attr(kW, "styleId");
        if (!id)
            continue;
        Entry e{style, std::nullopt};
        if (const Element* based = style->find(kW, "basedOn"))
            if (auto val = based->attr(kW, "val"))
                e.base = std::string(*val);
        s.map_.insert_or_assign(std::string(*id), std::move(e));
    }
    const Element* defaults = root->find(kW, "docDefaults");
    const Element* rpr_default = defaults ? defaults->find(kW, "rPrDefault") : nullptr;
    const Element* rpr = rpr_default ? rpr_default->find(kW, "rPr") : nullptr;
    if (rpr && !rpr->child_elems().empty())
        s.defaults_ = {styles::on_off(*rpr, "b") == OnOff::On, styles::on_off(*rpr, "i") == OnOff::On,
                       styles::strike_of(*rpr) == OnOff::On};
    return s;
}

const Styles::Entry* Styles::entry(std::string_view id) const
{
    auto it = map_.find(std::string(id));
    return it == map_.end() ? nullptr : &it->second;
}

const Element* Styles::lookup(std::string_view id) const
{
    const Entry* e = entry(id);
    return e ? e->element : nullptr;
}

Expected<RunToggles> Styles::run_toggles(std::string_view id) const
{
    // Walk until the chain ends or reaches a style already folded, then fold
    // the walked styles back to front: toggles(s) = own(s) xor toggles(base).
    std::vector<std::pair<std::string, const Entry*>> path;
    std::unordered_set<std::string> visited;
    RunToggles tail;
    std::string current(id);
    while (const Entry* e = entry(current)) {
        if (auto known = toggles_memo_.find(current); known != toggles_memo_.end()) {
            tail = known->second;
            break;
        }
        if (!visited.insert(current).second)
            return failure(styles::cycle_error(current));
        path.emplace_back(current, e);
        if (!e->base)
            break;
        current = *e->base;
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        tail = own_toggles(*it->second->element) ^ tail;
        toggles_memo_.emplace(it->first, tail);
    }
    return tail;
}

Expected<std::optional<uint64_t>> Styles::first_along_chain(std::string_view id, std::string_view memo_key,
                                                           const Probe& probe) const
{
    std::vector<std::string> path;
    std::unordered_set<std::string> visited;
    std::optional<uint64_t> answer;
    std::string current(id);
    auto key = [&](std::string_view style) {
        std::string k(memo_key);
        k += '\0';
        k += style;
        return k;
    };
    while (const Entry* e = entry(current)) {
        if (auto known = search_memo_.find(key(current)); known != search_memo_.end()) {
            answer = known->second;
            break;
        }
        if (!visited.insert(current).second)
            return failure(styles::cycle_error(current));
        path.push_back(current);
        if ((answer = probe(current, *e->element)))
            break;
        if (!e->base)
            break;
        current = *e->base;
    }
    for (const auto& style : path)
        search_memo_.emplace(key(style), answer);
    return answer;
}

Expected<HeadingDecision> Styles::heading_level(std::string_view id) const
{
    // Encoded as kind * 256 + level so the shared remembered walk serves it.
    auto found = TRY(first_along_chain(id, "heading", [](std::string_view, const Element& style) {
        HeadingDecision d = own_heading(style);
        if (d.kind == HeadingDecision::Kind::Undecided)
            return std::optional<uint64_t>();
        return std::optional<uint64_t>(static_cast<uint64_t>(d.kind) * 256 + d.level);
    }));
    if (!found)
        return HeadingDecision{};
    return HeadingDecision{static_cast<HeadingDecision::Kind>(*found / 256), static_cast<uint8_t>(*found % 256)};
}

}  // namespace pelunox::dedevi::formats::docx
