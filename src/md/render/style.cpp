/*
 * Builds the escape sequences for styles and hyperlinks. sgr_text and combined write into a buffer
 * inside the returned SgrText, or into its `spill` string when that is too small, and `text` views
 * the one used; a caller that needs the text for longer must copy it. With styles off sgr_text
 * gives empty text, and combined passes the other side through when one is empty.
 */
#include "md/render/style.hpp"

#include <algorithm>

namespace pelunox::md::render {

namespace {

// Writes a channel value in decimal at `at`; returns the new end.
char* put_channel(char* at, unsigned v)
{
    if (v >= 100)
        *at++ = static_cast<char>('0' + v / 100);
    // Tests the whole value, not the tens digit, so that 105 keeps its middle zero.
    if (v >= 10)
        *at++ = static_cast<char>('0' + v / 10 % 10);
    *at++ = static_cast<char>('0' + v % 10);
    return at;
}

}  // namespace

SgrText Style::sgr_text(std::initializer_list<std::string_view> codes, std::optional<Rgba8> colour) const
{
    SgrText out;
    if (!enabled)
        return out;
    // Written into the buffer: this runs for every styled run of a document.
    // Longer code lists than fit take the string path.
    constexpr size_t kOpen = 2;
    size_t codes_size = 0;
    for (std::string_view c : codes)
        codes_size += c.size() + 1;
    // The writes below check no bounds, so the worst case is settled first: each code with a
    // separator, plus 24 bytes, enough for the opening (2), the longest colour (16) and the final
    // 'm'.
    if (codes_size + 24 > sizeof out.buf) {
        std::string& s = out.spill;
        s = "\x1b[";
        for (std::string_view c : codes) {
            if (s.size() > kOpen)
                s += ';';
            s += c;
        }
        if (colour) {
            if (s.size() > kOpen)
                s += ';';
            s +=
                "38;2;" + std::to_string(colour->r) + ";" + std::to_string(colour->g) + ";" + std::to_string(colour->b);
        }
        if (s.size() == kOpen)
            s.clear();
        else
            s += 'm';
        out.text = s;
        return out;
    }
    char* const buf = out.buf;
    char* at = buf;
    *at++ = '\x1b';
    *at++ = '[';
    for (std::string_view c : codes) {
        // A separator goes only between parameters, since a terminal reads an empty one as 0, a
        // reset. "1" with colour 255, 0, 10 gives "1;38;2;255;0;10".
        if (at - buf > static_cast<std::ptrdiff_t>(kOpen))
            *at++ = ';';
        at = std::copy(c.begin(), c.end(), at);
    }
    if (colour) {
        if (at - buf > static_cast<std::ptrdiff_t>(kOpen))
            *at++ = ';';
        at = std::copy_n("38;2;", 5, at);
        at = put_channel(at, colour->r);
        *at++ = ';';
        at = put_channel(at, colour->g);
        *at++ = ';';
        at = put_channel(at, colour->b);
    }
    // With neither codes nor colour the text stays empty, because an opening followed by 'm' alone
    // would be a reset.
    if (at - buf == static_cast<std::ptrdiff_t>(kOpen))
        return out;
    *at++ = 'm';
    out.text = std::string_view(buf, static_cast<size_t>(at - buf));
    return out;
}

std::string Style::sgr(std::initializer_list<std::string_view> codes, std::optional<Rgba8> colour) const
{
    return std::string(sgr_text(codes, colour).text);
}

SgrText combined(std::string_view outer, std::string_view inner)
{
    SgrText out;
    if (outer.empty() || inner.empty()) {
        const std::string_view one = outer.empty() ? inner : outer;
        if (one.size() <= sizeof out.buf) {
            std::copy(one.begin(), one.end(), out.buf);
            out.text = std::string_view(out.buf, one.size());
        } else {
            out.spill = one;
            out.text = out.spill;
        }
        return out;
    }
    // Strips the opening and the final 'm' to leave bare codes: bold "1" and italic "3" become one
    // sequence with "1;3", 6 bytes in all. The inner codes come last, so an inner colour overrides
    // an outer one.
    auto codes = [](std::string_view s) {
        while (s.starts_with("\x1b["))
            s.remove_prefix(2);
        while (s.ends_with('m'))
            s.remove_suffix(1);
        return s;
    };
    const std::string_view a = codes(outer), b = codes(inner);
    const size_t size = 2 + a.size() + 1 + b.size() + 1;
    char* at = out.buf;
    if (size > sizeof out.buf) {
        out.spill.resize(size);
        at = out.spill.data();
    }
    const char* const begin = at;
    *at++ = '\x1b';
    *at++ = '[';
    at = std::copy(a.begin(), a.end(), at);
    *at++ = ';';
    at = std::copy(b.begin(), b.end(), at);
    *at++ = 'm';
    out.text = std::string_view(begin, size);
    return out;
}

std::string combine(std::string_view outer, std::string_view inner) { return std::string(combined(outer, inner).text); }

std::string hyperlink_open(std::string_view url)
{
    std::string out = "\x1b]8;;";
    out += url;
    out += "\x1b\\";
    return out;
}

bool hyperlink_allowed(std::string_view url)
{
    if (url.size() > kMaxHyperlinkBytes)
        return false;
    if (!(url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:")))
        return false;
    // Leaves printable ASCII without the space, which keeps out the control characters that end a
    // hyperlink sequence. Bytes from 0x80 up fail one of the two tests whether char is signed or
    // not.
    for (char c : url)
        if (c < 0x21 || c > 0x7E)
            return false;
    return true;
}

}  // namespace pelunox::md::render
