#pragma once
// Small helpers for the in-app git operation tests: an answer's entries as
// sorted "code rel" lines, git's porcelain status in the same form, and the
// keys of an object in order.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "support/git_repo.hpp"

namespace pelunox::git_internal::testing {

inline std::vector<std::string> status_lines(const Json& answer)
{
    std::vector<std::string> out;
    for (const auto& e : answer.at("status"))
        out.push_back(e.at("code").get<std::string>() + " " + e.at("rel").get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
}

// `git status --porcelain -uall` with "??" written "?" and the index
// column dropped, so it reads like our answer.
inline std::vector<std::string> porcelain_lines(const test::GitRepo& repo, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args{"status", "--porcelain", "-uall"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::istringstream in(repo.git(args));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        std::string xy = line.substr(0, 2);
        std::string code = xy == "??" ? "?" : std::string(1, xy[1] == ' ' ? xy[0] : xy[1]);
        out.push_back(code + " " + line.substr(3));
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline std::vector<std::string> keys_of(const Json& j)
{
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it)
        out.push_back(it.key());
    return out;
}

}  // namespace pelunox::git_internal::testing
