/*
 * A strict JSON reader over text in memory, entered through parse_session_json. Reader walks the
 * bytes from left to right with one position shared by its methods: value looks at the next
 * character and hands over to object, array, string, literal or number, and the two containers
 * call value again for what they hold. A method that fails leaves a message in error_ and returns
 * false, which the callers pass up until document turns it into a failed Result. Repeated member
 * names, invalid UTF-8 and nesting beyond kMaxJsonDepth are refused.
 */
#include "stores/session_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::stores {

namespace {

// Serves for one document: the position only moves forward and error_ is not reset. The text is
// not copied, so it must outlive the reader.
class Reader {
public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()), begin_(p_)
    {
        // Never reallocated, so the list of an outer container stays put
        // while an inner one is read.
        members_.reserve(kMaxJsonDepth + 1);
        elements_.reserve(kMaxJsonDepth + 1);
    }

    Result<Json> document()
    {
        // A UTF-8 byte order mark is skipped at the very start only. Positions in error messages
        // still count its three bytes, since begin_ stays where it was.
        if (end_ - p_ >= 3 && static_cast<unsigned char>(p_[0]) == 0xEF &&
            static_cast<unsigned char>(p_[1]) == 0xBB && static_cast<unsigned char>(p_[2]) == 0xBF)
            p_ += 3;
        Json out;
        if (!value(out, 0))
            return fail(std::move(error_));
        // Space may follow the value, but nothing else: "1 2" fails at byte 2.
        skip_space();
        if (p_ != end_)
            return fail(where("unexpected text after the value"));
        return out;
    }

private:
    using Member = std::pair<std::string, Json>;

    const char* p_;
    const char* end_;
    const char* begin_;
    std::string error_;
    // Members and elements of the containers being read, one list per depth,
    // reused from one container to the next.
    std::vector<std::vector<Member>> members_;
    std::vector<std::vector<Json>> elements_;

    std::string where(std::string_view what) const
    {
        return fmt::format("invalid JSON: {} at byte {}", what, p_ - begin_);
    }
    // Keeps the first message if there is one already, and returns false so that a caller can
    // report and leave in one statement.
    bool error(std::string_view what)
    {
        if (error_.empty())
            error_ = where(what);
        return false;
    }

    void skip_space()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    // Compares only as many bytes as the word has. In "truex" the word matches, and the x is
    // refused by whoever reads on after the value.
    bool literal(std::string_view word)
    {
        if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return error("invalid literal");
        p_ += word.size();
        return true;
    }

    // depth is the number of containers around the value: 0 for the outermost, so in [[1]] the
    // inner array is read at depth 2 and the 1 is a value at depth 2. What out holds after a
    // failure is of no use.
    bool value(Json& out, size_t depth)
    {
        skip_space();
        if (p_ == end_)
            return error("unexpected end of input");
        switch (*p_) {
        case '{': return object(out, depth + 1);
        case '[': return array(out, depth + 1);
        case '"': {
            std::string s;
            if (!string(s))
                return false;
            out = std::move(s);
            return true;
        }
        case 't':
            out = true;
            return literal("true");
        case 'f':
            out = false;
            return literal("false");
        case 'n':
            out = nullptr;
            return literal("null");
        default: return number(out);
        }
    }

    // Depth counts from 1, so it is the list at depth - 1 that is handed out. Clearing keeps the
    // capacity, which saves allocations when many containers follow one another at the same depth.
    template <typename T>
    std::vector<T>& scratch(std::vector<std::vector<T>>& stack, size_t depth)
    {
        if (stack.size() < depth)
            stack.resize(depth);
        auto& v = stack[depth - 1];
        v.clear();
        return v;
    }

    bool object(Json& out, size_t depth)
    {
        // This bounds both the recursion and the number of scratch lists. The second matters as
        // much: growing past the capacity reserved in the constructor would move the lists while
        // outer containers still use them.
        if (depth > kMaxJsonDepth)
            return error("nested too deeply");
        ++p_;  // '{'
        scratch(members_, depth);
        skip_space();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            out = Json::object();
            return true;
        }
        for (;;) {
            // A name is demanded after every comma as well, so {"a":1,} is refused here. The empty
            // object was dealt with above.
            skip_space();
            if (p_ == end_ || *p_ != '"')
                return error("expected a member name");
            std::string key;
            if (!string(key))
                return false;
            for (const auto& m : members_[depth - 1])
                if (m.first == key) {
                    error_ = fmt::format("duplicate member `{}`", key);
                    return false;
                }
            skip_space();
            if (p_ == end_ || *p_ != ':')
                return error("expected ':'");
            ++p_;
            Json v;
            // Containers inside this value use the lists of greater depths, so the members
            // gathered so far stay untouched.
            if (!value(v, depth))
                return false;
            members_[depth - 1].emplace_back(std::move(key), std::move(v));
            skip_space();
            if (p_ == end_)
                return error("unexpected end of input");
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == '}') {
                ++p_;
                break;
            }
            return error("expected ',' or '}'");
        }
        auto& done = members_[depth - 1];
        out = Json::object();
        // Names are known to be distinct: append without the map's own search.
        auto& obj = static_cast<std::vector<Json::object_t::value_type>&>(out.get_ref<Json::object_t&>());
        // The final size is known by now, so the object gets its storage in one allocation, and
        // the members are moved into it in the order of the text.
        obj.reserve(done.size());
        for (auto& m : done)
            obj.emplace_back(std::move(m.first), std::move(m.second));
        done.clear();
        return true;
    }

    bool array(Json& out, size_t depth)
    {
        if (depth > kMaxJsonDepth)
            return error("nested too deeply");
        ++p_;  // '['
        scratch(elements_, depth);
        skip_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            out = Json::array();
            return true;
        }
        // After a comma a value must follow: in [1,] the bracket reaches number, which refuses it.
        for (;;) {
            Json v;
            if (!value(v, depth))
                return false;
            elements_[depth - 1].push_back(std::move(v));
            skip_space();
            if (p_ == end_)
                return error("unexpected end of input");
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == ']') {
                ++p_;
                break;
            }
            return error("expected ',' or ']'");
        }
        auto& done = elements_[depth - 1];
        out = Json::array();
        auto& arr = out.get_ref<Json::array_t&>();
        arr.reserve(done.size());
        for (auto& e : done)
            arr.push_back(std::move(e));
        done.clear();
        return true;
    }

    bool hex4(uint32_t& out)
    {
        if (end_ - p_ < 4)
            return error("invalid \\u escape");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex_digit_value(p_[i]);
            if (h < 0)
                return error("invalid \\u escape");
            out = out * 16 + static_cast<uint32_t>(h);
        }
        p_ += 4;
        return true;
    }

    // Length of the valid UTF-8 sequence at p_ (lead byte >= 0x80), or 0.
    size_t utf8_sequence() const
    {
        auto b = [&](ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
        // Checks the end of the text before it reads the byte, so a sequence cut off by the end
        // counts as invalid.
        auto cont = [&](ptrdiff_t i) { return p_ + i < end_ && (b(i) & 0xC0) == 0x80; };
        unsigned char c = b(0);
        // Lead bytes 0xC0 and 0xC1 are left out on purpose: they could only start overlong forms
        // of ASCII characters. They fall through to the final 0, as do stray continuation bytes
        // and those above 0xF4.
        if (c >= 0xC2 && c <= 0xDF)
            return cont(1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            if (!cont(1) || !cont(2))
                return 0;
            if (c == 0xE0 && b(1) < 0xA0)
                return 0;  // overlong
            if (c == 0xED && b(1) > 0x9F)
                return 0;  // surrogates
            return 3;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            if (!cont(1) || !cont(2) || !cont(3))
                return 0;
            if (c == 0xF0 && b(1) < 0x90)
                return 0;  // overlong
            if (c == 0xF4 && b(1) > 0x8F)
                return 0;  // beyond U+10FFFF
            return 4;
        }
        return 0;
    }

    // Called with the position on the opening quote, and leaves it just after the closing one.
    // Member names and string values both come through here, so the same rules hold for them.
    bool string(std::string& s)
    {
        ++p_;  // '"'
        for (;;) {
            // Plain ASCII is gathered into a run and appended at once; only a quote, a backslash,
            // a control character or a byte from 0x80 up needs a closer look.
            const char* run = p_;
            while (p_ != end_) {
                auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++p_;
            }
            s.append(run, static_cast<size_t>(p_ - run));
            if (p_ == end_)
                return error("unterminated string");
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20)
                return error("control character in a string");
            if (c >= 0x80) {
                size_t n = utf8_sequence();
                if (n == 0)
                    return error("invalid UTF-8 in a string");
                // The sequence has been checked whole, so its bytes are copied as they are.
                s.append(p_, n);
                p_ += n;
                continue;
            }
            // An escape.
            if (++p_ == end_)
                return error("unterminated string");
            char e = *p_++;
            switch (e) {
            case '"': s += '"'; break;
            case '\\': s += '\\'; break;
            case '/': s += '/'; break;
            case 'b': s += '\b'; break;
            case 'f': s += '\f'; break;
            case 'n': s += '\n'; break;
            case 'r': s += '\r'; break;
            case 't': s += '\t'; break;
            case 'u': {
                uint32_t cp = 0;
                if (!hex4(cp))
                    return false;
                // Has to come before the test for a high surrogate, which takes the low half
                // itself; one met here has no partner.
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    return error("lone low surrogate");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    uint32_t low = 0;
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                        return error("high surrogate without its low half");
                    p_ += 2;
                    if (!hex4(low))
                        return false;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return error("high surrogate without its low half");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                utf8_append(s, cp);
                break;
            }
            default: return error("invalid escape");
            }
        }
    }

    // Also the place where any character that starts no other value ends up, to be refused as an
    // invalid value. The text is first checked against the JSON grammar and only then converted,
    // as from_chars alone would accept forms that JSON does not, such as 01.
    bool number(Json& out)
    {
        const char* start = p_;
        bool negative = false;
        if (p_ != end_ && *p_ == '-') {
            negative = true;
            ++p_;
        }
        auto digit = [&] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
        if (!digit())
            return error("invalid value");
        // A leading zero stands alone: for 01 the number ends after the 0, and the 1 is then
        // refused as unexpected text.
        if (*p_ == '0')
            ++p_;
        else
            while (digit())
                ++p_;
        // Decided by the spelling, not the value: 1.0 and 1e3 become floating-point numbers even
        // though they are whole.
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (!digit())
                return error("invalid number");
            while (digit())
                ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (!digit())
                return error("invalid number");
            while (digit())
                ++p_;
        }
        // Whole numbers are kept as integers when they fit, as parse_json does.
        if (integral) {
            // Numbers without a minus sign are stored as unsigned, which the readers of "prices"
            // and "keep" insist on. One that does not fit, such as 18446744073709551616, is not an
            // error but goes on to the conversion to double below.
            if (negative) {
                int64_t v = 0;
                auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) {
                    out = v;
                    return true;
                }
            } else {
                uint64_t v = 0;
                auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) {
                    out = v;
                    return true;
                }
            }
        }
        double d = 0;
        auto r = std::from_chars(start, p_, d);
        // from_chars reports the same error for a number too large and one too small, and leaves d
        // unset; strtod tells them apart. 1e-400 comes out as zero or close to it and is kept,
        // while 1e400 becomes infinite and is refused below. strtod needs a terminated string,
        // hence the copy.
        if (r.ec == std::errc::result_out_of_range) {
            std::string copy(start, p_);
            d = std::strtod(copy.c_str(), nullptr);
        } else if (r.ec != std::errc() || r.ptr != p_) {
            return error("invalid number");
        }
        if (!std::isfinite(d))
            return error("number out of range");
        out = d;
        return true;
    }
};

}  // namespace

// The result owns its strings, so the text may go away once this returns.
Result<Json> parse_session_json(std::string_view text)
{
    Reader reader(text);
    return reader.document();
}

}  // namespace pelunox::stores
