/*
 * Checks how typed request records are read from JSON bodies and query strings, through real HTTP
 * calls to a test server. The fixture router has small handlers that read a record and write it
 * straight back, so a 200 answer shows the defaults, aliases and conversions the reader applied,
 * and a failure shows the reader's own error answer. Two tests walk tables of requests and
 * expected answers over that router. The third adds one route with a larger limit and probes the
 * body size at its boundary. Routes have to be added before the router is moved into the server.
 */
#include <gtest/gtest.h>

#include "api/extract.hpp"
#include "api/requests.hpp"
#include "api/secretary_routes/requests.hpp"
#include "api/test_http_client.hpp"
#include "api/test_server.hpp"

using namespace pelunox;
using namespace pelunox::api;
using pelunox::test::http_call;
using pelunox::api::secretary_routes::SecretaryLangRequest;
using pelunox::api::secretary_routes::SecretarySetupRequest;

namespace {

// Makes a handler that parses the body as T and answers with the record written back. Fields the
// client left out come back with their defaults and aliases under their main name:
// {"project_id":"w1"} returns with "workspace_id":"w1".
template <typename T>
Handler echo_body()
{
    // The lambda has no declared return type, so both returns must have the same type: the
    // reader's error is itself a finished response and is passed on unchanged. That is why the
    // tables can compare status and text directly.
    return [](Request& req) {
        auto body = json_body<T>(req);
        if (!body)
            return std::move(body.error());
        return json_response(200, write_record(*body));
    };
}

// The query string counterpart of echo_body. It never touches the request body, so the routes
// using it need no Content-Type.
template <typename T>
Handler echo_query()
{
    return [](Request& req) {
        auto q = query_record<T>(req);
        if (!q)
            return std::move(q.error());
        return json_response(200, write_record(*q));
    };
}

// Builds a fresh router on each call, so a test can add routes of its own without affecting the
// others. The results of add are discarded, so a route that failed to register would show up only
// as unexpected answers in the tests.
Router records_fixture()
{
    Router r;
    (void)r.add(RouteMethod::Post, "/sessions", echo_body<CreateSessionRequest>());
    (void)r.add(RouteMethod::Post, "/rollback", echo_body<RollbackRequest>());
    (void)r.add(RouteMethod::Post, "/groups", echo_body<GroupPayload>());
    (void)r.add(RouteMethod::Post, "/push", echo_body<SkillPushRequest>());
    (void)r.add(RouteMethod::Patch, "/wisdom", echo_body<WisdomSettingsPatch>());
    (void)r.add(RouteMethod::Post, "/setup", echo_body<SecretarySetupRequest>());
    (void)r.add(RouteMethod::Post, "/config", echo_body<SkillConfigSaveRequest>());
    (void)r.add(RouteMethod::Put, "/bridge", echo_body<BridgeSettingsPatch>());
    (void)r.add(RouteMethod::Get, "/find", echo_query<FindFileQuery>());
    (void)r.add(RouteMethod::Get, "/memories", echo_query<MemoryListQuery>());
    (void)r.add(RouteMethod::Post, "/login", [](Request& req) {
        // The result has two layers: the outer one holds an error response or success, the inner
        // one tells whether a body was sent. A request with neither content type nor body counts
        // as none, but an empty body declared as JSON is still a 400.
        auto body = optional_json_body<SecretaryLangRequest>(req);
        if (!body)
            return std::move(body.error());
        // The first dereference gives the optional, the second the record. The string "none" makes
        // an absent body distinguishable from "{}", which yields a record of defaults.
        return json_response(200, *body ? write_record(**body) : Json("none"));
    });
    // Path and query are read before the body: a bad query wins.
    (void)r.add(RouteMethod::Delete, "/memories", [](Request& req) {
        auto q = query_record<MemoryListQuery>(req);
        if (!q)
            return std::move(q.error());
        auto body = json_body<DeleteMemoriesRequest>(req);
        if (!body)
            return std::move(body.error());
        // Both records are returned under separate keys so that a test can check one half alone.
        return json_response(200, Json{{"query", write_record(*q)}, {"body", write_record(*body)}});
    });
    return r;
}

// Fixed openings of the error texts, joined with the specific part in the table rows. A body that
// is valid JSON but does not fit the record gives 422.
const std::string k422 = "Failed to deserialize the JSON body into the target type: ";
// Used for bodies that are not valid JSON at all, which give 400.
const std::string k400 = "Failed to parse the request body as JSON: ";
// Query errors use 400 even when the text is well formed and only a field is wrong, unlike body
// errors.
const std::string kQuery = "Failed to deserialize query string: ";

}  // namespace

// One server answers the whole table, and the checks are EXPECT, so a failing row does not stop
// the rows after it.
TEST(Records, BodyReaderTable)
{
    test::TestServer server(records_fixture());
    struct Case {
        std::string method, target, content_type, body;
        unsigned status;
        std::string expect;  // the whole answer, or its start when it ends with "…"
    };
    const std::string json = "application/json";
    // Columns in the errors point at the last character read: in {"title":null} the null ends at
    // column 13. The integer rows sit one past the type's maximum, such as 65536 for u16 and
    // 2147483648 for i32, so they fail as an invalid value, while 2.5 or "2" fails as an invalid
    // type. In the last two rows 512 nested arrays still parse and fail only as the wrong type
    // (422), whereas the 513th bracket stops the parser (400).
    const Case cases[] = {
        // Defaults, aliases, unknown keys.
        {"POST", "/sessions", json, "{}", 200, R"({"title":"New Session","workspace_id":"","directory":"","kind":""})"},
        {"POST", "/sessions", "application/json; charset=utf-8", R"({"project_id":"w1","foo":[1,{"a":2}]})", 200,
         R"({"title":"New Session","workspace_id":"w1","directory":"","kind":""})"},
        {"POST", "/sessions", "application/vnd.api+json", R"({"title":"t"})" "\n \r\t", 200,
         R"({"title":"t","workspace_id":"","directory":"","kind":""})"},
        {"POST", "/sessions", json, R"({"project_id":"a","workspace_id":"b"})", 422,
         k422 + "duplicate field `workspace_id` at line 1 column 36"},
        {"POST", "/sessions", json, R"({"title":null})", 422,
         k422 + "title: invalid type: null, expected a string at line 1 column 13"},
        {"POST", "/sessions", json, "5", 422, k422 + "invalid type: integer `5`, expected struct CreateSessionRequest…"},
        {"POST", "/sessions", json, "{} x", 400, k400 + "…"},
        {"POST", "/sessions", json, "", 400, k400 + "…"},
        {"POST", "/sessions", "", "{}", 415, "Expected request with `Content-Type: application/json`"},
        {"POST", "/sessions", "text/plain", "{}", 415, "Expected request with `Content-Type: application/json`"},
        {"POST", "/sessions", "application/jsonx", "{}", 415, "Expected request with `Content-Type: application/json`"},
        {"POST", "/rollback", json, "{}", 422, k422 + "missing field `message_id` at line 1 column 2"},
        {"POST", "/rollback", json, R"(["m1"])", 200, R"({"message_id":"m1"})"},
        {"POST", "/rollback", json, "[]", 422, k422 + "invalid length 0, expected struct RollbackRequest with 1 element…"},
        // Nested records and locations.
        {"POST", "/groups", json, "{}", 200,
         R"({"id":"","title":"","company_id":"","proposition":"","workspace":"","members":[],"member_priorities":{},"triggers":[],"interactions":[],"auto_output":false,"enabled":true})"},
        {"POST", "/groups", json, R"({"triggers":[{"id":"t"}]})", 422, k422 + "triggers[0]: missing field `kind`…"},
        {"POST", "/groups", json, R"({"triggers":[{"id":"t","kind":"k"},{"id":1}]})", 422,
         k422 + "triggers[1].id: invalid type: integer `1`, expected a string…"},
        {"POST", "/groups", json, R"({"member_priorities":{"ana":2,"bo":-1},"members":["ana",{"id":"bo"}]})", 200,
         R"({"id":"","title":"","company_id":"","proposition":"","workspace":"","members":["ana",{"id":"bo"}],"member_priorities":{"ana":2,"bo":-1},"triggers":[],"interactions":[],"auto_output":false,"enabled":true})"},
        {"POST", "/groups", json, R"({"member_priorities":{"ana":2147483648}})", 422,
         k422 + "member_priorities.ana: invalid value: integer `2147483648`, expected i32…"},
        {"POST", "/groups", json, R"({"member_priorities":{"ana":"2"}})", 422,
         k422 + "member_priorities.ana: invalid type: string \"2\", expected i32…"},
        {"POST", "/setup", json, R"({"social_apps":[{"name":"x"}]})", 422, k422 + "social_apps[0]: missing field `url`…"},
        // Alias duplicate, numbers.
        {"POST", "/push", json, R"({"type":"image"})", 200,
         R"({"part_id":null,"kind":"image","url":null,"data_url":null,"text":null,"embed":null,"height":null,"caption":null,"title":null})"},
        {"POST", "/push", json, R"({"kind":"a","type":"b"})", 422, k422 + "duplicate field `kind`…"},
        {"POST", "/push", json, R"({"height":-5})", 422, k422 + "height: invalid value: integer `-5`, expected u64…"},
        {"PATCH", "/wisdom", json, R"({"min_repetitions":2.5})", 422,
         k422 + "min_repetitions: invalid type: floating point `2.5`, expected u32…"},
        {"PATCH", "/wisdom", json, R"({"min_repetitions":4294967296})", 422,
         k422 + "min_repetitions: invalid value: integer `4294967296`, expected u32…"},
        {"PATCH", "/wisdom", json, R"({"review_model_id":null,"enabled":true})", 200,
         R"({"enabled":true,"auto_apply":null,"min_repetitions":null,"retro_enabled":null,"retro_min_turns":null,"retro_cooldown_secs":null,"workspace_rules_enabled":null,"review_model_id":null,"review_provider_id":null})"},
        {"PUT", "/bridge", json, R"({"local_port":65536})", 422, k422 + "local_port: invalid value: integer `65536`, expected u16…"},
        {"POST", "/config", json, R"({"values":null})", 200, R"({"values":null})"},
        {"POST", "/config", json, R"({})", 422, k422 + "missing field `values`…"},
        // Optional body.
        {"POST", "/login", "", "", 200, R"("none")"},
        {"POST", "/login", json, "{}", 200, R"({"language":null,"force":false})"},
        {"POST", "/login", "text/plain", "{}", 415, "Expected request with `Content-Type: application/json`"},
        {"POST", "/login", json, R"({"force":null})", 422, k422 + "force: invalid type: null, expected a boolean…"},
        {"POST", "/login", json, "", 400, k400 + "…"},
        // Nesting is bounded well inside the body limit.
        {"POST", "/sessions", json, std::string(512, '[') + std::string(512, ']'), 422, k422 + "…"},
        {"POST", "/sessions", json, std::string(1'000'000, '['), 400,
         k400 + "nested deeper than 512 levels at line 1 column 513"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
        std::vector<std::pair<std::string, std::string>> headers;
        // An empty content type in a row means the header is not sent at all, which is what the
        // 415 row for /sessions and the "none" row for /login rely on.
        if (!c.content_type.empty())
            headers.emplace_back("Content-Type", c.content_type);
        auto res = http_call(server.port, c.method, c.target, headers, c.body);
        EXPECT_EQ(res.status, c.status);
        if (c.expect.ends_with("…")) {
            // The ellipsis takes several bytes in UTF-8, so its length is measured instead of
            // assumed to be 1. A row whose expectation is just k400 and the ellipsis therefore
            // checks only the fixed opening.
            auto prefix = c.expect.substr(0, c.expect.size() - std::string("…").size());
            EXPECT_EQ(res.body.substr(0, prefix.size()), prefix) << res.body;
        } else {
            EXPECT_EQ(res.body, c.expect);
        }
        // Errors are plain text even though successful answers are JSON.
        if (c.status != 200) {
            EXPECT_EQ(res.header("content-type"), "text/plain; charset=utf-8");
        }
    }
}

// Here the whole answer is compared, with no prefix form.
TEST(Records, QueryReaderTable)
{
    test::TestServer server(records_fixture());
    struct Case {
        std::string method, target;
        unsigned status;
        std::string expect;
    };
    // A plus sign becomes a space, while %2B stays a literal plus. Leaving limit out gives 20, but
    // "limit=" is an error and does not fall back to the default. Unknown keys are ignored, and a
    // repeated known key is refused.
    const Case cases[] = {
        {"GET", "/find?query=main", 200, R"({"query":"main","root":"","type":"","limit":20})"},
        {"GET", "/find?query=a+b&limit=5&other=x", 200, R"({"query":"a b","root":"","type":"","limit":5})"},
        {"GET", "/find?query=docs%2Fnotes.txt%2B", 200, R"({"query":"docs/notes.txt+","root":"","type":"","limit":20})"},
        {"GET", "/find?query=main&limit=abc", 400, kQuery + "limit: invalid digit found in string"},
        {"GET", "/find?query=main&limit=", 400, kQuery + "limit: cannot parse integer from empty string"},
        {"GET", "/find", 400, kQuery + "missing field `query`"},
        {"GET", "/memories?tag=x&tag=y", 400, kQuery + "duplicate field `tag`"},
        {"GET", "/memories", 200, R"({"workspace_id":"","channel_id":"","query":"","kind":"","tag":"","scope":""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto res = http_call(server.port, c.method, c.target);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.body, c.expect);
    }
    // A bad query is answered before the body is looked at.
    auto both_bad = http_call(server.port, "DELETE", "/memories?tag=1&tag=2", {}, "not json");
    // The body was sent without a Content-Type, so reading it first would have given 415; the 400
    // with the query text proves the order.
    EXPECT_EQ(both_bad.status, 400);
    EXPECT_EQ(both_bad.body, kQuery + "duplicate field `tag`");
    auto ok = http_call(server.port, "DELETE", "/memories", {{"Content-Type", "application/json"}}, R"({"all":true})");
    EXPECT_EQ(ok.status, 200);
    // Only "all" was sent, so the other fields show their defaults.
    EXPECT_EQ(Json::parse(ok.body)["body"], Json::parse(R"({"workspace_id":"","channel_id":"","ids":[],"all":true})"));
}

// Tests the default limit on both sides of its edge, then a route that raises it.
TEST(Records, BodyLimitIsTwoMebibytesUnlessTheRouteSaysOtherwise)
{
    Router r = records_fixture();
    (void)r.add(RouteMethod::Post, "/big", [](Request& req) {
        // Uses the raw body without a record reader, so the request needs neither JSON nor a
        // Content-Type.
        return json_response(200, Json{{"bytes", req.body.size()}, {"too_large", req.body_too_large}});
    }, RouteOptions{.body_limit = 8'000'000});
    test::TestServer server(std::move(r));
    // {"title":"xxx…"} of exactly 2 MiB is read; one byte more is refused.
    auto body_of = [](std::size_t total) { return "{\"title\":\"" + std::string(total - 12, 'x') + "\"}"; };
    // The JSON around the title takes 12 bytes, 10 before the text and 2 after, so a total of
    // 2097152 holds 2097140 letters.
    auto at_limit = http_call(server.port, "POST", "/sessions", {{"Content-Type", "application/json"}},
                              body_of(kDefaultBodyLimit));
    EXPECT_EQ(at_limit.status, 200);
    auto over = http_call(server.port, "POST", "/sessions", {{"Content-Type", "application/json"}},
                          body_of(kDefaultBodyLimit + 1));
    // An oversized body has its own status, distinct from the 400 for broken JSON.
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
    // 5000000 bytes lies above the default limit and below this route's 8000000, so it passes only
    // if the route's own option is applied.
    auto big = http_call(server.port, "POST", "/big", {}, std::string(5'000'000, 'a'));
    EXPECT_EQ(big.status, 200);
    // The count shows that the body arrived whole and was not cut at the default limit.
    EXPECT_EQ(Json::parse(big.body)["bytes"], 5'000'000);
}
