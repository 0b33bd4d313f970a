// Issue-finding episodes with a fixed generator key: a scripted test command
// (a shell script printing go-test lines and logging its filter) stands for
// the project's runner.

#include <gtest/gtest.h>

#include "debug/bandit/bandit.hpp"
#include "debug/oracles/episode.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::debug::oracles {
namespace {

using pelunox::test::read_text;
using pelunox::test::write_text;

bandit::ChaCha fixed_rng()
{
    std::array<uint8_t, 32> key{};
    key[0] = 42;
    return bandit::ChaCha(key, 12);
}

struct Episode {
    pelunox::test::TempDir dir;
    std::filesystem::path root = dir.path() / "ws";
    DebugStore store{dir.path() / "store"};
    Toolchain toolchain;

    // Every run logs its filter ("-" without) and prints go-test failure
    // lines of one test, as many as the file "count" says (3 at first, two
    // more each run).
    Episode()
    {
        std::filesystem::create_directories(root);
        write_text(root / "count", "3");
        toolchain.test = CommandSpec{{"sh", "-c",
                                      "echo \"${1:--}\" >> ran; n=$(cat count); echo $((n+2)) > count; i=0; "
                                      "while [ $i -lt $n ]; do echo '--- FAIL: TestX (0.00s)'; i=$((i+1)); done; exit 1",
                                      "sh"},
                                     RunnerKind::go};
    }

    // A stored bandit that all but always picks `key`.
    void favour(const std::string& key)
    {
        bandit::DebugBandit b;
        for (const auto& a : seed_actions(toolchain))
            b.arms[a.key()] = bandit::BetaArm{1.0, 5000.0, 0, 0, 0.0};
        b.arms[key] = bandit::BetaArm{5000.0, 1.0, 0, 0, 0.0};
        b.save(store);
    }

    std::string ran() const { return read_text(root / "ran"); }
};

TEST(DebugEpisode, TargetedPlaysRunTheLatestFailuresFirst)
{
    Episode e;
    e.favour("failing|targeted|tests");
    // No result log yet: the whole suite runs.
    auto rng = fixed_rng();
    run_find(e.store, e.toolchain, e.root, {0}, rng);
    EXPECT_EQ(e.ran(), "-\n");

    std::string log;
    for (const char* t : {"test_a", "test_b", "test_a", "test_c"})
        log += std::string(R"({"test":")") + t + R"(","passed":false})" "\n";
    write_text(e.store.results_path(), log);
    std::filesystem::remove(e.root / "ran");
    run_find(e.store, e.toolchain, e.root, {1}, rng);
    EXPECT_EQ(e.ran(), "test_c\ntest_a\ntest_b\n");
}

TEST(DebugEpisode, MergesCountsKeepsEarlierIssuesAndLearns)
{
    Episode e;
    e.favour("whole|whole|tests");
    IssueReport earlier;
    Issue old;
    old.id = "aaaaaaaaaaaa";
    old.kind = "diagnostic";
    old.title = "error old";
    old.message = "old";
    old.signature = "aaaaaaaaaaaaaaaaaaaaaaaa";
    old.exemplar = Json::object();
    earlier.clusters.push_back(old);
    ASSERT_TRUE(e.store.write_json(e.store.issues_path(), earlier.to_json()));

    auto rng = fixed_rng();
    IssueReport first = run_find(e.store, e.toolchain, e.root, {1}, rng);
    EXPECT_EQ(first.clusters[0].count, 3u);
    IssueReport second = run_find(e.store, e.toolchain, e.root, {2}, rng);  // plays finding 5, then 7
    ASSERT_EQ(second.clusters.size(), 2u);
    EXPECT_EQ(second.clusters[0].title, "TestX");
    EXPECT_EQ(second.clusters[0].count, 7u);  // the larger of the plays' counts
    EXPECT_EQ(second.clusters[1].signature, old.signature);  // found before, kept after
    EXPECT_EQ(second.version, 0u);
    auto stored = IssueReport::from_json(*e.store.read_json(e.store.issues_path()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->version, 0u);
    EXPECT_EQ(stored->clusters.size(), 2u);

    auto learnt = bandit::DebugBandit::load(e.store);
    EXPECT_EQ(learnt.total_plays, 2u);  // this episode's plays only
    EXPECT_TRUE(learnt.is_credited(second.clusters[0].signature));
}

TEST(DebugEpisode, AKeyOfTwoPartsSpendsAPlayDoingNothing)
{
    Episode e;
    bandit::DebugBandit b;
    b.arms["only|two"] = bandit::BetaArm{1e6, 1.0, 0, 0, 0.0};
    for (const auto& a : seed_actions(e.toolchain))
        b.arms[a.key()] = bandit::BetaArm{1.0, 1e6, 0, 0, 0.0};
    b.save(e.store);
    auto rng = fixed_rng();
    IssueReport r = run_find(e.store, e.toolchain, e.root, {1}, rng);
    EXPECT_TRUE(r.clusters.empty());
    EXPECT_FALSE(std::filesystem::exists(e.root / "ran"));
    auto after = bandit::DebugBandit::load(e.store);
    EXPECT_EQ(after.total_plays, 0u);
    EXPECT_EQ(after.arm("only|two")->plays, 0u);
}

}  // namespace
}  // namespace pelunox::debug::oracles
