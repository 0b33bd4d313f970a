#pragma once
// The command lines of the processes running now, read from /proc. A process
// that ends while it is being read is left out instead of failing the test.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pelunox::test {

// Each command line with its NUL separators turned into spaces.
inline std::vector<std::string> running_command_lines()
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(e.path() / "cmdline", std::ios::binary);
        std::string cmd;
        try {
            cmd.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure&) {
            continue;  // the process ended while its command line was read
        }
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        if (!cmd.empty())
            out.push_back(std::move(cmd));
    }
    return out;
}

}  // namespace pelunox::test
