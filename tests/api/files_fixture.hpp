#pragma once
// The whole router on a test server with a temporary folder of real files:
// the file manager's routes are called over HTTP on 127.0.0.1.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/api_fixture.hpp"
#include "core/text/ascii.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {

struct FilesApi : ::testing::Test {
    RoutedApi api;
    TempDir tmp;

    std::filesystem::path at(const std::string& relative) const { return tmp.path() / relative; }
    std::string text(const std::string& relative) const { return at(relative).string(); }

    // GET route?name=value&... with the values percent-encoded.
    HttpResult get(const std::string& route, std::vector<std::pair<std::string, std::string>> query = {})
    {
        std::string target = route;
        char sep = '?';
        for (auto& [k, v] : query) {
            target += sep + k + "=" + percent_encode(v);
            sep = '&';
        }
        return api.call("GET", target);
    }
    HttpResult post(const std::string& route, const Json& body) { return api.call("POST", route, body.dump()); }
};

// The body exactly as sent, for comparing key order too.
inline std::string compact(const Json& j)
{
    return j.dump();
}

}  // namespace pelunox::test
