#include "dedevi/formats/docx/styles.hpp"

#include <unordered_set>

#include "core/text/ascii.hpp"
#include "core/text/quote.hpp"
#include "core/text/unicode.hpp"
#include "dedevi/formats/docx/names.hpp"
#include "dedevi/package/archive.hpp"

namespace pelunox::dedevi::formats::docx {

namespace styles {

namespace {

// The on/off reading of a property's "val", present or not.
OnOff on_off_value(std::optional<std::string_view> val)
{
    if (!val)
        return OnOff::On;
    if (*val == "0" || *val == "off" || *val == "none" || *val == "false")
        return OnOff::Off;
    return OnOff::On;
}

// "strike" on wins; else "dstrike" decides; else "strike" off; else absent.
OnOff struck(OnOff strike, OnOff dstrike)
{
    if (strike == OnOff::On)
        return OnOff::On;
    return dstrike != OnOff::Absent ? dstrike : strike;
}

}  // namespace

OnOff on_off(const Element& container, std::string_view local)
{
    const Element* e = container.find(kW, local);
    return e ? on_off_value(e->attr(kW, "val")) : OnOff::Absent;
}

OnOff strike_of(const Element& rpr) { return struck(on_off(rpr, "strike"), on_off(rpr, "dstrike")); }

ConvertError cycle_error(std::string_view id)
{
    return ConvertError::malformed("style inheritance cycle at " + quoted_literal(id));
}

}  // namespace styles

namespace {

// The value of an element's attribute `local`: the Word namespace's
// first, else the plain one's, as Element::attr reads it.
std::optional<std::string_view> word_attr(std::span<const Attr> attrs, std::string_view local)
{
    for (const Attr& a : attrs)
        if (a.name == local && a.ns && *a.ns == kW)
            return a.value;
    for (const Attr& a : attrs)
        if (a.name == local && !a.ns)
            return a.value;
    return std::nullopt;
}

std::optional<std::string_view> val_of(std::span<const Attr> attrs) { return word_attr(attrs, "val"); }

std::optional<std::string> owned(std::optional<std::string_view> v)
{
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// The first b, i, strike and dstrike of a run's properties; absent until met.
struct RunProps {
    OnOff b = OnOff::Absent, i = OnOff::Absent, strike = OnOff::Absent, dstrike = OnOff::Absent;

    void take(std::string_view local, std::span<const Attr> attrs)
    {
        OnOff* slot = local == "b"         ? &b
                      : local == "i"       ? &i
                      : local == "strike"  ? &strike
                      : local == "dstrike" ? &dstrike
                                           : nullptr;
        if (slot && *slot == OnOff::Absent)
            *slot = styles::on_off_value(val_of(attrs));
    }
    RunToggles toggles() const
    {
        return {b == OnOff::On, i == OnOff::On, styles::struck(strike, dstrike) == OnOff::On};
    }
};

HeadingDecision own_heading(const Style& style)
{
    if (style.name) {
        const std::string lower = ascii_lower(*style.name);
        if (lower.size() >= 8 && lower.starts_with("heading ")) {
            if (auto level = parse_unsigned<uint8_t>(unicode_trim(std::string_view(lower).substr(8))))
                return {HeadingDecision::Kind::Heading, *level};
        }
        if (lower == "title")
            return {HeadingDecision::Kind::Heading, 1};
    }
    if (auto level = parse_unsigned<uint8_t>(style.outline)) {
        if (*level < 9)
            return {HeadingDecision::Kind::Heading, static_cast<uint8_t>(*level + 1)};
        return {HeadingDecision::Kind::NotHeading, 0};
    }
    return {};
}

// What the reader looks at in the styles part: a style's name, base and
// the paragraph and run properties it reads (numbering, outline level,
// bold, italic, strike). Templates hold hundreds of table styles and the
// latent styles, 438 KB of a 440 KB part, and every style a dozen
// properties no reader of text needs: all that is read, not kept.
constexpr std::string_view kStyleKept[] = {"name", "basedOn", "pPr", "rPr"};
constexpr std::string_view kParagraphKept[] = {"numPr", "outlineLvl"};
constexpr std::string_view kNumberingKept[] = {"numId", "ilvl"};
constexpr std::string_view kRunKept[] = {"b", "i", "strike", "dstrike"};
constexpr xml::Unread kUnreadStyleParts[] = {
    {kW, "style", kStyleKept}, {kW, "pPr", kParagraphKept}, {kW, "numPr", kNumberingKept},
    {kW, "rPr", kRunKept},     {kW, "latentStyles"},
};

}  // namespace

// The table taken from the parser's elements as they open. Of each element
// only the first of a name counts where the reader looks (the first style
// root, a style's first pPr, that pPr's first numPr, ...), as a lookup in
// a tree of the part would find them; everything else is passed over.
class Styles::Reader final : public xml::Sink {
public:
    explicit Reader(Table& out) : out_(out) {}

    void open(const Namespace& ns, std::string_view local, std::span<const Attr> attrs) override
    {
        roles_.push_back(role_of(ns && *ns == kW, local, attrs));
    }

    void close() override
    {
        const Role role = roles_.back();
        roles_.pop_back();
        if (role == Role::Style) {
            style_.toggles = run_.toggles();
            out_.map.insert_or_assign(std::move(id_), std::move(style_));
        } else if (role == Role::DefaultRun) {
            out_.defaults = run_.toggles();
        }
    }

private:
    enum class Role : uint8_t { Other, Root, Style, Paragraph, Numbering, Run, Defaults, RunDefault, DefaultRun };

    Role role_of(bool word, std::string_view local, std::span<const Attr> attrs)
    {
        const Role parent = roles_.empty() ? Role::Other : roles_.back();
        if (!word)
            return Role::Other;
        // `seen` is whether one of this name was met in the same parent.
        auto first = [](bool& seen) { return !std::exchange(seen, true); };
        if (roles_.empty())
            return local == "styles" && first(root_seen_) ? Role::Root : Role::Other;
        switch (parent) {
        case Role::Root:
            if (local == "style") {
                auto id = word_attr(attrs, "styleId");
                if (!id)
                    return Role::Other;
                id_.assign(*id);
                style_ = Style{};
                run_ = RunProps{};
                name_seen_ = base_seen_ = paragraph_seen_ = run_seen_ = false;
                return Role::Style;
            }
            if (local == "docDefaults" && first(defaults_seen_))
                return Role::Defaults;
            return Role::Other;
        case Role::Style:
            if (local == "name" && first(name_seen_))
                style_.name = owned(val_of(attrs));
            else if (local == "basedOn" && first(base_seen_))
                style_.base = owned(val_of(attrs));
            else if (local == "pPr" && first(paragraph_seen_)) {
                numbering_seen_ = outline_seen_ = false;
                return Role::Paragraph;
            } else if (local == "rPr" && first(run_seen_))
                return Role::Run;
            return Role::Other;
        case Role::Paragraph:
            if (local == "numPr" && first(numbering_seen_)) {
                num_id_seen_ = false;
                return Role::Numbering;
            }
            if (local == "outlineLvl" && first(outline_seen_))
                style_.outline = owned(val_of(attrs));
            return Role::Other;
        case Role::Numbering:
            if (local == "numId" && first(num_id_seen_))
                style_.num_id = owned(val_of(attrs));
            return Role::Other;
        case Role::Run:
        case Role::DefaultRun: run_.take(local, attrs); return Role::Other;
        case Role::Defaults: return local == "rPrDefault" && first(run_default_seen_) ? Role::RunDefault : Role::Other;
        case Role::RunDefault:
            if (local == "rPr" && first(default_run_seen_)) {
                run_ = RunProps{};
                return Role::DefaultRun;
            }
            return Role::Other;
        case Role::Other: return Role::Other;
        }
        return Role::Other;
    }

    Table& out_;
    std::vector<Role> roles_;
    std::string id_;
    Style style_;
    RunProps run_;
    bool root_seen_ = false, defaults_seen_ = false, run_default_seen_ = false, default_run_seen_ = false;
    bool name_seen_ = false, base_seen_ = false, paragraph_seen_ = false, run_seen_ = false;
    bool numbering_seen_ = false, outline_seen_ = false, num_id_seen_ = false;
};

Expected<const Styles::Table*> Styles::table() const
{
    if (!table_) {
        Table read;
        Reader reader(read);
        if (!TRY(package_->optional_xml_part(part_, reader, kUnreadStyleParts)))
            read = Table{};
        table_ = std::move(read);
    }
    return &*table_;
}

const Style* Styles::find(const Table& table, std::string_view id)
{
    auto it = table.map.find(std::string(id));
    return it == table.map.end() ? nullptr : &it->second;
}

Expected<RunToggles> Styles::defaults() const { return TRY(table())->defaults; }

Expected<const Style*> Styles::lookup(std::string_view id) const { return find(*TRY(table()), id); }

Expected<RunToggles> Styles::run_toggles(std::string_view id) const
{
    // Walk until the chain ends or reaches a style already folded, then fold
    // the walked styles back to front: toggles(s) = own(s) xor toggles(base).
    const Table& styles = *TRY(table());
    std::vector<std::pair<std::string, const Style*>> path;
    std::unordered_set<std::string> visited;
    RunToggles tail;
    std::string current(id);
    while (const Style* e = find(styles, current)) {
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
        tail = it->second->toggles ^ tail;
        toggles_memo_.emplace(it->first, tail);
    }
    return tail;
}

Expected<std::optional<uint64_t>> Styles::first_along_chain(std::string_view id, std::string_view memo_key,
                                                           const Probe& probe) const
{
    const Table& styles = *TRY(table());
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
    while (const Style* e = find(styles, current)) {
        if (auto known = search_memo_.find(key(current)); known != search_memo_.end()) {
            answer = known->second;
            break;
        }
        if (!visited.insert(current).second)
            return failure(styles::cycle_error(current));
        path.push_back(current);
        if ((answer = probe(current, *e)))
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
    auto found = TRY(first_along_chain(id, "heading", [](std::string_view, const Style& style) {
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
