#include "browser-automation/src/cdp/message_scan.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/text/utf8.hpp"

namespace pelunox::browser_automation::cdp {

namespace {

// A member name as written between its quotes is "id", escapes decoded.
bool is_id_key(std::string_view raw)
{
    if (raw.find('\\') == std::string_view::npos)
        return raw == "id";
    Json key = Json::parse("\"" + std::string(raw) + "\"", nullptr, false);
    return key.is_string() && key.get_ref<const std::string&>() == "id";
}

// The position of the quote that ends a string starting at `from` (the
// text's size when none does). Strings make up most of a large message
// (page text, images in Base64), so quotes are searched with memchr; one is
// escaped when an odd run of backslashes stands right before it.
size_t closing_quote(std::string_view text, size_t from)
{
    size_t at = from;
    while (at < text.size()) {
        const void* hit = std::memchr(text.data() + at, '"', text.size() - at);
        if (!hit)
            return text.size();
        const size_t quote = static_cast<const char*>(hit) - text.data();
        size_t run = quote;
        while (run > from && text[run - 1] == '\\')
            --run;
        if ((quote - run) % 2 == 0)
            return quote;
        at = quote + 1;
    }
    return text.size();
}

}  // namespace

MessageScan scan_message(std::string_view text)
{
    MessageScan out;
    size_t depth = 0;
    bool expect_key = false;  // inside the top-level object, before a member name
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            size_t start = i + 1;
            i = closing_quote(text, start);
            if (depth == 1 && expect_key && !out.top_level_id && is_id_key(text.substr(start, i - start))) {
                size_t at = text.find_first_not_of(" \t\r\n", i + 1);
                if (at != std::string_view::npos && text[at] == ':') {
                    at = text.find_first_not_of(" \t\r\n", at + 1);
                    if (at != std::string_view::npos) {
                        int64_t id = 0;
                        auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), id);
                        bool plain = ec == std::errc() &&
                                     (end == text.data() + text.size() || (*end != '.' && *end != 'e' && *end != 'E'));
                        if (plain)
                            out.top_level_id = id;
                    }
                }
            }
            expect_key = false;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
            if (depth > out.max_depth)
                out.max_depth = depth;
            expect_key = depth == 1 && c == '{';
        } else if (c == '}' || c == ']') {
            if (depth > 0)
                --depth;
        } else if (c == ',' && depth == 1) {
            expect_key = true;
        }
    }
    return out;
}

namespace {

// Reads one message into a Json value. nlohmann's own parser spends most of
// a large reply (a page capture of 100 KB) going through its input one
// character at a time and keeping every token's text for its messages; this
// one copies runs of plain characters at once and converts numbers with
// from_chars. It accepts exactly what that parser accepts and gives the
// same value: strict JSON grammar, UTF-8 strings, surrogate pairs in
// escapes, integers as signed (negative) or unsigned, a number too large for
// 64 bits as a double, a double out of range refused, and a member name given
// twice keeps its first place and its last value.
class MessageParser {
public:
    explicit MessageParser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool parse(Json& out)
    {
        skip_space();
        if (!value(out, 0))
            return false;
        skip_space();
        return p_ == end_;
    }

private:
    // Characters a string copies as they are: not a quote, a backslash or a
    // control character.
    static constexpr std::array<bool, 256> kPlain = [] {
        std::array<bool, 256> plain{};
        for (size_t c = 0x20; c < 256; ++c)
            plain[c] = c != '"' && c != '\\';
        return plain;
    }();

    void skip_space()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    bool literal(std::string_view word)
    {
        if (size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    bool value(Json& out, size_t depth)
    {
        if (p_ == end_ || depth > kMaxMessageDepth)
            return false;
        switch (*p_) {
        case '{': return object(out, depth + 1);
        case '[': return array(out, depth + 1);
        case '"': {
            std::string text;
            if (!string(text))
                return false;
            out = std::move(text);
            return true;
        }
        case 't': out = true; return literal("true");
        case 'f': out = false; return literal("false");
        case 'n': out = nullptr; return literal("null");
        default: return number(out);
        }
    }

    bool object(Json& out, size_t depth)
    {
        ++p_;
        out = Json::object();
        skip_space();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            std::string key;
            if (p_ == end_ || *p_ != '"' || !string(key))
                return false;
            skip_space();
            if (p_ == end_ || *p_ != ':')
                return false;
            ++p_;
            skip_space();
            Json member;
            if (!value(member, depth))
                return false;
            out[std::move(key)] = std::move(member);
            skip_space();
            if (p_ == end_)
                return false;
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            if (*p_++ != ',')
                return false;
            skip_space();
        }
    }

    bool array(Json& out, size_t depth)
    {
        ++p_;
        out = Json::array();
        skip_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            Json& element = out.emplace_back();
            if (!value(element, depth))
                return false;
            skip_space();
            if (p_ == end_)
                return false;
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            if (*p_++ != ',')
                return false;
            skip_space();
        }
    }

    // Four hex digits of a \u escape.
    bool hex4(char32_t& unit)
    {
        if (end_ - p_ < 4)
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            unit <<= 4;
            if (c >= '0' && c <= '9') unit |= char32_t(c - '0');
            else if (c >= 'a' && c <= 'f') unit |= char32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') unit |= char32_t(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    bool string(std::string& out)
    {
        ++p_;  // the opening quote
        for (;;) {
            const char* run = p_;
            bool wide = false;
            while (p_ != end_ && kPlain[uint8_t(*p_)]) {
                wide |= uint8_t(*p_) >= 0x80;
                ++p_;
            }
            const std::string_view piece(run, size_t(p_ - run));
            if (wide && !utf8_valid(piece))
                return false;
            out.append(piece);
            if (p_ == end_ || uint8_t(*p_) < 0x20)
                return false;
            if (*p_++ == '"')
                return true;
            if (!escape(out))
                return false;
        }
    }

    bool escape(std::string& out)
    {
        if (p_ == end_)
            return false;
        switch (*p_++) {
        case '"': out.push_back('"'); return true;
        case '\\': out.push_back('\\'); return true;
        case '/': out.push_back('/'); return true;
        case 'b': out.push_back('\b'); return true;
        case 'f': out.push_back('\f'); return true;
        case 'n': out.push_back('\n'); return true;
        case 'r': out.push_back('\r'); return true;
        case 't': out.push_back('\t'); return true;
        case 'u': break;
        default: return false;
        }
        char32_t unit = 0;
        if (!hex4(unit))
            return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return false;  // a low surrogate with no high one before it
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            char32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8_append(out, unit);
        return true;
    }

    bool number(Json& out)
    {
        const char* start = p_;
        const bool negative = p_ != end_ && *p_ == '-';
        if (negative)
            ++p_;
        auto digits = [&] {
            const char* from = p_;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
            return p_ - from;
        };
        if (p_ == end_ || *p_ < '0' || *p_ > '9')
            return false;
        if (*p_ == '0')
            ++p_;  // no leading zeros
        else
            digits();
        bool integer = true;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            integer = false;
            if (digits() == 0)
                return false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            integer = false;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (digits() == 0)
                return false;
        }
        if (integer) {
            if (negative) {
                int64_t v = 0;
                if (auto [at, ec] = std::from_chars(start, p_, v); ec == std::errc()) {
                    out = v;
                    return true;
                }
            } else {
                uint64_t v = 0;
                if (auto [at, ec] = std::from_chars(start, p_, v); ec == std::errc()) {
                    out = v;
                    return true;
                }
            }
            // Too large for 64 bits: read as a double, as nlohmann does.
        }
        double v = 0;
        auto [at, ec] = std::from_chars(start, p_, v);
        if (ec == std::errc::result_out_of_range) {
            // strtod's answer: infinity is refused, a value too small for a
            // double is taken as it rounds.
            v = std::strtod(std::string(start, p_).c_str(), nullptr);
        } else if (ec != std::errc()) {
            return false;
        }
        if (!std::isfinite(v))
            return false;
        out = v;
        return true;
    }

    const char* p_;
    const char* end_;
};

}  // namespace

Json parse_message(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return Json(Json::value_t::discarded);
    Json out;
    if (!MessageParser(text).parse(out))
        return Json(Json::value_t::discarded);
    return out;
}

}  // namespace pelunox::browser_automation::cdp
