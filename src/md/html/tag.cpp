/*
 * Scans raw HTML without building a document tree. One routine decides what counts as a tag and
 * where it ends, and the other functions reach it either through a light shape, which allocates
 * nothing, or through a full tag with a lower-cased name and its attributes. On top of that lie
 * the search for a matching close, the collecting of elements and the stripping of tags, which
 * agree on tag extents because they share that routine. The index answers the same question as the
 * plain close search, but pairs the tags of a text in a single pass, built on first need.
 */
#include "md/html/tag.hpp"

#include <algorithm>
#include <array>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "md/entity/entity.hpp"

namespace pelunox::md::html {

namespace {


// Strict ascent is checked at compile time because the lookups use binary search, which misses
// names in an unsorted table. Equal neighbours fail as well, so a name cannot be listed twice.
template <size_t N>
constexpr bool tag_names_sorted(const std::array<std::string_view, N>& names)
{
    for (size_t i = 1; i < N; ++i)
        if (!(names[i - 1] < names[i]))
            return false;
    return true;
}

// When a name is added, the count has to grow with it. A count that is too large leaves empty
// names at the end, and these fail the sorted check below.
constexpr std::array<std::string_view, 36> kBlockNames{
    "article", "aside", "blockquote", "center", "dd", "details", "div", "dl", "dt",
    "figcaption", "figure", "footer", "h1", "h2", "h3", "h4", "h5", "h6",
    "header", "hr", "li", "main", "ol", "p", "picture", "pre", "section", "summary",
    "table", "tbody", "td", "tfoot", "th", "thead", "tr", "ul",
};
constexpr std::array<std::string_view, 19> kSkippedNames{
    "audio", "button", "canvas", "embed", "form", "iframe", "input", "link", "map", "meta",
    "noscript", "object", "script", "select", "style", "svg", "template", "textarea", "video",
};
constexpr std::array<std::string_view, 12> kContainerNames{
    "article", "aside", "center", "div", "figcaption", "figure", "footer", "header", "main", "p",
    "picture", "section",
};
static_assert(tag_names_sorted(kBlockNames));
static_assert(tag_names_sorted(kSkippedNames));
static_assert(tag_names_sorted(kContainerNames));

bool html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Finds the word anywhere in the value, so "text-align: center" matches as well as a bare
// "center". The value must already be lower-case.
std::optional<ast::Align> align_in(const std::string& value)
{
    if (value.find("center") != npos)
        return ast::Align::Center;
    if (value.find("right") != npos)
        return ast::Align::Right;
    if (value.find("left") != npos)
        return ast::Align::Left;
    return std::nullopt;
}

}  // namespace

bool is_block_name(std::string_view name) { return std::binary_search(kBlockNames.begin(), kBlockNames.end(), name); }
bool is_skipped_name(std::string_view name)
{
    return std::binary_search(kSkippedNames.begin(), kSkippedNames.end(), name);
}
bool is_container_name(std::string_view name)
{
    return std::binary_search(kContainerNames.begin(), kContainerNames.end(), name);
}

// Decoding waits until a value is asked for, so attributes nobody reads cost nothing more.
// `attr_name` must be lower-case, as the stored names are. An attribute written without a value is
// still found, which sets it apart from an absent one.
std::optional<std::string> Tag::attr(std::string_view attr_name) const
{
    for (const auto& [n, v] : attrs)
        if (n == attr_name)
            return entity::decode(v);
    return std::nullopt;
}

std::optional<Tag> tag_at(std::string_view text, size_t pos) { return tag_at(text, pos, true); }

namespace {

// Where a tag lies and what it is, read without making its name or its
// attributes: `on_attr(name, value)` is called for each attribute read.
struct Shape {
    size_t start = 0;
    size_t end = 0;
    size_t name_start = 0;
    size_t name_end = 0;
    bool closing = false;
    bool self_closing = false;
};

template <typename OnAttr>
std::optional<Shape> scan_tag(std::string_view text, size_t pos, OnAttr&& on_attr)
{
    const size_t n = text.size();
    if (pos >= n || text[pos] != '<')
        return std::nullopt;
    Shape tag;
    tag.start = pos;
    size_t i = pos + 1;
    if (i < n && text[i] == '/') {
        tag.closing = true;
        ++i;
    }
    // A letter must follow "<" or "</", so "a < b", "<3" and "<!--" are not tags and comments need
    // their own handling by the callers.
    if (i >= n || !ascii_letter(text[i]))
        return std::nullopt;
    tag.name_start = i;
    while (i < n && (ascii_letter(text[i]) || (text[i] >= '0' && text[i] <= '9') || text[i] == '-'))
        ++i;
    tag.name_end = i;
    while (i < n) {
        while (i < n && html_space(text[i]))
            ++i;
        if (i >= n)
            return std::nullopt;
        // A slash between attributes marks the tag as self-closing wherever it stands. One inside
        // an unquoted value does not get here: "<a href=x/>" has the value "x/" and is not
        // self-closing.
        if (text[i] == '/') {
            tag.self_closing = true;
            ++i;
            continue;
        }
        if (text[i] == '>') {
            tag.end = i + 1;
            return tag;
        }
        // The name can be empty, as in "<a =x>", but then the "=" is consumed below, so each round
        // of the loop moves forward.
        const size_t an = i;
        while (i < n && !html_space(text[i]) && text[i] != '/' && text[i] != '=' && text[i] != '>')
            ++i;
        const std::string_view attr_name = text.substr(an, i - an);
        while (i < n && html_space(text[i]))
            ++i;
        std::string_view value;
        if (i < n && text[i] == '=') {
            ++i;
            while (i < n && html_space(text[i]))
                ++i;
            // A ">" between quotes belongs to the value and does not end the tag. If the closing
            // quote is missing, the value runs to the end of the text.
            if (i < n && (text[i] == '"' || text[i] == '\'')) {
                const char q = text[i];
                const size_t close = text.find(q, i + 1);
                const size_t stop = close == npos ? n : close;
                value = text.substr(i + 1, stop - i - 1);
                i = close == npos ? n : close + 1;
            } else {
                const size_t vs = i;
                while (i < n && !html_space(text[i]) && text[i] != '>')
                    ++i;
                value = text.substr(vs, i - vs);
            }
        }
        on_attr(attr_name, value);
    }
    // The text ended right after the name or an attribute; the tag then counts as reaching to the
    // end of the text.
    tag.end = n;
    return tag;
}

std::optional<Shape> shape_at(std::string_view text, size_t pos)
{
    return scan_tag(text, pos, [](std::string_view, std::string_view) {});
}

// Whether the tag's name is `name` (lower-case) in any letter case.
bool named(std::string_view text, const Shape& tag, std::string_view name)
{
    // Equal lengths are required first, which keeps the indexing below inside the tag's name.
    if (tag.name_end - tag.name_start != name.size())
        return false;
    for (size_t k = 0; k < name.size(); ++k) {
        char c = text[tag.name_start + k];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != name[k])
            return false;
    }
    return true;
}

}  // namespace

// Attributes are gathered while the scan is still running, so they may be filled in for a tag that
// then turns out not to be one; the whole object is dropped in that case. The name is lower-cased
// here because the name tables and the callers compare it exactly.
std::optional<Tag> tag_at(std::string_view text, size_t pos, bool with_attrs)
{
    if (pos >= text.size() || text[pos] != '<')
        return std::nullopt;
    Tag tag;
    const auto shape = scan_tag(text, pos, [&](std::string_view name, std::string_view value) {
        if (with_attrs && !name.empty())
            tag.attrs.emplace_back(ascii_lower(name), std::string(value));
    });
    if (!shape)
        return std::nullopt;
    tag.start = shape->start;
    tag.end = shape->end;
    tag.closing = shape->closing;
    tag.self_closing = shape->self_closing;
    tag.name.assign(text.substr(shape->name_start, shape->name_end - shape->name_start));
    for (char& c : tag.name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return tag;
}

// The count starts at 1 for the element already open. With "a<b>c</b>d</b>", from 0 and name "b",
// the inner start tag raises it to 2, the first close lowers it to 1, and the second is returned
// as {10, 14}.
std::optional<Span> close_of(std::string_view text, size_t from, std::string_view name)
{
    size_t count = 1;
    size_t i = from;
    while ((i = text.find('<', i)) != npos) {
        const auto tag = shape_at(text, i);
        if (!tag) {
            ++i;
            continue;
        }
        // A self-closing tag opens nothing, so counting it would make the search wait for a close
        // that never comes.
        if (!tag->self_closing && named(text, *tag, name)) {
            if (tag->closing) {
                if (count == 1)
                    return Span{tag->start, tag->end};
                --count;
            } else {
                ++count;
            }
        }
        // Going on behind the whole tag keeps a "<" inside a quoted attribute value from being
        // read as a tag.
        i = std::max(tag->end, i + 1);
    }
    return std::nullopt;
}

// Lists the outermost elements of that name: after a match the scan resumes behind its close, so
// nested ones stay inside the content. The text must outlive the result, whose contents are views.
std::vector<Element> elements_named(std::string_view text, std::string_view name)
{
    std::vector<Element> out;
    size_t i = 0;
    while ((i = text.find('<', i)) != npos) {
        const auto shape = shape_at(text, i);
        if (!shape) {
            ++i;
            continue;
        }
        if (shape->closing || !named(text, *shape, name)) {
            i = std::max(shape->end, i + 1);
            continue;
        }
        auto tag = tag_at(text, i);  // with its attributes
        const size_t content_start = tag->end;
        if (const auto close = close_of(text, content_start, name)) {
            out.push_back({std::move(*tag), text.substr(content_start, close->start - content_start)});
            i = close->end;
        } else {
            // An element without a close ends at the next "<" or at the end of the text.
            // "<li>a<li>b" thus gives two elements with the contents "a" and "b".
            const size_t next = std::min(text.find('<', content_start), text.size());
            out.push_back({std::move(*tag), text.substr(content_start, next - content_start)});
            i = std::max(next, i + 1);
        }
    }
    return out;
}

// A "<" that starts no tag is kept as text: "1 < 2 <b>x</b>" becomes "1 < 2 x".
std::string strip_tags(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '<') {
            if (const auto tag = shape_at(text, i)) {
                i = std::max(tag->end, i + 1);
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// The first source present decides: the element's own name, then the align attribute, then the
// style. An align attribute with an unknown word gives none, and the style is not consulted.
std::optional<ast::Align> align_of(const Tag& tag)
{
    if (tag.name == "center")
        return ast::Align::Center;
    if (const auto align = tag.attr("align"))
        return align_in(ascii_lower(*align));
    if (const auto style = tag.attr("style"); style && style->find("text-align") != npos)
        return align_in(ascii_lower(*style));
    return std::nullopt;
}

ast::Inline image(const Tag& tag)
{
    std::string url = tag.attr("src").value_or(tag.attr("srcset").value_or(""));
    return ast::Inline::image(tag.attr("alt").value_or(""), std::move(url), tag.attr("title").value_or(""));
}

// Gives a name only if the element is still open at the end of the line. "<div>x</div>" gives
// none, while "<div><div></div>" gives "div", since the one close belongs to the inner element.
std::optional<std::string> opens_element(std::string_view line)
{
    const std::string_view t = unicode_trim_start(line);
    if (t.empty() || t.front() != '<')
        return std::nullopt;
    if (t.starts_with("<!--")) {
        if (t.find("-->") != npos)
            return std::nullopt;
        return std::string("!--");
    }
    const auto tag = tag_at(t, 0, false);
    if (!tag || tag->closing || tag->self_closing || tag->name == "hr")
        return std::nullopt;
    if (!is_block_name(tag->name) && !is_skipped_name(tag->name))
        return std::nullopt;
    if (close_of(t, tag->end, tag->name))
        return std::nullopt;
    return tag->name;
}

bool closes_element(std::string_view line, std::string_view name)
{
    if (name == "!--")
        return line.find("-->") != npos;
    // "</name>" in any letter case (the name is lower-case), found in place.
    for (size_t i = line.find("</"); i != npos; i = line.find("</", i + 2)) {
        const size_t at = i + 2;
        // Checks the bound before reading the character, so a "</" near the end of the line is
        // passed over. Demanding ">" right after the name also keeps "</h10>" from closing "h1".
        if (at + name.size() >= line.size() || line[at + name.size()] != '>')
            continue;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k) {
            char c = line[at + k];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            same = c == name[k];
        }
        if (same)
            return true;
    }
    return false;
}

// A close is paired with the latest unmatched start tag of its own name, whatever other elements
// lie open between. For "<b><i></b>" the entry for "b" gets the close {6, 10} and "i" keeps none,
// just as close_of would answer.
void TagIndex::build()
{
    ready_ = true;
    std::unordered_map<std::string, std::vector<size_t>> open;  // name -> unmatched start tags (in opened_)
    std::string name;  // the tag's, lower-cased
    size_t i = 0;
    while ((i = text_.find('<', i)) != npos) {
        const auto tag = shape_at(text_, i);
        if (!tag) {
            ++i;
            continue;
        }
        if (!tag->self_closing) {
            name.assign(text_.substr(tag->name_start, tag->name_end - tag->name_start));
            for (char& c : name)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
            if (!tag->closing) {
                // Positions are stored rather than pointers, because opened_ may move its entries
                // as it grows.
                open[name].push_back(opened_.size());
                opened_.push_back({tag->end, name, std::nullopt});
            } else if (auto it = open.find(name); it != open.end() && !it->second.empty()) {
                opened_[it->second.back()].close = Span{tag->start, tag->end};
                it->second.pop_back();
            }
        }
        i = std::max(tag->end, i + 1);
    }
}

// The binary search works because the pass only moves forward, so the ends in opened_ ascend. The
// pointer stays good, as the list is not changed after the build.
const TagIndex::Opened* TagIndex::read(size_t from, std::string_view name)
{
    if (!ready_)
        build();
    const auto it =
        std::lower_bound(opened_.begin(), opened_.end(), from, [](const Opened& o, size_t end) { return o.end < end; });
    return it != opened_.end() && it->end == from && it->name == name ? &*it : nullptr;
}

std::optional<Span> TagIndex::close_of(size_t from, std::string_view name, bool* indexed)
{
    if (indexed)
        *indexed = false;
    if (outer_) {
        // The outer pass read this text's tags as this one would: a start
        // tag it did not read is not read here either, and a close beyond
        // this text is no close here.
        const size_t shift = static_cast<size_t>(text_.data() - outer_->text_.data());
        // Offsets are shifted into the outer text and back. With outer "<b><i>x</i></b>" and this
        // text "<i>x</i>", shift is 3 and end is 11; asking from 3 becomes 6, the outer close {7,
        // 11} is found and {4, 8} is returned.
        const size_t end = shift + text_.size();
        bool outer_indexed = false;
        const auto close = outer_->close_of(from + shift, name, &outer_indexed);
        // The outer pass has no such start tag, so this text alone is searched, and `indexed`
        // stays false to keep the caller from nesting an index on it.
        if (!outer_indexed)
            return html::close_of(text_, from, name);
        if (!close || close->start >= end) {
            if (indexed)
                *indexed = true;
            return std::nullopt;
        }
        if (close->end <= end) {
            if (indexed)
                *indexed = true;
            return Span{close->start - shift, close->end - shift};
        }
        outer_ = nullptr;  // not expected; this text is read on its own from here on
    }
    if (const Opened* o = read(from, name)) {
        if (indexed)
            *indexed = true;
        return o->close;
    }
    return html::close_of(text_, from, name);
}

}  // namespace pelunox::md::html
