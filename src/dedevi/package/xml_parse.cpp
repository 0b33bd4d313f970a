// The tolerant XML parser behind xml::parse_xml: one pass over the decoded
// text, an explicit stack of open elements, recovery from unclosed and
// mismatched end tags, a fixed table of named entities, namespace scopes
// with Strict-to-Transitional mapping, and the depth and node limits.

#include <algorithm>
#include <array>
#include <span>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "dedevi/conversion.hpp"
#include "dedevi/log.hpp"
#include "dedevi/package/xml.hpp"
#include "dedevi/shared/encoding.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::xml {

namespace {

constexpr std::string_view kXmlTarget = "dedevi::package::xml";
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kStrictPrefix = "http://purl.oclc.org/ooxml/";

struct NamedEntity {
    std::string_view name;
    char32_t code;
};

constexpr std::array<NamedEntity, 44> kNamedEntities{{
    {"lt", '<'},       {"gt", '>'},        {"amp", '&'},      {"apos", '\''},    {"quot", '"'},     {"nbsp", 0xA0},
    {"shy", 0xAD},     {"mdash", 0x2014},  {"ndash", 0x2013}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"hellip", 0x2026}, {"copy", 0xA9},    {"reg", 0xAE},     {"trade", 0x2122}, {"deg", 0xB0},
    {"middot", 0xB7},  {"bull", 0x2022},   {"sect", 0xA7},    {"para", 0xB6},    {"laquo", 0xAB},   {"raquo", 0xBB},
    {"times", 0xD7},   {"divide", 0xF7},   {"plusmn", 0xB1},  {"frac12", 0xBD},  {"frac14", 0xBC},  {"eacute", 0xE9},
    {"egrave", 0xE8},  {"agrave", 0xE0},   {"ccedil", 0xE7},  {"uuml", 0xFC},    {"ouml", 0xF6},    {"auml", 0xE4},
    {"szlig", 0xDF},   {"aring", 0xE5},    {"oslash", 0xF8},  {"aelig", 0xE6},   {"euro", 0x20AC},  {"pound", 0xA3},
    {"yen", 0xA5},     {"cent", 0xA2},
}};

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes that end a tag's name (white space, '>', '/') and an
// attribute's (those and '='), looked up in one table: names are most of
// what a tag holds.
constexpr uint8_t kEndsTagName = 1, kEndsAttrName = 2;
constexpr std::array<uint8_t, 256> kNameEnds = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned char c : {' ', '\t', '\n', '\r', '>', '/'})
        table[c] = kEndsTagName | kEndsAttrName;
    table['='] = kEndsAttrName;
    return table;
}();
bool ends_name(char c, uint8_t kind) { return (kNameEnds[static_cast<unsigned char>(c)] & kind) != 0; }

// The first `c` at or after `p`, or npos: what is looked for is mostly a
// few bytes on (a value's closing quote, an end tag's '>'), and is found
// without a call, the first bytes one by one.
size_t find_byte(std::string_view src, size_t p, char c)
{
    const char* s = src.data();
    const size_t n = src.size();
    for (const size_t near = std::min(n, p + 8); p < near; ++p)
        if (s[p] == c)
            return p;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(c);
    for (; p + 16 <= n; p += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p));
        const int bits = _mm_movemask_epi8(_mm_cmpeq_epi8(x, wanted));
        if (bits != 0)
            return p + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
    }
#endif
    for (; p < n; ++p)
        if (s[p] == c)
            return p;
    return std::string_view::npos;
}

// The first '<' or '&' at or after `p`, or the end: where the text of
// content that is read but not kept needs a closer look.
size_t markup_or_reference(std::string_view src, size_t p)
{
    const char* s = src.data();
    const size_t n = src.size();
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    for (; p + 16 <= n; p += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p));
        const int bits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, lt), _mm_cmpeq_epi8(x, amp)));
        if (bits != 0)
            return p + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
    }
#endif
    while (p < n && s[p] != '<' && s[p] != '&')
        ++p;
    return p;
}

// "#65", "#x41", "#X+41": the character, if the number is a scalar value.
std::optional<char32_t> char_reference(std::string_view name)
{
    if (name.size() < 2 || name[0] != '#')
        return std::nullopt;
    std::string_view digits = name.substr(1);
    int base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.remove_prefix(1);
    }
    if (!digits.empty() && digits[0] == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        int d = base == 16 ? hex_digit_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0)
            return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return static_cast<char32_t>(value);
}

std::string resolve_entity(std::string_view raw_name)
{
    std::string name = utf8_lossy(raw_name);
    std::string out;
    if (auto c = char_reference(name)) {
        utf8_append(out, *c);
        return out;
    }
    for (const auto& e : kNamedEntities)
        if (e.name == name) {
            utf8_append(out, e.code);
            return out;
        }
    return "&" + name + ";";
}

// Attribute value normalisation with character references and the five
// predefined entities; none when another reference makes it fail.
std::optional<std::string> normalize_attr_value(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\r') {
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
            out += ' ';
        } else if (c == '\n' || c == '\t') {
            out += ' ';
        } else if (c == '&') {
            size_t semi = raw.find(';', i + 1);
            if (semi == std::string_view::npos)
                return std::nullopt;
            std::string_view name = raw.substr(i + 1, semi - i - 1);
            if (auto ch = char_reference(name)) {
                utf8_append(out, *ch);
            } else if (name == "lt") {
                out += '<';
            } else if (name == "gt") {
                out += '>';
            } else if (name == "amp") {
                out += '&';
            } else if (name == "apos") {
                out += '\'';
            } else if (name == "quot") {
                out += '"';
            } else {
                return std::nullopt;
            }
            i = semi;
        } else {
            out += c;
        }
    }
    return out;
}

struct RawAttr {
    std::string_view name;
    std::string_view value;
};

class Parser {
public:
    Parser(std::string_view src, std::optional<std::string> text_encoding, std::span<const Unread> unread,
           Sink* sink = nullptr)
        : src_(src),
          text_encoding_(std::move(text_encoding)),
          valid_utf8_(!text_encoding_ && utf8_valid(src_)),
          unread_(unread),
          sink_(sink)
    {}

    Expected<Element> run();

private:
    tl::unexpected<ConvertError> error(std::string_view what) const
    {
        return failure(ConvertError::malformed(fmt::format("unparseable xml: {} at byte {}", what, pos_)));
    }

    // Once a node: the limit and the time are looked at in the rare case.
    Expected<void> count_node()
    {
        if (++nodes_ > limits::max_xml_nodes || (nodes_ & 0xFFFF) == 0) [[unlikely]]
            return node_checkpoint();
        return {};
    }
    Expected<void> node_checkpoint();
    // Inside an element nothing of whose content is kept.
    bool skipping() const { return unread_depth_ || (!stack_.empty() && stack_.back().narrowing); }
    // The children of the open elements wait in one list, each element's
    // after those of the elements around it, and move into the element
    // when it closes: its children list is allocated once, at its size.
    void add_child(Node node) { pending_.push_back(std::move(node)); }
    void adopt_pending(Element& element, size_t from);
    size_t innermost_start() const { return stack_.empty() ? 0 : stack_.back().children_from; }
    // Text held by the tree is charged as it is read: no part keeps more
    // than the document's text budget.
    Expected<void> push_text(std::string text);
    // Names and text between markup. Where the whole source is well-formed
    // UTF-8 every piece of it is too (pieces end at ASCII delimiters), and
    // is taken as it stands.
    std::string name_text(std::string_view raw) const { return valid_utf8_ ? std::string(raw) : utf8_lossy(raw); }
    std::string decode_text(std::string_view raw) const
    {
        return text_encoding_ ? encoding::decode(raw, *text_encoding_) : name_text(raw);
    }

    Expected<void> text_run(std::string_view raw);
    // Processing instructions, comments, CDATA and declarations: `next` is
    // the byte after their '<'.
    Expected<void> other_markup(char next);
    // The content of the unread elements open, read for its syntax and
    // counted against the limits, nothing of it built: up to the end tag of
    // the outermost one when it is kept (left for end_tag), else past it.
    Expected<void> skip_unread();
    // The start tag at pos_ read to past its '>': its name, and with `Keep`
    // its attributes in attrs_. pos_ is left at its '<'.
    struct StartTag {
        std::string_view name;
        size_t end;
        bool empty;
    };
    template <bool Keep>
    Expected<StartTag> read_start_tag();
    Expected<void> start_tag();
    Expected<void> end_tag(std::string_view name);
    Expected<void> skip_declaration();
    // The tag's name and namespace resolved into `element`, its bindings
    // opened, and its attributes as the tree holds them, in built_.
    Expected<std::span<Attr>> resolve_tag(std::string_view tag, Element& element);
    // Whether a narrowing rule keeps a child: by its resolved name, or by
    // its tag as read, none when only building the tag tells.
    bool kept_by(const Unread& rule, const Namespace& ns, std::string_view local) const;
    std::optional<bool> kept_by(const Unread& rule, std::string_view tag) const;
    Namespace intern(std::string_view uri);
    Namespace lookup(std::string_view prefix, bool use_default) const;
    // The same, held by the parser until the next lookup or binding.
    const Namespace& lookup_held(std::string_view prefix, bool use_default) const;
    void close_scope();

    std::string_view src_;
    size_t pos_ = 0;
    std::optional<std::string> text_encoding_;
    const bool valid_utf8_;
    const std::span<const Unread> unread_;
    // Where the elements kept go when no tree is built; `scratch_` holds
    // the one being read.
    Sink* const sink_;
    Element scratch_;
    // Inside an unread element: its open elements, itself included. Their
    // tags are read and counted, and nothing of them is built. `dropping_`:
    // the outermost of them is left out of the tree too, not kept empty.
    size_t unread_depth_ = 0;
    bool dropping_ = false;
    Element document_;
    struct Open {
        std::unique_ptr<Element> element;
        size_t children_from;               // its first child in pending_
        const Unread* narrowing = nullptr;  // its rule, when it keeps only some children
        std::string name;                   // with a sink: the element's name, for its end tag
    };
    std::vector<Open> stack_;
    std::vector<Node> pending_;
    std::vector<RawAttr> attrs_;  // the start tag being read
    std::vector<Attr> built_;     // its attributes as read
    struct Binding {
        std::string prefix;  // empty: the default namespace
        Namespace uri;       // null: undeclared (xmlns="")
    };
    std::vector<Binding> bindings_;
    // Changes with every binding made or let go. Most lookups ask for the
    // prefix looked up last under the same bindings (a part's "w:"), and
    // most rule namespaces compared are the one compared last: both are
    // remembered.
    uint64_t bindings_version_ = 0;
    mutable struct {
        uint64_t version = ~uint64_t(0);
        bool use_default = false;
        std::string prefix;
        Namespace uri;
    } looked_up_;
    mutable const std::string* matched_ns_ = nullptr;
    mutable std::string_view matched_rule_ns_;
    std::vector<size_t> scopes_;
    std::unordered_map<std::string, Namespace> interned_;
    uint64_t nodes_ = 0;
    uint64_t text_bytes_ = 0;
    bool recovered_ = false;
};

Expected<void> Parser::node_checkpoint()
{
    if (nodes_ > limits::max_xml_nodes)
        return failure(ConvertError::resource_limit("max_xml_nodes",
                                                    fmt::format("part exceeds {} xml nodes", limits::max_xml_nodes)));
    return conversion::check_time();
}

Expected<void> Parser::push_text(std::string text)
{
    if (skipping())
        return {};
    text_bytes_ += text.size();
    if (text_bytes_ > limits::max_document_bytes)
        return failure(ConvertError::resource_limit(
            "max_document_bytes", fmt::format("document text exceeds {} bytes", limits::max_document_bytes)));
    if (sink_)
        return {};
    if (pending_.size() > innermost_start() && !pending_.back().element) {
        pending_.back().text += text;
        return {};
    }
    add_child(Node{nullptr, std::move(text)});
    return {};
}

void Parser::adopt_pending(Element& element, size_t from)
{
    element.children.reserve(element.children.size() + (pending_.size() - from));
    for (size_t k = from; k < pending_.size(); ++k)
        element.children.push_back(std::move(pending_[k]));
    pending_.resize(from);
}

Namespace Parser::intern(std::string_view uri)
{
    auto it = interned_.find(std::string(uri));
    if (it != interned_.end())
        return it->second;
    auto shared = std::make_shared<const std::string>(normalize_ooxml_uri(name_text(uri)));
    interned_.emplace(std::string(uri), shared);
    return shared;
}

Namespace Parser::lookup(std::string_view prefix, bool use_default) const { return lookup_held(prefix, use_default); }

const Namespace& Parser::lookup_held(std::string_view prefix, bool use_default) const
{
    static const Namespace none;
    if (prefix.empty() && !use_default)
        return none;
    if (looked_up_.version == bindings_version_ && looked_up_.use_default == use_default && looked_up_.prefix == prefix)
        return looked_up_.uri;
    const Namespace* uri = &none;
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
        if (it->prefix == prefix) {
            uri = &it->uri;
            break;
        }
    looked_up_.version = bindings_version_;
    looked_up_.use_default = use_default;
    looked_up_.prefix.assign(prefix);
    looked_up_.uri = *uri;
    return looked_up_.uri;
}

void Parser::close_scope()
{
    if (scopes_.empty())
        return;
    if (bindings_.size() != scopes_.back()) {
        bindings_.resize(scopes_.back());
        ++bindings_version_;
    }
    scopes_.pop_back();
}

Expected<void> Parser::text_run(std::string_view raw)
{
    size_t i = 0;
    while (i < raw.size()) {
        size_t amp = raw.find('&', i);
        std::string_view plain = raw.substr(i, amp == std::string_view::npos ? raw.size() - i : amp - i);
        if (!plain.empty()) {
            TRY(count_node());
            if (!skipping())
                TRY(push_text(decode_text(plain)));
        }
        if (amp == std::string_view::npos)
            break;
        size_t end = amp + 1;
        while (end < raw.size() && raw[end] != ';' && !xml_space(raw[end]) && raw[end] != '&')
            ++end;
        if (end >= raw.size() || raw[end] != ';') {
            pos_ += amp;
            return error("bare '&' that starts no reference");
        }
        TRY(count_node());
        if (!skipping())
            TRY(push_text(resolve_entity(raw.substr(amp + 1, end - amp - 1))));
        i = end + 1;
    }
    return {};
}

Expected<void> Parser::skip_declaration()
{
    // <!DOCTYPE ...> with an optional internal subset in brackets.
    size_t p = pos_ + 2;
    int brackets = 0;
    char quote = 0;
    for (; p < src_.size(); ++p) {
        char c = src_[p];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            if (brackets > 0)
                --brackets;
        } else if (c == '>' && brackets == 0) {
            pos_ = p + 1;
            return {};
        }
    }
    return error("unclosed declaration");
}

// A prefix test on a literal: its length is known where it is called, so
// the test is a length check and an inlined comparison, with no strlen.
template <size_t N>
bool has_prefix(std::string_view text, const char (&prefix)[N])
{
    return text.size() >= N - 1 && text.substr(0, N - 1) == std::string_view(prefix, N - 1);
}

// Whether an attribute declares a namespace: "xmlns" or "xmlns:..." (the
// first byte tells most attributes apart without a comparison).
bool declares_namespace(std::string_view name)
{
    return !name.empty() && name[0] == 'x' && (name == "xmlns" || has_prefix(name, "xmlns:"));
}

Expected<std::span<Attr>> Parser::resolve_tag(std::string_view tag, Element& element)
{
    const std::vector<RawAttr>& attrs = attrs_;
    // Namespace declarations first: they apply to the tag itself.
    scopes_.push_back(bindings_.size());
    size_t declarations = 0;
    for (const auto& a : attrs) {
        if (a.name == "xmlns") {
            bindings_.push_back({"", a.value.empty() ? nullptr : intern(a.value)});
            ++bindings_version_;
            ++declarations;
        } else if (has_prefix(a.name, "xmlns:")) {
            std::string_view prefix = a.name.substr(6);
            if (prefix.empty() || prefix == "xmlns" || (prefix == "xml" && a.value != kXmlNamespace) ||
                (prefix != "xml" && a.value == kXmlNamespace) || a.value.empty())
                return error(fmt::format("forbidden namespace binding of prefix '{}'", utf8_lossy(prefix)));
            bindings_.push_back({std::string(prefix), intern(a.value)});
            ++bindings_version_;
            ++declarations;
        }
    }
    // The attributes are read into the parser's own list, whose strings
    // keep their room from tag to tag, then copied into the element's block.
    built_.resize(std::max(built_.size(), attrs.size() - declarations));
    size_t built = 0;
    size_t colon = tag.find(':');
    if (colon == std::string_view::npos) {
        element.name = name_text(tag);
        if (const Namespace& ns = lookup_held("", true); ns != element.ns)
            element.ns = ns;
    } else {
        element.name = name_text(tag.substr(colon + 1));
        std::string_view prefix = tag.substr(0, colon);
        if (prefix == "xml")
            element.ns = intern(kXmlNamespace);
        else if (const Namespace& ns = lookup_held(prefix, false); ns != element.ns)
            element.ns = ns;
    }
    for (const auto& a : attrs) {
        if (declares_namespace(a.name))
            continue;
        Attr& attr = built_[built++];
        size_t c = a.name.find(':');
        const std::string_view local = c == std::string_view::npos ? a.name : a.name.substr(c + 1);
        if (valid_utf8_)
            attr.name.assign(local);
        else
            attr.name = utf8_lossy(local);
        // Set only when it changes: the list is the parser's own, and the
        // same place mostly holds the same namespace from tag to tag, which
        // then costs no count of its owners up and down.
        if (c == std::string_view::npos) {
            if (attr.ns)
                attr.ns = nullptr;
        } else if (std::string_view prefix = a.name.substr(0, c); prefix == "xml") {
            attr.ns = intern(kXmlNamespace);
        } else if (const Namespace& ns = lookup_held(prefix, false); ns != attr.ns) {
            attr.ns = ns;
        }
        if (valid_utf8_ && a.value.find_first_of("&\r\n\t") == std::string_view::npos) {
            attr.value.assign(a.value);  // nothing to normalise
        } else {
            std::string decoded = decode_text(a.value);
            if (auto normal = normalize_attr_value(decoded))
                attr.value = std::move(*normal);
            else
                attr.value = std::move(decoded);
        }
    }
    const std::span<Attr> read(built_.data(), built);
    if (std::string_view(element.name) == "Choice" && element.ns && *element.ns == kMarkupCompatibility) {
        for (auto& attr : read) {
            if (attr.name != "Requires")
                continue;
            std::string rewritten;
            std::string_view rest = attr.value;
            while (!rest.empty()) {
                size_t s = 0;
                while (s < rest.size() && is_ascii_space(rest[s]))
                    ++s;
                size_t e = s;
                while (e < rest.size() && !is_ascii_space(rest[e]))
                    ++e;
                if (e > s) {
                    std::string_view token = rest.substr(s, e - s);
                    Namespace bound = lookup(token, false);
                    if (!rewritten.empty())
                        rewritten += ' ';
                    rewritten += bound ? *bound : std::string(token);
                }
                rest = rest.substr(e);
            }
            attr.value = std::move(rewritten);
            break;
        }
    }
    return read;
}

bool Parser::kept_by(const Unread& rule, const Namespace& ns, std::string_view local) const
{
    if (!ns)
        return false;
    const bool same_as_last = ns.get() == matched_ns_ && rule.ns.data() == matched_rule_ns_.data() &&
                              rule.ns.size() == matched_rule_ns_.size();
    if (!same_as_last) {
        if (*ns != rule.ns)
            return false;
        matched_ns_ = ns.get();
        matched_rule_ns_ = rule.ns;
    }
    return std::find(rule.kept.begin(), rule.kept.end(), local) != rule.kept.end();
}

std::optional<bool> Parser::kept_by(const Unread& rule, std::string_view tag) const
{
    if (!valid_utf8_)
        return std::nullopt;
    for (const auto& a : attrs_)
        if (declares_namespace(a.name))
            return std::nullopt;  // bindings of its own: built to be resolved
    size_t colon = tag.find(':');
    if (colon == std::string_view::npos)
        return kept_by(rule, lookup_held("", true), tag);
    std::string_view prefix = tag.substr(0, colon);
    if (prefix == "xml")
        return rule.ns == kXmlNamespace &&
               std::find(rule.kept.begin(), rule.kept.end(), tag.substr(colon + 1)) != rule.kept.end();
    return kept_by(rule, lookup_held(prefix, false), tag.substr(colon + 1));
}

template <bool Keep>
Expected<Parser::StartTag> Parser::read_start_tag()
{
    size_t p = pos_ + 1;
    while (p < src_.size() && !ends_name(src_[p], kEndsTagName))
        ++p;
    std::string_view tag = src_.substr(pos_ + 1, p - pos_ - 1);
    if (tag.empty())
        return error("empty tag name");
    std::vector<RawAttr>& attrs = attrs_;
    attrs.clear();
    bool empty = false;
    for (;;) {
        while (p < src_.size() && xml_space(src_[p]))
            ++p;
        if (p >= src_.size())
            return error("unclosed start tag");
        if (src_[p] == '>') {
            ++p;
            break;
        }
        if (src_[p] == '/') {
            if (p + 1 < src_.size() && src_[p + 1] == '>') {
                p += 2;
                empty = true;
                break;
            }
            return error("stray '/' in start tag");
        }
        size_t an = p;
        while (p < src_.size() && !ends_name(src_[p], kEndsAttrName))
            ++p;
        std::string_view name = src_.substr(an, p - an);
        while (p < src_.size() && xml_space(src_[p]))
            ++p;
        if (p >= src_.size())
            return error("unclosed start tag");
        if (src_[p] != '=') {
            logging::debug(kXmlTarget, "dropping undecodable attribute: attribute without a value");
            continue;
        }
        ++p;
        while (p < src_.size() && xml_space(src_[p]))
            ++p;
        if (p >= src_.size())
            return error("unclosed start tag");
        char quote = src_[p];
        if (quote != '"' && quote != '\'') {
            while (p < src_.size() && !xml_space(src_[p]) && src_[p] != '>')
                ++p;
            logging::debug(kXmlTarget, "dropping undecodable attribute: unquoted value");
            continue;
        }
        size_t close = find_byte(src_, p + 1, quote);
        if (close == std::string_view::npos)
            return error("unclosed attribute value");
        std::string_view value = src_.substr(p + 1, close - p - 1);
        p = close + 1;
        if constexpr (!Keep)
            continue;  // nothing of it is kept: its syntax is all that counts
        bool duplicate = false;
        for (const auto& a : attrs)
            if (a.name == name)
                duplicate = true;
        if (duplicate) {
            logging::debug(kXmlTarget, "dropping undecodable attribute: duplicate attribute name");
            continue;
        }
        attrs.push_back({name, value});
    }
    return StartTag{tag, p, empty};
}

Expected<void> Parser::start_tag()
{
    const StartTag read = TRY(unread_depth_ ? read_start_tag<false>() : read_start_tag<true>());
    const std::string_view tag = read.name;
    const bool empty = read.empty;
    pos_ = read.end;
    // The open elements: those built, and those inside the unread one but
    // itself, which is on the stack unless it is being left out.
    const size_t open = stack_.size() + (unread_depth_ ? unread_depth_ - (dropping_ ? 0 : 1) : 0);
    if (!empty && open > limits::max_xml_depth - 1)
        return failure(ConvertError::resource_limit("max_xml_depth",
                                                    fmt::format("element nesting exceeds {}", limits::max_xml_depth)));
    TRY(count_node());
    if (unread_depth_) {
        if (!empty)
            ++unread_depth_;
        return {};
    }
    const Unread* parent = stack_.empty() ? nullptr : stack_.back().narrowing;
    auto drop = [&] {
        if (!empty) {
            unread_depth_ = 1;
            dropping_ = true;
        }
        return Expected<void>();
    };
    // Most children of a narrowed element are left out: they are not built
    // when their tag alone tells.
    std::optional<bool> kept = parent ? kept_by(*parent, tag) : std::nullopt;
    if (kept == false)
        return drop();
    // With a sink nothing is built: the element is read into the scratch
    // one, whose strings keep their room from tag to tag.
    std::unique_ptr<Element> element = sink_ ? nullptr : std::make_unique<Element>();
    Element& read_into = sink_ ? scratch_ : *element;
    const std::span<Attr> attrs = TRY(resolve_tag(tag, read_into));
    if (parent && !kept && !kept_by(*parent, read_into.ns, read_into.name)) {
        close_scope();
        return drop();
    }
    if (sink_)
        sink_->open(read_into.ns, read_into.name, attrs);
    else
        element->attrs = Attrs(attrs);
    if (empty) {
        close_scope();
        if (sink_)
            sink_->close();
        else
            add_child(Node{std::move(element), {}});
    } else {
        const Unread* narrowing = nullptr;
        for (const Unread& u : unread_)
            if (read_into.is(u.ns, u.local)) {
                if (u.kept.empty())
                    unread_depth_ = 1;
                else
                    narrowing = &u;
            }
        stack_.push_back({std::move(element), pending_.size(), narrowing, sink_ ? read_into.name : std::string()});
    }
    return {};
}

Expected<void> Parser::end_tag(std::string_view name)
{
    if (unread_depth_ > 1) {
        --unread_depth_;  // an end tag closes the innermost open element, whatever it names
        return {};
    }
    if (unread_depth_ && dropping_) {
        unread_depth_ = 0;
        dropping_ = false;
        return {};
    }
    unread_depth_ = 0;
    if (stack_.empty())
        return error("end tag with no open element");
    close_scope();
    Open open = std::move(stack_.back());
    stack_.pop_back();
    const std::string& open_name = sink_ ? open.name : open.element->name;
    size_t colon = name.find(':');
    std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    if (local != open_name && utf8_lossy(local) != open_name)
        recovered_ = true;
    if (sink_) {
        sink_->close();
        return {};
    }
    adopt_pending(*open.element, open.children_from);
    add_child(Node{std::move(open.element), {}});
    return {};
}

Expected<void> Parser::other_markup(char next)
{
    const std::string_view rest = src_.substr(pos_);
    if (next == '?') {
        size_t e = src_.find("?>", pos_ + 2);
        if (e == std::string_view::npos)
            return error("unclosed processing instruction");
        pos_ = e + 2;
    } else if (rest.starts_with("<!--")) {
        size_t e = src_.find("-->", pos_ + 4);
        if (e == std::string_view::npos)
            return error("unclosed comment");
        pos_ = e + 3;
    } else if (rest.starts_with("<![CDATA[")) {
        size_t e = src_.find("]]>", pos_ + 9);
        if (e == std::string_view::npos)
            return error("unclosed CDATA section");
        TRY(count_node());
        TRY(push_text(name_text(src_.substr(pos_ + 9, e - pos_ - 9))));
        pos_ = e + 3;
    } else {
        TRY(skip_declaration());
    }
    return {};
}

Expected<void> Parser::skip_unread()
{
    const size_t n = src_.size();
    while (unread_depth_ && pos_ < n) {
        if (src_[pos_] != '<') {
            // Text: one node unless references split it.
            const size_t end = markup_or_reference(src_, pos_);
            if (end < n && src_[end] == '&') {
                size_t lt = src_.find('<', end);
                if (lt == std::string_view::npos)
                    lt = n;
                TRY(text_run(src_.substr(pos_, lt - pos_)));
                pos_ = lt;
            } else {
                TRY(count_node());
                pos_ = end;
            }
            continue;
        }
        const char next = pos_ + 1 < n ? src_[pos_ + 1] : '\0';
        if (next == '/') {
            if (unread_depth_ == 1 && !dropping_)
                return {};  // the kept element's own end tag
            size_t e = find_byte(src_, pos_ + 2, '>');
            if (e == std::string_view::npos)
                return error("unclosed end tag");
            // An end tag closes the innermost open element, whatever it names.
            if (--unread_depth_ == 0)
                dropping_ = false;
            pos_ = e + 1;
        } else if (next == '?' || next == '!') {
            TRY(other_markup(next));
        } else {
            TRY(start_tag());
        }
    }
    return {};
}

Expected<Element> Parser::run()
{
    bindings_.push_back({"xml", intern(kXmlNamespace)});
    ++bindings_version_;
    const size_t n = src_.size();
    while (pos_ < n) {
        if (src_[pos_] != '<') {
            size_t end = src_.find('<', pos_);
            if (end == std::string_view::npos)
                end = n;
            size_t start = pos_;
            TRY(text_run(src_.substr(start, end - start)));
            pos_ = end;
            continue;
        }
        // The character after '<' tells the kinds apart; most tags are
        // start and end tags, which then cost no string comparison.
        const char next = pos_ + 1 < n ? src_[pos_ + 1] : '\0';
        if (next == '?' || next == '!') {
            TRY(other_markup(next));
        } else if (next == '/') {
            size_t e = src_.find('>', pos_ + 2);
            if (e == std::string_view::npos)
                return error("unclosed end tag");
            std::string_view name = src_.substr(pos_ + 2, e - pos_ - 2);
            while (!name.empty() && xml_space(name.back()))
                name.remove_suffix(1);
            TRY(end_tag(name));
            pos_ = e + 1;
        } else {
            TRY(start_tag());
        }
        if (unread_depth_)
            TRY(skip_unread());
    }
    bool unclosed = !stack_.empty();
    while (!stack_.empty()) {
        Open open = std::move(stack_.back());
        stack_.pop_back();
        if (sink_) {
            sink_->close();
            continue;
        }
        adopt_pending(*open.element, open.children_from);
        add_child(Node{std::move(open.element), {}});
    }
    adopt_pending(document_, 0);
    if (unclosed || recovered_)
        logging::warn(kXmlTarget, "recovered malformed xml (unclosed or mismatched elements)");
    return std::move(document_);
}

// The encoding label of an XML declaration in the first 200 bytes.
std::optional<std::string> declared_label(std::string_view head)
{
    size_t at = head.find("encoding");
    if (at == std::string_view::npos)
        return std::nullopt;
    size_t p = at + 8;
    while (p < head.size() && xml_space(head[p]))
        ++p;
    if (p >= head.size() || head[p] != '=')
        return std::nullopt;
    ++p;
    while (p < head.size() && xml_space(head[p]))
        ++p;
    if (p >= head.size() || (head[p] != '"' && head[p] != '\''))
        return std::nullopt;
    size_t close = head.find(head[p], p + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    return std::string(head.substr(p + 1, close - p - 1));
}

}  // namespace

std::string normalize_ooxml_uri(std::string_view uri)
{
    if (!uri.starts_with(kStrictPrefix))
        return std::string(uri);
    std::string_view rest = uri.substr(kStrictPrefix.size());
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::string(uri);
    return fmt::format("http://schemas.openxmlformats.org/{}/2006/{}", rest.substr(0, slash), rest.substr(slash + 1));
}

namespace {

// The part's text as the parser reads it: without a byte-order mark, and
// transcoded as a whole where its declaration names another encoding and
// its start is UTF-8; else, when the declared encoding is known, `reader`
// names it for the parser to decode text and values with.
std::string_view parser_input(std::string_view bytes, std::string& transcoded, std::optional<std::string>& reader)
{
    auto u8 = [](std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); };
    std::string_view input = bytes;
    if (bytes.size() >= 3 && u8(bytes, 0) == 0xEF && u8(bytes, 1) == 0xBB && u8(bytes, 2) == 0xBF) {
        input = bytes.substr(3);
    } else if (bytes.size() >= 2 && u8(bytes, 0) == 0xFF && u8(bytes, 1) == 0xFE) {
        transcoded = encoding::decode(bytes.substr(2), "UTF-16LE");
        input = transcoded;
    } else if (bytes.size() >= 2 && u8(bytes, 0) == 0xFE && u8(bytes, 1) == 0xFF) {
        transcoded = encoding::decode(bytes.substr(2), "UTF-16BE");
        input = transcoded;
    } else {
        std::string_view head = bytes.substr(0, 200);
        auto label = declared_label(head);
        auto known = label ? encoding::lookup_label(*label) : std::nullopt;
        if (text::is_valid_utf8(head)) {
            if (known && *known != "UTF-8") {
                transcoded = encoding::decode(bytes, *known);
                input = transcoded;
            }
        } else if (known && *known != "UTF-8") {
            // Not transcoded as a whole: the text and attribute values are
            // decoded with the declared encoding, names as UTF-8.
            reader = std::string(*known);
        }
    }
    return input;
}

}  // namespace

Expected<Element> parse_xml(std::string_view bytes, std::span<const Unread> unread)
{
    std::string transcoded;
    std::optional<std::string> reader_encoding;
    const std::string_view input = parser_input(bytes, transcoded, reader_encoding);
    return Parser(input, std::move(reader_encoding), unread).run();
}

Expected<void> read_xml(std::string_view bytes, Sink& sink, std::span<const Unread> unread)
{
    std::string transcoded;
    std::optional<std::string> reader_encoding;
    const std::string_view input = parser_input(bytes, transcoded, reader_encoding);
    auto read = Parser(input, std::move(reader_encoding), unread, &sink).run();
    if (!read)
        return failure(std::move(read.error()));
    return {};
}

}  // namespace pelunox::dedevi::xml
