/*
 * Appends compact JSON to a string the caller owns, walking a value recursively and writing
 * brackets, integers and clean strings directly. Floating-point and binary values, and strings
 * that are not valid UTF-8, go through the JSON library's serializer instead, so their bytes are
 * the library's. Strings pass through strict_utf8 first, because the fast path copies non-ASCII
 * bytes unchanged.
 */
#include "core/json/json_text.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace pelunox::json_text {

namespace {

// The library's own writer, for what the one below leaves to it.
void library_compact(std::string& out, const Json& value)
{
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                              Json::error_handler_t::replace);
    writer.dump(value, /*pretty_print=*/false, /*ensure_ascii=*/false, 0);
}

template <typename Number>
void append_integer(std::string& out, Number n)
{
    // 24 bytes hold any 64-bit integer: 20 digits for the largest unsigned one, a sign and 19
    // digits for the smallest signed one. to_chars writes no terminator, so the returned end
    // pointer bounds the append.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

}  // namespace

void append_compact(std::string& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: append_integer(out, value.get<Json::number_integer_t>()); return;
    case Json::value_t::number_unsigned: append_integer(out, value.get<Json::number_unsigned_t>()); return;
    case Json::value_t::string: append_string(out, value.get_ref<const Json::string_t&>()); return;
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
            if (!first)
                out += ',';
            first = false;
            append_string(out, name);
            out += ':';
            append_compact(out, member);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value.get_ref<const Json::array_t&>()) {
            if (!first)
                out += ',';
            first = false;
            append_compact(out, element);
        }
        out += ']';
        return;
    }
    default:
        // Numbers with a fraction or an exponent, binary values: written as
        // the library writes them.
        library_compact(out, value);
    }
}

bool strict_utf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        if (i + 8 <= n) {
            // Only the top bit of each byte is tested, so byte order does not matter; memcpy
            // avoids an unaligned read.
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // True when byte i + k exists and lies in the range; the length test comes first, so a
        // sequence cut short fails without reading past the end.
        auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
            return i + k < n && p[i + k] >= lo && p[i + k] <= hi;
        };
        // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte sequences begin at
        // 0xC2.
        if (b >= 0xC2 && b <= 0xDF) {
            if (!cont(1))
                return false;
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            // The second byte carries the special limits: after 0xE0 a value below 0xA0 would be
            // overlong, and after 0xED one above 0x9F would be a surrogate. ED A0 80 (U+D800)
            // fails because 0xA0 > 0x9F.
            const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
            const unsigned char hi = b == 0xED ? 0x9F : 0xBF;
            if (!cont(1, lo, hi) || !cont(2))
                return false;
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            // Likewise, F0 80.. would be overlong and F4 90.. would be U+110000, just past the
            // last code point.
            const unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
            const unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
            if (!cont(1, lo, hi) || !cont(2) || !cont(3))
                return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

void append_string(std::string& out, std::string_view text)
{
    if (!strict_utf8(text)) {
        // The library's own replacement, which depends on where each broken
        // sequence stops.
        library_compact(out, Json(std::string(text)));
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    // Start of the bytes not yet copied. They are appended in one piece when an escape interrupts
    // them, and the rest after the loop.
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: {
            const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(escaped, sizeof escaped);
        }
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

}  // namespace pelunox::json_text
