/*
 * Reads the port file as text and takes it apart line by line, the first line as the port and the
 * second, when there is one, as the path. An empty file counts as no result, so a launch that
 * polls while the browser is still writing simply tries again.
 */
#include "browser-automation/src/cdp/port_file.hpp"

#include <fstream>
#include <sstream>
#include <string_view>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::browser_automation::cdp {

namespace {

std::optional<uint16_t> parse_port_line(std::string_view line)
{
    line = unicode_trim(line);
    if (!line.empty() && line.front() == '+')
        line.remove_prefix(1);
    if (line.empty())
        return std::nullopt;
    uint32_t value = 0;
    for (char c : line) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + uint32_t(c - '0');
        // Checked after every digit, so the value is at most 65535 before the next multiplication
        // and cannot overflow: 65536 is refused at its last digit.
        if (value > 65535)
            return std::nullopt;
    }
    return uint16_t(value);
}

// Cuts the first line off `rest`: "9222\r\n/x" returns "9222" and leaves "/x".
std::string_view next_port_file_line(std::string_view& rest)
{
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

}  // namespace

std::optional<ActivePort> read_devtools_active_port(const std::filesystem::path& user_data_dir)
{
    std::ifstream in(user_data_dir / kPortFileName, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    std::string text = std::move(buffer).str();
    if (text.empty() || !utf8_well_formed(text))
        return std::nullopt;
    // `rest` only views `text`, which is why the path is copied into its own string below.
    std::string_view rest = text;
    auto port = parse_port_line(next_port_file_line(rest));
    if (!port)
        return std::nullopt;
    ActivePort out{*port, "/devtools/browser"};
    // A line end after the last line does not start another one.
    if (!rest.empty())
        out.path = std::string(unicode_trim(next_port_file_line(rest)));
    return out;
}

}  // namespace pelunox::browser_automation::cdp
