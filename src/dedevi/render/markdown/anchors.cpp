/*
 * Works out which HTML id each internal link target resolves to. Link targets are gathered first,
 * then headings claim their ids, then linked bookmarks get ids from the same pool, and leftover
 * targets are matched to headings by text. That order matters: headings get first pick of the
 * slugs, and bookmarks take a numbered suffix on a clash. The resulting map answers two questions,
 * where a link should point and whether the bookmark itself must write an id.
 */
#include "dedevi/render/markdown/anchors.hpp"

#include <algorithm>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "dedevi/render/markdown/block_walk.hpp"
#include "dedevi/shared/icu.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::markdown {

// Gives an id only for names that need their own written; a name that shares a heading's id yields
// nothing here, though fragment() still resolves it. The view points into the map entry.
std::optional<std::string_view> AnchorMap::html_id(std::string_view name) const
{
    auto it = map_.find(std::string(name));
    if (it == map_.end() || !it->second.emit)
        return std::nullopt;
    return std::string_view(it->second.id);
}

std::optional<std::string_view> AnchorMap::fragment(std::string_view name) const
{
    auto it = map_.find(std::string(name));
    if (it == map_.end())
        return std::nullopt;
    return std::string_view(it->second.id);
}

namespace anchors {

namespace {

// Code points gfm_slug keeps besides letters and numbers, bounds inclusive. Without ICU these are
// the only non-ASCII characters that survive.
bool slug_mark(char32_t c)
{
    static constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0900, 0x0903}, {0x093A, 0x094F}, {0x0951, 0x0957},
        {0x0962, 0x0963}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F},
        {'_', '_'},       {0x203F, 0x2040}, {0x2054, 0x2054}, {0xFE33, 0xFE34}, {0xFE4D, 0xFE4F},
        {0xFF3F, 0xFF3F},
    };
    for (const auto& [lo, hi] : ranges)
        if (c >= lo && c <= hi)
            return true;
    return false;
}

std::string unicode_lower(std::string_view text)
{
    // Pure ASCII is lowered without needing ICU.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    const icu_lib::Functions* icu = icu_lib::functions();
    // Without ICU the text comes back wholly unchanged, its ASCII capitals included.
    if (!icu)
        return std::string(text);
    std::u16string wide;
    // Converts to UTF-16 for ICU, splitting code points above 0xFFFF into surrogates: U+10400
    // leaves 0x400, which gives 0xD801 and 0xDC00.
    for (char32_t c : text::to_u32(text)) {
        if (c >= 0x10000) {
            c -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(c));
        }
    }
    // Lowercasing can lengthen text, as U+0130 becomes two units, hence the spare room. The resize
    // below trims it to the length ICU reports.
    std::u16string lower(wide.size() * 3 + 4, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = icu->to_lower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(),
                              static_cast<int32_t>(wide.size()), "", &status);
    if (U_FAILURE(status))
        return std::string(text);
    lower.resize(static_cast<size_t>(n));
    std::string out;
    for (size_t i = 0; i < lower.size(); ++i) {
        char32_t c = lower[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < lower.size()) {
            // Rejoins a surrogate pair: 0xD801 and 0xDC28 give 0x10000 + 0x400 + 0x28 = U+10428.
            c = 0x10000 + ((c - 0xD800) << 10) + (lower[i + 1] - 0xDC00);
            ++i;
        }
        utf8_append(out, c);
    }
    return out;
}

}  // namespace

// The first request gets the wanted id, repeats get -1, -2 and so on. next_ remembers where to
// resume for each base, so many repeats don't retry every earlier suffix.
std::string UsedIds::unique(const std::string& wanted)
{
    if (used_.insert(wanted).second)
        return wanted;
    size_t& n = next_[wanted];
    if (n == 0)
        n = 1;
    // A suffixed form may already be taken as an id in its own right: after "a-1" and "a", another
    // "a" skips to "a-2".
    for (;; ++n) {
        std::string candidate = wanted + "-" + std::to_string(n);
        if (used_.insert(candidate).second) {
            ++n;
            return candidate;
        }
    }
}

// Each space or hyphen gives one hyphen and runs are not collapsed, so "A & B" becomes "a--b".
// Text with nothing to keep gives an empty slug, which callers must handle.
std::string gfm_slug(std::string_view text)
{
    std::string out;
    for (char32_t c : text::to_u32(unicode_lower(text))) {
        if (c == ' ' || c == '-') {
            out += '-';
        } else if (c < 0x80) {
            // Capitals are accepted because unicode_lower can return its input unlowered.
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
                out += static_cast<char>(c);
        } else {
            const icu_lib::Functions* icu = icu_lib::functions();
            if ((icu && (icu->has_binary_property(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
                         icu->int_property_value(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE)) ||
                slug_mark(c))
                utf8_append(out, c);
        }
    }
    return out;
}

// Unlike gfm_slug, this collapses each run of other characters to one hyphen and trims the ends:
// "Fig. 1 (a)" becomes "fig-1-a". Non-ASCII characters count as such separators.
std::string bookmark_slug(std::string_view name)
{
    std::string out;
    for (unsigned char c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
            out += static_cast<char>(c);
        } else if (c >= 0x80 && (c & 0xC0) == 0x80) {
            continue;  // continuation byte of a character already written as "-"
        } else if (out.empty() || out.back() != '-') {
            out += '-';
        }
    }
    size_t start = out.find_first_not_of('-');
    if (start == std::string::npos)
        return {};
    size_t end = out.find_last_not_of('-');
    return out.substr(start, end - start + 1);
}

// Descends into every link's children, external links included, since an internal link may be
// nested there.
void for_each_link_target(const std::vector<Inline>& inlines, std::unordered_set<std::string>& targets)
{
    for (const auto& in : inlines)
        if (auto* l = std::get_if<Inline::Link>(&in.v)) {
            if (l->target.kind == LinkTarget::Kind::Internal)
                targets.insert(l->target.text);
            for_each_link_target(l->children, targets);
        }
}

void for_each_anchor(const std::vector<Inline>& inlines, const std::function<void(const std::string&)>& action)
{
    for (const auto& in : inlines) {
        if (auto* a = std::get_if<Inline::Anchor>(&in.v))
            action(a->name);
        else if (auto* l = std::get_if<Inline::Link>(&in.v))
            for_each_anchor(l->children, action);
    }
}

AnchorMap resolve_anchors(const Document& document)
{
    std::unordered_set<std::string> targets;
    auto collect = [&](const std::vector<Inline>& inlines) { for_each_link_target(inlines, targets); };
    walk_inlines(document.blocks, collect);
    for (const auto& note : document.notes)
        walk_inlines(note.blocks, collect);
    // A document that links nowhere inside itself needs no heading's id
    // here, and writes no bookmark: its headings are not walked for them.
    if (targets.empty())
        return {};

    AnchorMap map;
    UsedIds used;
    // Each heading's id by its text, the first heading of a text winning:
    // a reference to a heading's outline entry names the heading by text.
    std::unordered_map<std::string, std::string> by_text;
    // Every heading claims an id, linked or not, so numbering of repeated headings doesn't depend
    // on which are linked.
    walk_blocks(document.blocks, [&](const Block& block) {
        auto* h = std::get_if<Block::Heading>(&block.v);
        if (!h)
            return;
        std::string text(unicode_trim(inlines_to_plain_text(h->inlines)));
        std::string slug = gfm_slug(text);
        if (slug.empty())
            slug = "section";
        std::string id = used.unique(slug);
        by_text.emplace(std::move(text), id);
        // The first holder of a name keeps it. The false flag means the name borrows the heading's
        // id and needs none of its own.
        if (h->id && !map.contains(*h->id))
            map.set(*h->id, {id, false});
        for_each_anchor(h->inlines, [&](const std::string& name) {
            if (!map.contains(name))
                map.set(name, {id, false});
        });
    });

    auto bookmarks = [&](const std::vector<Inline>& inlines) {
        for_each_anchor(inlines, [&](const std::string& name) {
            // Skips bookmarks nobody links to, those already tied to a heading, and repeats of a
            // name, so no id is spent on them.
            if (!targets.count(name) || map.contains(name))
                return;
            std::string slug = bookmark_slug(name);
            if (slug.empty())
                slug = "anchor";
            map.set(name, {used.unique(slug), true});
        });
    };
    walk_inlines(document.blocks, bookmarks);
    for (const auto& note : document.notes)
        walk_inlines(note.blocks, bookmarks);

    // Targets left that name a heading by its text, as outline references
    // do: written as it stands, or with underscores for its spaces (the
    // form legacy Word files carry, where names hold no spaces).
    if (by_text.empty())
        return map;
    // Set order doesn't affect the result: each target sets only its own key, and no new ids are
    // handed out here.
    for (const std::string& target : targets) {
        if (map.contains(target))
            continue;
        auto it = by_text.find(target);
        // The exact text is tried first, so a heading that really contains underscores wins.
        // Otherwise "Getting_Started" finds "Getting Started".
        if (it == by_text.end() && target.find('_') != std::string::npos) {
            std::string spaced = target;
            std::replace(spaced.begin(), spaced.end(), '_', ' ');
            it = by_text.find(spaced);
        }
        // A target that matches nothing stays out of the map, so fragment() returns no value for
        // it.
        if (it != by_text.end())
            map.set(target, {it->second, false});
    }
    return map;
}

}  // namespace anchors

}  // namespace pelunox::dedevi::markdown
