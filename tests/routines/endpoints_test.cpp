// The routine endpoints over a real socket: the framework's refusals, the
// handlers' own checks, company resolution, update and enable rules, the
// list's filter, order and fresh next run, delete, run now and rerun.
#include <gtest/gtest.h>

#include "companies/company_store.hpp"
#include "routines/routines_fixture.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::routines::test {
namespace {

// Sends a table of bad requests to a live server that holds one valid routine, and compares status
// and full body text. The rows follow a request through its stages: content type (415), JSON
// syntax (400), decoding into the request type (422), then the handler's own checks (400 or 404).
// A request wrong in two ways is answered by the earlier stage, so moving a check changes answers
// here.
TEST(RoutineEndpoints, RefusalsAndChecks)
{
    RoutinesApi t;
    // The PUT, PATCH and run rows with a bad body aim at this existing routine, so their refusal
    // cannot come from an unknown id.
    const std::string id = t.create(R"({"title":"T","cron":"0 9 * * *"})");
    struct Row {
        // An empty content_type means that the header is not sent at all, which differs from
        // sending a wrong one.
        std::string method, target, body, content_type;
        unsigned status;
        // Compared whole, positions included. For a string or null the column is the value's last
        // character: in {"enabled":"true"} the closing quote is column 17. For a number it is the
        // character after it, so the 1 in {"initial":1} sits at column 12 and is reported at 13.
        std::string answer;
    };
    const std::string ct = "application/json";
    // Some rows fix the order of checks. A blank title with cron "bad" reports the title, so title
    // comes before cron. PUT on "nope" gives 400 with a bad cron and 404 with a good one, so cron
    // comes before the lookup. "0 0 31 2 *" has valid fields but is refused, as 31 February does
    // not exist. The body "[1]" is read by position, with element 0 as the title. On run, an empty
    // body fails as JSON when the content type is sent, but without that header the request gets
    // as far as the 404.
    const std::vector<Row> rows = {
        {"POST", "/api/routines", "{}", "text/plain", 415, "Expected request with `Content-Type: application/json`"},
        {"POST", "/api/routines", "", ct, 400,
         "Failed to parse the request body as JSON: syntax error while parsing value - unexpected end of input; "
         "expected '[', '{', or a literal at line 1 column 1"},
        {"POST", "/api/routines", "{}", ct, 422,
         "Failed to deserialize the JSON body into the target type: missing field `title` at line 1 column 2"},
        {"POST", "/api/routines", R"({"title":"a","title":"b"})", ct, 422,
         "Failed to deserialize the JSON body into the target type: duplicate field `title` at line 1 column 24"},
        {"POST", "/api/routines", "[1]", ct, 422,
         "Failed to deserialize the JSON body into the target type: [0]: invalid type: integer `1`, expected a string "
         "at line 1 column 3"},
        {"POST", "/api/routines", "true", ct, 422,
         "Failed to deserialize the JSON body into the target type: invalid type: boolean `true`, expected struct "
         "RoutineRequest at line 1 column 4"},
        {"POST", "/api/routines", R"({"title":"T","files":null})", ct, 422,
         "Failed to deserialize the JSON body into the target type: files: invalid type: null, expected a sequence "
         "at line 1 column 25"},
        {"POST", "/api/routines", R"({"title":"  ","cron":"bad"})", ct, 400, R"({"error":"title is required"})"},
        {"POST", "/api/routines", R"({"title":"T"})", ct, 400, R"({"error":"invalid cron expression: ''"})"},
        {"POST", "/api/routines", R"({"title":"T","cron":" 0 9 * * "})", ct, 400,
         R"({"error":"invalid cron expression: ' 0 9 * * '"})"},
        {"POST", "/api/routines", R"({"title":"T","cron":"0 0 31 2 *"})", ct, 400,
         R"({"error":"invalid cron expression: '0 0 31 2 *'"})"},
        {"PUT", "/api/routines/nope", R"({"title":"T","cron":"bad"})", ct, 400,
         R"({"error":"invalid cron expression: 'bad'"})"},
        {"PUT", "/api/routines/nope", R"({"title":"T","cron":"0 9 * * *"})", ct, 404,
         R"({"error":"routine 'nope' not found"})"},
        {"PUT", "/api/routines/" + id, R"({"cron":"0 9 * * *"})", ct, 422,
         "Failed to deserialize the JSON body into the target type: missing field `title` at line 1 column 20"},
        {"PATCH", "/api/routines/" + id + "/enabled", "{}", ct, 422,
         "Failed to deserialize the JSON body into the target type: missing field `enabled` at line 1 column 2"},
        {"PATCH", "/api/routines/" + id + "/enabled", R"({"enabled":"true"})", ct, 422,
         "Failed to deserialize the JSON body into the target type: enabled: invalid type: string \"true\", expected "
         "a boolean at line 1 column 17"},
        {"PATCH", "/api/routines/NOPE/enabled", R"({"enabled":true})", ct, 404,
         R"({"error":"routine 'NOPE' not found"})"},
        {"DELETE", "/api/routines/" + id.substr(0, 11) + "X", "", "", 404,
         R"({"error":"routine ')" + id.substr(0, 11) + R"(X' not found"})"},
        {"POST", "/api/routines/" + id + "/run", "{}", "text/plain", 415,
         "Expected request with `Content-Type: application/json`"},
        {"POST", "/api/routines/" + id + "/run", "", ct, 400,
         "Failed to parse the request body as JSON: syntax error while parsing value - unexpected end of input; "
         "expected '[', '{', or a literal at line 1 column 1"},
        {"POST", "/api/routines/" + id + "/run", R"({"initial":1})", ct, 422,
         "Failed to deserialize the JSON body into the target type: initial: invalid type: integer `1`, expected a "
         "boolean at line 1 column 13"},
        {"POST", "/api/routines/nope/run", "", "", 404, R"({"error":"routine 'nope' not found"})"},
        {"POST", "/api/routines/nope/rerun", "", "", 404, R"({"error":"routine 'nope' not found"})"},
        {"POST", "/api/routines/plan", R"({"message":" \n "})", ct, 400, R"({"error":"message is required"})"},
        {"POST", "/api/routines/plan", R"({"message":5})", ct, 422,
         "Failed to deserialize the JSON body into the target type: message: invalid type: integer `5`, expected a "
         "string at line 1 column 13"},
    };
    // Taken after the one create, so it holds exactly the state that every refused row must leave
    // alone.
    const std::string before = pelunox::test::read_text(routines_path(t.data()));
    for (const auto& row : rows) {
        std::vector<std::pair<std::string, std::string>> headers;
        // Leaving the header out lets the bodiless run, rerun and DELETE rows reach the id lookup.
        if (!row.content_type.empty())
            headers.emplace_back("Content-Type", row.content_type);
        auto r = pelunox::test::http_call(t.api.port(), row.method, row.target, headers, row.body);
        // EXPECT rather than ASSERT, so one wrong row does not hide the others; the streamed
        // method, target and body tell which row failed.
        EXPECT_EQ(r.status, row.status) << row.method << " " << row.target << " " << row.body;
        EXPECT_EQ(r.body, row.answer) << row.method << " " << row.target << " " << row.body;
    }
    // Compares the file's text, so even a rewrite that changes just a timestamp or the formatting
    // would show.
    EXPECT_EQ(pelunox::test::read_text(routines_path(t.data())), before);
}

// Fixes which source names a new routine's company: first an existing workspace, then the body's
// company_id, then the x-company-id header, then "default". The first source that is present
// decides, even when its value is blank or unknown, with one exception: a workspace id that is not
// found is passed over.
TEST(RoutineEndpoints, CreateResolvesTheCompany)
{
    RoutinesApi t;
    const std::string acme = t.api.app->companies().lock()->create("acme")->id;
    std::string blank_ws, foreign_ws;
    {
        // The inner scope releases the workspace store's lock before the requests below, whose
        // handling has to look these workspaces up.
        auto ws = t.api.app->workspaces().lock();
        blank_ws = ws->create_workspace_for("blank", "/tmp", "")->id;
        // No company "ghost" is created. The second row still expects "ghost" back, so a
        // workspace's company is taken as it stands, without a check that it exists.
        foreign_ws = ws->create_workspace_for("foreign", "/tmp", "ghost")->id;
    }
    struct Row {
        std::string body;
        // nullopt sends no company header, which is a different case from a header naming an
        // unknown company.
        std::optional<std::string> header;
        std::string company;
    };
    // Row bodies are left open and this tail closes them: {"title":"T" plus the tail gives
    // {"title":"T","cron":"0 9 * * *"}.
    const std::string cron = R"(,"cron":"0 9 * * *"})";
    // The first row shows that a workspace without a company means "default" and does not fall
    // through to acme, though body and header both name it. Likewise an unknown company_id
    // "nobody" ends at "default" with acme in the header. The value " acme-id " with spaces around
    // it still matches, so the body's id is trimmed before the lookup.
    const std::vector<Row> rows = {
        {R"({"title":"T","workspace_id":")" + blank_ws + R"(","company_id":")" + acme + "\"" + cron, acme, "default"},
        {R"({"title":"T","workspace_id":")" + foreign_ws + "\"" + cron, acme, "ghost"},
        {R"({"title":"T","workspace_id":"gone")" + cron, acme, acme},
        {R"({"title":"T","workspace_id":"gone")" + cron, std::string("nobody"), "default"},
        {R"({"title":"T","workspace_id":"gone","company_id":")" + acme + "\"" + cron, std::nullopt, acme},
        {R"({"title":"T","company_id":" )" + acme + " \"" + cron, std::string("default"), acme},
        {R"({"title":"T","company_id":"nobody")" + cron, acme, "default"},
        {R"({"title":"T")" + cron, acme, acme},
        {R"({"title":"T")" + cron, std::nullopt, "default"},
    };
    for (const auto& row : rows) {
        std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
        if (row.header)
            headers.emplace_back("x-company-id", *row.header);
        auto r = pelunox::test::http_call(t.api.port(), "POST", "/api/routines", headers, row.body);
        // An unknown company or workspace is no reason to refuse: every row must create its
        // routine. ASSERT stops before company_id is read from an error answer.
        ASSERT_EQ(r.status, 201u) << row.body;
        EXPECT_EQ(Json::parse(r.body)["company_id"], row.company) << row.body;
    }
}

// Follows one routine through create, update, panic and the enable switch. Each stage starts from
// what the stage before left in the file, so the steps cannot be reordered freely.
TEST(RoutineEndpoints, CreateUpdateAndEnable)
{
    RoutinesApi t;
    // The spaces show which fields are trimmed: title, cron and provider_id are, the prompt is
    // kept as typed. The field "unknown" must be ignored, not refused.
    auto created = t.call_json("POST", "/api/routines",
                               R"({"title":"  Daily  ","cron":" 0 9 * * * ","prompt":" p ","files":[{"path":"a"}],)"
                               R"("provider_id":" x ","script":"s","unknown":1})");
    const std::string id = created["id"];
    EXPECT_EQ(id.size(), 12u);
    EXPECT_EQ(created["title"], "Daily");
    EXPECT_EQ(created["cron"], "0 9 * * *");
    EXPECT_EQ(created["prompt"], " p ");
    EXPECT_EQ(created["provider_id"], "x");
    EXPECT_EQ(created["created_at"], created["updated_at"]);
    EXPECT_TRUE(created["last_run"].is_null());
    // Times are stored in UTC with an explicit offset, whatever zone the cron expression is read
    // in.
    EXPECT_TRUE(created["next_run"].get<std::string>().ends_with("+00:00"));
    // Creating has two effects on disk besides the list entry: a directory for the routine and its
    // published workflow.
    EXPECT_TRUE(std::filesystem::is_directory(t.data() / "data" / "routines" / id));
    EXPECT_TRUE(std::filesystem::exists(t.published(id)));
    const std::string second = t.create(R"({"title":"Daily","cron":"0 9 * * *"})");
    // An equal title and cron is no conflict. The second routine gets an id of its own and goes to
    // the end of the file, which the list[0] edits below rely on.
    EXPECT_NE(second, id);
    ASSERT_EQ(load(t.data()).size(), 2u);
    EXPECT_EQ(load(t.data())[1].id, second);

    // Update replaces the body fields; the kept fields stay.
    t.call("PATCH", "/api/routines/" + id + "/enabled", R"({"enabled":false})");
    (void)update(t.data(), [&](std::vector<Routine>& list) {
        // Written straight into the file: run state that a later PUT has to carry over, as its
        // body does not name these fields.
        list[0].session_id = "s1";
        list[0].last_status = "error";
        list[0].error_streak = 2;
        // An empty company is not carried over like the others; the PUT is expected to turn it
        // into "default".
        list[0].company_id = "";
        return Change::Save;
    });
    // Must be read before the PUT, which fills next_run again.
    const std::string stored_next = t.stored(id).next_run;
    // Create refuses a blank title, but update accepts it and stores an empty one.
    auto updated = t.call_json("PUT", "/api/routines/" + id, R"({"title":"   ","cron":"  0 9 * * *  "})");
    EXPECT_EQ(updated["title"], "");
    EXPECT_EQ(updated["prompt"], "");
    EXPECT_EQ(updated["files"], Json::array());
    EXPECT_EQ(updated["provider_id"], "");
    EXPECT_EQ(updated["script"], "");
    // The routine was switched off above. A body without "enabled" means true, so such a PUT
    // switches it on again.
    EXPECT_EQ(updated["enabled"], true);
    EXPECT_EQ(updated["session_id"], "s1");
    EXPECT_EQ(updated["last_status"], "error");
    EXPECT_EQ(updated["error_streak"], 2);
    EXPECT_EQ(updated["company_id"], "default");
    EXPECT_EQ(updated["created_at"], created["created_at"]);
    // The disabled switch emptied next_run, so the same cron computes it again.
    EXPECT_TRUE(stored_next.empty());
    EXPECT_FALSE(updated["next_run"].get<std::string>().empty());
    // With the same cron the time stays as it was, although this body disables the routine. PUT
    // does not clear next_run; the PATCH switch does.
    auto again = t.call_json("PUT", "/api/routines/" + id, R"({"title":"T","cron":"0 9 * * *","enabled":false})");
    EXPECT_EQ(again["next_run"], updated["next_run"]);
    // Moving from minute 0 to minute 30 guarantees a different time, and it is computed even while
    // the routine is disabled.
    auto changed = t.call_json("PUT", "/api/routines/" + id, R"({"title":"T","cron":"30 9 * * *","enabled":false})");
    EXPECT_NE(changed["next_run"], updated["next_run"]);
    EXPECT_FALSE(changed["next_run"].get<std::string>().empty());

    // The enable switch on a panicked routine keeps the panic.
    (void)update(t.data(), [&](std::vector<Routine>& list) {
        // Sets up a panicked routine directly, without having to run it into three errors.
        list[0].panicked = true;
        list[0].error_streak = 3;
        return Change::Save;
    });
    auto enabled = t.call("PATCH", "/api/routines/" + id + "/enabled", R"({"enabled":true})");
    ASSERT_EQ(enabled.status, 200u);
    Json e = Json::parse(enabled.body);
    // Enabling succeeds and fills next_run, but it does not acknowledge the panic: flag and streak
    // stay.
    EXPECT_EQ(e["panicked"], true);
    EXPECT_EQ(e["error_streak"], 3);
    EXPECT_FALSE(e["next_run"].get<std::string>().empty());
    auto doc = parse_json(pelunox::test::read_text(t.published(id)));
    ASSERT_TRUE(doc);
    // The published workflow stays disabled as long as the panic lasts, even with the routine
    // itself enabled.
    EXPECT_EQ((*doc)["doc"]["disabled"], true);
    auto off = t.call_json("PATCH", "/api/routines/" + id + "/enabled", R"({"enabled":false})");
    EXPECT_EQ(off["next_run"], "");
}

// A workspace id full of path parts is accepted and stored unchanged, but no workflow file may
// come out of it.
TEST(RoutineEndpoints, AWorkspaceIdIsNeverAPath)
{
    RoutinesApi t;
    const std::string id = t.create(R"({"title":"T","cron":"0 9 * * *","workspace_id":"../../escape"})");
    EXPECT_EQ(t.stored(id).workspace_id, "../../escape");
    int found = 0;
    // Walks the whole data tree because the id could have steered the file into any folder. The
    // prefix matches any ending, and the routine's own directory does not count, since its name is
    // the bare id.
    for (const auto& e : std::filesystem::recursive_directory_iterator(t.data()))
        if (e.path().filename().string().starts_with("sys-routine-" + id))
            ++found;
    EXPECT_EQ(found, 0);
}

// Fills the file directly with one routine per case and checks what the list answers, and that
// listing leaves the file as it was.
TEST(RoutineEndpoints, ListFiltersSortsAndComputesNextRun)
{
    RoutinesApi t;
    const std::string acme = t.api.app->companies().lock()->create("acme")->id;
    auto routine = [](std::string id, std::string company, std::string created, std::string cron) {
        Routine r;
        r.id = std::move(id);
        r.title = r.id;
        r.company_id = std::move(company);
        r.created_at = std::move(created);
        r.cron = std::move(cron);
        // A marker no computation can produce, so a stored value that slips into the answer is
        // easy to spot.
        r.next_run = "stale";
        return r;
    };
    // "old" has no company and must be listed as the default company's. "same1" and "same2" share
    // a creation time to test ties. The cron of "same1" has no next date; create would refuse it,
    // so it has to come in through the file.
    std::vector<Routine> list = {routine("old", "", "2026-01-01", "0 9 * * *"),
                                 routine("same1", "default", "2026-02-01", "0 0 31 2 *"),
                                 routine("same2", "default", "2026-02-01", "0 9 * * *"),
                                 routine("new", "default", "2026-03-01", "0 9 * * *"),
                                 routine("theirs", acme, "2026-03-05", "0 9 * * *")};
    // Indexes follow the order above: 2 is "same2" and 3 is "new".
    list[2].enabled = false;
    list[3].panicked = true;
    ASSERT_TRUE(save(t.data(), list));
    const std::string before = pelunox::test::read_text(routines_path(t.data()));

    auto mine = t.call_json("GET", "/api/routines");
    std::vector<std::string> ids, next;
    for (auto& r : mine["routines"]) {
        ids.push_back(r["id"]);
        next.push_back(r["next_run"]);
        // Counts the fields of a listed routine, so adding or dropping one in the JSON means
        // changing this number.
        EXPECT_EQ(r.size(), 22u);
    }
    // Newest creation time first. On a tie the file order holds, so "same1" stays ahead of
    // "same2", which needs a stable sort.
    EXPECT_EQ(ids, (std::vector<std::string>{"new", "same1", "same2", "old"}));
    // Three reasons for an empty time, in order: "new" is panicked, "same1" has a date that does
    // not exist, "same2" is disabled. Just "old" gets a computed one.
    EXPECT_EQ(next[0], "");
    EXPECT_EQ(next[1], "");
    EXPECT_EQ(next[2], "");
    EXPECT_TRUE(next[3].ends_with("+00:00")) << next[3];
    auto r = pelunox::test::http_call(t.api.port(), "GET", "/api/routines", {{"x-company-id", acme}});
    Json theirs = Json::parse(r.body);
    ASSERT_EQ(theirs["routines"].size(), 1u);
    EXPECT_EQ(theirs["routines"][0]["id"], "theirs");
    // The fresh times exist in the answer alone; the file still says "stale".
    EXPECT_EQ(pelunox::test::read_text(routines_path(t.data())), before);
}

// An id can occur twice in the file. One DELETE must remove each copy and the workflow, and leave
// the other routine alone.
TEST(RoutineEndpoints, DeleteRemovesDuplicatesAndTheirWorkflow)
{
    RoutinesApi t;
    const std::string id = t.create(R"({"title":"T","cron":"0 9 * * *"})");
    const std::string other = t.create(R"({"title":"U","cron":"0 9 * * *"})");
    (void)update(t.data(), [&](std::vector<Routine>& list) {
        // Element 0 is the routine created first, so its copy lands behind the other one and the
        // two are not neighbours.
        list.push_back(list[0]);
        return Change::Save;
    });
    ASSERT_TRUE(std::filesystem::exists(t.published(id)));
    auto r = t.call("DELETE", "/api/routines/" + id);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"ok":true})");
    auto left = load(t.data());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, other);
    EXPECT_FALSE(std::filesystem::exists(t.published(id)));
    EXPECT_TRUE(std::filesystem::exists(t.published(other)));
    // A repeated delete is a 404, not a second success.
    EXPECT_EQ(t.call("DELETE", "/api/routines/" + id).status, 404u);
}

}  // namespace
}  // namespace pelunox::routines::test
