// The oracle bandit: the ChaCha generator against RFC 8439, rewards and
// their coin tosses, shrinking toward the prior, crediting, the summary and
// the stored file.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "debug/bandit/bandit.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::debug::bandit {
namespace {

// Takes all randomness from a generator with a fixed key, so that choices and coin tosses repeat
// from run to run. The key bytes are i * 7 + 1, from 1 up to 218, which fits in a byte without
// wrapping. Each test passes one generator through its successive select and update calls, so
// adding or moving a call that draws changes the draws after it. The last test carries a bandit
// through save and load on a DebugStore and then overwrites the stored file with unusable
// contents.
ChaCha fixed_rng()
{
    std::array<uint8_t, 32> key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 7 + 1);
    return ChaCha(key, 12);
}

TEST(DebugBandit, ChaChaBlockMatchesRfc8439)
{
    // RFC 8439 section 2.3.2: key 00..1f, counter 1, nonce 00:00:00:09:00:00:00:4a:00:00:00:00.
    std::array<uint32_t, 16> in = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, 0x03020100, 0x07060504,
                                   0x0b0a0908, 0x0f0e0d0c, 0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c,
                                   0x00000001, 0x09000000, 0x4a000000, 0x00000000};
    std::array<uint32_t, 16> expected = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
                                         0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                         0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
    // The expected words include the final addition of the input state: the first input word
    // 0x61707865 is already added into 0xe4e7f110. Bytes enter as little-endian words, hence
    // 0x09000000 for the nonce bytes 00 00 00 09.
    EXPECT_EQ(ChaCha::block(in, 20), expected);

    // Forty 64-bit values take at least 320 bytes, which is five blocks of 64, so equal keys are
    // shown to stay in step when the block counter moves.
    ChaCha a = fixed_rng(), b = fixed_rng();
    for (int i = 0; i < 40; ++i)  // across block edges
        ASSERT_EQ(a.next_u64(), b.next_u64());
    double u = a.next_unit();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
}

TEST(DebugBandit, RewardsSeedingAndCredits)
{
    ChaCha rng = fixed_rng();
    DebugBandit b;
    // With no arms there is nothing to choose and the result is empty, so it may be dereferenced
    // only once an arm exists.
    EXPECT_FALSE(b.select(rng));
    EXPECT_EQ(b.to_summary(), "no oracle plays yet");

    // An unknown key gets a fresh arm with alpha and beta at 1. One finding in 200 ms earns the
    // full reward of 1, which takes alpha to 2.
    b.update("whole|whole|tests", 1, 200, true, rng);
    EXPECT_EQ(*b.arm("whole|whole|tests"), (BetaArm{2.0, 1.0, 1, 200, 1.0}));
    b.update("x", 0, 100, false, rng);  // named no oracle: nothing earned
    EXPECT_EQ(*b.arm("x"), (BetaArm{1.0, 2.0, 1, 100, 0.0}));
    b.update("slow", 1, 1000, true, rng);  // 4 units: a quarter, a coin toss
    const BetaArm& slow = *b.arm("slow");
    EXPECT_DOUBLE_EQ(slow.credit, 0.25);
    // The toss adds a whole 1 to either alpha or beta, so just their sum, 1 + 1 + 1, can be known
    // beforehand. The credit records the fraction itself.
    EXPECT_DOUBLE_EQ(slow.alpha + slow.beta, 3.0);
    b.update("idle", 0, 100, true, rng);
    // A play that finds nothing still earns 0.25 when the fourth argument is true; "x" above, with
    // false, earned 0.
    EXPECT_DOUBLE_EQ(b.arm("idle")->credit, 0.25);
    EXPECT_EQ(b.total_plays, 4u);

    DebugBandit prior;
    prior.arms["k"] = BetaArm{5.0, 3.0, 9, 900, 4.0};
    prior.credited = {"s1"};
    DebugBandit seeded;
    seeded.seed_from_prior(prior, 0.5);
    // Shrinking keeps half the distance from 1: alpha is 1 + 0.5 * (5 - 1) = 3 and beta is 1 + 0.5
    // * (3 - 1) = 2. Plays, cost and credit start again at zero, but the credited signatures carry
    // over.
    EXPECT_EQ(*seeded.arm("k"), (BetaArm{3.0, 2.0, 0, 0, 0.0}));
    EXPECT_EQ(seeded.credited, std::vector<std::string>{"s1"});

    for (int i = 0; i < 5001; ++i)
        seeded.credit_signature(fmt::format("sig{}", i));
    EXPECT_EQ(seeded.credited.size(), 5000u);
    EXPECT_EQ(seeded.credited.front(), "sig1");  // "s1" and "sig0" rolled off
    seeded.credit_signature("sig4000");
    EXPECT_EQ(seeded.credited.size(), 5000u);
    EXPECT_TRUE(seeded.is_credited("sig5000"));

    DebugBandit nine;
    for (int i = 1; i <= 9; ++i)
        nine.arms[fmt::format("k{}", i)] = BetaArm{1, 1, 2, 0, double(i)};
    // Arms are listed by falling credit and cut after eight, so k1, the lowest of the nine, is
    // left out.
    std::string summary = nine.to_summary();
    EXPECT_TRUE(summary.starts_with("k9  credit=9.00 plays=2\nk8  credit=8.00 plays=2\n")) << summary;
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 7);
    EXPECT_EQ(summary.find("k1 "), std::string::npos);

    // Shapes below one take the boosted path and still give a probability.
    DebugBandit low;
    // As the only arm it must be chosen whatever is drawn; the loop is there to run the draw
    // itself with shapes of 0.5.
    low.arms["half"] = BetaArm{0.5, 0.5, 0, 0, 0};
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(low.select(rng), "half");
    for (int i = 0; i < 200; ++i) {
        double g = sample_gamma(0.5, rng);
        EXPECT_GE(g, 0.0);
    }
}

TEST(DebugBandit, StoredFileAndFixedKeyRuns)
{
    pelunox::test::TempDir dir;
    DebugStore store(dir.path() / "s");
    EXPECT_TRUE(DebugBandit::load(store).arms.empty());

    auto play = [] {
        // The generator is rebuilt inside the lambda, so both plays start from the same state. One
        // shared generator would give the second play other draws.
        ChaCha rng = fixed_rng();
        DebugBandit b;
        for (const char* k : {"whole|whole|tests", "failing|targeted|tests", "whole|env|faults"})
            b.arm_mut(k);
        std::vector<std::string> chosen;
        for (int i = 0; i < 20; ++i) {
            std::string key = *b.select(rng);
            chosen.push_back(key);
            b.update(key, key == "whole|env|faults" ? 1 : 0, 120, true, rng);
        }
        return std::pair{chosen, b};
    };
    auto [first, bandit] = play();
    auto [second, again] = play();
    EXPECT_EQ(first, second);
    bandit.save(store);
    std::string saved = pelunox::test::read_text(store.bandit_path());
    again.save(store);
    EXPECT_EQ(pelunox::test::read_text(store.bandit_path()), saved);
    // Arms are stored sorted by key: "failing" comes first although "whole|whole|tests" was added
    // before it.
    EXPECT_TRUE(saved.starts_with(R"({"arms":{"failing|targeted|tests":{"alpha":)")) << saved;
    DebugBandit loaded = DebugBandit::load(store);
    // Alpha, beta and credit must come back from the JSON text exactly equal.
    EXPECT_EQ(loaded.arms, bandit.arms);
    EXPECT_EQ(loaded.total_plays, 20u);

    DebugBandit two;
    two.arms["k"] = BetaArm{2.0, 1.0, 0, 0, 0.0};
    EXPECT_EQ(two.to_json().dump(), R"({"arms":{"k":{"alpha":2.0,"beta":1.0,"plays":0,"cost_ms":0,"credit":0.0}},"credited":[],"total_plays":0})");

    // One missing total, one count given as a string and one text that does not parse. Each
    // rejects the whole file and gives an empty bandit instead of a partly filled one.
    for (const char* bad : {R"({"arms":{},"credited":[]})",
                            R"({"arms":{"k":{"alpha":1,"beta":1,"plays":"3","cost_ms":0,"credit":0}},"credited":[],"total_plays":0})",
                            "{oops"}) {
        pelunox::test::write_text(store.bandit_path(), bad);
        EXPECT_TRUE(DebugBandit::load(store).arms.empty()) << bad;
        EXPECT_EQ(DebugBandit::load(store).total_plays, 0u) << bad;
    }
}

}  // namespace
}  // namespace pelunox::debug::bandit
