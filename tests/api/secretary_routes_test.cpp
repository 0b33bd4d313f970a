// The Secretary's status endpoint, the body reading and company check that
// every Secretary endpoint shares, and the input-entry endpoints, over a
// real socket against a real application state.

#include <gtest/gtest.h>

#include "api/api_fixture.hpp"
#include "api/secretary_routes/common.hpp"
#include "companies/company_store.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "input_rules/decision_trail.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "staff/staff_store.hpp"

namespace pelunox::api::secretary_routes {
namespace {

using test::HttpResult;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The routes under test, plus three that use the shared helpers the way the
// other Secretary endpoints do.
struct SecretaryApi : test::RoutedApi {
    // The struct declares no fields of its own, and the callback reads just the inherited state,
    // so it needs nothing of this object that would be set up after the base constructor. The
    // /test routes exist for these tests alone.
    SecretaryApi()
        : test::RoutedApi([this](Router& r) {
              // The handlers outlive this callback, so they take their own copy of the state
              // handle by value; a local is needed because a lambda cannot capture an inherited
              // member by name.
              auto st = state;
              (void)r.add(RouteMethod::Post, "/test/lang", SyncHandler([](Request& req) {
                              auto body = lang_body(req);
                              // A failed read carries the finished HTTP answer as its error, so
                              // the handler hands that on unchanged. The status and text checked
                              // in BodyReading therefore come from the shared helper and not from
                              // this route.
                              if (!body)
                                  return std::move(body.error());
                              return secretary_ok(Json{{"language", body->language ? Json(*body->language) : Json()},
                                                       {"force", body->force}});
                          }));
              (void)r.add(RouteMethod::Post, "/test/apps", SyncHandler([](Request& req) {
                              auto body = secretary_body<SecretaryAddAppRequest>(req);
                              if (!body)
                                  return std::move(body.error());
                              return secretary_ok(Json{{"name", body->name}, {"refresh_minutes", body->refresh_minutes}});
                          }));
              (void)r.add(RouteMethod::Post, "/test/apps/{id}", SyncHandler([st](Request& req) {
                              // The sense is reversed from the body helpers above: a value here is
                              // the refusal to send, and an empty result means the app belongs to
                              // the request's company and the handler may go on.
                              if (auto refused = check_app_company(st, req.headers, req.param("id")))
                                  return std::move(*refused);
                              // The empty object stands for the route's own extra fields, so the
                              // answer holds just "ok" and the company's status under "secretary".
                              return ok_with_status(st, request_company(st, req.headers), Json::object());
                          }));
          })
    {
    }

    // Passes the headers on as given and adds no Content-Type, which the cases without a type
    // depend on.
    HttpResult send(const std::string& method, const std::string& target, Headers headers, std::string body = {})
    {
        return test::http_call(port(), method, target, std::move(headers), std::move(body));
    }

    // Loads the company's stored configuration and adds to it, so earlier apps stay and one with
    // the same id is replaced. It returns void because ASSERT_TRUE needs that; a failed save ends
    // this helper but not the test that called it.
    void apps(const std::string& company, const std::vector<secretary::WebApp>& apps)
    {
        secretary::SecretaryConfig config = secretary::manager_of(*app)->load_for(company);
        for (const auto& a : apps)
            config.webapps[a.id] = a;
        ASSERT_TRUE(secretary::manager_of(*app)->save_for(company, config));
    }
};

// The id also serves as the second argument and the host name, so tests can tell apps apart by id
// alone.
secretary::WebApp web_app(const std::string& id)
{
    return secretary::WebApp::make(id, id, "https://" + id + ".example", "protected", "credentials");
}

// Keeps the order of the answer, so comparing the result with a list checks the order of the apps
// as well as which ones are there.
std::vector<std::string> app_ids(const Json& status)
{
    std::vector<std::string> out;
    for (const auto& a : status["apps"])
        out.push_back(a["id"]);
    return out;
}

TEST(SecretaryStatusRoute, CompanyOfTheRequest)
{
    SecretaryApi api;
    const std::string acme = api.app->companies().lock()->create("Acme")->id;
    // This app carries two secret references, so that the search for "secret:" at the end of the
    // loop has something to find if the status ever exposes one.
    secretary::WebApp locked = web_app("a");
    locked.password_ref = "secret:secretary-app-a";
    locked.session_auth = "secret:secretary-session-a";
    api.apps("default", {locked, web_app("B")});
    api.apps(acme, {web_app("z")});

    struct Case {
        const char* name;
        Headers headers;
        std::vector<std::string> apps;
    };
    // The apps are stored as "a" then "B" but expected as "B" then "a": ids sort by byte value,
    // and 'B' (0x42) comes before 'a' (0x61).
    const std::vector<std::string> mine{"B", "a"}, theirs{"z"};
    // A header that names no known company falls back to the default company instead of being
    // refused. The non-ASCII case appends two bytes to a real id, so a reader that dropped them
    // would wrongly answer with Acme's apps. Spaces and tabs around a known id are trimmed.
    const Case cases[] = {
        {"no header", {}, mine},
        {"empty", {{"x-company-id", ""}}, mine},
        {"blank", {{"x-company-id", "   "}}, mine},
        {"not ASCII", {{"x-company-id", acme + "\xC3\xA9"}}, mine},
        {"unknown company", {{"x-company-id", "nosuch"}}, mine},
        {"known company", {{"x-company-id", acme}}, theirs},
        {"known, with spaces", {{"x-company-id", " " + acme + "\t"}}, theirs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResult r = api.send("GET", "/api/secretary/status", c.headers);
        ASSERT_EQ(r.status, 200u);
        Json status = Json::parse(r.body);
        EXPECT_FALSE(status.contains("ok"));  // the status object is the whole answer
        EXPECT_EQ(app_ids(status), c.apps);
        // Searches the raw text rather than chosen fields, so a reference is noticed wherever in
        // the answer it appears.
        EXPECT_EQ(r.body.find("secret:"), std::string::npos);
    }
}

TEST(SecretaryHelpers, BodyReading)
{
    SecretaryApi api;
    const std::string json = "application/json";
    struct Case {
        const char* name;
        std::string target;
        // Without a value no Content-Type header is sent at all, which the optional and the
        // required body treat differently: the first counts as absent (200), the second is refused
        // (415).
        std::optional<std::string> content_type;
        std::string body;
        unsigned status;
        // A prefix is enough because a parser's own detail may follow the fixed part of an error.
        // For the 200 answers the prefix is the complete object, closing brace included.
        std::string start;  // of the answer's body
    };
    // The type is judged before the content: "{}" sent as text/plain gives 415 although it is
    // valid JSON, and garbage without a type is never parsed by the optional reader. After that,
    // text that is not JSON gives 400, and JSON of the wrong shape gives 422.
    const Case cases[] = {
        {"optional body without a type is absent", "/test/lang", std::nullopt, "not json {", 200,
         R"({"ok":true,"language":null,"force":false})"},
        {"optional body read when typed", "/test/lang", json, R"({"language":"fa","force":true,"x":1})", 200,
         R"({"ok":true,"language":"fa","force":true})"},
        {"optional body, garbage", "/test/lang", json, "not json {", 400, "Failed to parse the request body as JSON"},
        {"optional body, other type", "/test/lang", "text/plain", "{}", 415,
         "Expected request with `Content-Type: application/json`"},
        {"language may be null", "/test/lang", json, R"({"language":null})", 200,
         R"({"ok":true,"language":null,"force":false})"},
        {"force may not be null", "/test/lang", json, R"({"force":null})", 422,
         "Failed to deserialize the JSON body into the target type: force: invalid type: null"},
        {"required body without a type", "/test/apps", std::nullopt, R"({"name":"n","url":"u"})", 415,
         "Expected request with `Content-Type: application/json`"},
        {"a +json type", "/test/apps", "application/vnd.app+json; charset=utf-8", R"({"name":"n","url":"u"})", 200,
         R"({"ok":true,"name":"n","refresh_minutes":0})"},
        {"key given twice", "/test/apps", json, R"({"name":"n","url":"u","name":"m"})", 422,
         "Failed to deserialize the JSON body into the target type: duplicate field `name`"},
        {"missing required key", "/test/apps", json, R"({"name":"n"})", 422,
         "Failed to deserialize the JSON body into the target type: missing field `url`"},
        {"null for a defaulted text", "/test/apps", json, R"({"name":"n","url":"u","usage":null})", 422,
         "Failed to deserialize the JSON body into the target type: usage: invalid type: null"},
        {"negative minutes", "/test/apps", json, R"({"name":"n","url":"u","refresh_minutes":-1})", 422,
         "Failed to deserialize the JSON body into the target type: refresh_minutes: invalid value: integer `-1`"},
        {"unknown key ignored", "/test/apps", json, R"({"name":"n","url":"u","refresh_minutes":5,"extra":[1]})", 200,
         R"({"ok":true,"name":"n","refresh_minutes":5})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Headers headers;
        if (c.content_type)
            headers.emplace_back("Content-Type", *c.content_type);
        HttpResult r = api.send("POST", c.target, headers, c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_TRUE(r.body.starts_with(c.start)) << r.body;
    }
}

TEST(SecretaryHelpers, AppOfAnotherCompany)
{
    SecretaryApi api;
    const std::string acme = api.app->companies().lock()->create("Acme")->id;
    api.apps(acme, {web_app("crm")});

    // No header means the default company, which has no "crm". The app exists under Acme, yet the
    // answer is the one for an unknown app, so it does not reveal that another company has it.
    HttpResult refused = api.send("POST", "/test/apps/crm", {});
    EXPECT_EQ(refused.status, 404u);
    EXPECT_EQ(Json::parse(refused.body),
              (Json{{"ok", false}, {"error", "unknown web app 'crm' in this company \xE2\x80\x94 add it first"}}));
    // The company is right this time, so the refusal can come only from the letter case: app ids
    // are matched exactly.
    HttpResult case_differs = api.send("POST", "/test/apps/CRM", {{"x-company-id", acme}});
    EXPECT_EQ(case_differs.status, 404u);

    HttpResult found = api.send("POST", "/test/apps/crm", {{"x-company-id", acme}});
    ASSERT_EQ(found.status, 200u);
    Json body = Json::parse(found.body);
    EXPECT_EQ(body.begin().key(), "ok");
    EXPECT_EQ(app_ids(body["secretary"]), std::vector<std::string>{"crm"});
}

TEST(InputEntryRoutes, TrailOfEachEntry)
{
    SecretaryApi api;
    secretary::WebApp crm = web_app("crm");
    // Just the crm gets a manager. The shop has none, so the same peer "M" counts as an ordinary
    // client there.
    crm.manager_peer = "M";
    api.apps("default", {crm, web_app("shop")});
    for (const std::string id : {"crm", "shop"}) {
        connectors::Channel ch;
        ch.id = "secretary-" + id;
        ch.connector = "secretary-webapp";
        ch.workspace = "builtin-secretary";
        ch.config = Json{{"webapp", id}, {"company", "default"}};
        ASSERT_TRUE(api.app->connectors->channels().lock()->put(ch));
    }
    // Appends straight to the trail, so the test controls peer, sender and kind exactly without a
    // message having to pass through a channel.
    auto decide = [&](const std::string& channel, const std::string& text, const std::string& peer,
                      const std::string& sender, const std::string& kind = "") {
        input_rules::TrailEntry e;
        e.channel_id = channel;
        e.text = text;
        e.peer = peer;
        e.sender_uid = sender;
        e.peer_kind = kind;
        api.app->decision_trail->append(e);
    };
    // The manager is recognised as the peer (first entry) or as the sender in someone else's chat
    // (second). Otherwise an entry belongs to its sender if it has one, and to its peer if not.
    decide("secretary-crm", "from the manager", "M", "");
    decide("secretary-crm", "manager in a chat", "P", "M");
    decide("secretary-crm", "client", "P", "");
    decide("secretary-crm", "someone else in P's chat", "P", "Q");
    decide("secretary-crm", "in the group", "G", "Q", "group");
    decide("secretary-shop", "shop client", "M", "");

    struct Case {
        std::string entry;
        std::vector<std::string> texts;  // newest first
    };
    // For example, the fourth entry has peer P and sender Q, so it shows under chat:Q and not
    // under chat:P. Q's group message shows under group:G alone. The plain channel leaves out the
    // manager and the group, and a blank chat id or an unknown suffix gives that same view. An
    // unknown channel yields an empty list, not an error.
    const Case cases[] = {
        {"secretary-crm", {"someone else in P's chat", "client"}},
        {"secretary-crm/manager.chat", {"manager in a chat", "from the manager"}},
        {"secretary-crm/chat:P", {"client"}},
        {"secretary-crm/chat:Q", {"someone else in P's chat"}},
        {"secretary-crm/group:G", {"in the group"}},
        {"secretary-crm/chat:  ", {"someone else in P's chat", "client"}},
        {"secretary-crm/inbox", {"someone else in P's chat", "client"}},
        // The shop has no manager: its manager chat is empty and the channel
        // shows everybody.
        {"secretary-shop/manager.chat", {}},
        {"secretary-shop", {"shop client"}},
        {"nosuch", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // The entry must be encoded because its '/' would otherwise split the path into further
        // segments. The header names no existing company, and the trail is still answered.
        HttpResult r = api.send("GET", "/api/input-entries/" + ::pelunox::percent_encode(c.entry) + "/trail",
                                {{"x-company-id", "whatever"}});
        ASSERT_EQ(r.status, 200u);
        std::vector<std::string> texts;
        // The parsed answer needs a name: looping over at() of a temporary would leave the loop
        // with a reference into a destroyed object.
        const Json answer = Json::parse(r.body);
        for (const auto& e : answer.at("events"))
            texts.push_back(e["text"]);
        EXPECT_EQ(texts, c.texts);
    }
}

TEST(InputEntryRoutes, ListOfAnEmptySystem)
{
    SecretaryApi api;
    HttpResult r = api.send("GET", "/api/input-entries", {});
    ASSERT_EQ(r.status, 200u);
    // With nothing configured the "inputs" key is still present and holds an empty array, so a
    // client can loop over it without a check for null.
    EXPECT_EQ(Json::parse(r.body), (Json{{"inputs", Json::array()}}));
}


TEST(SecretaryOffice, JoinsRoomsAndNewWorkspaces)
{
    SecretaryApi api;
    const std::string acme = api.app->companies().lock()->create("Acme")->id;
    // Switches joining off for Acme alone; the default company keeps its settings, so the first
    // three cases also show that joining is on unless turned off. The return type is spelled out
    // because "return {}" gives the compiler nothing to deduce it from.
    ASSERT_TRUE(secretary::manager_of(*api.app)->update_config(acme, [](secretary::SecretaryConfig& c) -> Result<void> {
        c.auto_join_groups = false;
        return {};
    }));
    const Headers json = {{"Content-Type", "application/json"}};
    Headers theirs = json;
    theirs.emplace_back("x-company-id", acme);
    struct Case {
        const char* name;
        std::string method, target;
        Headers headers;
        std::string body;
        Json members, priorities;
    };
    // The order matters, since the cases share one system: the PUT changes room r1, which the
    // first case creates. It sends just "cy", and the secretary is appended again with priority 0.
    // In r2 the secretary is already listed, so it keeps first place and priority 4 and is not
    // added twice.
    const Case cases[] = {
        {"joins a new room", "POST", "/api/groups", json, R"({"id":"r1","members":["ana"]})",
         Json{"ana", "secretary"}, Json{{"secretary", 0}}},
        {"keeps its given place and priority", "POST", "/api/groups", json,
         R"({"id":"r2","members":[{"name":"secretary","priority":4},"bo"]})", Json{"secretary", "bo"},
         Json{{"secretary", 4}}},
        {"joins again when a change leaves it out", "PUT", "/api/groups/r1", json, R"({"members":["cy"]})",
         Json{"cy", "secretary"}, Json{{"secretary", 0}}},
        {"stays out where its company says so", "POST", "/api/groups", theirs, R"({"id":"r3","members":["ana"]})",
         Json{"ana"}, Json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResult r = api.send(c.method, c.target, c.headers, c.body);
        ASSERT_EQ(r.status, 200u) << r.body;
        Json group = Json::parse(r.body).at("group");
        EXPECT_EQ(group["members"], c.members);
        EXPECT_EQ(group["member_priorities"], c.priorities);
    }

    std::filesystem::create_directories(api.dir.path / "proj");
    HttpResult made = api.send("POST", "/api/workspaces", json,
                               Json{{"name", "proj"}, {"path", (api.dir.path / "proj").string()}}.dump());
    ASSERT_EQ(made.status, 200u) << made.body;
    // The workspace is looked up by the id the server gave it, not by the name that was sent.
    const std::string id = Json::parse(made.body).at("id");
    auto member = api.app->staff().lock()->get("secretary");
    ASSERT_TRUE(member);
    // Kept in one variable so that begin() and end() belong to the same list, even if the call
    // returns a new one each time.
    const auto ws = member->workspaces();
    EXPECT_NE(std::find(ws.begin(), ws.end(), id), ws.end());
}

}  // namespace
}  // namespace pelunox::api::secretary_routes
