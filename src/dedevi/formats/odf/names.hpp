#pragma once
// Namespace URIs and log targets of the OpenDocument reader, and the number
// parsing its attributes use: an optional "+", then decimal digits; anything
// else is absent.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pelunox::dedevi::formats::odf {

inline constexpr std::string_view kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
inline constexpr std::string_view kStyle = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
inline constexpr std::string_view kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
inline constexpr std::string_view kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
inline constexpr std::string_view kDraw = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
inline constexpr std::string_view kPresentation = "urn:oasis:names:tc:opendocument:xmlns:presentation:1.0";
inline constexpr std::string_view kFo = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
inline constexpr std::string_view kSvg = "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0";
inline constexpr std::string_view kManifest = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
inline constexpr std::string_view kXlink = "http://www.w3.org/1999/xlink";
inline constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

inline constexpr std::string_view kTextLogTarget = "dedevi::formats::odf::text";
inline constexpr std::string_view kTableLogTarget = "dedevi::formats::odf::table";

// "+12" and "12" parse; "", "+", "-1", "1x" and values too large for T do not.
template <typename T>
std::optional<T> parse_decimal(std::optional<std::string_view> text)
{
    if (!text)
        return std::nullopt;
    std::string_view s = *text;
    if (s.starts_with('+'))
        s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9')
        return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

// A repeat count: absent, unparsable or 0 gives 1.
inline uint64_t repeat_count(std::optional<std::string_view> text)
{
    auto n = parse_decimal<uint64_t>(text);
    return n && *n > 0 ? *n : 1;
}

}  // namespace pelunox::dedevi::formats::odf
