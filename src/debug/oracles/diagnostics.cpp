/*
 * Splits tool output into lines and keeps those that read as file, line, column and message. A
 * line that fails a check yields no diagnostic and the parse goes on with the next, so other text
 * may be mixed in.
 */
#include "debug/oracles/diagnostics.hpp"

#include <limits>
#include <optional>
#include <string>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "debug/oracles/lines.hpp"

namespace pelunox::debug::oracles {

namespace {

// A number too large for 32 bits is refused rather than cut: 4294967296 would turn into 0.
std::optional<uint32_t> position(std::string_view part)
{
    auto n = parse_count(unicode_trim(part));
    if (!n || *n > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    return static_cast<uint32_t>(*n);
}

// The line split at ":" into at most four parts; the last keeps the rest.
std::vector<std::string_view> split_colons(std::string_view line)
{
    std::vector<std::string_view> parts;
    // Three cuts at most, so colons in the message survive: "a.c:3:5: error: x" gives "a.c", "3",
    // "5" and " error: x".
    while (parts.size() < 3) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            break;
        parts.push_back(line.substr(0, colon));
        line.remove_prefix(colon + 1);
    }
    parts.push_back(line);
    return parts;
}

std::optional<Diagnostic> read_line(std::string_view line)
{
    auto parts = split_colons(line);
    if (parts.size() < 4)
        return std::nullopt;
    Diagnostic d;
    d.file = std::string(unicode_trim(parts[0]));
    if (d.file.empty())
        return std::nullopt;
    auto at_line = position(parts[1]);
    auto at_col = position(parts[2]);
    if (!at_line || !at_col)
        return std::nullopt;
    d.line = *at_line;
    d.col = *at_col;
    std::string_view rest = unicode_trim(parts[3]);
    const std::string lower = ascii_lower(rest);
    if (lower.starts_with("error"))
        d.severity = "error";
    else if (lower.starts_with("warn"))
        d.severity = "warning";
    else
        d.severity = "default";
    // The severity is cut off at the first ": ", so "error: bad type" leaves "bad type". Text that
    // starts otherwise is kept whole, as what stands before its colon may belong to the message.
    size_t sep = rest.find(": ");
    if ((lower.starts_with("error") || lower.starts_with("warning")) && sep != std::string_view::npos)
        d.message = std::string(unicode_trim(rest.substr(sep + 2)));
    else
        d.message = std::string(rest);
    return d;
}

}  // namespace

std::vector<Diagnostic> parse_diagnostics(std::string_view output)
{
    std::vector<Diagnostic> out;
    for (std::string_view line : split_lines(output))
        if (auto d = read_line(line))
            out.push_back(std::move(*d));
    return out;
}

}  // namespace pelunox::debug::oracles
