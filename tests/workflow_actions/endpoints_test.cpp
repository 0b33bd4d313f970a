// The workflow endpoints over a real socket: single names on every route,
// the company guard, the list (one entry per id, byte order,
// draft_changed), reading through to a published version, publishing with
// its global event, the enable switch, and deleting with its fallback.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"
#include "workflow_actions/workflow_api.hpp"

namespace pelunox::test {
namespace {

namespace fs = std::filesystem;

// Names that must never become a folder or file name, as path segments.
struct BadName {
    const char* label;
    // Percent-encoded so that the client sends it as one path segment. A raw slash would split the
    // route, and the server has to judge the name after decoding it.
    const char* segment;
};
// Dots climb or stay in a folder, the slash separates paths everywhere, backslash and colon do so
// or name a drive on Windows, and NUL ends a C string early.
constexpr BadName kBadNames[] = {
    {"dot", "%2E"},          {"dot dot", "%2E%2E"}, {"slash", "a%2Fb"}, {"backslash", "a%5Cb"},
    {"colon", "a%3Ab"},      {"NUL", "a%00b"},
};

// The files under the data directory's workflow and run folders.
std::vector<std::string> stored_paths(const fs::path& root)
{
    // A snapshot for before-and-after comparison. It lists folders as well as files, so even an
    // empty folder left behind is noticed; it compares names, not contents.
    std::vector<std::string> out;
    for (const char* top : {"config/ai/workflows", "runs"}) {
        // The error_code forms turn a missing folder into an empty walk instead of an exception,
        // since a fresh data directory may not have both folders.
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root / top, ec), end; !ec && it != end; it.increment(ec))
            out.push_back(fs::relative(it->path(), root).string());
    }
    // Directory iteration has no fixed order, so two snapshots of the same tree could differ
    // without sorting.
    std::sort(out.begin(), out.end());
    return out;
}

// Pins the shape of a refusal: a JSON object with exactly two keys, ok first and false, then an
// error text with the given start. An empty error_start accepts any text. A failed ASSERT leaves
// only this helper, so the calling test goes on with its next request.
void expect_refusal(const HttpResult& r, unsigned status, const std::string& error_start, const std::string& where)
{
    EXPECT_EQ(r.status, status) << where << ": " << r.body;
    auto body = parse_json(r.body);
    ASSERT_TRUE(body) << where << ": " << r.body;
    ASSERT_TRUE(body->is_object()) << where;
    ASSERT_EQ(body->size(), 2u) << where << ": " << r.body;
    EXPECT_EQ(body->begin().key(), "ok") << where;
    EXPECT_EQ((*body)["ok"], false) << where;
    EXPECT_TRUE((*body)["error"].get<std::string>().starts_with(error_start)) << where << ": " << r.body;
}

TEST(WorkflowEndpoints, NamesThatAreNotSingleNeverReachTheStore)
{
    WorkflowApi api;
    const std::string ws = api.workspace("home");
    api.publish(ws, on_demand_workflow("good"));
    // Taken after the setup, so the valid workflow is part of the baseline and any later
    // difference comes from the refused requests.
    const auto before = stored_paths(api.dir.path);
    // A valid body, so that a refusal can only be due to the name in the path.
    const std::string body = on_demand_workflow("good").to_json().dump();

    for (const auto& bad : kBadNames) {
        const std::string wf_base = "/api/workspaces/" + ws + "/workflows/" + bad.segment;
        const std::string ws_base = std::string("/api/workspaces/") + bad.segment + "/workflows/good";
        // Each bad name is tried once as the workflow id and once as the workspace id, with a real
        // name in the other place, so both positions must be checked separately.
        for (const std::string& base : {wf_base, ws_base}) {
            const std::string where = std::string(bad.label) + " " + base;
            // Reading answers as if the workflow did not exist, and so does a dry run below, while
            // the routes that change or start something name the id as invalid with 400.
            expect_refusal(api.call("GET", base), 404, "workflow not found", where);
            expect_refusal(api.call("PUT", base, body), 400, "invalid ", where);
            expect_refusal(api.call("DELETE", base), 400, "invalid ", where);
            expect_refusal(api.call("POST", base + "/publish"), 400, "invalid ", where);
            expect_refusal(api.call("PATCH", base + "/enabled", R"({"disabled":true})"), 400, "invalid ", where);
            expect_refusal(api.call("POST", base + "/dry-run", "{}"), 404, "draft not found", where);
            expect_refusal(api.call("POST", base + "/trigger", "{}"), 400, "invalid ", where);
        }
        const std::string where = bad.label;
        expect_refusal(api.call("POST", std::string("/api/workspaces/") + bad.segment + "/workflows", body), 400,
                       "invalid workspace id", where);
        expect_refusal(api.call("GET", std::string("/api/runs/") + bad.segment + "/r1"), 404, "run not found", where);
        expect_refusal(api.call("GET", std::string("/api/runs/good/") + bad.segment), 404, "run not found", where);
        // The report and the run list do not refuse a bad name; they answer with an empty report
        // and an empty list, as for something that has no runs.
        EXPECT_EQ(api.json("GET", std::string("/api/runs/") + bad.segment + "/r1/report"), Json({{"report", ""}}))
            << where;
        EXPECT_EQ(api.json("GET", std::string("/api/runs?workflow_id=") + bad.segment), Json({{"runs", Json::array()}}))
            << where;
    }

    // A body id that is not a single name, and the ids kept for system
    // workflows, on create and on update.
    for (const char* id : {".", "..", "a/b", "a\\b", "a:b", "sys-x", "sys-"}) {
        // The id is replaced after building, so all else in the body is valid. The expected error
        // text is left open because two rules are at work, single names and the reserved "sys-"
        // prefix; "sys-" with nothing after it is reserved too.
        models::Workflow wf = on_demand_workflow("x");
        wf.id = id;
        expect_refusal(api.call("POST", "/api/workspaces/" + ws + "/workflows", wf.to_json().dump()), 400, "", id);
    }
    // Kept out of the loop above because its ids are C strings, which would end at the NUL and
    // send plain "a". Joining the parts keeps all three bytes, and the JSON dump carries the NUL
    // as an escape.
    std::string nul_id = std::string("a") + '\0' + "b";
    Json with_nul = on_demand_workflow("x").to_json();
    with_nul["id"] = nul_id;
    expect_refusal(api.call("POST", "/api/workspaces/" + ws + "/workflows", with_nul.dump()), 400, "invalid", "NUL");
    // The body id here is "good", so this refusal shows that the reserved prefix is checked on the
    // path id.
    expect_refusal(api.call("PUT", "/api/workspaces/" + ws + "/workflows/sys-x", body), 400,
                   "workflow ids beginning with \"sys-\"", "update sys-x");
    EXPECT_EQ(stored_paths(api.dir.path), before) << "nothing was written";
}

TEST(WorkflowEndpoints, AnIdTooLongForAFileNameIsRefusedWithoutAPath)
{
    WorkflowApi api;
    const std::string ws = api.workspace("home");
    api.publish(ws, on_demand_workflow("good"));
    const auto before = stored_paths(api.dir.path);
    // One byte per letter, so 300 letters are the 300 bytes named in the expected message. The
    // limit counts bytes because file systems limit names that way.
    const std::string long_id(300, 'w');
    models::Workflow wf = on_demand_workflow("x");
    wf.id = long_id;
    const std::string body = wf.to_json().dump();
    const std::string base = "/api/workspaces/" + ws + "/workflows";
    const std::string refused = "invalid workflow id: it is 300 bytes long, at most 239 are allowed";
    struct Call {
        const char* method;
        std::string target;
        std::string body;
    };
    // Each route that takes an id for writing or starting is tried, with the id in the body for
    // POST and in the path for the others. A route left out could pass the long name down to the
    // file system and return its raw error.
    for (const Call& c : {Call{"POST", base, body}, Call{"PUT", base + "/" + long_id, body},
                          Call{"POST", base + "/" + long_id + "/publish", "{}"},
                          Call{"PATCH", base + "/" + long_id + "/enabled", R"({"disabled":true})"},
                          Call{"POST", base + "/" + long_id + "/trigger", "{}"},
                          Call{"DELETE", base + "/" + long_id, ""}}) {
        // The target is shortened for the failure message, which would otherwise repeat the 300
        // letters.
        const std::string where = std::string(c.method) + " " + c.target.substr(0, 60);
        auto r = api.call(c.method, c.target, c.body);
        // The trigger route words its refusal differently, so only the start "invalid" is required
        // there; the rest must give the full text with both numbers.
        expect_refusal(r, 400, c.target == base + "/" + long_id + "/trigger" ? "invalid" : refused, where);
        // The reply must not show where the data directory lies on the server, as an unfiltered
        // file system error would.
        EXPECT_EQ(r.body.find(api.dir.path.string()), std::string::npos) << where << ": " << r.body;
    }
    // The longest id that fits is kept as any other.
    wf.id = std::string(239, 'w');
    EXPECT_EQ(api.call("POST", base, wf.to_json().dump()).status, 200u);
    EXPECT_EQ(api.call("GET", base + "/" + wf.id).status, 200u);
    EXPECT_EQ(api.call("DELETE", base + "/" + wf.id).status, 200u);
    // Covers both halves: the refused calls wrote nothing, and deleting the 239-byte id removed
    // everything that creating it had added.
    EXPECT_EQ(stored_paths(api.dir.path), before) << "nothing was left";
}

// The company in the x-company-id header is compared with the one that owns the workspace. A
// missing, empty, unknown or unreadable header counts as the default company, which owns home, so
// each row lets exactly one of home and shop through and refuses the other with 409.
TEST(WorkflowEndpoints, CompanyGuardComparesTheWorkspacesCompany)
{
    WorkflowApi api;
    const std::string acme = api.company("Acme");
    const std::string home = api.workspace("home");
    const std::string shop = api.workspace("shop", acme);
    const std::string body = on_demand_workflow("w").to_json().dump();
    // Two bytes above ASCII after a real company id. The value must not be cut down to its valid
    // part, which would match Acme.
    std::string non_ascii = acme + "\xC3\xA9";

    struct Row {
        const char* label;
        Headers headers;
        unsigned home_status, shop_status;
    };
    // Blanks and tabs around the value are trimmed, letter case is significant, and of two headers
    // the first one wins. In the last row the second header names the default company, so taking
    // it instead would swap the two statuses.
    const Row rows[] = {
        {"no header", {}, 200, 409},
        {"the company", {{"x-company-id", acme}}, 409, 200},
        {"blanks around", {{"x-company-id", "  " + acme + "\t"}}, 409, 200},
        {"other case", {{"x-company-id", "ACME"}}, 200, 409},
        {"empty", {{"x-company-id", ""}}, 200, 409},
        {"non-ASCII", {{"x-company-id", non_ascii}}, 200, 409},
        {"unknown company", {{"x-company-id", "nobody"}}, 200, 409},
        {"twice, first counts", {{"x-company-id", acme}, {"x-company-id", "default"}}, 409, 200},
    };
    for (const auto& row : rows) {
        // The same draft "w" is saved again in every row, and saving replaces it, so the rows do
        // not depend on each other.
        for (const auto& [wid, status] : {std::pair{home, row.home_status}, std::pair{shop, row.shop_status}}) {
            auto r = api.call("PUT", "/api/workspaces/" + wid + "/workflows/w", body, row.headers);
            EXPECT_EQ(r.status, status) << row.label << " on " << wid << ": " << r.body;
            if (status == 409) {
                EXPECT_EQ(r.body, R"({"ok":false,"error":"workspace belongs to another company"})") << row.label;
            }
        }
        // A workspace id that names no workspace passes.
        EXPECT_EQ(api.call("PUT", "/api/workspaces/nowhere/workflows/w", body, row.headers).status, 200u)
            << row.label;
    }
    // Every writing route checks, after the names.
    const Headers other = {{"x-company-id", acme}};
    const std::string base = "/api/workspaces/" + home + "/workflows";
    // The home workspace belongs to the default company, so the Acme header is wrong for all of
    // these. Draft "w" exists there from the rows above, so a 409 cannot be mistaken for a missing
    // workflow.
    EXPECT_EQ(api.call("POST", base, body, other).status, 409u);
    EXPECT_EQ(api.call("DELETE", base + "/w", "", other).status, 409u);
    EXPECT_EQ(api.call("POST", base + "/w/publish", "", other).status, 409u);
    EXPECT_EQ(api.call("PATCH", base + "/w/enabled", "{}", other).status, 409u);
    EXPECT_EQ(api.call("POST", base + "/w/dry-run", "{}", other).status, 409u);
    EXPECT_EQ(api.call("POST", base + "/w/trigger", "{}", other).status, 409u);
    // The same mismatched header is let through here, so a caller can read a workflow it may not
    // change.
    EXPECT_EQ(api.call("GET", base + "/w", "", other).status, 200u) << "reading makes no company check";
}

// The list is gathered over all workspaces of one company and reduced to one entry per id. The
// test builds a clash on "a", a changed draft, a missing draft and a workflow of another company,
// then checks each effect in the same reply.
TEST(WorkflowEndpoints, ListOneEntryPerIdInByteOrderWithDraftChanged)
{
    WorkflowApi api;
    const std::string acme = api.company("Acme");
    const std::string one = api.workspace("one");
    const std::string two = api.workspace("two");
    const std::string shop = api.workspace("shop", acme);
    // Published out of order so that sorting is really needed. Byte order puts "B" before the
    // small letters, and "a" before "ab" because a prefix comes first.
    for (const char* id : {"b", "ab", "a", "B"})
        api.publish(one, on_demand_workflow(id));
    api.publish(two, on_demand_workflow("a"));  // the same id in a second workspace
    api.publish(shop, on_demand_workflow("acme-only"));
    // "a" gets a changed draft in the first workspace; "b" loses its draft.
    models::Workflow changed = on_demand_workflow("a");
    changed.name = "renamed";
    ASSERT_TRUE(api.engine->store().save_draft(one, changed));
    // Both copies of "a" get the changed draft, because the test does not fix which workspace
    // supplies the single entry. Either choice must then report draft_changed as true.
    ASSERT_TRUE(api.engine->store().save_draft(two, changed));
    // Removed directly from disk, so the published version of "b" stays as it is while its draft
    // is gone.
    fs::remove(api.engine->store().drafts_dir(one) / "b.json");

    // The workspace in the path names nothing real and still the list is complete, so it is not
    // used as a filter. Six workflows were published; the second "a" folds into the first and
    // acme-only belongs to another company, which leaves four.
    Json list = api.json("GET", "/api/workspaces/anything/workflows")["workflows"];
    ASSERT_EQ(list.size(), 4u) << list.dump();
    std::vector<std::string> ids;
    for (const auto& e : list)
        ids.push_back(e["workflow"]["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "ab", "b"}));
    std::vector<std::string> keys;
    for (auto it = list[0].begin(); it != list[0].end(); ++it)
        keys.push_back(it.key());
    // Key order is part of the reply, so the keys are compared as a sequence and not only looked
    // up.
    EXPECT_EQ(keys, (std::vector<std::string>{"workflow", "published_version", "disabled", "draft_changed",
                                              "workspace"}));
    EXPECT_EQ(list[1]["draft_changed"], true);
    EXPECT_TRUE(list[1]["workspace"] == one || list[1]["workspace"] == two);
    // Entry 2 is "ab", whose draft still equals what was published. A missing draft, as for "b"
    // below, also counts as unchanged.
    EXPECT_EQ(list[2]["draft_changed"], false);
    EXPECT_EQ(list[3]["draft_changed"], false) << "no draft";
    EXPECT_EQ(list[0]["disabled"], false);
    EXPECT_EQ(list[0]["published_version"], api.engine->store().get_published(one, "B")->version);

    Json theirs = api.json("GET", "/api/workspaces/x/workflows", "", {{"x-company-id", acme}});
    ASSERT_EQ(theirs["workflows"].size(), 1u) << theirs.dump();
    EXPECT_EQ(theirs["workflows"][0]["workflow"]["id"], "acme-only");
    EXPECT_EQ(theirs["workflows"][0]["workspace"], shop);

    const std::string beta = api.company("Beta");
    // A company without workspaces gets an empty array, so a client can loop over the result
    // without a special case.
    EXPECT_EQ(api.json("GET", "/api/workspaces/x/workflows", "", {{"x-company-id", beta}}),
              Json::parse(R"({"workflows":[]})"));
}

// A draft in the asked workspace answers first, with the published version beside it. Without a
// draft there, a published version from another workspace is used, and the reply then says which
// one.
TEST(WorkflowEndpoints, ReadFallsThroughFromDraftToPublished)
{
    WorkflowApi api;
    const std::string one = api.workspace("one");
    const std::string two = api.workspace("two");
    const std::string version = api.publish(one, on_demand_workflow("both"));
    ASSERT_TRUE(api.engine->store().save_draft(one, on_demand_workflow("draft-only")));

    Json both = api.json("GET", "/api/workspaces/" + one + "/workflows/both");
    // Comparing the dumped text also fixes the key order and shows that no extra key is present
    // when the draft was found locally.
    EXPECT_EQ(both.dump(), Json({{"workflow", on_demand_workflow("both").to_json()},
                                 {"published", api.engine->store().get_published(one, "both")->to_json()}})
                               .dump());
    EXPECT_EQ(both["published"]["version"], version);

    Json draft = api.json("GET", "/api/workspaces/" + one + "/workflows/draft-only");
    EXPECT_EQ(draft["published"], Json(nullptr));
    // The workspace key is added only when the answer came from elsewhere, so its presence tells
    // the client that it is not looking at its own draft.
    EXPECT_FALSE(draft.contains("workspace"));

    // No draft in "two": the published version of "one" answers.
    Json elsewhere = api.json("GET", "/api/workspaces/" + two + "/workflows/both");
    EXPECT_EQ(elsewhere["workspace"], one);
    EXPECT_EQ(elsewhere["published"]["version"], version);
    std::vector<std::string> keys;
    for (auto it = elsewhere.begin(); it != elsewhere.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"workflow", "published", "workspace"}));

    auto missing = api.call("GET", "/api/workspaces/" + one + "/workflows/none");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.body, R"({"ok":false,"error":"workflow not found"})");
}

TEST(WorkflowEndpoints, SaveUpdateAndDeleteWithItsFallback)
{
    WorkflowApi api;
    const std::string one = api.workspace("one");
    const std::string two = api.workspace("two");
    const std::string base = "/api/workspaces/" + one + "/workflows";

    // A body with only an id takes every default; one without an id is
    // refused before any step.
    auto created = api.json("POST", base, R"({"id":"bare"})");
    EXPECT_EQ(created["ok"], true);
    // The expected value comes from the model's own parser, so a new field with a default needs no
    // change here.
    EXPECT_EQ(created["workflow"], models::Workflow::from_json(Json{{"id", "bare"}})->to_json());
    EXPECT_EQ(api.call("POST", base, R"({"name":"no id"})").status, 422u);
    // Text that is not JSON gets 400, while well-formed JSON without the needed id gets 422 above;
    // clients can tell the two apart.
    EXPECT_EQ(api.call("POST", base, "not json").status, 400u);

    // Update saves under the path id, whatever the body says.
    auto updated = api.json("PUT", base + "/renamed", on_demand_workflow("other").to_json().dump());
    EXPECT_EQ(updated["workflow"]["id"], "renamed");
    EXPECT_TRUE(api.engine->store().get_draft(one, "renamed"));
    // The body's own id must leave no second draft behind.
    EXPECT_FALSE(api.engine->store().get_draft(one, "other"));

    // Delete: here, else in the workspace that holds it, else the store's message.
    api.publish(two, on_demand_workflow("theirs"));
    EXPECT_EQ(api.json("DELETE", base + "/renamed"), Json::parse(R"({"ok":true})"));
    // Workspace one never held "theirs", so this delete succeeds only by falling through to
    // workspace two; the next check confirms that the copy there is gone.
    EXPECT_EQ(api.json("DELETE", base + "/theirs"), Json::parse(R"({"ok":true})"));
    EXPECT_FALSE(api.engine->store().get_published(two, "theirs"));
    // The same request again finds no holder anywhere. The refusal is 400 with the store's
    // wording, not the 404 that reading gives.
    auto gone = api.call("DELETE", base + "/theirs");
    EXPECT_EQ(gone.status, 400u);
    EXPECT_EQ(gone.body, R"({"ok":false,"error":"workflow 'theirs' not found"})");
}

TEST(WorkflowEndpoints, PublishAnnouncesTheVersionOnTheGlobalStream)
{
    WorkflowApi api;
    const std::string ws = api.workspace("home");
    const std::string base = "/api/workspaces/" + ws + "/workflows/w";
    // Nothing has been saved under "w" yet, so publishing has no draft to work from.
    auto none = api.call("POST", base + "/publish");
    EXPECT_EQ(none.status, 404u);
    EXPECT_EQ(none.body, R"({"ok":false,"error":"draft not found"})");

    // An invalid graph: the engine's problems, nothing published.
    models::Workflow broken = on_demand_workflow("w");
    // The edge leads to a node id that the graph does not have. The draft is stored all the same;
    // the check is made when publishing, and the error has to name the id so that the user can
    // find the edge.
    broken.edges.push_back(models::Edge{"s", "nowhere", "done"});
    ASSERT_TRUE(api.engine->store().save_draft(ws, broken));
    auto refused = api.json("POST", base + "/publish");
    EXPECT_EQ(refused["ok"], false);
    EXPECT_NE(refused["error"].get<std::string>().find("nowhere"), std::string::npos) << refused.dump();

    // Saved under the same id, this replaces the broken draft, so the next publish can succeed.
    ASSERT_TRUE(api.engine->store().save_draft(ws, on_demand_workflow("w")));
    // The stream is opened, and its status read, before publishing. Connecting afterwards could
    // miss the event.
    SseClient events(api.port(), "/api/events");
    ASSERT_EQ(events.status, 200u);
    auto reply = api.json("POST", base + "/publish");
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const std::string version = reply["version"];
    EXPECT_EQ(api.engine->store().get_published(ws, "w")->version, version);
    std::optional<SseFrame> frame;
    // Other events may arrive on the global stream first and are skipped. The ten seconds apply to
    // each wait for a frame; when one runs out, frame is empty, the loop ends and the assertion
    // below reports it.
    while ((frame = events.next(std::chrono::seconds(10))) && frame->event != "workflow.published") {
    }
    ASSERT_TRUE(frame) << "no workflow.published event";
    // The event carries the same version as the HTTP reply, so a listener and the caller refer to
    // the same published state.
    EXPECT_EQ(frame->data, Json({{"workspace", ws}, {"workflow", "w"}, {"version", version}}).dump());
}

// Only the JSON boolean true disables a workflow. A missing key, the string "true", the number 1,
// null and a body that is not an object all enable it, without an error.
TEST(WorkflowEndpoints, EnableBodyTable)
{
    WorkflowApi api;
    const std::string ws = api.workspace("home");
    api.publish(ws, on_demand_workflow("w"));
    const std::string target = "/api/workspaces/" + ws + "/workflows/w/enabled";
    struct Row {
        const char* body;
        bool disabled;
    };
    // The rows share one workflow and run in order. Each odd value follows a row that disables, so
    // a false result must come from that request and not from the state before it.
    const Row rows[] = {
        {R"({"disabled":true})", true},   {"{}", false},
        {R"({"disabled":true})", true},   {R"({"disabled":"true"})", false},
        {R"({"disabled":true})", true},   {R"({"disabled":1})", false},
        {R"({"disabled":true})", true},   {R"({"disabled":null})", false},
        {R"({"disabled":true})", true},   {"[true]", false},
        {R"({"disabled":false})", false},
    };
    for (const auto& row : rows) {
        auto reply = api.call("PATCH", target, row.body);
        EXPECT_EQ(reply.body, Json({{"ok", true}, {"disabled", row.disabled}}).dump()) << row.body;
        // The switch has to reach both the published document and the draft. If only one changed,
        // publishing again could undo the setting or the draft would look edited.
        EXPECT_EQ(api.engine->store().get_published(ws, "w")->doc.disabled, row.disabled) << row.body;
        EXPECT_EQ(api.engine->store().get_draft(ws, "w")->disabled, row.disabled) << row.body;
    }
    // An unknown workflow is refused with 400 and the store's message, in the same form as a
    // failed delete.
    auto missing = api.call("PATCH", "/api/workspaces/" + ws + "/workflows/none/enabled", "{}");
    EXPECT_EQ(missing.status, 400u);
    EXPECT_EQ(missing.body, R"({"ok":false,"error":"workflow 'none' not found"})");
}

}  // namespace
}  // namespace pelunox::test
