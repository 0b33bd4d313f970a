// The staff endpoints over a real socket: the route table with its statuses
// and texts, the company a request acts for, the brief, the agent catalogue
// after changes (also changes made by hand to the files, and by others than
// the routes), model re-pointing and the guard of a member's actions.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "api/api_fixture.hpp"
#include "api/settings_routes.hpp"
#include "api/staff_catalogue.hpp"
#include "companies/company_store.hpp"
#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "guard/guard.hpp"
#include "staff/staff_store.hpp"
#include "stores/provider_store.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One reply of the server. The body is a JSON string holding the raw text when the reply was not
// JSON, so check is_object() before reading fields that may be missing.
struct Answer {
    unsigned status;
    Json body;
};

Answer ask(RoutedApi& api, const std::string& method, const std::string& target, const std::string& body = {},
           Headers headers = {})
{
    auto r = api.call(method, target, body, std::move(headers));
    auto v = parse_json(r.body);
    // Wrapping unparsable text keeps the body printable with dump() in failure messages, and lets
    // RouteTable search a plain-text error for its wording.
    return {r.status, v ? *v : Json(r.body)};
}

// An entry without a name counts as an empty name and is passed over instead of throwing.
bool lists_agent(const Json& agents, const std::string& name)
{
    for (const auto& a : agents)
        if (a.value("name", "") == name)
            return true;
    return false;
}

// Keeps the order of the list, so comparing the result with an expected vector checks the order
// too.
std::vector<std::string> staff_names(const Json& list)
{
    std::vector<std::string> out;
    for (const auto& s : list)
        out.push_back(s.at("name").get<std::string>());
    return out;
}

TEST(StaffRoutes, RouteTable)
{
    RoutedApi api;
    // Puts a secretary in the store directly, not through the routes, so that the rows about
    // deleting and disabling it have a member to work on.
    ASSERT_TRUE(api.app->staff().lock()->create([] {
        staff::StaffWriteRequest r;
        r.name = "secretary";
        return r;
    }()));
    struct Case {
        const char* method;
        std::string target;
        std::string body;
        unsigned status;
        std::string error;  // "" for a success
    };
    // The rows share one server and run in order: the first makes ada, whom the last row and the
    // checks after the loop use. An unknown member is 404 on GET and on both brief routes, but 400
    // on PUT, DELETE and the enabled switch. Names are case-sensitive, so "Secretary" is not found
    // while "secretary" is refused as permanent. For the secretary, enabled false is refused, yet
    // the non-boolean "no" is accepted and does not count as switching off.
    const Case cases[] = {
        {"POST", "/api/staff", R"({"name":"ada","title":"Analyst","brief":"Count things."})", 200, ""},
        {"POST", "/api/staff", R"({"title":"x"})", 422, "missing field `name`"},
        {"POST", "/api/staff", R"({"name":"a","title":"x","title":"y"})", 422, "duplicate field `title`"},
        {"POST", "/api/staff", R"({"name":"plan"})", 400,
         "invalid staff name \u2014 use letters (any language), numbers, '-' or '_' (built-in names are reserved)"},
        {"GET", "/api/staff/nobody", "", 404, "staff 'nobody' not found"},
        {"PUT", "/api/staff/nobody", R"({"name":"nobody"})", 400, "staff 'nobody' not found"},
        {"DELETE", "/api/staff/nobody", "", 400, "staff 'nobody' not found"},
        {"PATCH", "/api/staff/nobody/enabled", "{}", 400, "staff 'nobody' not found"},
        {"GET", "/api/staff/nobody/brief", "", 404, "staff 'nobody' not found"},
        {"PUT", "/api/staff/nobody/brief", R"({"brief":"x"})", 404, "staff 'nobody' not found"},
        {"DELETE", "/api/staff/secretary", "", 400, "the Secretary is a permanent staff member and cannot be deleted"},
        {"PATCH", "/api/staff/secretary/enabled", R"({"enabled":false})", 400,
         "the Secretary is a permanent staff member \u2014 use the Enable Secretary switch in Settings \u2192 "
         "Secretary to turn it off"},
        {"PATCH", "/api/staff/secretary/enabled", R"({"enabled":"no"})", 200, ""},
        {"DELETE", "/api/staff/Secretary", "", 400, "staff 'Secretary' not found"},
        {"PUT", "/api/staff/ada", R"({"title":"x"})", 422, "missing field `name`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
        auto a = ask(api, c.method, c.target, c.body);
        EXPECT_EQ(a.status, c.status) << a.body.dump();
        if (c.error.empty())
            continue;
        // Errors come in two shapes. An object must carry ok false and the exact text; the default
        // of true makes a missing ok fail. A plain string only has to contain the text, because
        // more words may stand around it.
        if (a.body.is_object()) {
            EXPECT_EQ(a.body.value("ok", true), false);
            EXPECT_EQ(a.body.value("error", ""), c.error);
        } else {
            EXPECT_NE(a.body.get<std::string>().find(c.error), std::string::npos) << a.body.dump();
        }
    }
    // The refused DELETE must also have left the member's folder on disk.
    EXPECT_TRUE(std::filesystem::exists(api.app->staff().lock()->base_dir() / "secretary"));

    auto one = ask(api, "GET", "/api/staff/ada");
    ASSERT_EQ(one.status, 200u);
    EXPECT_EQ(one.body.at("staff").at("title"), "Analyst");
    EXPECT_EQ(one.body.at("brief"), "Count things.");
    // rfind with position 0 is a starts-with test. The request gave no persona, so this front
    // matter was made by the server from the name.
    EXPECT_EQ(one.body.at("persona").get<std::string>().rfind("---\nname: ada\n", 0), 0u);
    // Checks the order of the keys, not just their presence. staff, persona, brief is not
    // alphabetical, so a Json type that sorts its keys would fail here.
    EXPECT_EQ(std::vector<std::string>({"staff", "persona", "brief"}),
              (std::vector<std::string>{one.body.begin().key(), std::next(one.body.begin()).key(),
                                        std::next(one.body.begin(), 2).key()}));

    // An update renames nothing and never switches the member.
    auto changed = ask(api, "PUT", "/api/staff/ada", R"({"name":"zed","title":"Boss","enabled":false})");
    ASSERT_EQ(changed.status, 200u);
    // The name in the path decides who is updated; "zed" in the body is ignored without an error,
    // and so is enabled false.
    EXPECT_EQ(changed.body.at("staff").at("name"), "ada");
    EXPECT_EQ(changed.body.at("staff").at("title"), "Boss");
    EXPECT_EQ(changed.body.at("staff").at("enabled"), true);
    // A body without the enabled field is accepted for an existing member, and ada, who was
    // enabled before, still is.
    auto enabled = ask(api, "PATCH", "/api/staff/ada/enabled", "{}");
    EXPECT_EQ(enabled.body.at("staff").at("enabled"), true);
}

// Every list of a member: absent leaves it, null leaves it, a list replaces
// it and an empty list empties it, read back from the manager afterwards.
TEST(StaffRoutes, ListsOfAnUpdate)
{
    RoutedApi api;
    // Fills all four lists, so that a list lost by a later update shows up as a difference.
    const char* full = R"({"name":"ana","skills":["pdf"],"assignments":[{"workspace":"w1","task":"books"}],
                           "guard_scope":["/srv"],"confirm_on":["^rm"]})";
    ASSERT_EQ(ask(api, "POST", "/api/staff", full).status, 200u);
    // Reads the member back with a GET instead of trusting the answer to the PUT. Assignments are
    // reduced to their number, which lets a case write its expected value as 0.
    auto lists = [&] {
        Json s = ask(api, "GET", "/api/staff/ana").body.at("staff");
        return Json{{"skills", s.at("skills")},
                    {"workspaces", s.at("assignments").size()},
                    {"scope", s.at("guard").at("scope")},
                    {"confirm_on", s.at("guard").at("confirm_on")}};
    };
    const Json all = lists();
    // Makes sure the baseline is really filled; with empty lists the cases that expect nothing to
    // change would prove nothing.
    ASSERT_EQ(all.at("skills"), Json::array({"pdf"}));
    ASSERT_EQ(all.at("workspaces"), 1);
    struct Case {
        const char* what;
        std::string body;
        std::string key;  // the list expected to change; "" for none
        Json now;
    };
    const Case cases[] = {
        {"absent lists stay", R"({"name":"ana","title":"T"})", "", nullptr},
        {"null lists stay", R"({"name":"ana","skills":null,"confirm_on":null})", "", nullptr},
        {"the last skill removed", R"({"name":"ana","skills":[]})", "skills", Json::array()},
        {"the last assignment removed", R"({"name":"ana","assignments":[]})", "workspaces", 0},
        {"the last guard scope removed", R"({"name":"ana","guard_scope":[]})", "scope", Json::array()},
        {"the last confirm-on entry removed", R"({"name":"ana","confirm_on":[]})", "confirm_on", Json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Restores the full member before the update under test, so a case does not depend on the
        // ones before it.
        ASSERT_EQ(ask(api, "PUT", "/api/staff/ana", full).status, 200u);
        auto a = ask(api, "PUT", "/api/staff/ana", c.body);
        ASSERT_EQ(a.status, 200u) << a.body.dump();
        // Starts from the baseline and changes at most one key, so a case also proves that the
        // other lists were left alone. For {"skills":[]} the expected value is skills [],
        // workspaces still 1, and scope and confirm_on as they were.
        Json want = all;
        if (!c.key.empty())
            want[c.key] = c.now;
        EXPECT_EQ(lists(), want);
    }
    // A list left out of a new member is an empty one.
    auto bare = ask(api, "POST", "/api/staff", R"({"name":"bo"})");
    ASSERT_EQ(bare.status, 200u);
    EXPECT_EQ(bare.body.at("staff").at("skills"), Json::array());
    EXPECT_EQ(bare.body.at("staff").at("assignments"), Json::array());
}

TEST(StaffRoutes, BriefReadAndWrite)
{
    RoutedApi api;
    ASSERT_EQ(ask(api, "POST", "/api/staff", R"({"name":"\u0633\u0627\u0631\u0627"})").status, 200u);
    const std::string path = "/api/staff/" + percent_encode("\u0633\u0627\u0631\u0627") + "/brief";
    auto written = ask(api, "PUT", path, R"({"brief":"Answer the phone."})");
    ASSERT_EQ(written.status, 200u) << written.body.dump();
    // Compares the whole object, so an additional field in the answer would fail the test.
    EXPECT_EQ(written.body, (Json{{"ok", true}, {"name", "\u0633\u0627\u0631\u0627"}, {"brief", "Answer the phone."}}));
    EXPECT_EQ(ask(api, "GET", path).body.at("brief"), "Answer the phone.");
    // A brief that is not a string is no error: it is stored as an empty one, as the GET that
    // follows confirms.
    EXPECT_EQ(ask(api, "PUT", path, R"({"brief":7})").body.at("brief"), "");
    EXPECT_EQ(ask(api, "GET", path).body.at("brief"), "");

    // A hand-edited manifest whose brief points outside the folder reads and
    // writes the member's own brief.md.
    auto member = *api.app->staff().lock()->get("\u0633\u0627\u0631\u0627");
    write_text(member.manifest_path(), "name = \"\u0633\u0627\u0631\u0627\"\nbrief = \"../../../outside.md\"\n");
    // Makes the store read the edited manifest; the PUT below must then work with the outside path
    // in force.
    api.app->staff().lock()->reload();
    ASSERT_EQ(ask(api, "PUT", path, R"({"brief":"inside"})").status, 200u);
    // This is the place the manifest's brief points to, worked out from the member's folder. The
    // text must land in brief.md and leave nothing here.
    EXPECT_FALSE(std::filesystem::exists(member.dir / ".." / ".." / ".." / "outside.md"));
    EXPECT_EQ(read_text(member.dir / "brief.md"), "inside");
    // With the file gone, the brief still reads with status 200 instead of an error.
    std::filesystem::remove(member.dir / "brief.md");
    EXPECT_EQ(ask(api, "GET", path).status, 200u);
}

TEST(StaffRoutes, CompanyOfARequest)
{
    RoutedApi api;
    const std::string acme = api.app->companies().lock()->create("Acme")->id;
    // The spaces around the id must be trimmed: ada can only end up in acme if the header still
    // matches.
    const Headers header = {{"x-company-id", "  " + acme + " "}};
    auto created = ask(api, "POST", "/api/staff", R"({"name":"ada"})", header);
    EXPECT_EQ(created.body.at("staff").at("company"), acme);
    // An unknown company in the body falls back to the default company, not to the one in the
    // header.
    created = ask(api, "POST", "/api/staff", R"({"name":"bob","company":"nosuch"})", header);
    EXPECT_EQ(created.body.at("staff").at("company"), "default") << "a company in the body wins over the header";
    // A blank company counts as none given, so here the header decides.
    created = ask(api, "POST", "/api/staff", R"({"name":"cy","company":" "})", header);
    EXPECT_EQ(created.body.at("staff").at("company"), acme);

    // The built-in Secretary belongs to the default company.
    const std::pair<Headers, std::vector<std::string>> lists[] = {
        {{}, {"bob", "secretary"}},
        {header, {"ada", "cy"}},
        {{{"x-company-id", "nosuch"}}, {"bob", "secretary"}},
        {{{"x-company-id", acme + "\u00e9"}}, {"bob", "secretary"}},
    };
    // bob is in the default list because his unknown company was replaced above. An unknown id in
    // the header, and acme's id with a non-ASCII character added, both list the default company
    // instead of failing or matching acme.
    for (const auto& [headers, expected] : lists)
        EXPECT_EQ(staff_names(ask(api, "GET", "/api/staff", "", headers).body.at("staff")), expected);

    // On an update a blank company keeps the one the member has, and the header does not move the
    // member either: ada stays in acme although the request acts for the default company.
    auto kept = ask(api, "PUT", "/api/staff/ada", R"({"name":"ada","company":""})", {{"x-company-id", "default"}});
    EXPECT_EQ(kept.body.at("staff").at("company"), acme);
}

TEST(StaffRoutes, AgentsAfterChanges)
{
    RoutedApi api;
    // The agents are taken from the answer to the write itself, so it must already reflect that
    // write.
    auto on = ask(api, "POST", "/api/staff", R"({"name":"ada"})");
    EXPECT_TRUE(lists_agent(on.body.at("agents"), "ada"));
    // A member made disabled is stored but not offered as an agent.
    auto off = ask(api, "POST", "/api/staff", R"({"name":"bob","enabled":false})");
    EXPECT_FALSE(lists_agent(off.body.at("agents"), "bob"));
    auto gone = ask(api, "DELETE", "/api/staff/ada");
    ASSERT_EQ(gone.status, 200u);
    EXPECT_FALSE(lists_agent(gone.body.at("agents"), "ada"));
    // Deleting removes the folder on disk as well as the entry in the list.
    EXPECT_FALSE(std::filesystem::exists(api.app->staff().lock()->base_dir() / "ada"));
}

// Write answers refer to persona texts by file instead of carrying them: an
// answer would otherwise grow with every member's persona.
TEST(StaffRoutes, WriteAnswersReferToPersonasByFile)
{
    RoutedApi api;
    // The 5,000 filler characters are more than the 4,000 allowed for a whole answer below, so
    // even one copy of this persona in an answer breaks the size check.
    const std::string persona = "---\nname: ada\nmode: plan\n---\n\n" + std::string(5'000, 'p');
    auto made = ask(api, "POST", "/api/staff", R"({"name":"ada"})");
    ASSERT_EQ(made.status, 200u);
    auto changed = ask(api, "PUT", "/api/staff/ada", Json{{"name", "ada"}, {"persona", persona}}.dump());
    ASSERT_EQ(changed.status, 200u);
    // Loops over addresses so that the body can tell which answer it is looking at: only the
    // second one follows the persona with mode plan.
    for (const Json* answer : {&made.body, &changed.body}) {
        bool seen = false;
        for (const auto& a : answer->at("agents")) {
            EXPECT_TRUE(a.at("persona").is_null()) << a.dump();
            if (a.at("name") == "ada") {
                seen = true;
                if (answer == &changed.body) {
                    EXPECT_EQ(a.at("mode"), "plan");
                }
                EXPECT_TRUE(a.at("file").get<std::string>().ends_with("persona.md")) << a.dump();
            }
        }
        // Without this the checks on ada would pass unnoticed if she were missing from the list.
        EXPECT_TRUE(seen);
        EXPECT_LT(answer->dump().size(), 4'000u);
    }
    // The text itself stays on the routes that read it.
    auto one = ask(api, "GET", "/api/staff/ada");
    EXPECT_NE(one.body.at("persona").get<std::string>().find(std::string(5'000, 'p')), std::string::npos);
    bool listed = false;
    auto agents = ask(api, "GET", "/api/agents").body;
    // The same entry that carried a null persona in the write answers must carry the text here.
    for (const auto& a : agents.at("agents"))
        listed = listed || (a.at("name") == "ada" && a.at("persona").is_string());
    EXPECT_TRUE(listed) << agents.dump().substr(0, 2000);
    // Apart from the texts the answer lists what the catalogue lists.
    Json without_texts = agents.at("agents");
    for (auto& a : without_texts)
        a["persona"] = nullptr;
    // Equality of the whole arrays covers the order, the number of entries and all other fields,
    // not just ada's.
    EXPECT_EQ(changed.body.at("agents"), without_texts);
    // Repeats the comparison after making a second member, since the one above covers only the
    // answer to an update.
    auto bob = ask(api, "POST", "/api/staff", R"({"name":"bob","title":"Builder"})");
    auto now = ask(api, "GET", "/api/agents").body.at("agents");
    for (auto& a : now)
        a["persona"] = nullptr;
    EXPECT_EQ(bob.body.at("agents"), now);
}

void write_file(const std::filesystem::path& path, const std::string& text)
{
    // Truncates and rewrites the existing file, so its identity and its links stay the same. The
    // temporary stream closes at the end of the statement, so the text is written out before the
    // next request.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// GET /api/agents with every text left out: what a write answer must list.
Json listed_without_texts(RoutedApi& api)
{
    Json agents = ask(api, "GET", "/api/agents").body.at("agents");
    for (auto& a : agents)
        a["persona"] = nullptr;
    return agents;
}

// Returns the first entry with that name, or null. The pointer goes into the array passed in,
// which must outlive it.
const Json* entry_named(const Json& agents, const std::string& name)
{
    for (const auto& a : agents)
        if (a.value("name", "") == name)
            return &a;
    return nullptr;
}

// A write answer shows the files as they are when it is made, whoever
// changed them and however: each change below is made by hand, behind the
// server's back, and the next write answer must list exactly what the
// catalogue lists.
TEST(StaffRoutes, WriteAnswersShowChangesMadeByHand)
{
    RoutedApi api;
    ASSERT_EQ(ask(api, "POST", "/api/staff", R"({"name":"ada"})").status, 200u);
    const auto ada = api.app->staff().lock()->get("ada")->persona_path();
    const auto personas = api.app->data_dir / "ai" / "agents";
    const auto outside = api.dir.path / "elsewhere.md";
    const auto outside_catalogue = api.dir.path / "elsewhere-catalogue.md";
    // The member's own entry (a catalogue file may share its name).
    auto mode_of = [](const std::string& name) {
        return [name](const Json& agents) {
            for (const auto& a : agents)
                if (a.value("name", "") == name && a.value("description", "") == "Staff: " + name)
                    return a.value("mode", "");
            return std::string("(none)");
        };
    };
    // Looks at the first entry of that name. The step that adds a file named ada expects "file",
    // so the file's entry has to come before the member's own, which mode_of still finds later.
    auto description_of = [](const std::string& name) {
        return [name](const Json& agents) {
            const Json* a = entry_named(agents, name);
            return a ? a->value("description", "") : std::string("(none)");
        };
    };
    // One change on disk and what it must lead to: make performs it, look picks one string out of
    // the agents listed by the next write answer, and expected is that string.
    struct Step {
        const char* change;
        std::function<void()> make;
        std::function<std::string(const Json&)> look;
        std::string expected;
    };
    // The steps build on one another, so they cannot be reordered freely. Between them they cover
    // changes that a simple check would miss: the descriptions "one" and "two" have the same
    // length, so the file size does not change. A .txt file must stay out of the list while a
    // .markdown file is taken in, and a member without a persona file is not listed at all.
    const std::vector<Step> steps = {
        {"member persona written in place", [&] { write_file(ada, "---\nmode: debug\n---\nby hand\n"); },
         mode_of("ada"), "debug"},
        {"member persona replaced by a rename",
         [&] {
             // The rename puts a different file under the old name, unlike the step before, which
             // rewrote the same file.
             write_file(ada.string() + ".new", "---\nmode: plan\n---\nby hand\n");
             std::filesystem::rename(ada.string() + ".new", ada);
         },
         mode_of("ada"), "plan"},
        {"member persona removed", [&] { std::filesystem::remove(ada); }, mode_of("ada"), "(none)"},
        {"member persona back", [&] { write_file(ada, "---\nmode: debug\n---\n"); }, mode_of("ada"), "debug"},
        {"catalogue folder and file made",
         [&] {
             std::filesystem::create_directories(personas);
             write_file(personas / "helper.md", "---\nname: helper\ndescription: one\n---\n");
         },
         description_of("helper"), "one"},
        {"catalogue file written in place, same size",
         [&] { write_file(personas / "helper.md", "---\nname: helper\ndescription: two\n---\n"); },
         description_of("helper"), "two"},
        {"catalogue file not a persona file", [&] { write_file(personas / "notes.txt", "---\nname: notes\n---\n"); },
         description_of("notes"), "(none)"},
        {"catalogue file under the name of a member",
         [&] { write_file(personas / "other.markdown", "---\nname: ada\ndescription: file\n---\n"); },
         description_of("ada"), "file"},
        {"catalogue file removed", [&] { std::filesystem::remove(personas / "helper.md"); }, description_of("helper"),
         "(none)"},
        {"member persona a link to a file elsewhere",
         [&] {
             // Turns the persona into a symbolic link. The next step writes only the target, so
             // nothing in the member's folder changes and the link has to be followed to see the
             // new mode.
             write_file(outside, "---\nmode: plan\n---\n");
             std::filesystem::remove(ada);
             std::filesystem::create_symlink(outside, ada);
         },
         mode_of("ada"), "plan"},
        {"the linked file written", [&] { write_file(outside, "---\nmode: debug\n---\nlonger\n"); }, mode_of("ada"),
         "debug"},
        {"catalogue file a link to a file elsewhere",
         [&] {
             // The same arrangement for a catalogue file: the following step changes the target
             // and leaves the catalogue folder untouched.
             write_file(outside_catalogue, "---\nname: linked\ndescription: first\n---\n");
             std::filesystem::create_symlink(outside_catalogue, personas / "linked.md");
         },
         description_of("linked"), "first"},
        {"the linked catalogue file written",
         [&] { write_file(outside_catalogue, "---\nname: linked\ndescription: second, longer\n---\n"); },
         description_of("linked"), "second, longer"},
        {"member persona another name of a file elsewhere",
         [&] {
             // After this the persona and the outside file are two names of one file. It is no
             // symbolic link, so the write under the other name in the next step can be seen only
             // on the file itself.
             write_file(outside, "---\nmode: plan\n---\n");
             std::filesystem::remove(ada);
             std::filesystem::create_hard_link(outside, ada);
         },
         mode_of("ada"), "plan"},
        {"that file written under its other name", [&] { write_file(outside, "---\nmode: debug\n---\n"); },
         mode_of("ada"), "debug"},
        {"catalogue folder's parent moved, a new one made",
         [&] {
             // Moves the old folder away with its files and makes a fresh one at the same path.
             // Anything still tied to the folder itself rather than its path would go on looking
             // at moved-ai.
             std::filesystem::rename(personas.parent_path(), api.dir.path / "moved-ai");
             std::filesystem::create_directories(personas);
             write_file(personas / "helper.md", "---\nname: helper\ndescription: moved\n---\n");
         },
         description_of("helper"), "moved"},
        {"catalogue folder removed", [&] { std::filesystem::remove_all(personas); }, description_of("linked"),
         "(none)"},
        {"catalogue folder made again",
         [&] {
             // The path exists again after having been gone, so its absence must not be
             // remembered.
             std::filesystem::create_directories(personas);
             write_file(personas / "helper.md", "---\nname: helper\ndescription: three\n---\n");
         },
         description_of("helper"), "three"},
    };
    int made = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        step.make();
        // Each write route in turn answers after the change.
        Answer answer;
        // Even rounds make a member and odd rounds update the one just made: round 0 posts m0,
        // round 1 puts m0, round 2 posts m2, round 3 puts m2. None of these writes concerns the
        // file that was changed, so the answer has to notice that change by itself.
        if (made % 2 == 0)
            answer = ask(api, "POST", "/api/staff", Json{{"name", "m" + std::to_string(made)}}.dump());
        else
            answer = ask(api, "PUT", "/api/staff/m" + std::to_string(made - 1),
                         Json{{"name", "m" + std::to_string(made - 1)}, {"title", "Changed"}}.dump());
        ++made;
        // Stops the test at the first refused write, since the later rounds need the members made
        // in the earlier ones.
        ASSERT_EQ(answer.status, 200u) << answer.body.dump();
        // Both checks are needed. This one proves that the change arrived; the next compares with
        // the catalogue, which alone would also pass if both were equally out of date.
        EXPECT_EQ(step.look(answer.body.at("agents")), step.expected);
        EXPECT_EQ(answer.body.at("agents"), listed_without_texts(api));
    }
    // DELETE is the write route the loop leaves out; m0 has existed since the first round.
    auto gone = ask(api, "DELETE", "/api/staff/m0");
    ASSERT_EQ(gone.status, 200u);
    EXPECT_EQ(gone.body.at("agents"), listed_without_texts(api));
}

// Changes to the members made by others than these routes show in the next
// write answer too, and each root keeps a catalogue of its own.
TEST(StaffRoutes, WriteAnswersFollowTheStoreOfTheirOwnRoot)
{
    // Two servers in one process, each with its own data, so anything shared between them by
    // mistake would show up as a foreign member.
    RoutedApi one;
    RoutedApi two;
    ASSERT_EQ(ask(one, "POST", "/api/staff", R"({"name":"ada"})").status, 200u);
    auto other = ask(two, "POST", "/api/staff", R"({"name":"bob"})");
    EXPECT_FALSE(lists_agent(other.body.at("agents"), "ada"));
    // Compares the catalogue objects themselves: two states must not share one.
    EXPECT_NE(api::staff_routes::staff_catalogue(one.state), api::staff_routes::staff_catalogue(two.state));

    // The switch happens in a request of its own, and the answer to the later POST has to show it.
    ASSERT_EQ(ask(one, "PATCH", "/api/staff/ada/enabled", R"({"enabled":false})").status, 200u);
    auto off = ask(one, "POST", "/api/staff", R"({"name":"carl"})");
    EXPECT_FALSE(lists_agent(off.body.at("agents"), "ada"));
    EXPECT_FALSE(lists_agent(off.body.at("agents"), "bob"));
    // Makes dora straight in the store, so no route has a chance to update its list of agents. The
    // DELETE below must pick her up all the same.
    ASSERT_TRUE(one.app->staff().lock()->create([] {
        staff::StaffWriteRequest r;
        r.name = "dora";
        r.title = "Keeper";
        return r;
    }()));
    ASSERT_EQ(ask(one, "PATCH", "/api/staff/ada/enabled", R"({"enabled":true})").status, 200u);
    // This one answer must show two earlier changes together: ada switched on again and dora added
    // to the store.
    auto back = ask(one, "DELETE", "/api/staff/carl");
    ASSERT_EQ(back.status, 200u);
    EXPECT_TRUE(lists_agent(back.body.at("agents"), "ada"));
    const Json* dora = entry_named(back.body.at("agents"), "dora");
    ASSERT_NE(dora, nullptr);
    EXPECT_EQ(dora->at("title"), "Keeper");
    EXPECT_EQ(back.body.at("agents"), listed_without_texts(one));

    // A member folder made by hand shows once the store reads its folders.
    const auto hand = one.app->staff().lock()->base_dir() / "eve";
    std::filesystem::create_directories(hand);
    write_file(hand / "staff.toml", "name = \"eve\"\ntitle = \"Eve\"\n");
    write_file(hand / "persona.md", "---\nmode: plan\n---\n");
    one.app->staff().lock()->reload();
    // Sends the title dora already has, so the update brings nothing new and eve can appear only
    // because the store has read its folders again.
    auto reloaded = ask(one, "PUT", "/api/staff/dora", R"({"name":"dora","title":"Keeper"})");
    ASSERT_EQ(reloaded.status, 200u);
    const Json* eve = entry_named(reloaded.body.at("agents"), "eve");
    ASSERT_NE(eve, nullptr);
    EXPECT_EQ(eve->at("mode"), "plan");
    EXPECT_EQ(reloaded.body.at("agents"), listed_without_texts(one));
}

// Writes from several clients at once: each answer lists its own write
// (made, or gone), whatever the other writes did meanwhile, and a write
// answer after them lists exactly what the catalogue lists.
TEST(StaffRoutes, WriteAnswersAtOnceEachShowTheirOwnWrite)
{
    RoutedApi api;
    constexpr int kClients = 6;
    constexpr int kEach = 8;
    std::atomic<int> wrong = 0;
    // One string for each client, sized before the threads start: a thread writes only its own
    // slot, so no lock is needed. The counter is shared by all of them and therefore atomic.
    std::vector<std::string> faults(kClients);
    std::vector<std::thread> clients;
    // c is captured by value because the loop goes on changing it while the threads run.
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            auto note = [&](const std::string& what) {
                ++wrong;
                faults[c] += what + "\n";
            };
            for (int i = 0; i < kEach; ++i) {
                // Names such as w2-3 are unique to a client and round, so no thread makes or
                // deletes a member of another.
                const std::string name = "w" + std::to_string(c) + "-" + std::to_string(i);
                auto made = ask(api, "POST", "/api/staff", Json{{"name", name}}.dump());
                // The status and is_object() are tested first because at() throws on a plain-text
                // body, and an exception leaving a thread would end the whole program.
                if (made.status != 200 || !made.body.is_object() || !lists_agent(made.body.at("agents"), name))
                    note("the answer to making " + name + " does not list it");
                // Members with an even number stay and those with an odd number are deleted again,
                // so making and removing overlap between the clients.
                if (i % 2 == 0)
                    continue;
                auto gone = ask(api, "DELETE", "/api/staff/" + name);
                if (gone.status != 200 || !gone.body.is_object() || lists_agent(gone.body.at("agents"), name))
                    note("the answer to removing " + name + " still lists it");
            }
        });
    // The faults may be read only after all threads have ended.
    for (auto& t : clients)
        t.join();
    for (const auto& f : faults)
        EXPECT_EQ(f, "");
    EXPECT_EQ(wrong, 0);
    // One more write once things are quiet, whose answer can be compared with the catalogue
    // without other writes in between.
    auto last = ask(api, "POST", "/api/staff", R"({"name":"last"})");
    ASSERT_EQ(last.status, 200u);
    EXPECT_EQ(last.body.at("agents"), listed_without_texts(api));
    int members = 0;
    for (const auto& a : last.body.at("agents"))
        members += a.value("description", "").starts_with("Staff: w");
    // Rounds 0, 2, 4 and 6 leave a member each, so 6 clients leave 6 * 8 / 2 = 24. The member
    // "last" is not counted, as its name does not begin with w.
    EXPECT_EQ(members, kClients * kEach / 2);
}

TEST(StaffRoutes, DisablingAModelRepointsItsMembers)
{
    RoutedApi api;
    std::string pid;
    {
        // The block ends the hold on the provider store before the requests below, which work on
        // the same store.
        auto providers = api.app->providers().lock();
        pid = providers->create_provider("openai", "http://127.0.0.1:9/v1", "")->id;
        (void)providers->add_model(pid, "main", "Main");
        (void)providers->add_model(pid, "extra", "Extra");
    }
    ASSERT_EQ(ask(api, "POST", "/api/staff", R"({"name":"ada","model":"extra"})").status, 200u);
    ASSERT_EQ(ask(api, "POST", "/api/staff", R"({"name":"bob","model":"main"})").status, 200u);
    // Switches off the model ada uses. She must move to main, the one left, while bob, who uses
    // main already, stays where he is.
    auto r = ask(api, "POST", "/api/providers/" + pid + "/models/extra/enabled", R"({"enabled":false})");
    ASSERT_EQ(r.status, 200u) << r.body.dump();
    EXPECT_EQ(ask(api, "GET", "/api/staff/ada").body.at("staff").at("model"), "main");
    EXPECT_EQ(ask(api, "GET", "/api/staff/bob").body.at("staff").at("model"), "main");
    // Reads the members from disk again, so the next check cannot be met by a value kept only in
    // memory.
    api.app->staff().lock()->reload();
    EXPECT_EQ(api.app->staff().lock()->get("ada")->model, "main") << "the move is stored";
}

TEST(StaffRoutes, ResolvedGuard)
{
    RoutedApi api;
    // Gives the state a guard of its own, so that the last check can recognise it by its pointer.
    api.state.guard = std::make_shared<const guard::Guard>();
    ASSERT_EQ(ask(api, "POST", "/api/staff", R"({"name":"ada"})").status, 200u);
    auto given = std::make_shared<const guard::Guard>();
    // A guard passed in by the caller comes back as the same object, even though ada exists and
    // would otherwise get a scoped one.
    EXPECT_EQ(api::settings::resolved_guard(api.state, "ada", given), given);
    auto scoped = api::settings::resolved_guard(api.state, "ada");
    // Tests the guard and its scope before the next line dereferences both.
    ASSERT_TRUE(scoped && scoped->scope());
    // Without a guard from the caller, the member's own state folder comes first in the scope.
    EXPECT_EQ(scoped->scope()->front(), api.app->staff().lock()->get("ada")->state_dir());
    EXPECT_EQ(api::settings::resolved_guard(api.state, "nobody"), api.state.guard) << "shared, not copied";
}

}  // namespace
}  // namespace pelunox::test
