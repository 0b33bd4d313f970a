// Store-skill manuals and adapter skills brought into an app's record, over
// real skill folders in a temporary data directory read by the company's
// own skill catalogue.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "core/text/utf8.hpp"
#include "secretary/pipeline/skill_merge.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::pipeline {
namespace {

namespace fs = std::filesystem;

using Sections = std::map<std::string, std::string>;

// A skill folder with its manual, and adapter.json with every script it
// names (the catalogue refuses a description whose scripts are missing).
void add_skill(const fs::path& catalogue, const std::string& name, const std::string& version,
               const std::string& manual, std::optional<Json> adapter = std::nullopt)
{
    const fs::path dir = catalogue / name;
    // The front matter closes right before the manual, so the text passed in starts on a line of
    // its own and a leading "###" can count as a heading. The version written here is the one a
    // merge compares with app.skill_version.
    test::write_text(dir / "SKILL.md", "---\nname: " + name + "\nversion: " + version + "\n---\n" + manual);
    // Without a description the folder holds a manual alone, which can supply recipes but gives a
    // merge nothing to work from.
    if (!adapter)
        return;
    test::write_text(dir / "adapter.json", adapter->dump(2));
    // An entry names its script by a path relative to the skill folder, such as
    // "adapters/inbox.js". An entry without the key, or with an empty path, gets no file, so a
    // case can describe a monitor or an interface that has no script.
    auto add_script = [&](const Json& holder) {
        if (holder.contains("adapter") && !holder["adapter"].get<std::string>().empty())
            test::write_text(dir / holder["adapter"].get<std::string>(), "return {ok: true};");
    };
    // Both sections are objects keyed by name, and either may be absent from the description.
    for (const char* section : {"monitors", "interfaces"})
        if (adapter->contains(section))
            for (const auto& [_, entry] : (*adapter)[section].items())
                add_script(entry);
}

WebApp app_of(const std::string& id, const std::string& company = "default")
{
    WebApp app = WebApp::make(id, "App " + id, "https://" + id + ".example/", "protected", "user");
    app.company_id = company;
    return app;
}

WebAppAction merge_action(std::string name, std::string source, std::string recipe = "",
                          std::optional<Json> network = std::nullopt)
{
    WebAppAction a;
    a.name = std::move(name);
    // "Trained" keeps this title apart from the titles in the interface descriptions. Where an
    // expected action still carries it, the merge has kept the existing action and its title.
    a.title = "Trained " + a.name;
    a.recipe = std::move(recipe);
    a.network = std::move(network);
    a.source = std::move(source);
    return a;
}

TEST(SkillSections, SplitsTheManualAtInterfaceHeadings)
{
    struct Case {
        const char* what;
        std::string manual;
        Sections expected;
    };
    // A "###" line with a refused name still ends the section before it, which is why "no" is not
    // added to the body of send. A bare "###" or a "####" line does not end it and stays in the
    // text. Bodies are trimmed at their ends only, so the two spaces before "Type the text."
    // survive, and the last section needs no closing line end.
    const std::vector<Case> cases = {
        {"argument list after the name; text before the first heading dropped",
         "# Chat\nintro\n### send_message (text, peer)\nOpen the chat.\n  Type the text.\n### search\nUse the box.\n",
         {{"send_message", "Open the chat.\n  Type the text."}, {"search", "Use the box."}}},
        {"a parenthesis right after the name, and surrounding white space",
         "  ### open_chat(peer)  \nclick\n", {{"open_chat", "click"}}},
        {"capitals, hyphens and digits open nothing and their lines are dropped",
         "### send\nok\n### Send\nno\n### send-file\nno\n### send2\nno\n", {{"send", "ok"}}},
        {"\"###\" alone and \"####\" lines are ordinary lines",
         "### send\na\n###\n#### detail\nb\n", {{"send", "a\n###\n#### detail\nb"}}},
        {"the later of two sections with one key wins", "### send\nfirst\n### send\nsecond\n", {{"send", "second"}}},
        {"blank bodies are dropped", "### send\n### search\n  \n\t\n### open\nx", {{"open", "x"}}},
        {"CRLF line ends", "### send (to)\r\nline one\r\nline two\r\n### search\r\nq", {{"send", "line one\nline two"},
                                                                                     {"search", "q"}}},
        {"no headings", "Just prose.\n## Usage\n", {}},
    };
    // Whole maps are compared, so an extra section fails a case just as a missing one does.
    for (const auto& c : cases)
        EXPECT_EQ(skill_sections(c.manual), c.expected) << c.what;
}

TEST(SkillRecipes, FindsTheSectionInTheAppsOwnSkillFirstThenInTheCompanysOtherAppSkills)
{
    test::TempDir dir;
    auto state = ::pelunox::test::plugged_app(dir.path() / "data");
    const fs::path skills = state->skills_for_company("default").dir();
    // webapp-alpha also has send_message and sorts before webapp-chat, so taking the first match
    // in name order would return alpha's text instead of the app's own.
    add_skill(skills, "webapp-alpha", "1", "### send_message\nalpha's way\n");
    add_skill(skills, "webapp-chat", "1", "### send_message\nthe app's own way\n");
    add_skill(skills, "webapp-zeta", "1", "### add_contact\nzeta's way\n");
    add_skill(skills, "webapp-gone", "1", "### add_contact\nnever read\n");
    add_skill(skills, "notes", "1", "### search\nnot an app skill\n");
    add_skill(state->skills_for_company("acme").dir(), "webapp-acme", "1", "### search\nanother company\n");
    // Known to the catalogue, but its manual is gone by the time it is read.
    state->skills_for_company("default").reload();
    // Both webapp-gone and webapp-zeta had add_contact, so the lookup has to pass over the
    // unreadable manual and go on. Removing the file before the reload would let the catalogue
    // forget the skill, and that path would no longer be tested.
    fs::remove(skills / "webapp-gone" / "SKILL.md");

    const WebApp app = app_of("chat");
    using Found = std::optional<std::pair<std::string, std::string>>;
    // The pair holds the name of the skill that supplied the text, then the body of the section.
    EXPECT_EQ(find_skill_recipe(*state, app, "send_message"), (Found{{"webapp-chat", "the app's own way"}}));
    EXPECT_EQ(find_skill_recipe(*state, app, "add_contact"), (Found{{"webapp-zeta", "zeta's way"}}));
    // Two skills have a search section, but "notes" lacks the "webapp-" prefix of an app skill and
    // webapp-acme belongs to another company's catalogue, so neither counts.
    EXPECT_EQ(find_skill_recipe(*state, app, "search"), Found{});
    // Case is not folded: this name misses the section that send_message found above.
    EXPECT_EQ(find_skill_recipe(*state, app, "Send_Message"), Found{});
}

TEST(SkillRecipes, SeedsOnlyBlankRecipesCuttingALongManualOnCharacters)
{
    test::TempDir dir;
    auto state = ::pelunox::test::plugged_app(dir.path() / "data");
    // A Persian manual of 3,000 characters, most of them two bytes long and
    // with zero-width non-joiners inside the words.
    const std::string word = "پیام‌ها را می‌فرستد ";
    std::string persian;
    // Whole words are added until the count reaches 3,000 characters, and the cut below then fixes
    // the length. The text runs far past the 2,200 limit, so a space trimmed from the end of the
    // section cannot change the expected recipe.
    while (utf8_char_count(persian) < 3000)
        persian += word;
    persian = utf8_first_chars(persian, 3000);
    // The prefix counts towards the 2,200 characters, so the body that just fits is shorter than
    // the limit by the length of this line.
    const std::string prefix = "Recipe from published skill `webapp-store`:\n";
    // A recipe of exactly 2,200 characters is kept whole.
    const std::string exact(2200 - utf8_char_count(prefix), 's');
    add_skill(state->skills_for_company("default").dir(), "webapp-store", "3",
              "### send_message (text)\n\n" + persian + "\n\n### search\n" + exact + "\n### add_contact\nadd\n");

    WebApp app = app_of("chat");
    // One action for each outcome: message_manager has no section of its own name and is served by
    // send_message, search holds only white space and so counts as blank, add_contact already has
    // steps, and open_chat has no section at all.
    app.actions = {merge_action("message_manager", "analysis"), merge_action("search", "analysis", " \n"),
                   merge_action("add_contact", "analysis", "trained steps"), merge_action("open_chat", "analysis")};
    const WebApp before = app;

    // The result counts the recipes written, here those of message_manager and search.
    EXPECT_EQ(seed_recipes_from_skill(*state, app, "webapp-store"), 2u);
    const std::string note = "\n…(truncated — load the skill for the full manual)";
    const std::string& seeded = app.actions[0].recipe;
    EXPECT_TRUE(utf8_valid(seeded));
    // The limit applies to prefix and manual together, and the note is added after the cut, so a
    // shortened recipe is longer than 2,200 characters by the length of the note. A cut counted in
    // bytes would fall much earlier in Persian text and could split a letter.
    EXPECT_EQ(seeded, utf8_first_chars(prefix + persian, 2200) + note);
    EXPECT_EQ(utf8_char_count(seeded), 2200 + utf8_char_count(note));
    EXPECT_EQ(app.actions[1].recipe, prefix + exact);
    EXPECT_EQ(app.actions[2], before.actions[2]);  // already trained
    EXPECT_EQ(app.actions[3], before.actions[3]);  // no section for it

    // Seeding again finds nothing blank that has a section.
    EXPECT_EQ(seed_recipes_from_skill(*state, app, "webapp-store"), 0u);
    WebApp untouched = before;
    // An unknown skill name is not an error: nothing is counted and the app stays equal to its
    // copy.
    EXPECT_EQ(seed_recipes_from_skill(*state, untouched, "webapp-missing"), 0u);
    EXPECT_EQ(untouched, before);
}

// One app per case, each with its own adapter skill "webapp-<id>" serving
// the app's site.
TEST(AdapterMerge, BringsActionsAndInputsInLineWithTheAdapterSkill)
{
    // A recorded call for the trained actions. The merge clears it together with the recipe, so
    // its presence in an expected action shows that the action was not cleared.
    const Json network = {{"method", "POST"}, {"url_template", "https://x.example/api"}};
    // "text" gives all its fields and "peer" only a name, so peer has to come out with an empty
    // description and as not required. The script named here is what makes a merge clear the
    // recipe of a send_message that already exists.
    const Json send_iface = {{"title", "Send a message"},
                             {"args", {{{"name", "text"}, {"description", "what to say"}, {"required", true}},
                                       {{"name", "peer"}}}},
                             {"verify", "The message shows in the chat"},
                             {"adapter", "adapters/actions/send_message.js"}};
    // With no script, a trained search keeps its recipe and call for as long as the skill version
    // does not change.
    const Json search_iface = {{"title", "Search"}, {"verify", "Results are listed"}};

    WebAppAction sent_by_adapter;
    sent_by_adapter.name = "send_message";
    sent_by_adapter.title = "Send a message";
    // The one "verify" text fills both fields. Recipe and network stay empty, as the adapter
    // supplies neither.
    sent_by_adapter.description = sent_by_adapter.goal = "The message shows in the chat";
    sent_by_adapter.args = {{"text", "what to say", true}, {"peer", "", false}};
    sent_by_adapter.source = "adapter";
    WebAppAction search_by_adapter = merge_action("search", "adapter");
    search_by_adapter.title = "Search";
    search_by_adapter.description = search_by_adapter.goal = "Results are listed";

    // The description depends on the monitor's route, while the id stays "chats.inbox".
    auto inbox = [](std::string description, std::string source = "adapter") {
        return WebAppInput{"chats.inbox", "Inbox / chat list", std::move(description), std::move(source)};
    };
    const WebAppInput open_chat{"chat.open", "Open conversation",
                                "Messages of the currently open chat (skill history adapter)", "adapter"};
    // Same id as open_chat but another title, description and source, so replacing or doubling the
    // input would show in the comparison.
    const WebAppInput learned_open{"chat.open", "Open chat", "learned", "analysis"};

    struct Case {
        const char* what;
        std::string skill_version;
        Json interfaces;
        Json monitors;
        // The version recorded by an earlier merge, empty if there was none. An empty one does not
        // count as a change, even against "2.0".
        std::string app_version;
        std::vector<WebAppAction> actions;
        std::vector<WebAppInput> inputs;
        std::vector<WebAppAction> expected_actions;
        std::vector<WebAppInput> expected_inputs;
    };
    // Existing actions keep their title and source, and new inputs go behind those already
    // present. In the second case send_message loses recipe and call because its interface has a
    // script, search keeps both, archive goes because the adapter made it and no interface names
    // it, and archive_all stays because its source is "analysis". In the fifth, an inbox monitor
    // with an empty script path counts as no monitor, so the adapter-made inbox input is removed.
    const std::vector<Case> cases = {
        {"a first merge adds every interface in name order and both monitored inputs",
         "1.0",
         {{"send_message", send_iface}, {"search", search_iface}},
         {{"inbox", {{"adapter", "adapters/inbox.js"}, {"route", "/chats"}}},
          {"history", {{"adapter", "adapters/history.js"}}}},
         "",
         {},
         {},
         {search_by_adapter, sent_by_adapter},
         {inbox("New messages in the chat list (skill inbox adapter on /chats)"), open_chat}},
        {"a vanished interface takes only its adapter-made action; a script clears the trained recipe",
         "1.0",
         {{"send_message", send_iface}, {"search", search_iface}},
         Json::object(),
         "1.0",
         {merge_action("send_message", "analysis", "trained", network),
          merge_action("search", "analysis", "trained", network), merge_action("archive", "adapter", "", network),
          merge_action("archive_all", "analysis", "trained")},
         {},
         {merge_action("send_message", "analysis"), merge_action("search", "analysis", "trained", network),
          merge_action("archive_all", "analysis", "trained")},
         {}},
        {"a changed skill version clears every defined action's recipe and call",
         "2.0",
         {{"search", search_iface}},
         Json::object(),
         "1.0",
         {merge_action("search", "analysis", "trained", network), merge_action("other", "analysis", "kept", network)},
         {},
         {merge_action("search", "analysis"), merge_action("other", "analysis", "kept", network)},
         {}},
        {"no version merged before counts as unchanged",
         "2.0",
         {{"search", search_iface}},
         Json::object(),
         "",
         {merge_action("search", "analysis", "trained", network)},
         {},
         {merge_action("search", "analysis", "trained", network)},
         {}},
        {"monitors gone remove only adapter-made inputs; an input present under its id is not added again",
         "1.0",
         Json::object(),
         {{"inbox", {{"adapter", ""}}}, {"history", {{"adapter", "adapters/history.js"}}}},
         "1.0",
         {},
         {inbox("old", "adapter"), learned_open, {"message.received", "New message", "", "analysis"}},
         {},
         {learned_open, {"message.received", "New message", "", "analysis"}}},
        {"an inbox monitor without a route, and a learned inbox input removed by no monitor",
         "1.0",
         Json::object(),
         {{"inbox", {{"adapter", "adapters/inbox.js"}}}},
         "1.0",
         {},
         {{"chat.open", "Learned", "", ""}},
         {},
         {{"chat.open", "Learned", "", ""}, inbox("New messages in the chat list (skill inbox adapter)")}},
    };

    test::TempDir dir;
    auto state = ::pelunox::test::plugged_app(dir.path() / "data");
    const fs::path skills = state->skills_for_company("default").dir();
    // The cases share one data folder, so each needs an id of its own to keep its skill from
    // serving another case's app.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string id = "app" + std::to_string(i);
        // The manual is empty, so whatever the merge brings in comes from adapter.json. The home
        // repeats the address that app_of builds from the same id.
        add_skill(skills, "webapp-" + id, c.skill_version, "",
                  Json{{"format", 1},
                       {"platform", {{"slug", id}, {"home", "https://" + id + ".example/"}}},
                       {"monitors", c.monitors},
                       {"interfaces", c.interfaces}});
        WebApp app = app_of(id);
        app.skill_version = c.app_version;
        app.actions = c.actions;
        app.inputs = c.inputs;
        EXPECT_EQ(merge_adapter_actions(*state, app), std::optional<std::string>("webapp-" + id)) << c.what;
        EXPECT_EQ(app.actions, c.expected_actions) << c.what;
        EXPECT_EQ(app.inputs, c.expected_inputs) << c.what;
        // The merged version is stored in the app, which is what lets a later merge tell a changed
        // skill from an unchanged one.
        EXPECT_EQ(app.skill_version, c.skill_version) << c.what;
    }
}

TEST(AdapterMerge, AnAppWithoutAnAdapterSkillIsLeftAlone)
{
    test::TempDir dir;
    auto state = ::pelunox::test::plugged_app(dir.path() / "data");
    const fs::path skills = state->skills_for_company("default").dir();
    add_skill(skills, "webapp-plain", "1", "### send\nmanual only\n");
    // A description for another site does not serve the app.
    add_skill(skills, "webapp-other", "1", "",
              Json{{"format", 1},
                   {"platform", {{"slug", "other"}, {"home", "https://elsewhere.example/"}}},
                   {"interfaces", {{"send", {{"title", "Send"}}}}}});
    // "plain" has a manual but no adapter.json, "other" has a description whose home differs from
    // the app's address, and "none" has no skill folder.
    for (const std::string id : {"plain", "other", "none"}) {
        WebApp app = app_of(id);
        // Chosen so that a merge would leave traces: "other" would clear the recipe, since the
        // version differs from 0.9, and an adapter-made inbox input with no monitor behind it
        // would be removed.
        app.actions = {merge_action("send", "adapter", "trained")};
        app.inputs = {{"chats.inbox", "Inbox", "", "adapter"}};
        app.skill_version = "0.9";
        const WebApp before = app;
        EXPECT_EQ(merge_adapter_actions(*state, app), std::nullopt) << id;
        EXPECT_EQ(app, before) << id;
    }
}

}  // namespace
}  // namespace pelunox::secretary::pipeline
