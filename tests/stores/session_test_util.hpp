/*
 * Reads and writes whole files byte for byte and lists a folder's names, keeping no state between
 * calls; JSON reading goes through the plain read.
 */
#pragma once
// Shared helpers of the session store tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace pelunox::test {

// A file that cannot be opened gives an empty string, just as an empty one does.
inline std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

inline Json read_json(const std::filesystem::path& p)
{
    auto j = parse_json(read_file(p));
    // Marks the test failed but lets it run on, with a default value returned.
    EXPECT_TRUE(j) << p;
    return j ? *j : Json();
}

// Names in the folder, sorted, without lock files and the index.
inline std::vector<std::string> listing(const std::filesystem::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        // "a.json.lock" is dropped, while "a.json.tmp.1" stays, so leftover temporary files show
        // up.
        if (!name.ends_with(".lock") && name != "sessions.index")
            out.push_back(name);
    }
    // Directory iteration has no specified order.
    std::sort(out.begin(), out.end());
    return out;
}

inline Json patch_value(const char* text) { return Json::parse(text); }

}  // namespace pelunox::test
