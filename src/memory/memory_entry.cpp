/*
 * Converts a memory between its file text and an entry, and renders the entry for search, listings
 * and JSON. Reading accepts whatever the front matter parser yields, falls back to defaults and
 * then merges in the links found in the body. Writing must stay the mirror of reading: the key
 * names match, and list items are altered where they would upset the parser. A change to one side
 * needs the same change on the other.
 */
#include "memory/memory_entry.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "memory/frontmatter.hpp"

namespace pelunox::memory {

namespace {

// The front matter reader has no type for fractions, so a salience of 0.5 arrives here as text.
// The "+" is dropped because from_chars does not take one, and the whole text must be used up:
// "0.5x" gives nothing.
std::optional<float> read_float(std::string_view text)
{
    text = unicode_trim(text);
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    float out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return out;
}

// A missing key and a value that is no integer look the same to the caller.
std::optional<int64_t> int_key(const Frontmatter& fm, std::string_view key)
{
    auto it = fm.keys.find(key);
    return it == fm.keys.end() ? std::nullopt : it->second.as_int();
}

// A time stamp: the key's integer reinterpreted as unsigned, or an unsigned
// decimal past the signed range as the writer writes it (a negative time
// read once is written as its unsigned complement and must read back).
uint64_t time_key(const Frontmatter& fm, std::string_view key)
{
    if (auto n = int_key(fm, key))
        return static_cast<uint64_t>(*n);
    auto it = fm.keys.find(key);
    if (it == fm.keys.end() || !it->second.text())
        return 0;
    // Take -1: it is held and written as 18446744073709551615, which does not fit int64_t and so
    // comes back as text. Reading it here as unsigned restores the same value.
    auto text = unicode_trim(*it->second.text());
    uint64_t out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? out : 0;
}

// Three dashes end the front matter wherever they stand, so no written
// item may hold them: a run of three or more is written as two.
std::string without_marker(std::string item)
{
    // One dash is erased and the search resumes at the same place, so a longer run shrinks step by
    // step: "----" to "---" to "--".
    for (size_t at = item.find("---"); at != std::string::npos; at = item.find("---", at))
        item.erase(at, 1);
    return item;
}

std::string quoted_list(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        std::string item = without_marker(items[i]);
        // Double quotes wrap the item, so its own become single ones: a"b is written as "a'b".
        std::replace(item.begin(), item.end(), '"', '\'');
        out += '"' + item + '"';
    }
    return out + "]";
}

// The links to write: a link holding "---" can only come from the body (a
// read never yields one from the front matter), and reading the body finds
// it again, so it is left out of the front matter.
std::vector<std::string> written_links(const std::vector<std::string>& links)
{
    std::vector<std::string> out;
    for (const auto& l : links)
        if (l.find("---") == std::string::npos)
            out.push_back(l);
    return out;
}

std::string join(const std::vector<std::string>& items, std::string_view sep)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += sep;
        out += items[i];
    }
    return out;
}

}  // namespace

// The result is one of the five words below. Trimming and ASCII lowering make " Task " into
// "task", and an unknown word such as "idea" becomes "fact".
std::string normalize_kind(std::string_view word)
{
    std::string w(unicode_trim(word));
    for (char& c : w)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view k : {"fact", "preference", "decision", "task", "reference"})
        if (w == k)
            return w;
    return "fact";
}

std::string sanitize_id(std::string_view id)
{
    std::string out;
    size_t i = 0;
    while (i < id.size()) {
        auto ch = utf8_decode(id, i);
        char32_t c = ch.code;
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        // Each decoded character outside the set gives one dash, not one per byte. Dashes are not
        // merged, so "../x" becomes "---x"; this is how a body link can come to hold the marker
        // that written_links filters out.
        out += keep ? static_cast<char>(c) : '-';
        i += ch.size;
    }
    return out;
}

// Returns distinct ids in order of first appearance. An opening "[[" without a "]]" after it ends
// the search, and the links found before it are kept.
std::vector<std::string> body_links(std::string_view body)
{
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        size_t open = body.find("[[", pos);
        if (open == std::string_view::npos)
            break;
        size_t close = body.find("]]", open + 2);
        if (close == std::string_view::npos)
            break;
        // Links are compared after cleaning, so "[[my note]]" and "[[ my-note ]]" count as one. An
        // empty "[[]]" is dropped.
        std::string id = sanitize_id(unicode_trim(body.substr(open + 2, close - open - 2)));
        if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end())
            out.push_back(std::move(id));
        pos = close + 2;
    }
    return out;
}

std::string shortest_float(float value)
{
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc())
        return "0";
    return std::string(buf, end);
}

// The id comes from the caller and is not looked for in the text. An absent kind, tags or salience
// key leaves the entry's default in place.
MemoryEntry MemoryEntry::parse(std::string id, std::string_view text)
{
    Frontmatter fm = parse_frontmatter(text);
    MemoryEntry e;
    e.id = std::move(id);
    if (auto it = fm.keys.find("kind"); it != fm.keys.end() && it->second.text())
        e.kind = normalize_kind(*it->second.text());
    if (auto it = fm.keys.find("tags"); it != fm.keys.end())
        e.tags = it->second.texts();
    if (auto it = fm.keys.find("salience"); it != fm.keys.end()) {
        // A salience of 1 is written without a decimal point and so reads back as an integer; both
        // forms must be handled. Text that is no number counts as 1.0.
        if (const auto* n = std::get_if<int64_t>(&it->second.value))
            e.salience = static_cast<float>(*n);
        else if (const auto* t = it->second.text())
            e.salience = read_float(*t).value_or(1.0f);
    }
    e.created = time_key(fm, "created");
    e.updated = time_key(fm, "updated");
    e.recalls = static_cast<uint32_t>(static_cast<uint64_t>(int_key(fm, "recalls").value_or(0)));
    e.body = std::string(unicode_trim(fm.body));
    if (auto it = fm.keys.find("links"); it != fm.keys.end())
        e.links = it->second.texts();
    // Body links are added behind those of the front matter. As the two are merged, taking a link
    // out of the body does not remove it while the front matter still lists it.
    for (auto& link : body_links(e.body))
        if (std::find(e.links.begin(), e.links.end(), link) == e.links.end())
            e.links.push_back(std::move(link));
    return e;
}

// `kind` goes in as it is, so it should be a word from normalize_kind. The body needs no such care
// with dashes: the parser stops at the first closing marker, which stands before it. Trimming the
// body here matches the trimming in parse, so repeated saves add no blank lines.
std::string MemoryEntry::to_markdown() const
{
    return fmt::format("---\nkind = \"{}\"\ntags = {}\nsalience = {}\ncreated = {}\nupdated = {}\nrecalls = {}\n"
                       "links = {}\n---\n{}\n",
                       kind, quoted_list(tags), shortest_float(salience), created, updated, recalls,
                       quoted_list(written_links(links)), unicode_trim(body));
}

// Tags and kind are appended so that a search can match them as well; the spaces keep neighbouring
// words from running together.
std::string MemoryEntry::searchable() const
{
    return body + " " + join(tags, " ") + " " + kind;
}

std::string MemoryEntry::preview() const
{
    // A view moves along the body, and only the line returned is copied.
    std::string_view rest = body;
    for (;;) {
        size_t nl = rest.find('\n');
        std::string_view line = unicode_trim(rest.substr(0, nl));
        if (!line.empty()) {
            // Length is counted in characters, not bytes. A line of exactly 80 stays whole; a
            // longer one keeps 79 and gains an ellipsis, which makes 80 again.
            if (utf8_char_count(line) <= 80)
                return std::string(line);
            return utf8_first_chars(line, 79) + "\u2026";
        }
        // The last line was blank too, so the body has nothing to show.
        if (nl == std::string_view::npos)
            return "";
        rest.remove_prefix(nl + 1);
    }
}

// Gives two lines, the fields and then the preview. Salience is rounded for display, so 0.84 shows
// as 0.8; the file keeps the exact value.
std::string MemoryEntry::to_row(std::optional<float> score) const
{
    std::string row = fmt::format("[{}] kind={} tags=[{}] salience={:.1f} recalls={} updated={}", id, kind,
                                  join(tags, ","), salience, recalls, updated);
    if (score)
        row += fmt::format(" score={:.2f}", *score);
    return row + "\n" + preview();
}

// Carries the fields as they are held, so links with "---" appear here although to_markdown leaves
// them out of the front matter.
Json MemoryEntry::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["kind"] = kind;
    j["tags"] = tags;
    j["salience"] = salience;
    j["created"] = created;
    j["updated"] = updated;
    j["recalls"] = recalls;
    j["links"] = links;
    j["body"] = body;
    return j;
}

}  // namespace pelunox::memory
