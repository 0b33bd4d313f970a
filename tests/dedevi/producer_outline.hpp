#pragma once
// What the parity checks against pandoc compare: the headings of a
// Markdown text as "level text" and the multiset of its table cell texts
// (bold markers dropped), and a helper that runs a command for its output.

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace pelunox::test {

inline std::string run_command(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Heading texts lose pandoc's empty anchor spans; with `strip_numbers` they
// also lose a leading outline number ("1.2. ").
inline std::pair<std::vector<std::string>, std::multiset<std::string>> markdown_outline(const std::string& markdown,
                                                                                       bool strip_numbers = false)
{
    std::vector<std::string> headings;
    std::multiset<std::string> cells;
    static const std::regex kHeading(R"(^(#{1,6}) (.*?)\s*$)");
    static const std::regex kSeparator(R"(^\|[\s:|-]*\|$)");
    static const std::regex kAnchorSpan(R"(<span id="[^"]*"></span>)");
    static const std::regex kNumber(R"(^(\d+\.)+ )");
    std::istringstream lines(markdown);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, kHeading)) {
            std::string text = std::regex_replace(m[2].str(), kAnchorSpan, "");
            if (strip_numbers)
                text = std::regex_replace(text, kNumber, "");
            headings.push_back(std::to_string(m[1].length()) + " " + text);
        } else if (line.starts_with('|') && !std::regex_match(line, kSeparator)) {
            std::istringstream row(line.substr(1));
            for (std::string cell; std::getline(row, cell, '|');) {
                auto a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
                std::string text = a == std::string::npos ? "" : cell.substr(a, b - a + 1);
                text = std::regex_replace(text, std::regex(R"(\*\*)"), "");
                if (!text.empty())
                    cells.insert(text);
            }
        }
    }
    return {headings, cells};
}

}  // namespace pelunox::test
