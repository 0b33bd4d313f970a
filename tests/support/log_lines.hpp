#pragma once
// Log lines as tests compare them: without the time and level every line
// written to a file begins with ("2027-01-01T15:00:00.000Z INFO ").

#include <regex>
#include <string>
#include <string_view>

namespace pelunox::test {

// One line without its stamp; a line without one as it stands.
inline std::string_view without_stamp(std::string_view line)
{
    // "YYYY-MM-DDTHH:MM:SS.mmmZ " then the level and a blank.
    constexpr size_t kTime = 25;
    if (line.size() <= kTime || line[4] != '-' || line[10] != 'T' || line[23] != 'Z' || line[24] != ' ')
        return line;
    const size_t level_end = line.find(' ', kTime);
    if (level_end == std::string_view::npos)
        return line;
    for (size_t i = kTime; i < level_end; ++i)
        if (line[i] < 'A' || line[i] > 'Z')
            return line;
    return line.substr(level_end + 1);
}

// A whole log without the stamps of its lines.
inline std::string without_stamps(const std::string& log)
{
    static const std::regex stamp(R"((^|\n)\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z [A-Z]+ )");
    return std::regex_replace(log, stamp, "$1");
}

}  // namespace pelunox::test
