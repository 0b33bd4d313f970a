/*
 * Turns loosely written tool arguments into JSON, reads single members from it without throwing on
 * a wrong type, and classifies the text a tool gives back. parse_tool_args leads the way in:
 * read_model_json tries the text as it is and then repaired, and unwrap_nested_json opens JSON
 * that was sent inside strings. The `*_tool_arg` readers then work on the result, each with its
 * own answer for a missing or mistyped member. The rest stands apart: failure detection,
 * conversion of interpreter values and two escape decoders. Nothing here keeps state between
 * calls.
 */
#include "agent/exec/args_parse.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "agent/agent_text.hpp"
#include "agent/exec/exec_mcp.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "executor/value.hpp"

namespace pelunox::agent::args {

namespace {

// A name added here shields that member at every depth, together with everything nested below it.
constexpr std::array<std::string_view, 5> kContentKeys = {"content", "old_string", "new_string", "text", "body"};

// The last argument turns exceptions off, so bad input comes back as a discarded value, which
// becomes nothing here. Text left over after the first value also counts as bad.
std::optional<Json> read_json(std::string_view text)
{
    Json v = Json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded())
        return std::nullopt;
    return v;
}

// Only text opening with a brace or bracket is tried as JSON, so the string "42" stays a string
// instead of becoming a number. Text that opens that way but does not parse is kept, trimmed. What
// does parse is unwrapped again, which handles JSON wrapped in strings several times over.
Json unwrap_string(const std::string& s)
{
    std::string_view t = unicode_trim(s);
    if (t.empty() || (t.front() != '{' && t.front() != '['))
        return Json(std::string(t));
    if (auto v = read_model_json(t))
        return unwrap_nested_json(std::move(*v));
    return Json(std::string(t));
}

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Four hexadecimal digits at `pos`, or nothing.
std::optional<uint32_t> hex4(std::string_view s, size_t pos)
{
    if (pos + 4 > s.size())
        return std::nullopt;
    uint32_t v = 0;
    for (size_t i = pos; i < pos + 4; ++i) {
        if (!is_hex(s[i]))
            return std::nullopt;
        char c = s[i];
        // Setting bit 0x20 lowers a letter, so 'F' and 'f' both give 15. The is_hex check above
        // must come first, as this formula is wrong for other characters.
        uint32_t d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        v = v * 16 + d;
    }
    return v;
}

bool is_surrogate(uint32_t v)
{
    return v >= 0xD800 && v <= 0xDFFF;
}

// A "Exit code: N" line with N other than 0.
bool reports_nonzero_exit(std::string_view t)
{
    constexpr std::string_view marker = "Exit code: ";
    for (size_t pos = t.find(marker); pos != std::string_view::npos; pos = t.find(marker, pos + 1)) {
        // The marker counts only at the start of a line, so the same words in the middle of a
        // sentence are passed over.
        if (pos != 0 && t[pos - 1] != '\n')
            continue;
        size_t i = pos + marker.size();
        size_t start = i;
        if (i < t.size() && t[i] == '-')
            ++i;
        size_t digits = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i;
        if (i == digits || (i < t.size() && t[i] != '\n' && t[i] != '\r'))
            continue;
        std::string_view number = t.substr(start, i - start);
        // The number is judged as text, so a long one cannot overflow. "0", "00" and "-0" hold
        // nothing but '-' and '0' and count as zero; "10" has a '1' and is a failure.
        if (number.find_first_not_of("-0") != std::string_view::npos)
            return true;
    }
    return false;
}

}  // namespace

bool is_content_key(std::string_view key)
{
    for (auto k : kContentKeys)
        if (k == key)
            return true;
    return false;
}

// Blank text is a valid call without arguments and gives {}, whereas unreadable text gives
// nothing; callers can tell the two apart.
std::optional<Json> parse_tool_args(std::string_view text)
{
    std::string_view t = unicode_trim(text);
    if (t.empty())
        return Json::object();
    auto v = read_model_json(t);
    if (!v)
        return std::nullopt;
    return unwrap_nested_json(std::move(*v));
}

// Works on its own copy and rebuilds it from the inside out. {"path": " a ", "content": " a "}
// becomes {"path": "a", "content": " a "}. Numbers, booleans and null come back as they are.
Json unwrap_nested_json(Json value)
{
    if (value.is_string())
        return unwrap_string(value.get_ref<const std::string&>());
    if (value.is_object()) {
        for (auto& [key, member] : value.items())
            if (!is_content_key(key))
                member = unwrap_nested_json(std::move(member));
        return value;
    }
    if (value.is_array()) {
        for (auto& element : value)
            element = unwrap_nested_json(std::move(element));
        return value;
    }
    return value;
}

// The text is tried untouched first, so valid JSON never goes through the repair.
std::optional<Json> read_model_json(std::string_view text)
{
    if (auto v = read_json(text))
        return v;
    return read_json(repair_json_control_chars(text));
}

// Follows the quotes to know whether a byte lies inside a string, because raw line feeds and tabs
// between tokens are legal JSON and must stay. It mends control characters only; a missing quote
// or brace still fails in the parse that follows.
std::string repair_json_control_chars(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 16);
    bool in_string = false;
    bool escaped = false;
    for (char ch : text) {
        // Unsigned, because as a signed char the bytes of non-ASCII text would be negative and
        // fall under the 0x20 test below.
        auto c = static_cast<unsigned char>(ch);
        if (!in_string) {
            if (c == '"')
                in_string = true;
            out += ch;
            continue;
        }
        // The byte after a backslash is copied unexamined, so the quote in \" does not end the
        // string and the second backslash of a pair does not start a new escape.
        if (escaped) {
            out += ch;
            escaped = false;
            continue;
        }
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"':
            out += ch;
            in_string = false;
            break;
        case '\\':
            out += ch;
            escaped = true;
            break;
        default:
            if (c < 0x20) {
                static constexpr char digits[] = "0123456789abcdef";
                out += "\\u00";
                out += digits[c >> 4];
                out += digits[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    return out;
}

std::string get_tool_arg(const Json& args, std::string_view key)
{
    if (!args.is_object())
        return {};
    auto it = args.find(std::string(key));
    if (it == args.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

std::optional<std::string> opt_tool_arg(const Json& args, std::string_view key)
{
    if (!args.is_object())
        return std::nullopt;
    auto it = args.find(std::string(key));
    if (it == args.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The parser stores 5 as unsigned and -5 as signed, and is_number_integer is true for both, so the
// two kinds are split here. An unsigned value above the int64 maximum gives nothing instead of
// wrapping to a negative; 5.0 and "5" give nothing either.
std::optional<int64_t> int_tool_arg(const Json& args, std::string_view key)
{
    if (!args.is_object())
        return std::nullopt;
    auto it = args.find(std::string(key));
    if (it == args.end())
        return std::nullopt;
    if (it->is_number_integer() && !it->is_number_unsigned())
        return it->get<int64_t>();
    if (it->is_number_unsigned()) {
        auto u = it->get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return static_cast<int64_t>(u);
    }
    return std::nullopt;
}

bool bool_tool_arg(const Json& args, std::string_view key)
{
    if (!args.is_object())
        return false;
    auto it = args.find(std::string(key));
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Unlike get_tool_arg, this keeps values of other types: the number 5 becomes "5" and true becomes
// "true".
std::string content_tool_arg(const Json& args, std::string_view key)
{
    if (!args.is_object())
        return {};
    auto it = args.find(std::string(key));
    if (it == args.end() || it->is_null())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_structured())
        return it->dump(2);
    return it->dump();
}

// An absent member, a negative one and the string "10" all come out as 0, so a caller cannot tell
// them from a 0 that was sent.
SliceArgs read_slice_args(const Json& args)
{
    SliceArgs s;
    auto window = [&](std::string_view key) -> uint64_t {
        auto v = int_tool_arg(args, key);
        return v && *v > 0 ? static_cast<uint64_t>(*v) : 0;
    };
    s.offset = window("offset");
    s.limit = window("limit");
    s.toc = bool_tool_arg(args, "toc");
    return s;
}

// Openings are matched only at the start of the trimmed text, the markers after them anywhere.
// Matching is case-sensitive, so the lower-case exit code markers do not see "Exit code: 1"; the
// last check does, and it also takes other non-zero codes. Blank text is not an error.
bool is_tool_error(std::string_view observation)
{
    std::string_view t = unicode_trim(observation);
    if (t.empty())
        return false;
    for (std::string_view prefix : {"Error:", "The tool call", "File not found", "Could not find the specified text",
                                    "\xE2\x9B\x94 the guard refused", "Error reading ", "Error writing ",
                                    "Error editing ", "Error listing ", "Archive error: "})
        if (t.starts_with(prefix))
            return true;
    if (exec::is_mcp_failure_text(t))
        return true;
    for (std::string_view marker : {"was NOT executed", "refused to run", "not allowed", "permission denied",
                                    "timed out", "exit code: 1", "exit code: 2", "Traceback (most recent call last)"})
        if (t.find(marker) != std::string_view::npos)
            return true;
    return reports_nonzero_exit(t);
}

Json exec_value_to_json(const executor::Value& value)
{
    using Kind = executor::Value::Kind;
    switch (value.kind()) {
    case Kind::None: return nullptr;
    case Kind::Bool: return value.bool_value();
    case Kind::Int: return value.int_value();
    case Kind::Float: {
        double f = value.float_value();
        // JSON has no form for NaN or infinity.
        if (!std::isfinite(f))
            return nullptr;
        return f;
    }
    case Kind::Str: return value.str_value();
    case Kind::List: {
        Json out = Json::array();
        for (const auto& item : value.list_items())
            out.push_back(exec_value_to_json(item));
        return out;
    }
    case Kind::Dict: {
        Json out = Json::object();
        // JSON keys are strings, so pairs with other keys are left out: {1: "a", "b": 2} becomes
        // {"b": 2}.
        for (const auto& [k, v] : value.dict_items())
            if (k.is_str())
                out[k.str_value()] = exec_value_to_json(v);
        return out;
    }
    }
    return nullptr;
}

std::string unescape_tool_string(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        // A backslash at the very end has nothing to escape and is copied, which also keeps the
        // read of the next character in range.
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            ++i;
            continue;
        }
        char next = text[i + 1];
        switch (next) {
        case 'n': out += '\n'; i += 2; break;
        case 'r': out += '\r'; i += 2; break;
        case 't': out += '\t'; i += 2; break;
        // Both backslashes are consumed together, so an escaped backslash followed by n gives a
        // backslash and the letter n, not a line feed.
        case '\\': out += '\\'; i += 2; break;
        case '"': out += '"'; i += 2; break;
        case 'u':
            if (hex4(text, i + 2)) {
                out += decode_unicode_escapes(text.substr(i, 6));
                i += 6;
            } else {
                // Written as it stands: the backslash, the u and the digits.
                out += "\\u";
                i += 2;
                while (i < text.size() && is_hex(text[i]))
                    out += text[i++];
            }
            break;
        default:
            i += 1;  // the backslash is dropped; the character follows as it is
        }
    }
    return out;
}

std::string decode_unicode_escapes(std::string_view text)
{
    if (text.find("\\u") == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\' || i + 1 >= text.size() || text[i + 1] != 'u') {
            out += text[i++];
            continue;
        }
        auto first = hex4(text, i + 2);
        if (first && !is_surrogate(*first)) {
            utf8_append(out, *first);
            i += 6;
            continue;
        }
        // `first` is a surrogate here, and the upper bound keeps only high halves, which need a
        // second escape right behind them. hex4 checks the length of that one's digits itself.
        if (first && *first <= 0xDBFF && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
            auto second = hex4(text, i + 8);
            if (second && *second >= 0xDC00 && *second <= 0xDFFF) {
                // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The step of 12 below covers both six-byte escapes.
                utf8_append(out, 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00));
                i += 12;
                continue;
            }
        }
        // Only the backslash and the u are passed over. The digits are copied by the next rounds,
        // and an escape following a lone half is still examined on its own.
        out += "\\u";
        i += 2;
    }
    return out;
}

}  // namespace pelunox::agent::args
