// The improvement plan: the answers the model may give, and what writing a
// plan leaves in an app's skill folder and record over a real data folder
// (the folder's checkpoints read back with Debian's git where it must be
// unchanged).
#include "secretary/pipeline/improve/plan.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "core/json/json.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/pipeline/improve/folder.hpp"
#include "secretary/pipeline/folder_view.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::improve {
namespace {

namespace fs = std::filesystem;

// A row whose error is empty must parse and give the listed name; any other row must fail with
// that text somewhere in its error. The answers range from fenced and truncated JSON to duplicate
// keys, wrong types and names that could not serve as a file name.
TEST(ImprovePlan, AnswersTheModelMayGive)
{
    // One complete member without braces, so that rows can splice it between other members and
    // fail or pass for the reason they name rather than for a missing script.
    const std::string body = R"("adapter_js":"return {ok:true};")";
    struct Case {
        const char* what;
        std::string answer;
        std::string name;   // the plan's name when it reads
        std::string error;  // else a part of the error
    } cases[] = {
        {"fenced", "```json\n{\"name\":\"send\"," + body + "}\n```", "send", ""},
        {"cut off after the script", "{\"name\":\"send\"," + body + ",\"skill_md\":\"### se", "send", ""},
        {"cut off before any member closed", R"({"name":"se)", "", "missing closing quote"},
        {"duplicate key", "{\"name\":\"a\",\"name\":\"b\"," + body + "}", "", "duplicate field `name`"},
        {"wrong type", R"({"name":"send","adapter_js":7})", "", "expected a string"},
        {"wrong type of an arg", "{\"name\":\"send\"," + body + ",\"args\":[{\"name\":1}]}", "", "expected a string"},
        {"missing name", "{" + body + "}", "", "missing field `name`"},
        {"upper case", "{\"name\":\"Send_Message\"," + body + "}", "",
         "interface name 'Send_Message' must be snake_case"},
        {"a path", "{\"name\":\"../x\"," + body + "}", "", "interface name '../x' must be snake_case"},
        {"spaces around", "{\"name\":\" send \"," + body + "}", "send", ""},
        {"blank name", "{\"name\":\"  \"," + body + "}", "", "adapter plan has no interface name"},
        {"no script, no input", R"({"name":"send","adapter_js":"  \n"})", "", "adapter plan has no adapter_js body"},
        {"input only", R"({"name":"orders","title":"Orders","input":{"id":" ","description":"the orders list"}})",
         "orders", ""},
        {"null input counts as none", R"({"name":"send","input":null})", "", "adapter plan has no adapter_js body"},
    };
    // An ASSERT that fails here leaves the whole test, so later rows do not run; the trace names
    // the row that stopped it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto plan = parse_improve_plan(c.answer);
        if (c.error.empty()) {
            ASSERT_TRUE(plan) << plan.error().to_string();
            EXPECT_EQ(plan->name, c.name);
        } else {
            ASSERT_FALSE(plan) << plan->name;
            // A substring match, so the parser may put position or context around the expected
            // words.
            EXPECT_NE(plan.error().to_string().find(c.error), std::string::npos) << plan.error().to_string();
        }
    }
    // The input takes the plan's name and title when its own are blank; the
    // other texts pass unchanged.
    auto plan = parse_improve_plan(
        R"({"name":"orders","title":"Orders","verify":" v ","input":{"id":" ","title":" ","description":" d "}})");
    ASSERT_TRUE(plan);
    ASSERT_TRUE(plan->input);
    // An id of one space counts as blank and gives way to the plan's name, while the description "
    // d " below keeps its spaces. Blankness is judged on trimmed text, but trimming is not applied
    // to these free texts.
    EXPECT_EQ(plan->input->id, "orders");
    EXPECT_EQ(plan->input->title, "Orders");
    EXPECT_EQ(plan->input->description, " d ");
    EXPECT_EQ(plan->verify, " v ");
}

// Each row splices the same section for `send` into a manual and compares the complete result, so
// blank lines around the section count too. An absent heading means the section is appended at the
// end.
TEST(ImprovePlan, SectionsOfTheManual)
{
    // Carries no final newline, yet every expected manual ends in exactly one: the splice supplies
    // the spacing after the section, whether another heading or the end of the text follows.
    const std::string sec = "### send\n\nnew";
    struct Case {
        const char* what;
        std::string manual;
        std::string expected;
    } cases[] = {
        {"replaced up to the next heading", "# A\n\n### send\n\nold\n\n### read\n\nr\n",
         "# A\n\n### send\n\nnew\n\n### read\n\nr\n"},
        {"replaced at the end", "# A\n\n### send\n\nold\n", "# A\n\n### send\n\nnew\n"},
        {"a longer heading is another section", "# A\n\n### send_file\n\nf\n",
         "# A\n\n### send_file\n\nf\n\n### send\n\nnew\n"},
        {"the longer one before it stays", "### send_file\n\nf\n\n### send\n\nold\n",
         "### send_file\n\nf\n\n### send\n\nnew\n"},
        {"a heading at the very end", "# A\n### send", "# A\n### send\n\nnew\n"},
        {"not a heading inside a line", "x ### send\n", "x ### send\n\n### send\n\nnew\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(splice_skill_section(c.manual, "send", sec), c.expected);
    }
}

using test::files_of;

// Gives each test its own data folder, with one stored app `chat` of the company `default` and the
// path of that app's skill folder. Tests arrange files there, call write() and then read back the
// disk and the stored record.
class WriteImprovedSkill : public ::testing::Test {
protected:
    void SetUp() override
    {
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        app = WebApp::make("chat", "Chat", "https://chat.example/", "protected", "user");
        app.company_id = "default";
        ASSERT_TRUE(secretary::manager_of(*state)->save_webapp_for("default", app));
        // Read back after saving, so the tests work on the record as the manager holds it and not
        // on the one built by hand.
        app = *secretary::manager_of(*state)->webapp_for("default", "chat");
        folder = skill_dir(*state, "default", "chat");
    }

    // Parses the answer and applies it with a fresh undo record, so no call inherits the edits of
    // an earlier one. The answer must be one that parses, since the plan is dereferenced next; bad
    // answers belong in the parser's test. EXPECT is used because gtest's ASSERT macros need a
    // function returning void.
    Result<std::string> write(const std::string& answer)
    {
        auto plan = parse_improve_plan(answer);
        EXPECT_TRUE(plan) << plan.error().to_string();
        SkillFolderEdits edits(folder);
        return write_improved_skill(*state, app, *plan, edits);
    }
    // Parses the file anew on each call, so a document taken before a write does not show what
    // that write changed.
    Json document() { return Json::parse(test::read_text(folder / "adapter.json")); }

    // Declared first and therefore destroyed last: the state releases its hold before the
    // temporary folder goes away.
    test::TempDir dir;
    std::shared_ptr<app::AppState> state;
    WebApp app;
    fs::path folder;
};

// Starts with no adapter.json, script or manual, so all three must come from the skeleton, the
// app's record and the plan.
TEST_F(WriteImprovedSkill, AFirstPlanStartsTheFolder)
{
    auto written = write(R"({"name":"send","title":"Send","args":[{"name":"text","required":true}],)"
                         R"("verify":"bubble shown","adapter_js":"  return {ok:true};\n"})");
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(*written, "webapp-chat");
    // Compares the serialized text, which also fixes the order of the keys. The argument gave no
    // description and is stored with an empty one.
    EXPECT_EQ(document().dump(),
              R"({"format":1,"platform":{"slug":"chat","home":"https://chat.example/","family":"other","api_hosts":[]},)"
              R"("identity":{},"monitors":{},"interfaces":{"send":{"title":"Send","args":[{"name":"text",)"
              R"("description":"","required":true}],"adapter":"adapters/actions/send.js","verify":"bubble shown"}}})");
    // The dump above comes from parsed JSON and cannot show layout; these 17 characters, up to the
    // first line's end after "format", pin the two-space indentation on disk.
    EXPECT_EQ(test::read_text(folder / "adapter.json").substr(0, 17), "{\n  \"format\": 1,\n");
    // The two leading spaces and the trailing newline of the answer's script are gone.
    EXPECT_EQ(test::read_text(folder / "adapters/actions/send.js"), "return {ok:true};");
    EXPECT_EQ(test::read_text(folder / "SKILL.md"),
              "---\nname: webapp-chat\ndescription: How to operate the Chat web app (https://chat.example/) through "
              "the secretary channel.\nenv: none\n---\n\n# Chat (web app)\n\n### send\n\nSend\n\nVerify: bubble shown\n");
    // No reload is requested here: the skill and its adapter must be visible through the state
    // once the write has returned.
    auto skill = state->skills_for_company("default").get("webapp-chat");
    ASSERT_TRUE(skill);
    ASSERT_TRUE(skill->adapter);
}

TEST_F(WriteImprovedSkill, AnExistingInterfaceKeepsItsPlaceAndItsEndpoint)
{
    Json doc = adapter_skeleton(app);
    doc["interfaces"]["read"] = {{"title", "Read"}, {"args", Json::array()}, {"verify", "r"}};
    // Holds three kinds of member: title, args and verify, which the plan replaces; api and
    // server, which survive; and note, which does not.
    doc["interfaces"]["send"] = {{"title", "Old"},          {"args", Json::array()},   {"verify", "old"},
                                 {"api", {{"method", "POST"}}}, {"server", "srv"}, {"note", "dropped"}};
    doc["interfaces"]["zap"] = {{"title", "Zap"}, {"args", Json::array()}, {"verify", "z"}};
    test::write_text(folder / "adapter.json", to_pretty_json(doc));
    ASSERT_TRUE(write(R"({"name":"send","title":"Send","verify":"v","adapter_js":"return {ok:true};"})"));
    const Json after = document()["interfaces"];
    std::vector<std::string> order;
    for (auto it = after.begin(); it != after.end(); ++it)
        order.push_back(it.key());
    // `send` stays between its neighbours; removing and adding it again would have put it last.
    EXPECT_EQ(order, (std::vector<std::string>{"read", "send", "zap"}));
    EXPECT_EQ(after["send"].dump(),
              R"({"title":"Send","args":[],"adapter":"adapters/actions/send.js","verify":"v",)"
              R"("api":{"method":"POST"},"server":"srv"})");
}

TEST_F(WriteImprovedSkill, AnInputOnlyPlanTouchesNoAdapter)
{
    test::write_text(folder / "SKILL.md", "# Chat\n");
    // The input has neither id nor title, so both come from the plan: "orders" and "Orders".
    ASSERT_TRUE(write(R"({"name":"orders","title":"Orders","input":{"description":"the orders list"}})"));
    EXPECT_FALSE(fs::exists(folder / "adapter.json"));
    EXPECT_FALSE(fs::exists(folder / "adapters/actions/orders.js"));
    EXPECT_EQ(test::read_text(folder / "SKILL.md"), "# Chat\n\n### orders\n\nMonitored input `orders` — Orders\n\nthe orders list\n");
    auto stored = secretary::manager_of(*state)->webapp_for("default", "chat");
    ASSERT_EQ(stored->inputs.size(), 1u);
    // The last field, "adapter", is not in the answer; it is set while the input is recorded.
    EXPECT_EQ(stored->inputs[0], (WebAppInput{"orders", "Orders", "the orders list", "adapter"}));
    // The same id again: the record stays as it is.
    ASSERT_TRUE(write(R"({"name":"orders","title":"Other","input":{}})"));
    EXPECT_EQ(secretary::manager_of(*state)->webapp_for("default", "chat")->inputs.size(), 1u);
}

// A plan whose script breaks the adapter leaves every file as it was, also
// the user's uncommitted edits, and the app learns no input; also when no
// checkpoint can be committed.
TEST_F(WriteImprovedSkill, AFailedUpdateLeavesTheFolderAsItWas)
{
    Json doc = adapter_skeleton(app);
    doc["interfaces"]["read"] = {{"title", "Read"}, {"args", Json::array()}, {"verify", "r"}};
    test::write_text(folder / "adapter.json", to_pretty_json(doc));
    test::write_text(folder / "SKILL.md", "# Chat\n\n### send\n\nold\n");
    ASSERT_TRUE(checkpoint_skill_dir(folder, "earlier"));
    // Makes the folder differ from its latest commit. Going back to the "earlier" checkpoint would
    // bring back "old" and lose this edit, which the comparison below would catch.
    test::write_text(folder / "SKILL.md", "# Chat\n\n### send\n\nthe user's edit\n");  // not committed
    // Leaves out .git, so a checkpoint committed during the write does not count as a change.
    const auto before = files_of(folder);
    // 70000 bytes is above the limit of 64 KB (65536), while the plan itself still parses, so the
    // failure comes from the write.
    const std::string huge(70000, 'x');
    const std::string plan = R"({"name":"send","adapter_js":")" + huge + R"(","input":{"id":"inbox"}})";

    auto failed = write(plan);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "adapter.json: interface 'send' adapter 'adapters/actions/send.js' exceeds 64 KB");
    EXPECT_EQ(files_of(folder), before);
    // The plan also carried the input "inbox"; an empty list shows that a failed write does not
    // record it.
    EXPECT_TRUE(secretary::manager_of(*state)->webapp_for("default", "chat")->inputs.empty());

    // A folder whose repository cannot be opened: no checkpoint, the same undo.
    fs::remove_all(folder / ".git");
    // A plain file in place of the repository directory. files_of skips it by name, so it does not
    // enter the comparison.
    test::write_text(folder / ".git", "not a repository");
    const auto without = files_of(folder);
    EXPECT_FALSE(write(plan));
    EXPECT_EQ(files_of(folder), without);

    // An adapter.json that does not load after the update.
    fs::remove(folder / ".git");
    // Valid JSON with a number where the platform object belongs. Text that is not JSON would not
    // do here, because load_adapter_document answers that with the skeleton.
    test::write_text(folder / "adapter.json", R"({"format": 1, "platform": 5})");
    const auto broken = files_of(folder);
    // Small script, valid name: the failure stems from the document already on disk, not from the
    // plan.
    failed = write(R"({"name":"send","adapter_js":"return {ok:true};"})");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "adapter.json failed to parse after the update");
    EXPECT_EQ(files_of(folder), broken);
}

}  // namespace
}  // namespace pelunox::secretary::improve
