// Over-long values in the fields that answers echo, one route family per
// row, against the whole router: every request gets an answer (never a
// hung or dropped connection), and the server goes on answering.

#include <gtest/gtest.h>

#include "api/api_fixture.hpp"

using namespace pelunox;

namespace {

// Every row of the table below sends one request with a value of 60,000 or 70,000 characters in
// its body, headers or target. The assertions run after each request, against one server that
// keeps whatever earlier rows stored.
const std::string kHuge(70'000, 'h');

// Takes the body by value, so a row can pass a temporary holding the other fields; a member
// already under the key is overwritten.
std::string with_huge(Json body, const std::string& key)
{
    body[key] = kHuge;
    return body.dump();
}

}  // namespace

TEST(EchoedValues, SeventyThousandCharactersGetAnAnswerOnEveryRouteFamily)
{
    test::RoutedApi api;
    // The staff update row below targets /api/staff/ada, so that entry is made before the table
    // runs.
    ASSERT_EQ(api.call("POST", "/api/staff", R"({"name":"ada","title":"Analyst"})").status, 200u);
    struct Case {
        const char* what;
        std::string method, target, body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    const Case cases[] = {
        {"pack export name (file name and id headers)", "POST", "/api/packs/export",
         with_huge({{"company_id", "default"}}, "name"), {}},
        {"pack export staff entry (warnings header)", "POST", "/api/packs/export",
         Json{{"company_id", "default"}, {"name", "p"}, {"staff", {kHuge}}}.dump(), {}},
        {"pack export workspace entry", "POST", "/api/packs/export",
         Json{{"company_id", "default"}, {"name", "p"}, {"workspaces", {kHuge}}}.dump(), {}},
        {"staff create", "POST", "/api/staff", with_huge({{"title", "t"}}, "name"), {}},
        {"staff update", "PUT", "/api/staff/ada", with_huge({{"name", "ada"}}, "title"), {}},
        {"agent save", "POST", "/api/agents", with_huge({{"persona", "p"}}, "name"), {}},
        {"session create", "POST", "/api/sessions", with_huge(Json::object(), "title"), {}},
        {"provider create", "POST", "/api/providers", with_huge({{"base_url", "http://x.invalid"}}, "name"), {}},
        {"settings", "PATCH", "/api/settings/development", with_huge(Json::object(), "mode"), {}},
        {"file create", "POST", "/api/fs/file", with_huge(Json::object(), "path"), {}},
        {"watched folder", "PUT", "/api/fs-inputs", with_huge(Json::object(), "path"), {}},
        {"company header", "GET", "/api/staff", "", {{"x-company-id", std::string(60'000, 'c')}}},
        {"path parameter (request head too large)", "GET", "/api/staff/" + kHuge, "", {}},
        {"query (request head too large)", "GET", "/api/fs/list?path=" + kHuge, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto headers = c.headers;
        if (!c.body.empty())
            headers.emplace_back("Content-Type", "application/json");
        auto res = test::http_call(api.port(), c.method, c.target, headers, c.body);
        EXPECT_NE(res.status, 0u) << "no answer";
        // A refusal passes as well as a success: rows pin no exact status, only that the long
        // value leads to no server error.
        EXPECT_LT(res.status, 500u) << res.body.substr(0, 300);
        // Only a 400 whose body mentions a header must carry this wording; a row refused for
        // another reason is not held to it.
        if (res.status == 400 && res.body.find("header") != std::string::npos) {
            EXPECT_NE(res.body.find("a value given in the request is too long"), std::string::npos);
        }
        // Asked after each row rather than once at the end, so the trace names the request that
        // stopped the server from answering.
        EXPECT_EQ(api.call("GET", "/api/health").status, 200u);
    }
}
