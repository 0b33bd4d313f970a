/*
 * Reads one event line into a GoTestEvent by way of eight Value slots, one for each entry of
 * kKeys. An object goes through Scanner, which checks the grammar in a single forward pass and
 * stores text only for the members in kKeys; an array goes through parse_json and fills the same
 * slots by position. Both paths end in from_values, which checks the types and moves the strings
 * out. A failure at any step yields an empty optional, so half-filled slots do not reach the
 * caller.
 */
#include "condense/src/cmds/go/go_event.hpp"

#include <array>
#include <vector>

#include "core/json/json.hpp"

namespace pelunox::condense::go_cmd {

namespace {

// The members of an event, in the order of the array form.
constexpr std::array<std::string_view, 8> kKeys = {"Time",   "Action",  "Package",    "Test",
                                                   "Output", "Elapsed", "ImportPath", "FailedBuild"};

// Absent and Null are kept apart while reading, but from_values treats them alike for optional
// members. Other covers booleans, arrays and objects, which no member of an event accepts.
enum class Kind { Absent, Null, String, Number, Other };

struct Value {
    Kind kind = Kind::Absent;
    std::string text;  // decoded, for strings
};

// A recursive reader over a borrowed view, whose text must outlive it. pos_ stays between 0 and
// the size of the text. A method that returns false may leave pos_ midway, so a failed scan is
// given up rather than resumed.
class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    // Reads the whole text as one object. Slots whose key does not appear keep their initial
    // Absent.
    bool event(std::array<Value, 8>& out)
    {
        ws();
        if (!eat('{'))
            return false;
        std::vector<std::string> seen;
        ws();
        if (!eat('}')) {
            while (true) {
                ws();
                std::string key;
                if (!string(&key))
                    return false;
                for (const auto& k : seen)
                    if (k == key)
                        return false;
                seen.push_back(key);
                ws();
                if (!eat(':'))
                    return false;
                ws();
                // One past the last slot means the key is unknown; its value is then checked for
                // grammar but not stored.
                size_t slot = kKeys.size();
                for (size_t i = 0; i < kKeys.size(); ++i)
                    if (kKeys[i] == key)
                        slot = i;
                if (!value(slot < kKeys.size() ? &out[slot] : nullptr, 0))
                    return false;
                ws();
                // After a comma the loop goes on to demand another key, so a trailing comma as in
                // {"Action":"run",} is refused.
                if (eat(','))
                    continue;
                if (eat('}'))
                    break;
                return false;
            }
        }
        ws();
        // Text after the closing brace makes the line invalid.
        return pos_ == s_.size();
    }

private:
    bool eat(char c)
    {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void ws()
    {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    bool literal(std::string_view word)
    {
        // substr shortens itself at the end of the text, so a cut-off word such as "nul" simply
        // compares unequal.
        if (s_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    }
    static int hex(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
    // Moves on only when all four digits are valid. The length is checked first, so the loop
    // cannot read past the end.
    bool hex4(uint32_t& v)
    {
        if (pos_ + 4 > s_.size())
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex(s_[pos_ + i]);
            if (h < 0)
                return false;
            v = v * 16 + static_cast<uint32_t>(h);
        }
        pos_ += 4;
        return true;
    }
    // Writes a code point as one to four bytes, six bits in each continuation byte: U+00E9 becomes
    // 0xC3 0xA9. Surrogates must be dealt with beforehand, which string() does.
    static void put_utf8(std::string& out, uint32_t cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // A string; its decoded text goes to `out` when given.
    bool string(std::string* out)
    {
        if (!eat('"'))
            return false;
        while (pos_ < s_.size()) {
            // Copy the plain run up to the next quote, backslash or control byte.
            size_t start = pos_;
            // The cast matters where char is signed: bytes of 0x80 and above would be negative
            // there, fall below 0x20 and be taken for control characters.
            while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\' &&
                   static_cast<unsigned char>(s_[pos_]) >= 0x20)
                ++pos_;
            if (out)
                out->append(s_.substr(start, pos_ - start));
            if (pos_ >= s_.size())
                return false;
            char c = s_[pos_++];
            if (c == '"')
                return true;
            if (c != '\\')
                return false;  // a raw control character
            if (pos_ >= s_.size())
                return false;
            char e = s_[pos_++];
            char plain = 0;
            switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                uint32_t cp;
                if (!hex4(cp))
                    return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    uint32_t lo;
                    if (!literal("\\u") || !hex4(lo) || lo < 0xDC00 || lo > 0xDFFF)
                        return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    // A low half without a high half before it is not a character.
                    return false;
                }
                if (out)
                    put_utf8(*out, cp);
                // Continues the while loop, not the switch, and so skips the append of `plain`,
                // which is not set for this escape.
                continue;
            }
            default:
                return false;
            }
            if (out)
                *out += plain;
        }
        return false;
    }
    bool digits()
    {
        size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9')
            ++pos_;
        return pos_ > start;
    }
    // Checks the form without computing a value. In "01" it stops after the 0, and the caller then
    // refuses the 1 because it expects a comma or a closing bracket. "1." and "1e" fail for want
    // of digits.
    bool number()
    {
        eat('-');
        if (eat('0')) {
        } else if (!digits()) {
            return false;
        }
        if (eat('.') && !digits())
            return false;
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (!eat('+'))
                eat('-');
            if (!digits())
                return false;
        }
        return true;
    }
    // Reads a value of any kind. With a null v it only checks and skips, which is how unknown
    // members and everything nested are read. The kind is set before the text is checked, so it
    // counts only when the result is true.
    bool value(Value* v, int depth)
    {
        // Each nested array or object adds one to depth; the limit bounds the recursion, so deeply
        // nested input is refused instead of using up the stack.
        if (depth > 64 || pos_ >= s_.size())
            return false;
        char c = s_[pos_];
        if (c == '"') {
            if (v) {
                v->kind = Kind::String;
                return string(&v->text);
            }
            return string(nullptr);
        }
        if (c == 'n') {
            if (v)
                v->kind = Kind::Null;
            return literal("null");
        }
        if (v)
            v->kind = Kind::Other;
        if (c == 't')
            return literal("true");
        if (c == 'f')
            return literal("false");
        if (c == '-' || (c >= '0' && c <= '9')) {
            if (v)
                v->kind = Kind::Number;
            return number();
        }
        if (c == '[') {
            ++pos_;
            ws();
            if (eat(']'))
                return true;
            while (true) {
                ws();
                if (!value(nullptr, depth + 1))
                    return false;
                ws();
                if (eat(','))
                    continue;
                return eat(']');
            }
        }
        if (c == '{') {
            // Nested objects: read through the general reader's rules by
            // skipping; duplicates inside them are not looked for.
            ++pos_;
            ws();
            if (eat('}'))
                return true;
            while (true) {
                ws();
                if (!string(nullptr))
                    return false;
                ws();
                if (!eat(':'))
                    return false;
                ws();
                if (!value(nullptr, depth + 1))
                    return false;
                ws();
                if (eat(','))
                    continue;
                return eat('}');
            }
        }
        return false;
    }

    std::string_view s_;
    size_t pos_ = 0;
};

// Moves a string out of its slot. A missing or null member succeeds and leaves `out` empty;
// another type fails the whole event.
bool take(Value& v, std::optional<std::string>& out)
{
    if (v.kind == Kind::Absent || v.kind == Kind::Null)
        return true;
    if (v.kind != Kind::String)
        return false;
    out = std::move(v.text);
    return true;
}

// The indexes follow the order of kKeys, so a change there has to be made here too. The strings
// are moved out, which leaves the slots spent.
std::optional<GoTestEvent> from_values(std::array<Value, 8>& v)
{
    GoTestEvent e;
    std::optional<std::string> time;
    // Time is checked for its type and then dropped. Action is the one member that must be
    // present, and null does not do for it.
    if (!take(v[0], time) || v[1].kind != Kind::String)
        return std::nullopt;
    e.action = std::move(v[1].text);
    if (!take(v[2], e.package) || !take(v[3], e.test) || !take(v[4], e.output))
        return std::nullopt;
    // Elapsed must be a number when given, but its value is not kept.
    if (v[5].kind != Kind::Absent && v[5].kind != Kind::Null && v[5].kind != Kind::Number)
        return std::nullopt;
    if (!take(v[6], e.import_path) || !take(v[7], e.failed_build))
        return std::nullopt;
    return e;
}

}  // namespace

std::optional<GoTestEvent> read_event(std::string_view line)
{
    size_t first = line.find_first_not_of(" \t\r\n");
    // A line of nothing but white space becomes empty here, since find_first_not_of then returns
    // npos.
    line.remove_prefix(first == std::string_view::npos ? line.size() : first);
    std::array<Value, 8> values;
    if (line.starts_with('{')) {
        Scanner sc(line);
        if (!sc.event(values))
            return std::nullopt;
        return from_values(values);
    }
    // The array form: all eight values in order.
    auto doc = parse_json(line);
    if (!doc || !doc->is_array() || doc->size() != 8)
        return std::nullopt;
    for (size_t i = 0; i < 8; ++i) {
        const Json& j = (*doc)[i];
        if (j.is_null())
            values[i].kind = Kind::Null;
        else if (j.is_string())
            values[i] = {Kind::String, j.get<std::string>()};
        else if (j.is_number())
            values[i].kind = Kind::Number;
        else
            values[i].kind = Kind::Other;
    }
    return from_values(values);
}

}  // namespace pelunox::condense::go_cmd
