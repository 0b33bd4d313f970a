#pragma once
// The whole router on a test server with a temporary folder of real files:
// the file manager's routes are called over HTTP on 127.0.0.1.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "api/api_fixture.hpp"
#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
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

// One row of a route's table: the input, then the status and the body
// expected, compared byte for byte (so key order counts too).
struct RouteCase {
    std::string label;
    // GET: the query as {"name": "value"} pairs, or the query text itself
    // after "?" given as a JSON string. POST: the JSON body, or a JSON
    // string whose text is sent as the body unchanged.
    Json input;
    unsigned status;
    // The exact body; only a prefix when it ends in "*".
    std::string body;
    // POST only: the Content-Type sent; empty sends none.
    std::string content_type = "application/json";
};

inline HttpResult call_case(FilesApi& t, const std::string& method, const std::string& route, const RouteCase& c)
{
    if (method == "GET") {
        if (c.input.is_string())
            return t.api.call("GET", route + "?" + c.input.get<std::string>());
        std::vector<std::pair<std::string, std::string>> q;
        for (auto& [k, v] : c.input.items())
            q.emplace_back(k, v.get<std::string>());
        return t.get(route, q);
    }
    std::string body = c.input.is_string() ? c.input.get<std::string>() : c.input.dump();
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.content_type.empty())
        headers.emplace_back("Content-Type", c.content_type);
    return http_call(t.api.port(), method, route, headers, body);
}

// Calls each row on `method route` and compares status and body.
inline void check_route(FilesApi& t, const std::string& method, const std::string& route,
                        const std::vector<RouteCase>& cases)
{
    for (const auto& c : cases) {
        HttpResult r = call_case(t, method, route, c);
        EXPECT_EQ(r.status, c.status) << method << " " << route << ", " << c.label << ": " << r.body;
        if (!c.body.empty() && c.body.back() == '*')
            EXPECT_TRUE(r.body.starts_with(c.body.substr(0, c.body.size() - 1)))
                << method << " " << route << ", " << c.label << ": " << r.body;
        else
            EXPECT_EQ(r.body, c.body) << method << " " << route << ", " << c.label;
    }
}

// {"ok": false, "error": message} as the error answers write it.
inline std::string bad_body(const std::string& message)
{
    return Json({{"ok", false}, {"error", message}}).dump();
}

// {"ok": true, "path": path}.
inline std::string ok_path_body(const std::string& path)
{
    return Json({{"ok", true}, {"path", path}}).dump();
}

}  // namespace pelunox::test
