// The skill state store: where the file lies, member order, files that are
// not objects, the legacy file, concurrent writers and the file's mode.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "skills/server/state_store.hpp"
#include "skill_fixture.hpp"

namespace pelunox::skills::server {
namespace {

TEST(StateStore, PathIsPerCompanyInTheConfigFolder)
{
    test::SkillsFolder main;
    auto skill = main.skill("foo", {});
    // Only the name changes, not the folder on disk, so the expected path shows that the file is
    // called after the name. A space stays as it is.
    skill.name = "Foo Bar";
    EXPECT_EQ(skill_state_path(skill), main.data_dir() / "config" / "skill-state" / "Foo Bar.json");
    test::SkillsFolder other("acme");
    auto theirs = other.skill("foo", {});
    // Slash and colon each become an underscore, which keeps the name a single path component. The
    // suffixed skills folder adds a level of its own, "skills-acme".
    theirs.name = "a/b:c";
    EXPECT_EQ(skill_state_path(theirs), other.data_dir() / "config" / "skill-state" / "skills-acme" / "a_b_c.json");
}

TEST(StateStore, OrderAfterRemovalAndEmptyNamespaces)
{
    test::SkillsFolder folder;
    auto skill = folder.skill("order", {});
    for (const char* key : {"a", "b", "c"})
        skill_state_set_namespaced(skill, "ch:c1", key, Json(key));
    // Setting null removes the key. The last member takes the place of the removed one, so a, b, c
    // becomes c, b; a removal that shifted the rest down would give b, c and fail the next check.
    skill_state_set_namespaced(skill, "ch:c1", "a", Json());
    EXPECT_EQ(skill_state_load(skill).dump(), R"({"ch:c1":{"c":"c","b":"b"}})");
    // Removing the last keys leaves the namespace behind as an empty object.
    skill_state_set_namespaced(skill, "ch:c1", "b", Json());
    skill_state_set_namespaced(skill, "ch:c1", "c", Json());
    skill_state_set_namespaced(skill, "skill", "k", Json(1));
    EXPECT_EQ(skill_state_load(skill).dump(), R"({"ch:c1":{},"skill":{"k":1}})");
    // A save of a state without a namespace keeps the file's.
    skill_state_save(skill, Json::parse(R"({"skill":{"k":2}})"));
    EXPECT_EQ(skill_state_load(skill).dump(), R"({"ch:c1":{},"skill":{"k":2}})");
    struct stat st {};
    ASSERT_EQ(::stat(skill_state_path(skill).c_str(), &st), 0);
    // The mask drops the file type bits from st_mode, leaving read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(StateStore, ArrayAtTheTopStaysAndReadsAsNothing)
{
    test::SkillsFolder folder;
    // The set must not throw, or the endpoint would never reach its return; the value is dropped
    // and the get finds undefined.
    auto skill = folder.skill("arr", {{"e", "pn.state.set('k', 1); return pn.state.get('k') === undefined;"}});
    test::write_text(skill_state_path(skill), "[1,2]");
    auto result = test::call(skill, "e");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Json(true));
    EXPECT_EQ(skill_state_load(skill).dump(), "[1,2]");
}

TEST(StateStore, LegacyFileMovesIntoPlace)
{
    test::SkillsFolder folder;
    auto skill = folder.skill("old", {});
    test::write_text(skill.dir / "server" / "state.json", R"({"skill":{"token":"t"}})");
    // The load itself does the move, so it has to come before the two checks on the files.
    EXPECT_EQ(skill_state_load(skill).dump(), R"({"skill":{"token":"t"}})");
    EXPECT_FALSE(std::filesystem::exists(skill.dir / "server" / "state.json"));
    EXPECT_TRUE(std::filesystem::exists(skill_state_path(skill)));
}

TEST(StateStore, TwoThreadsSettingDifferentKeysKeepBoth)
{
    test::SkillsFolder folder;
    auto skill = folder.skill("busy", {});
    // The prefixes keep the keys apart, a0 to a39 and b0 to b39, all in one namespace of one file.
    // A write that lost the other thread's key would leave fewer than 80.
    constexpr int kRounds = 40;
    auto writer = [&](const std::string& prefix) {
        for (int i = 0; i < kRounds; ++i)
            skill_state_set_namespaced(skill, "skill", prefix + std::to_string(i), Json(i));
    };
    std::thread a(writer, "a"), b(writer, "b");
    // Both writers must have ended before the load counts the keys.
    a.join();
    b.join();
    EXPECT_EQ(skill_state_load(skill)["skill"].size(), 2u * kRounds);
}

}  // namespace
}  // namespace pelunox::skills::server
