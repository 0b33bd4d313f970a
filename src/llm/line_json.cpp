/*
 * Validates one JSON text in a single recursive pass and records it as a flat vector of nodes
 * linked by index, with string and number contents left as views into the caller's text. parse
 * starts parse_value, which checks syntax through parse_string and parse_number while all of them
 * move the shared pos_ cursor. Unescaping and number conversion wait until a reader asks for a
 * value. Lookups then follow the first and next links, and decoding relies on the checks made
 * while parsing.
 */
#include "llm/line_json.hpp"

#include <cstring>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "llm/text.hpp"

namespace pelunox::llm::stream {

namespace {

// Bounds the recursion of parse_value, so that deeply nested input fails instead of exhausting the
// stack. The root has depth 0: a value inside 512 containers is accepted, one inside 513 is
// refused.
constexpr uint32_t kMaxDepth = 512;

// Builds the number from the left, so "00e9" gives 0, 0, 14 and then 233. After a failure cp may
// hold a partial value or be untouched.
bool read_hex4(std::string_view s, size_t at, uint32_t& cp)
{
    if (at + 4 > s.size())
        return false;
    cp = 0;
    for (size_t k = 0; k < 4; ++k) {
        int v = hex_digit_value(s[at + k]);
        if (v < 0)
            return false;
        cp = cp * 16 + static_cast<uint32_t>(v);
    }
    return true;
}

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8_len(std::string_view s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    // Bytes below 0x80 are ASCII, which parse_string handles before calling. 0x80 to 0xBF are
    // continuation bytes, and 0xC0 and 0xC1 could only start overlong forms of ASCII.
    if (c < 0xC2)
        return 0;
    if (c < 0xE0) {
        n = 2;
        cp = c & 0x1F;
    } else if (c < 0xF0) {
        n = 3;
        cp = c & 0x0F;
    } else if (c < 0xF5) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values that are too large show only in the assembled code
    // point: E0 80 80 gives 0, below 0x800, and ED A0 80 gives 0xD800.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}

}  // namespace

void LineJson::skip_ws()
{
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            break;
        ++pos_;
    }
}

bool LineJson::parse(std::string_view text)
{
    nodes_.clear();
    text_ = text;
    pos_ = 0;
    skip_ws();
    uint32_t root = 0;
    // The root is the first node pushed, so it gets index 0, which root() relies on. A failure can
    // leave nodes of the part already read, hence the clear.
    if (!parse_value(0, root)) {
        nodes_.clear();
        return false;
    }
    skip_ws();
    // Anything but white space after the value refuses the whole text: "{} {}" stops here with
    // pos_ at 3 of 5.
    if (pos_ != text_.size()) {
        nodes_.clear();
        return false;
    }
    return true;
}

// Returns the contents as a view without the quotes and with escapes still in place; escaped tells
// readers that decode is needed. On success pos_ is just past the closing quote.
bool LineJson::parse_string(std::string_view& raw, bool& escaped)
{
    // text_[pos_] is the opening quote.
    size_t start = ++pos_;
    escaped = false;
    const char* data = text_.data();
    const size_t size = text_.size();
    while (pos_ < size) {
        unsigned char c = static_cast<unsigned char>(data[pos_]);
        if (c == '"') {
            raw = text_.substr(start, pos_ - start);
            ++pos_;
            return true;
        }
        if (c == '\\') {
            escaped = true;
            if (pos_ + 1 >= size)
                return false;
            char e = data[pos_ + 1];
            switch (e) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                pos_ += 2;
                break;
            case 'u': {
                uint32_t cp;
                if (!read_hex4(text_, pos_ + 2, cp))
                    return false;
                pos_ += 6;
                // A high surrogate must be followed at once by an escaped low one. decode depends
                // on this when it reads the second half without a check.
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    uint32_t low;
                    if (pos_ + 1 >= size || data[pos_] != '\\' || data[pos_ + 1] != 'u' ||
                        !read_hex4(text_, pos_ + 2, low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    pos_ += 6;
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return false;
                }
                break;
            }
            default:
                return false;
            }
            continue;
        }
        // JSON allows control characters in strings only as escapes, so a raw tab or line break is
        // refused.
        if (c < 0x20)
            return false;
        if (c < 0x80) {
            ++pos_;
            continue;
        }
        // Checking the bytes here means that stored views hold valid UTF-8 and decode can copy
        // runs unchanged.
        size_t n = utf8_len(text_, pos_);
        if (n == 0)
            return false;
        pos_ += n;
    }
    return false;
}

// Walks the JSON number grammar on a local index and moves pos_ only when the token is valid. No
// value is computed; uint and to_json convert the token's text later.
bool LineJson::parse_number()
{
    size_t i = pos_;
    const size_t size = text_.size();
    auto digit = [&](size_t k) { return k < size && text_[k] >= '0' && text_[k] <= '9'; };
    if (i < size && text_[i] == '-')
        ++i;
    if (!digit(i))
        return false;
    // A leading zero ends the integer part. For "012" the token is "0", and the "1" left over
    // makes the caller fail.
    if (text_[i] == '0') {
        ++i;
    } else {
        while (digit(i))
            ++i;
    }
    if (i < size && text_[i] == '.') {
        ++i;
        if (!digit(i))
            return false;
        while (digit(i))
            ++i;
    }
    if (i < size && (text_[i] == 'e' || text_[i] == 'E')) {
        ++i;
        if (i < size && (text_[i] == '+' || text_[i] == '-'))
            ++i;
        // An exponent needs a digit, so "1e" and "1e+" are refused rather than read as 1.
        if (!digit(i))
            return false;
        while (digit(i))
            ++i;
    }
    pos_ = i;
    return true;
}

// Appends the node of one value and then those of its descendants, so a parent has a lower index
// than its children. pos_ must stand on the value's first character and ends just after its last.
bool LineJson::parse_value(uint32_t depth, uint32_t& out)
{
    if (depth > kMaxDepth || pos_ >= text_.size())
        return false;
    // Nodes are addressed by index, not by reference, because parsing a child can make nodes_ grow
    // and move its elements.
    out = static_cast<uint32_t>(nodes_.size());
    char c = text_[pos_];
    switch (c) {
    case '{':
    case '[': {
        const bool object = c == '{';
        nodes_.push_back(Node{object ? Kind::Object : Kind::Array});
        size_t open = pos_++;
        skip_ws();
        char close = object ? '}' : ']';
        uint32_t prev = kNone;
        uint32_t count = 0;
        if (pos_ < text_.size() && text_[pos_] == close) {
            ++pos_;
        } else {
            while (true) {
                std::string_view key;
                bool key_escaped = false;
                if (object) {
                    // This also runs after a comma, so the trailing comma in {"a":1,} fails on the
                    // brace. In an array, parse_value refuses the closing bracket because it
                    // starts no value.
                    if (pos_ >= text_.size() || text_[pos_] != '"')
                        return false;
                    if (!parse_string(key, key_escaped))
                        return false;
                    skip_ws();
                    if (pos_ >= text_.size() || text_[pos_] != ':')
                        return false;
                    ++pos_;
                    skip_ws();
                }
                uint32_t child = 0;
                if (!parse_value(depth + 1, child))
                    return false;
                // The name can be attached only now, since the child's node did not exist when the
                // name was read. Array elements get an empty key.
                nodes_[child].key = key;
                nodes_[child].key_escaped = key_escaped;
                // Children form a singly linked list in text order: the container points to the
                // first, and each later one hangs from the sibling before it.
                if (prev == kNone)
                    nodes_[out].first = child;
                else
                    nodes_[prev].next = child;
                prev = child;
                ++count;
                skip_ws();
                if (pos_ >= text_.size())
                    return false;
                if (text_[pos_] == ',') {
                    ++pos_;
                    skip_ws();
                    continue;
                }
                if (text_[pos_] == close) {
                    ++pos_;
                    break;
                }
                return false;
            }
        }
        nodes_[out].count = count;
        // The view covers both brackets, so to_json can parse the subtree on its own: in
        // {"a":[1,2]} the array keeps "[1,2]".
        nodes_[out].raw = text_.substr(open, pos_ - open);
        return true;
    }
    case '"': {
        std::string_view raw;
        bool escaped = false;
        if (!parse_string(raw, escaped))
            return false;
        Node n{Kind::String};
        n.raw = raw;
        n.escaped = escaped;
        nodes_.push_back(n);
        return true;
    }
    case 't':
    case 'f':
    case 'n': {
        std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
        // substr stops at the end of the text, so a cut word such as "tru" compares unequal. Extra
        // letters, as in "nullx", are left for the caller to refuse.
        if (text_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        nodes_.push_back(Node{c == 't' ? Kind::True : c == 'f' ? Kind::False : Kind::Null});
        return true;
    }
    default: {
        size_t start = pos_;
        if (!parse_number())
            return false;
        Node n{Kind::Number};
        n.raw = text_.substr(start, pos_ - start);
        nodes_.push_back(n);
        return true;
    }
    }
}

// Appends to out, copying the runs between backslashes whole. raw must have passed parse_string,
// which ensures that a complete escape follows each backslash and that surrogates are paired.
void LineJson::decode(std::string_view raw, std::string& out)
{
    size_t i = 0;
    while (i < raw.size()) {
        size_t bs = raw.find('\\', i);
        if (bs == std::string_view::npos) {
            out.append(raw.substr(i));
            return;
        }
        out.append(raw.substr(i, bs - i));
        char e = raw[bs + 1];
        i = bs + 2;
        switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
            uint32_t cp = 0;
            read_hex4(raw, i, cp);
            i += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                uint32_t low = 0;
                // i stands on the backslash of the second escape, so its digits start two further
                // on.
                read_hex4(raw, i + 2, low);
                i += 6;
                // Each half carries 10 bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            utf8_append(out, cp);
            break;
        }
        default: out.push_back(e); break;  // '"', '\\', '/'
        }
    }
}

LineJson::Ref LineJson::get(Ref object, std::string_view key) const
{
    if (!is_object(object))
        return {};
    Ref found;
    std::string decoded;
    // The walk goes on after a match, which is what makes the last of repeated names win:
    // {"a":1,"a":2} gives the node of 2.
    for (uint32_t i = nodes_[object.index].first; i != kNone; i = nodes_[i].next) {
        const Node& n = nodes_[i];
        if (!n.key_escaped) {
            if (n.key == key)
                found = Ref{i};
        } else {
            decoded.clear();
            decode(n.key, decoded);
            if (decoded == key)
                found = Ref{i};
        }
    }
    return found;
}

// Each call walks the sibling links from the start; to visit a whole array, first_child and
// next_sibling avoid the repeated walks.
LineJson::Ref LineJson::at(Ref array, size_t index) const
{
    if (!is_array(array))
        return {};
    size_t k = 0;
    for (uint32_t i = nodes_[array.index].first; i != kNone; i = nodes_[i].next, ++k)
        if (k == index)
            return Ref{i};
    return {};
}

LineJson::Ref LineJson::first_child(Ref r) const
{
    if (!r.ok())
        return {};
    // Scalars and empty containers hold kNone here, so a loop over their children ends at once.
    return Ref{nodes_[r.index].first};
}

LineJson::Ref LineJson::next_sibling(Ref r) const
{
    if (!r.ok())
        return {};
    return Ref{nodes_[r.index].next};
}

size_t LineJson::child_count(Ref r) const { return r.ok() ? nodes_[r.index].count : 0; }

std::optional<std::string> LineJson::string(Ref r) const
{
    std::string out;
    if (!append_string(r, out))
        return std::nullopt;
    return out;
}

bool LineJson::append_string(Ref r, std::string& out) const
{
    if (!is_string(r))
        return false;
    const Node& n = nodes_[r.index];
    if (n.escaped)
        decode(n.raw, out);
    else
        out.append(n.raw);
    return true;
}

// Reads the digits themselves, with no detour through a double, so large integers stay exact. Even
// "-0" and "1e2" give nothing, because of their sign and exponent.
std::optional<uint64_t> LineJson::uint(Ref r) const
{
    if (!is(r, Kind::Number))
        return std::nullopt;
    std::string_view t = nodes_[r.index].raw;
    uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return std::nullopt;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests before multiplying that v * 10 + d fits. The maximum is 18446744073709551615:
        // after 1844674407370955161 the digit 5 passes, but for 6 the limit drops to
        // 1844674407370955160 and the number is refused.
        if (v > (UINT64_MAX - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

Json LineJson::to_json(Ref r) const
{
    if (!r.ok())
        return nullptr;
    const Node& n = nodes_[r.index];
    switch (n.kind) {
    case Kind::Null:
        return nullptr;
    case Kind::True:
        return true;
    case Kind::False:
        return false;
    case Kind::String:
        return *string(r);
    case Kind::Number:
    case Kind::Array:
    case Kind::Object:
        // The text was validated; let the full parser build the value with its
        // own number rules. Repeated member names keep the last value.
    {
        // The extra arguments mean no callback and no exceptions, so a refused text comes back as
        // a discarded value and is turned into null.
        Json v = Json::parse(n.raw, nullptr, false);
        return v.is_discarded() ? Json(nullptr) : v;
    }
    }
    return nullptr;
}

}  // namespace pelunox::llm::stream
