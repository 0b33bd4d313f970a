#pragma once
// Namespace URIs and relationship types of WordprocessingML packages, and
// the strict number parsing the reader uses for attribute values: an
// optional "+", then decimal digits, no overflow; anything else is absent.

#include <charconv>
#include <optional>
#include <string_view>

namespace pelunox::dedevi::formats::docx {

inline constexpr std::string_view kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kWp = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
inline constexpr std::string_view kPic = "http://schemas.openxmlformats.org/drawingml/2006/picture";
inline constexpr std::string_view kVml = "urn:schemas-microsoft-com:vml";
inline constexpr std::string_view kOffice = "urn:schemas-microsoft-com:office:office";
inline constexpr std::string_view kWps = "http://schemas.microsoft.com/office/word/2010/wordprocessingShape";
inline constexpr std::string_view kWpg = "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup";
inline constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";

inline constexpr std::string_view kRelOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view kRelStyles = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr std::string_view kRelNumbering =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering";
inline constexpr std::string_view kRelFootnotes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes";
inline constexpr std::string_view kRelEndnotes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/endnotes";

inline constexpr std::string_view kLogTarget = "dedevi::formats::docx";
inline constexpr std::string_view kContentLogTarget = "dedevi::formats::docx::content";
inline constexpr std::string_view kNumberingLogTarget = "dedevi::formats::docx::numbering";

// "+12" and "12" parse; "", "+", "-1", "1x" and overflow do not.
template <typename T>
std::optional<T> parse_unsigned(std::optional<std::string_view> text)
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

}  // namespace pelunox::dedevi::formats::docx
