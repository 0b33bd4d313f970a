// Applying and reverting proposals of every kind and action on real folders
// with a real skills catalogue and memory; refused names and paths; and
// automatic application.

#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app_state.hpp"
#include "memory/memory_service.hpp"
#include "stores/settings_store.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_env.hpp"
#include "wisdom/apply/apply.hpp"
#include "wisdom/apply/auto_apply.hpp"
#include "wisdom/apply/places.hpp"
#include "wisdom/apply/revert.hpp"
#include "wisdom/proposals.hpp"
#include "wisdom/rules_hint.hpp"
#include "wisdom/wisdom_store.hpp"

using namespace pelunox;
using namespace pelunox::wisdom;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so a match with non-empty text also
// proves that the file exists.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets its own instance, and so a fresh data folder, app and services. The members are
// initialised in the order declared: the app is built on the folder's path and the services on the
// app, so reordering them would use members before they exist.
class ApplyWorld : public ::testing::Test {
protected:
    // The builder fills in the id and the artifact; kind, action and target are then overwritten,
    // so a test can hold combinations such as the unknown kind "recipe" or an update without a
    // target.
    Proposal proposal(const std::string& kind, const std::string& intent, const std::string& action = "create",
                      std::optional<std::string> target = std::nullopt)
    {
        Proposal p = build_direct_proposal(kind, intent, std::nullopt, "why", "agent", std::nullopt);
        p.kind = kind;
        p.action = action;
        p.target = std::move(target);
        return p;
    }
    // Uses EXPECT because ASSERT cannot return from a function with a result. After a failure the
    // test goes on with an empty Revision.
    Revision applied(const Proposal& p)
    {
        auto r = apply::apply(*svc, p);
        EXPECT_TRUE(r) << r.error().to_string();
        return r ? *r : Revision{};
    }
    Revision reverted(const Revision& r)
    {
        auto back = apply::revert(*svc, r);
        EXPECT_TRUE(back) << back.error().to_string();
        return back ? *back : Revision{};
    }
    // A success comes back as the word "applied", so a comparison with an expected message fails
    // readably. The proposal is really applied in that case.
    std::string error_of(const Proposal& p)
    {
        auto r = apply::apply(*svc, p);
        return r ? std::string("applied") : r.error().message();
    }
    // A failed ASSERT here leaves only this helper, not the test that called it.
    void set_auto_apply(bool on) { ASSERT_TRUE(app->settings().lock()->set_wisdom_auto_apply(on)); }
    fs::path skills_dir() { return app->skills.dir(); }

    test::TempDataDir dir;
    std::shared_ptr<app::AppState> app = ::pelunox::test::plugged_app(dir.path);
    std::shared_ptr<WisdomServices> svc = make_wisdom_services(app);
    // Only a path: nothing in the fixture creates this folder.
    fs::path rules = dir.path / "ai" / "rules";
};

}  // namespace

TEST_F(ApplyWorld, RuleCreateUpdateDeleteAndTheirReverts)
{
    // Create, then revert removes it.
    auto rev = applied(proposal("rule", "Always cite sources"));
    // The file name comes from the intent: "Always cite sources" becomes always-cite-sources.md.
    const fs::path file = rules / "always-cite-sources.md";
    EXPECT_EQ(rev.action, "create");
    EXPECT_EQ(rev.target_path, file.string());
    // An empty before means that nothing was there to replace. Revert goes by it: without a before
    // the created file is deleted, with one the old text is written back.
    EXPECT_FALSE(rev.before);
    EXPECT_EQ(rev.summary, "Rule written to " + file.string());
    EXPECT_EQ(slurp(file), *rev.after);
    auto undo = reverted(rev);
    EXPECT_EQ(undo.action, "delete");
    EXPECT_EQ(undo.summary, "Reverted revision " + rev.id);
    EXPECT_FALSE(fs::exists(file));

    // Create over an existing file, then revert restores the old text.
    fs::create_directories(rules);
    // The temporary stream closes at the end of the statement, so the text is on disk before apply
    // reads it.
    std::ofstream(file) << "old rule";
    auto staff = proposal("rule", "Always cite sources");
    staff.staff = "writer";
    // The blanks around the text show the trimming, and the staff name ends up in an applies_to
    // header placed before it.
    staff.artifact = "  Cite every source.  \n";
    rev = applied(staff);
    EXPECT_EQ(rev.before, "old rule");
    EXPECT_EQ(slurp(file), "---\napplies_to: writer\n---\n\nCite every source.");
    undo = reverted(rev);
    EXPECT_EQ(undo.action, "restore");
    EXPECT_EQ(undo.after, "old rule");
    EXPECT_EQ(slurp(file), "old rule");

    // Update and delete by name, each reverted.
    auto upd = proposal("rule", "Cite sources inline", "update", "always-cite-sources");
    // The target picks the file, not the intent: "Cite sources inline" is still written to
    // always-cite-sources.md.
    rev = applied(upd);
    EXPECT_EQ(rev.summary, "Rule `always-cite-sources` updated");
    EXPECT_EQ(slurp(file), upd.artifact);
    reverted(rev);
    EXPECT_EQ(slurp(file), "old rule");
    rev = applied(proposal("rule", "x", "delete", "always-cite-sources"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(rev.before, "old rule");
    reverted(rev);
    EXPECT_EQ(slurp(file), "old rule");

    EXPECT_EQ(error_of(proposal("rule", "x", "update", "missing")), "Rule `missing` not found");
    EXPECT_EQ(error_of(proposal("rule", "x", "update")), "Update proposals need a target");
    EXPECT_EQ(error_of(proposal("rule", "x", "delete")), "Delete proposals need a target");
    // Both calls get past the target question, the first because a create needs none and the
    // second because it names one, so the kind is what refuses them.
    EXPECT_EQ(error_of(proposal("recipe", "x")), "Unknown proposal kind: recipe");
    EXPECT_EQ(error_of(proposal("recipe", "x", "delete", "y")), "Unknown proposal kind: recipe");
    // Any other action creates.
    EXPECT_TRUE(apply::apply(*svc, proposal("rule", "Odd action", "approve")));
    EXPECT_TRUE(fs::exists(rules / "odd-action.md"));

    // A revision is reverted once.
    rev.reverted = true;
    // The flag in the revision passed in is what refuses the second revert. The helper takes its
    // revision as const and leaves the flag alone; the skill test below reverts one creation twice
    // with the flag unset, and both succeed.
    auto again = apply::revert(*svc, rev);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Revision already reverted");
}

TEST_F(ApplyWorld, SkillCreateUpdateDeleteAndTheirReverts)
{
    auto p = proposal("skill", "Deploy the site");
    p.setup_md = "Run ./install.sh first.";
    auto rev = applied(p);
    const fs::path folder = skills_dir() / "deploy-the-site";
    EXPECT_EQ(rev.target_path, (folder / "SKILL.md").string());
    EXPECT_EQ(rev.summary, "Skill `deploy-the-site` installed");
    EXPECT_EQ(slurp(folder / "setup.md"), "Run ./install.sh first.");
    // No reload is called here: apply and revert must bring the catalogue up to date themselves,
    // or this lookup and the one after the revert would see the old state.
    EXPECT_TRUE(app->skills.get("deploy-the-site"));
    reverted(rev);
    // Undoing a creation removes the whole folder, setup.md included, not just the SKILL.md that
    // target_path names.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(app->skills.get("deploy-the-site"));
    // Undoing a creation that is already gone still succeeds.
    EXPECT_TRUE(apply::revert(*svc, rev));

    // A skill with scripts and a setup file: deleted, then the revert puts
    // the whole folder back.
    rev = applied(p);
    fs::create_directories(folder / "scripts");
    // The script is in no proposal, so after the deletion it can only come back from a kept copy
    // of the folder.
    std::ofstream(folder / "scripts" / "run.sh") << "echo deploy\n";
    auto blank_setup = proposal("skill", "Deploy the site", "update", "deploy-the-site");
    // A setup text of nothing but whitespace counts as none, so the existing setup.md stays
    // instead of being blanked.
    blank_setup.setup_md = " \n ";
    auto upd = applied(blank_setup);
    EXPECT_EQ(slurp(folder / "setup.md"), "Run ./install.sh first.");
    EXPECT_EQ(upd.summary, "Skill `deploy-the-site` updated");
    reverted(upd);
    EXPECT_EQ(slurp(folder / "SKILL.md"), p.artifact);

    auto del = applied(proposal("skill", "x", "delete", "deploy-the-site"));
    EXPECT_EQ(del.summary, "Skill `deploy-the-site` deleted");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(app->skills.get("deploy-the-site"));
    auto back = reverted(del);
    EXPECT_EQ(back.action, "restore");
    EXPECT_EQ(slurp(folder / "SKILL.md"), p.artifact);
    EXPECT_EQ(slurp(folder / "setup.md"), "Run ./install.sh first.");
    EXPECT_EQ(slurp(folder / "scripts" / "run.sh"), "echo deploy\n");
    EXPECT_TRUE(app->skills.get("deploy-the-site"));
    // A deleted skill's folder is kept under the id of the deleting revision. Once the revert has
    // put it back, nothing may remain there.
    EXPECT_FALSE(fs::exists(apply::deleted_skill_folder(*svc, del.id)));

    // A skill created over an existing SKILL.md: the revert restores it.
    std::ofstream(folder / "SKILL.md") << "---\nname: deploy-the-site\ndescription: mine\n---\nmine\n";
    rev = applied(p);
    // With a before present, the revert must write the old SKILL.md back rather than remove the
    // folder, as it does for a plain creation.
    ASSERT_TRUE(rev.before);
    reverted(rev);
    EXPECT_EQ(slurp(folder / "SKILL.md"), "---\nname: deploy-the-site\ndescription: mine\n---\nmine\n");

    EXPECT_EQ(error_of(proposal("skill", "x", "update", "nothing-here")), "Skill `nothing-here` not found");
}

TEST_F(ApplyWorld, ReloadSkillsReadsEveryCatalogueAgain)
{
    // A skill folder made behind the catalogue's back shows only after the
    // catalogues are read again.
    const fs::path folder = skills_dir() / "hand-made";
    fs::create_directories(folder);
    std::ofstream(folder / "SKILL.md") << "---\nname: hand-made\ndescription: made by hand\n---\nbody\n";
    auto listed = [&] { return app->skills.list_json().dump().find("hand-made") != std::string::npos; };
    // This must be false first: it shows that the listing does not look at the disk by itself,
    // without which the last check would prove nothing about the reload.
    EXPECT_FALSE(listed());
    apply::reload_skills(app->all_skills());
    EXPECT_TRUE(listed());
}

TEST_F(ApplyWorld, MemoryPreferences)
{
    auto rev = applied(proposal("memory", "  The user likes terse answers  "));
    // For a memory, target_path holds the entry's id, not a file path. Updates and deletes take
    // that id as their target.
    ASSERT_TRUE(rev.target_path);
    EXPECT_EQ(rev.after, "The user likes terse answers");
    EXPECT_EQ(rev.summary, "Memory preference saved (id " + *rev.target_path + ")");
    // A second view of the same store, opened once. Its later find calls must see what apply and
    // revert change through the services.
    auto mem = memory::MemoryService::open_for(dir.path, "default");
    auto entry = mem.find(*rev.target_path);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->entry.kind, "preference");
    EXPECT_EQ(entry->entry.tags, std::vector<std::string>{"wisdom"});

    const std::string id = *rev.target_path;
    auto upd = applied(proposal("memory", "The user likes short answers", "update", id));
    EXPECT_EQ(upd.before, "The user likes terse answers");
    // An update keeps the entry's id and replaces its body, so the revert can find the entry again
    // and put the old body back.
    EXPECT_EQ(mem.find(id)->entry.body, "The user likes short answers");
    reverted(upd);
    EXPECT_EQ(mem.find(id)->entry.body, "The user likes terse answers");

    auto del = applied(proposal("memory", "x", "delete", id));
    EXPECT_FALSE(mem.find(id));
    // Unlike a rule or a skill, a deleted memory does not come back: the revert looks for the
    // entry by id and fails when it is gone.
    auto undo = apply::revert(*svc, del);
    ASSERT_FALSE(undo);
    EXPECT_EQ(undo.error().message(), "Memory not found");
    EXPECT_EQ(error_of(proposal("memory", "x", "delete", id)), "Memory preference `" + id + "` not found");

    // Undoing the creation forgets the entry.
    auto again = applied(proposal("memory", "The user works nights"));
    reverted(again);
    EXPECT_FALSE(mem.find(*again.target_path));
}

TEST_F(ApplyWorld, TargetsOutsideTheirFolderAreRefused)
{
    const fs::path outside = dir.path / "outside.md";
    std::ofstream(outside) << "keep me";
    // The empty name is a target that is present but blank, so it gets the plain-name error and
    // not the "need a target" one given when there is no target at all.
    for (const std::string name : {"../outside", "a/b", ".", "..", ""}) {
        for (const std::string kind : {"rule", "skill"}) {
            auto r = apply::apply(*svc, proposal(kind, "x", "delete", name));
            ASSERT_FALSE(r) << kind << " " << name;
            EXPECT_NE(r.error().message().find("is not a plain name"), std::string::npos);
        }
    }
    EXPECT_EQ(slurp(outside), "keep me");

    // Built by hand, because apply would not produce such a path. With before set, a revert that
    // trusted the path would write "overwritten" into the outside file.
    Revision rule{.id = "r", .proposal_id = "p", .kind = "rule", .action = "update",
                  .target_path = outside.string(), .before = "overwritten"};
    auto r = apply::revert(*svc, rule);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("is not in the rules folder"), std::string::npos);
    // Without before the same revert would be a deletion, so the path has to be checked on that
    // branch too.
    rule.before.reset();
    EXPECT_FALSE(apply::revert(*svc, rule));
    // This path begins with the rules folder and then climbs out through "..", so comparing only
    // the leading text would accept it.
    rule.target_path = (rules / ".." / "outside.md").string();
    EXPECT_FALSE(apply::revert(*svc, rule));
    EXPECT_EQ(slurp(outside), "keep me");
    rule.target_path.reset();
    rule.before = "x";
    EXPECT_FALSE(apply::revert(*svc, rule));

    fs::create_directories(dir.path / "elsewhere" / "victim");
    std::ofstream(dir.path / "elsewhere" / "victim" / "SKILL.md") << "keep me too";
    // A creation without before is undone by removing the skill's folder, so accepting this path
    // would cost the whole victim folder.
    Revision skill{.id = "s", .proposal_id = "p", .kind = "skill", .action = "create",
                   .target_path = (dir.path / "elsewhere" / "victim" / "SKILL.md").string()};
    EXPECT_FALSE(apply::revert(*svc, skill));
    EXPECT_TRUE(fs::exists(dir.path / "elsewhere" / "victim" / "SKILL.md"));
    skill.target_path.reset();
    EXPECT_FALSE(apply::revert(*svc, skill));
}

// The skills' folders are the model's to write: a SKILL.md (or the skill's
// folder itself) that is a link out of its folder is never read into a
// revision nor written through.
TEST_F(ApplyWorld, ASkillsLinksLeadNowhere)
{
    const fs::path outside = dir.path / "guarded.json";
    std::ofstream(outside) << "{\"rules\": \"keep\"}";
    const fs::path aside = dir.path / "aside";
    const std::string aside_text = "---\nname: linked-folder\n---\naside\n";
    fs::create_directories(aside);
    // One way of planting a link: plant receives the skill's folder path, which does not exist
    // yet, and creates it as a real folder or as a link.
    struct Row {
        std::string skill;
        std::function<void(const fs::path&)> plant;
    };
    const std::vector<Row> rows = {
        {"linked-manual",
         [&](const fs::path& folder) {
             fs::create_directories(folder);
             fs::create_symlink(outside, folder / "SKILL.md");
         }},
        {"linked-relative",
         [&](const fs::path& folder) {
             fs::create_directories(folder);
             // A relative link is resolved from the folder that holds it, hence the path from
             // folder to outside.
             fs::create_symlink(fs::relative(outside, folder), folder / "SKILL.md");
         }},
        {"linked-folder",
         [&](const fs::path& folder) {
             std::ofstream(aside / "SKILL.md") << aside_text;
             fs::create_symlink(aside, folder);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.skill);
        const fs::path folder = skills_dir() / row.skill;
        row.plant(folder);
        // Both an update and a create are tried, and either may succeed or be refused. What counts
        // is that "keep", a word from the guarded file, never turns up in before, which would show
        // that the link had been read.
        for (const auto& p : {proposal("skill", "x", "update", row.skill), proposal("skill", row.skill)})
            if (auto done = apply::apply(*svc, p))
                EXPECT_EQ(done->before.value_or("").find("keep"), std::string::npos);
        // The before text makes this revert a write. Its result is ignored, since only the
        // contents behind the links matter, and those are compared next.
        Revision back{.id = "b-" + row.skill,
                      .proposal_id = "p",
                      .kind = "skill",
                      .action = "update",
                      .target_path = (folder / "SKILL.md").string(),
                      .before = "overwritten"};
        (void)apply::revert(*svc, back);
        EXPECT_EQ(slurp(outside), "{\"rules\": \"keep\"}");
        if (row.skill == "linked-folder")
            EXPECT_EQ(slurp(aside / "SKILL.md"), aside_text);
    }
}

TEST_F(ApplyWorld, AutomaticApplicationCreatesOnly)
{
    // The store's guard ends with the lambda, so the lock is free again when try_auto_apply runs.
    auto file = [&](Proposal p) {
        auto store = app->wisdom->lock();
        store->proposals.push_back(p);
        return p.id;
    };
    // The status is returned by value, copied while the temporary guard still holds the lock.
    auto status = [&](const std::string& id) { return app->wisdom->lock()->proposal(id)->status; };

    set_auto_apply(false);
    std::string off = file(proposal("rule", "Answer briefly"));
    EXPECT_FALSE(apply::try_auto_apply(*svc, off));
    EXPECT_EQ(status(off), "pending");
    EXPECT_FALSE(fs::exists(rules / "answer-briefly.md"));

    set_auto_apply(true);
    // The same proposal goes through now: the refused attempt left it pending, so only the setting
    // has changed.
    auto rev = apply::try_auto_apply(*svc, off);
    ASSERT_TRUE(rev);
    EXPECT_EQ(status(off), "approved");
    EXPECT_TRUE(fs::exists(rules / "answer-briefly.md"));
    // Kept in the store and saved.
    auto saved = WisdomStore::load(dir.path);
    // Also shows that the refused attempt recorded no revision. ASSERT is needed because the first
    // element is read next.
    ASSERT_EQ(saved.revisions.size(), 1u);
    EXPECT_EQ(saved.revisions[0].id, rev->id);
    EXPECT_EQ(saved.proposal(off)->status, "approved");
    // Not pending any more, or missing: nothing.
    EXPECT_FALSE(apply::try_auto_apply(*svc, off));
    EXPECT_FALSE(apply::try_auto_apply(*svc, "missing"));

    // Updates and deletes wait for the user, even though they would apply.
    std::string upd = file(proposal("rule", "Answer very briefly", "update", "answer-briefly"));
    std::string del = file(proposal("rule", "x", "delete", "answer-briefly"));
    EXPECT_FALSE(apply::try_auto_apply(*svc, upd));
    EXPECT_FALSE(apply::try_auto_apply(*svc, del));
    EXPECT_EQ(status(upd), "pending");
    EXPECT_EQ(status(del), "pending");
    EXPECT_TRUE(fs::exists(rules / "answer-briefly.md"));

    // A failing apply leaves the proposal pending.
    std::string bad = file(proposal("recipe", "x"));
    // The unknown kind makes apply fail, and the status may change only after a successful apply.
    EXPECT_FALSE(apply::try_auto_apply(*svc, bad));
    EXPECT_EQ(status(bad), "pending");
}

TEST_F(ApplyWorld, RevertTakesTheStoreLockItself)
{
    // A memory revision is resolved through the store (its proposal's
    // company), so revert waits for a lock held elsewhere.
    auto rev = applied(proposal("memory", "The user likes tea"));
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    std::thread holder([&] {
        auto store = app->wisdom->lock();
        held = true;
        // Long enough for the main thread to reach revert while the lock is held. released is set
        // before the guard goes, so a revert that waited for the lock must find it true.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        released = true;
    });
    // Without this wait revert could take the lock before the holder does, and the test would fail
    // although the locking works.
    while (!held)
        std::this_thread::yield();
    auto back = apply::revert(*svc, rev);
    // Read before the join: afterwards released is true whether revert waited or not.
    const bool waited = released.load();
    // Joined before the ASSERT, because leaving the test with a joinable thread would end the
    // program.
    holder.join();
    ASSERT_TRUE(back);
    EXPECT_TRUE(waited);
}

// A rule learned in a staff member's conversation reaches that member and
// nobody else, whether the artifact was built by the proposal builder (with
// its empty applies_to line) or is a bare text.
TEST(RuleScope, ARuleFromAStaffConversationAppliesToThatMember)
{
    Correction c;
    c.id = "c1";
    c.intent = "Answer in short sentences";
    c.category = "rule";
    c.staff = "writer";
    c.source = "scribe";
    Proposal built = build_proposal(c);
    // Checks the premise of the first row: the builder leaves applies_to empty even though the
    // correction names a staff member, so the name has to be filled in when the file text is made.
    ASSERT_NE(built.artifact.find("applies_to: \n"), std::string::npos) << built.artifact;

    // writer and other say whether the rule is expected to reach the staff member of that name.
    struct Row {
        const char* name;
        std::optional<std::string> staff;
        std::string artifact;
        bool writer, other;
    };
    // An empty applies_to means everyone, so a staff name must fill it or, for a text without a
    // header, be added in one. An audience already named wins: "reviewer" stays, and the rule
    // reaches neither writer nor other. The same words in the body are no header, so the last row
    // is treated like bare text.
    const Row rows[] = {
        {"built by the proposal builder", "writer", built.artifact, true, false},
        {"a bare text", "writer", "Cite every source.", true, false},
        {"its own audience kept", "writer", "---\napplies_to: reviewer\n---\nCheck twice.\n", false, false},
        {"no staff: everyone", std::nullopt, built.artifact, true, true},
        {"the words in the body only", "writer", "Mention applies_to: in docs.\n", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Proposal p = built;
        p.staff = row.staff;
        p.artifact = row.artifact;
        // A new folder for each row, so the hint can come only from that row's rule.
        pelunox::test::TempDir folder;
        std::ofstream(folder.path() / "rule.md") << apply::rule_file_text(p);
        // An empty hint means that no rule in the folder applies to that member.
        EXPECT_EQ(!rules_system_hint_in(folder.path(), "writer").empty(), row.writer);
        EXPECT_EQ(!rules_system_hint_in(folder.path(), "other").empty(), row.other);
    }
}
