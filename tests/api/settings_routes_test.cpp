// Settings, browser settings and debug capture endpoints against a real
// application state and settings.json on disk, through a real socket.

#include <gtest/gtest.h>

#include "api/capture_routes.hpp"
#include "api/settings_fixture.hpp"
#include "browser_agent/adapter/backend.hpp"
#include "events/bus.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using pelunox::test::SettingsApi;

namespace {

// Reads the file from disk on each call, so a check against it shows that a change was written and
// not just held in memory. If the text does not parse, the result is null and contains no key.
Json settings_file(const SettingsApi& api)
{
    auto v = parse_json(test::read_text(api.dir.path / "config" / "settings.json"));
    return v ? *v : Json();
}

}  // namespace

// The bodies are compared as raw text, so the order of the keys counts as well as the values.
TEST(SettingsRoutes, NewInstallationDefaults)
{
    SettingsApi api;
    EXPECT_EQ(api.call("GET", "/api/settings/wisdom").body,
              R"({"enabled":true,"auto_apply":true,"min_repetitions":2,"retro_enabled":true,"retro_min_turns":6,)"
              R"("retro_cooldown_secs":1200,"workspace_rules_enabled":false,"review_model_id":"","review_provider_id":""})");
    EXPECT_EQ(api.call("GET", "/api/settings/modules").body,
              R"({"modules":{"groups_enabled":true,"workflows_enabled":true,"experimental_enabled":false,)"
              R"("companies_enabled":false}})");
    EXPECT_EQ(api.call("GET", "/api/settings/development").body, R"({"mode":"linear"})");
    // Null means that no choice was made, which is not the same as false.
    EXPECT_EQ(api.call("GET", "/api/settings/debug").body, R"({"dev":false,"debug":{"browser_headless":null}})");
    EXPECT_EQ(api.call("GET", "/api/settings/browser").body, R"({"mode":"persist","engine":"v2"})");
}

TEST(SettingsRoutes, WisdomPatchClampsAndStores)
{
    // The body may name several keys; the key given here is the one looked up in both the answer
    // and the file.
    struct Case {
        const char* body;
        const char* key;
        Json stored;
    };
    // The rows run in order on one server, and some depend on the rows before. Numbers outside a
    // range move to its nearest end: 0 repetitions become 1 and 11 become 10, 500 turns become
    // 100. Null keeps the stored value, so "enabled" stays false from the row before instead of
    // going back to its default of true. The review model and its provider are stored
    // independently: naming "m2" leaves "p1" in place, and clearing the provider leaves "m2".
    const Case cases[] = {
        {R"({"min_repetitions":0})", "min_repetitions", 1},
        {R"({"min_repetitions":11})", "min_repetitions", 10},
        {R"({"min_repetitions":7})", "min_repetitions", 7},
        {R"({"retro_min_turns":1})", "retro_min_turns", 2},
        {R"({"retro_min_turns":500})", "retro_min_turns", 100},
        {R"({"retro_cooldown_secs":100000})", "retro_cooldown_secs", 86400},
        {R"({"retro_cooldown_secs":0})", "retro_cooldown_secs", 0},
        {R"({"enabled":false})", "enabled", false},
        {R"({"enabled":null})", "enabled", false},
        {R"({"auto_apply":false,"workspace_rules_enabled":true})", "workspace_rules_enabled", true},
        {R"({"review_model_id":"m1","review_provider_id":"p1"})", "review_provider_id", "p1"},
        {R"({"review_model_id":"m2"})", "review_provider_id", "p1"},
        {R"({"review_provider_id":""})", "review_model_id", "m2"},
        {R"({"review_provider_id":""})", "review_provider_id", ""},
    };
    SettingsApi api;
    for (const auto& c : cases) {
        auto r = api.call("PATCH", "/api/settings/wisdom", c.body);
        // Ends the test at the first failure, since later rows build on this one and the next line
        // needs a body that parses.
        ASSERT_EQ(r.status, 200u) << c.body << r.body;
        EXPECT_EQ(parse_json(r.body)->at(c.key), c.stored) << c.body;
        EXPECT_EQ(settings_file(api)["wisdom"][c.key], c.stored) << c.body;
    }
    // A value the type refuses changes nothing, not even the valid keys.
    Json before = api.json("GET", "/api/settings/wisdom");
    // These are refused, not clamped: a string for a flag, a negative count, and 4294967296, which
    // is one more than 32 unsigned bits can hold. In the second body "auto_apply" is valid and
    // differs from the stored false, so a change applied in part would show in the comparison.
    for (const char* body : {R"({"enabled":"yes"})", R"({"auto_apply":true,"min_repetitions":-1})",
                             R"({"retro_min_turns":4294967296})"}) {
        EXPECT_EQ(api.call("PATCH", "/api/settings/wisdom", body).status, 422u) << body;
        EXPECT_EQ(api.json("GET", "/api/settings/wisdom"), before) << body;
    }
    // An empty change is accepted and answers with the settings as they stand.
    EXPECT_EQ(api.json("PATCH", "/api/settings/wisdom", "{}"), before);
}

TEST(SettingsRoutes, ModulesDevelopmentDebug)
{
    SettingsApi api;
    // Subscribed before the first request, so that the check after the refused changes can tell
    // that they published nothing.
    auto global = events::subscribe_global(api.app->events);

    // A flag counts only as a real JSON boolean. The string "false" and the number 1 are passed
    // over, which leaves nothing to change, so the answer is 400.
    auto none = api.call("PATCH", "/api/settings/modules", R"({"groups_enabled":"false","workflows_enabled":1})");
    EXPECT_EQ(none.status, 400u);
    EXPECT_EQ(none.body, R"({"ok":false,"error":"no module flags given"})");
    EXPECT_EQ(api.call("PATCH", "/api/settings/modules", "[true]").status, 400u);
    // The refused changes sent no event. This also means the next event read must come from the
    // accepted change.
    EXPECT_EQ(global.try_next(), nullptr);

    // One valid flag is enough. The null beside it is ignored, and the modules not named keep
    // their values.
    auto on = api.call("PATCH", "/api/settings/modules", R"({"experimental_enabled":true,"companies_enabled":null})");
    EXPECT_EQ(on.status, 200u);
    Json modules = Json::parse(R"({"groups_enabled":true,"workflows_enabled":true,"experimental_enabled":true,)"
                               R"("companies_enabled":false})");
    EXPECT_EQ(*parse_json(on.body), Json({{"ok", true}, {"modules", modules}}));
    EXPECT_EQ(settings_file(api)["modules"], modules);
    // The event is taken straight after the answer, without polling, so the route has to publish
    // it before it replies.
    auto event = global.try_next();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->type, "modules.updated");
    // The event carries the full set of flags, not just the one that changed, so a listener does
    // not have to merge it into what it knew.
    EXPECT_EQ(event->data, Json({{"modules", modules}}));

    // The order matters: "{}" and null show that the stored "parallel" is kept, which needs the
    // first row to have set it. Modes match exactly, so "Parallel" and the empty string both fall
    // back to "linear".
    const std::pair<const char*, const char*> modes[] = {
        {R"({"mode":"parallel"})", "parallel"}, {"{}", "parallel"},        {R"({"mode":null})", "parallel"},
        {R"({"mode":"Parallel"})", "linear"},   {R"({"mode":""})", "linear"}, {R"({"mode":"linear"})", "linear"},
    };
    for (auto [body, mode] : modes) {
        EXPECT_EQ(api.json("PATCH", "/api/settings/development", body)["mode"], mode) << body;
        EXPECT_EQ(settings_file(api)["development"]["mode"], mode) << body;
    }
    // An unknown string falls back to a mode, but a value that is no string is refused.
    EXPECT_EQ(api.call("PATCH", "/api/settings/development", R"({"mode":3})").status, 422u);

    auto debug = api.call("PATCH", "/api/settings/debug", R"({"browser_headless":false})");
    EXPECT_EQ(debug.status, 403u);
    EXPECT_EQ(debug.body, R"({"ok":false,"error":"debug settings are only available in development builds"})");
    // Still null and not false: the refused change stored nothing.
    EXPECT_EQ(api.json("GET", "/api/settings/debug")["debug"]["browser_headless"], nullptr);
}

// The model requests' limits: a change keeps the keys it does not name, is
// written to settings.json, and a value out of range or of the wrong type
// refuses the whole change with its reason, leaving what was stored.
TEST(SettingsRoutes, ProviderLimitsAreChangedWithinTheirRanges)
{
    SettingsApi api;
    EXPECT_EQ(api.call("GET", "/api/settings/providers").body,
              R"({"first_byte_timeout_secs":60,"request_timeout_secs":900,"max_retries":5,"retry_window_secs":300})");
    EXPECT_FALSE(settings_file(api).contains("providers")) << "the defaults are not written";

    struct Stored {
        const char* body;
        Json limits;
    };
    // Each row gives all four limits as they stand after it, so the rows cannot be reordered. The
    // 20 seconds set first are still there in the third row, where null leaves them alone. That
    // row also sets two limits to the highest values allowed, 86400 seconds and 100 retries.
    const Stored stored[] = {
        {R"({"first_byte_timeout_secs":20})", Json::parse(R"({"first_byte_timeout_secs":20,"request_timeout_secs":900,)"
                                                          R"("max_retries":5,"retry_window_secs":300})")},
        {R"({"request_timeout_secs":120,"max_retries":0})",
         Json::parse(
             R"({"first_byte_timeout_secs":20,"request_timeout_secs":120,"max_retries":0,"retry_window_secs":300})")},
        {R"({"retry_window_secs":86400,"max_retries":100,"first_byte_timeout_secs":null})",
         Json::parse(R"({"first_byte_timeout_secs":20,"request_timeout_secs":120,"max_retries":100,)"
                     R"("retry_window_secs":86400})")},
        // No total limit: any first-byte limit fits under it.
        {R"({"request_timeout_secs":0,"first_byte_timeout_secs":3600})",
         Json::parse(R"({"first_byte_timeout_secs":3600,"request_timeout_secs":0,"max_retries":100,)"
                     R"("retry_window_secs":86400})")},
        {"{}", Json::parse(R"({"first_byte_timeout_secs":3600,"request_timeout_secs":0,"max_retries":100,)"
                           R"("retry_window_secs":86400})")},
    };
    // Each change is checked in three places: its own answer, the file, and a later GET.
    for (const auto& c : stored) {
        auto r = api.call("PATCH", "/api/settings/providers", c.body);
        ASSERT_EQ(r.status, 200u) << c.body << r.body;
        EXPECT_EQ(*parse_json(r.body), c.limits) << c.body;
        EXPECT_EQ(settings_file(api)["providers"], c.limits) << c.body;
        EXPECT_EQ(api.json("GET", "/api/settings/providers"), c.limits) << c.body;
    }

    // Kept as raw text, so that a refused change which rewrote the file with the same values in
    // another form would also be noticed.
    const std::string file_before = test::read_text(api.dir.path / "config" / "settings.json");
    // The state the last accepted row left: 3600 seconds for the first byte and no total limit.
    // The refused rows are judged against it.
    const Json before = api.json("GET", "/api/settings/providers");
    struct Refused {
        const char* body;
        unsigned status;
        const char* error;  // the sentence of a 400; the body reader's own text otherwise
    };
    // A limit is checked together with the stored ones: a total of 30 seconds is refused because
    // the stored wait for the first byte is 3600. The number 18446744073709551615 is the largest
    // that 64 unsigned bits hold; it is read and then refused by its range with 400, while
    // 4294967296 for "max_retries" already fails on its type with 422. The valid "max_retries" of
    // 1 beside the first of these must not be stored either.
    const Refused refused[] = {
        {R"({"first_byte_timeout_secs":86401})", 400,
         "the wait for the first byte can be at most 86400 seconds (0 is no limit)"},
        {R"({"request_timeout_secs":18446744073709551615,"max_retries":1})", 400,
         "the time a whole request may take can be at most 86400 seconds (0 is no limit)"},
        {R"({"retry_window_secs":100000})", 400,
         "the time retries may take can be at most 86400 seconds (0 is no limit)"},
        {R"({"max_retries":101})", 400, "a request can be tried again at most 100 times"},
        {R"({"request_timeout_secs":30})", 400,
         "the wait for the first byte cannot be longer than the time a whole request may take"},
        {R"({"first_byte_timeout_secs":-1})", 422, nullptr},
        {R"({"first_byte_timeout_secs":1.5})", 422, nullptr},
        {R"({"max_retries":"3"})", 422, nullptr},
        {R"({"max_retries":4294967296})", 422, nullptr},
    };
    for (const auto& c : refused) {
        auto r = api.call("PATCH", "/api/settings/providers", c.body);
        EXPECT_EQ(r.status, c.status) << c.body << r.body;
        // A 400 must match its sentence exactly. For a 422 it is enough that some reason is given.
        if (c.error)
            EXPECT_EQ(*parse_json(r.body), Json({{"ok", false}, {"error", c.error}})) << c.body;
        else
            EXPECT_FALSE(r.body.empty()) << c.body;
        EXPECT_EQ(api.json("GET", "/api/settings/providers"), before) << c.body;
        EXPECT_EQ(test::read_text(api.dir.path / "config" / "settings.json"), file_before) << c.body;
    }
}

TEST(SettingsRoutes, BrowserModeAndClearingItsData)
{
    SettingsApi api;
    // The mode matches exactly, so "ANONYMOUS" gives "persist". The fifth row sets "anonymous"
    // again, so that the empty string after it has something to change.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"mode":"anonymous"})", "anonymous"}, {"{}", "anonymous"},          {R"({"mode":null})", "anonymous"},
        {R"({"mode":"ANONYMOUS"})", "persist"},   {R"({"mode":"anonymous"})", "anonymous"},
        {R"({"mode":""})", "persist"},
    };
    for (auto [body, mode] : cases) {
        EXPECT_EQ(api.json("PATCH", "/api/settings/browser", body), Json({{"mode", mode}, {"engine", "v2"}})) << body;
        EXPECT_EQ(settings_file(api)["browser"]["mode"], mode) << body;
    }
    EXPECT_EQ(api.call("PATCH", "/api/settings/browser", R"({"mode":1})").status, 422u);

    // Both routes empty the engine holder, so that the next browser call
    // builds an engine with the mode then set.
    auto engine = std::make_shared<browser_agent::adapter::NativeBrowserAdapter>();
    // The holder is filled again in each round, because the route before has emptied it. Without
    // that, the second check would pass whatever its route did.
    for (const char* route : {"/api/settings/browser", "/api/browser/clear-data"}) {
        api.app->browser_engine->set(engine);
        // The settings route takes a PATCH and the other a POST. The empty body names no mode, so
        // the engine is dropped even when the mode stays as it was.
        auto r = api.call(std::string(route).ends_with("browser") ? "PATCH" : "POST", route, "{}");
        EXPECT_EQ(r.status, 200u) << route;
        EXPECT_EQ(api.app->browser_engine->get(), nullptr) << route;
    }

    // Cleared data: the folder comes back empty; a link inside is removed,
    // not followed.
    test::TempDir outside;
    test::write_text(outside.path() / "precious.txt", "keep me");
    auto folder = api.dir.path / "browser-data";
    test::write_text(folder / "Cookies", "c");
    test::write_text(folder / "cache" / "x", "x");
    // The link leads to a folder outside the data directory. If clearing followed it, the file
    // checked at the end would be gone.
    std::filesystem::create_directory_symlink(outside.path(), folder / "linked");
    // The second round clears a folder that is already empty. It has to give the same answer and
    // leave the folder in place.
    for (int round = 0; round < 2; ++round) {
        auto r = api.call("POST", "/api/browser/clear-data");
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.body, R"({"ok":true,"message":"Cleared the agent browser's cached data (cookies, site data and cache)."})");
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
    EXPECT_EQ(test::read_text(outside.path() / "precious.txt"), "keep me");
}

TEST(SettingsRoutes, StreamCaptureRecordsWithoutKeys)
{
    SettingsApi api;
    // The provider is created first, so that the key sent in the capture below is one the
    // application has stored.
    api.json("POST", "/api/providers", R"({"name":"lab","base_url":"http://lab.example","api_key":"sk-live-123456789"})");

    // With nothing recorded the download still succeeds, as an empty file with its usual headers,
    // and not as a 404.
    auto empty = api.call("GET", "/api/debug/stream-capture");
    EXPECT_EQ(empty.status, 200u);
    EXPECT_EQ(empty.body, "");
    EXPECT_EQ(empty.header("content-type"), "application/jsonl");
    EXPECT_EQ(empty.header("content-disposition"), "attachment; filename=\"pelunox-stream.jsonl\"");
    Json stats = api.json("GET", "/api/debug/stream-capture/stats");
    EXPECT_EQ(stats["lines"], 0);
    EXPECT_EQ(stats["bytes"], 0);

    // Any valid JSON value can be recorded, a bare string as well as an object. Text that does not
    // parse gets 400 and adds no line, which is why the count below is 3 after four requests.
    EXPECT_EQ(api.json("POST", "/api/debug/stream-capture", R"({"kind":"frontend","n":1})"), Json({{"ok", true}}));
    EXPECT_EQ(api.json("POST", "/api/debug/stream-capture", R"("just text")"), Json({{"ok", true}}));
    api.call("POST", "/api/debug/stream-capture",
             R"({"request":{"api_key":"sk-live-123456789","Authorization":"Bearer x"},"note":"key sk-live-123456789 here"})");
    EXPECT_EQ(api.call("POST", "/api/debug/stream-capture", "{nope").status, 400u);

    std::string log = api.call("GET", "/api/debug/stream-capture").body;
    // Each record is one compact line ending in a newline, with its keys in the order they were
    // sent. The values of "api_key" and "Authorization" are replaced whole; in the note just the
    // key is, and the words around it stay.
    EXPECT_EQ(log, "{\"kind\":\"frontend\",\"n\":1}\n\"just text\"\n"
                   "{\"request\":{\"api_key\":\"[redacted]\",\"Authorization\":\"[redacted]\"},"
                   "\"note\":\"key [redacted] here\"}\n");
    EXPECT_EQ(log.find("sk-live"), std::string::npos);
    stats = api.json("GET", "/api/debug/stream-capture/stats");
    EXPECT_EQ(stats["lines"], 3);
    // The size is that of the text as stored, after the keys were replaced and with the newlines
    // counted, so it equals the length of the download.
    EXPECT_EQ(stats["bytes"], log.size());

    // Deleting empties the log, and the download goes back to the empty body it had at the start.
    EXPECT_EQ(api.json("DELETE", "/api/debug/stream-capture"), Json({{"ok", true}}));
    EXPECT_EQ(api.call("GET", "/api/debug/stream-capture").body, "");
}
