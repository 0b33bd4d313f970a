/*
 * Splits XML text into start tags, end tags and text by moving one position forward through it,
 * and decodes references on the way. next() is the one method that advances; element_text and
 * skip_element call it until the current element closes, and the attribute getters search the raw
 * attribute text that the last start tag left behind. Names and attributes are views into the
 * input, so the input must outlive the stream, and attributes must be read before the next start
 * tag replaces them.
 */
#include "dedevi/formats/sheet/xml_stream.hpp"

#include <charconv>
#include <cstdint>

#include "core/text/utf8.hpp"
#include "dedevi/shared/encoding.hpp"

namespace pelunox::dedevi::sheet {

namespace {

bool stream_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view local_part(std::string_view qname)
{
    const size_t colon = qname.rfind(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// "amp", "#65", "#x41": the character, if it is one we decode.
std::optional<char32_t> reference_char(std::string_view name)
{
    if (name == "amp")
        return U'&';
    if (name == "lt")
        return U'<';
    if (name == "gt")
        return U'>';
    if (name == "quot")
        return U'"';
    if (name == "apos")
        return U'\'';
    // Needs at least one character after '#', since `name[0]` is read again once the '#' is
    // removed.
    if (name.size() < 2 || name[0] != '#')
        return std::nullopt;
    int base = 10;
    name.remove_prefix(1);
    if (name[0] == 'x' || name[0] == 'X') {
        base = 16;
        name.remove_prefix(1);
    }
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value, base);
    // Refuses trailing characters, zero, the surrogate range and values beyond the last Unicode
    // code point, none of which can be written as a UTF-8 character of the text. "#x41" gives 65,
    // while "#x" fails because no digit is left.
    if (ec != std::errc() || end != name.data() + name.size() || value == 0 || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return static_cast<char32_t>(value);
}

}  // namespace

// Appends to `out` without clearing it. What was decoded is not looked at again, so "&amp;lt;"
// becomes "&lt;" and not "<".
void append_decoded(std::string_view raw, std::string& out)
{
    size_t pos = 0;
    while (pos < raw.size()) {
        const size_t amp = raw.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(pos));
            return;
        }
        out.append(raw.substr(pos, amp - pos));
        const size_t semi = raw.find(';', amp + 1);
        std::optional<char32_t> c;
        // The limit keeps a stray '&' from being paired with a semicolon far behind it; up to 11
        // characters fit between the two.
        if (semi != std::string_view::npos && semi - amp <= 12)
            c = reference_char(raw.substr(amp + 1, semi - amp - 1));
        if (c) {
            utf8_append(out, *c);
            pos = semi + 1;
        } else {
            // Not a reference we decode: only the '&' is copied, and the scan resumes right after
            // it, so "&nbsp;" comes out unchanged.
            out.push_back('&');
            pos = amp + 1;
        }
    }
}

// `storage` is filled just for UTF-16; otherwise the view points into `bytes`. The caller
// therefore keeps both alive while it uses the result. The byte order mark is left out in either
// case.
std::string_view decode_part(std::string_view bytes, std::string& storage)
{
    if (bytes.starts_with("\xFF\xFE")) {
        storage = encoding::decode(bytes.substr(2), "UTF-16LE");
        return storage;
    }
    if (bytes.starts_with("\xFE\xFF")) {
        storage = encoding::decode(bytes.substr(2), "UTF-16BE");
        return storage;
    }
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    return bytes;
}

XmlStream::Event XmlStream::next()
{
    // The second half of a self-closing tag. `name_` still holds its name, so callers see the same
    // pair of events as for <a></a>.
    if (pending_end_) {
        pending_end_ = false;
        return Event::End;
    }
    for (;;) {
        if (pos_ >= text_.size())
            return Event::Done;
        if (text_[pos_] != '<') {
            const size_t lt = text_.find('<', pos_);
            const size_t stop = lt == std::string_view::npos ? text_.size() : lt;
            text_buffer_.clear();
            append_decoded(text_.substr(pos_, stop - pos_), text_buffer_);
            pos_ = stop;
            return Event::Text;
        }
        std::string_view rest = text_.substr(pos_);
        // Comments and CDATA must be tested before the general "<!" below, which ends at the first
        // '>' and would break off inside either of them.
        if (rest.starts_with("<!--")) {
            const size_t end = text_.find("-->", pos_ + 4);
            pos_ = end == std::string_view::npos ? text_.size() : end + 3;
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            const size_t end = text_.find("]]>", pos_ + 9);
            const size_t stop = end == std::string_view::npos ? text_.size() : end;
            // CDATA is taken literally, without decoding: "&amp;" inside it stays five characters.
            text_buffer_.assign(text_.substr(pos_ + 9, stop - pos_ - 9));
            pos_ = end == std::string_view::npos ? text_.size() : end + 3;
            return Event::Text;
        }
        if (rest.starts_with("<?") || rest.starts_with("<!")) {
            // Declarations and DOCTYPE: skipped; no entity they declare is used.
            const size_t end = text_.find('>', pos_ + 2);
            pos_ = end == std::string_view::npos ? text_.size() : end + 1;
            continue;
        }
        // A tag: quoted attribute values may hold '>'.
        size_t i = pos_ + 1;
        char quote = 0;
        while (i < text_.size() && (quote || text_[i] != '>')) {
            if (quote && text_[i] == quote)
                quote = 0;
            else if (!quote && (text_[i] == '"' || text_[i] == '\''))
                quote = text_[i];
            ++i;
        }
        // A tag that never closes ends the stream with Done, and no event is given for it.
        if (i >= text_.size()) {
            pos_ = text_.size();
            return Event::Done;
        }
        std::string_view body = text_.substr(pos_ + 1, i - pos_ - 1);
        pos_ = i + 1;
        const bool closing = body.starts_with('/');
        if (closing)
            body.remove_prefix(1);
        // The slash is removed before the name is cut out, so <t/> yields the name "t". For <c
        // r="A1"> the name is "c" and ` r="A1"` is left for the attributes.
        const bool self_closing = !closing && body.ends_with('/');
        if (self_closing)
            body.remove_suffix(1);
        size_t name_end = 0;
        while (name_end < body.size() && !stream_space(body[name_end]))
            ++name_end;
        name_ = local_part(body.substr(0, name_end));
        if (closing)
            return Event::End;
        attrs_ = body.substr(name_end);
        pending_end_ = self_closing;
        return Event::Start;
    }
}

// Walks the name="value" pairs from the front. To find "t" in ` r="A1" t="s"`, the first pass
// drops everything up to the quote after A1 and the second returns "s". A pair without '=' or
// without a closing quote ends the search, so attributes behind it are not found.
std::optional<std::string_view> XmlStream::raw_attr(std::string_view local) const
{
    std::string_view rest = attrs_;
    for (;;) {
        size_t i = 0;
        while (i < rest.size() && stream_space(rest[i]))
            ++i;
        const size_t eq = rest.find('=', i);
        if (eq == std::string_view::npos)
            return std::nullopt;
        std::string_view qname = rest.substr(i, eq - i);
        while (!qname.empty() && stream_space(qname.back()))
            qname.remove_suffix(1);
        size_t v = eq + 1;
        while (v < rest.size() && stream_space(rest[v]))
            ++v;
        if (v >= rest.size() || (rest[v] != '"' && rest[v] != '\''))
            return std::nullopt;
        const size_t close = rest.find(rest[v], v + 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        if (local_part(qname) == local)
            return rest.substr(v + 1, close - v - 1);
        rest.remove_prefix(close + 1);
    }
}

std::optional<std::string> XmlStream::attr(std::string_view local) const
{
    auto raw = raw_attr(local);
    if (!raw)
        return std::nullopt;
    std::string value;
    append_decoded(*raw, value);
    return value;
}

std::optional<std::string_view> XmlStream::attr_view(std::string_view local, std::string& scratch) const
{
    auto raw = raw_attr(local);
    // Covers the missing attribute as well as the plain value; `scratch` is touched only when
    // there is something to decode, and a later call may then overwrite an earlier view.
    if (!raw || raw->find('&') == std::string_view::npos)
        return raw;
    scratch.clear();
    append_decoded(*raw, scratch);
    return std::string_view(scratch);
}

std::string XmlStream::element_text()
{
    std::string out;
    // Starts at 1 for the element whose Start was just returned. If the input ends first, the text
    // gathered so far is returned.
    for (int depth = 1; depth > 0;) {
        switch (next()) {
        case Event::Start:
            ++depth;
            break;
        case Event::End:
            --depth;
            break;
        case Event::Text:
            out += text_buffer_;
            break;
        case Event::Done:
            return out;
        }
    }
    return out;
}

void XmlStream::skip_element()
{
    for (int depth = 1; depth > 0;) {
        switch (next()) {
        case Event::Start:
            ++depth;
            break;
        case Event::End:
            --depth;
            break;
        case Event::Text:
            break;
        case Event::Done:
            return;
        }
    }
}

}  // namespace pelunox::dedevi::sheet
