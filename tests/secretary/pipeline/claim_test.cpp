// One run per app: a second claim of the same app is refused until the
// first ends; other apps, other companies and other applications are free.
#include <gtest/gtest.h>

#include "secretary/core/manager.hpp"
#include "secretary/pipeline/run/claim.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::pipeline::run {
namespace {

TEST(RunClaim, OneRunPerAppUntilItEnds)
{
    test::TempDir dir;
    auto manager = SecretaryManager::create(dir.path());
    auto first = RunClaim::take(manager, "", "chat");
    ASSERT_TRUE(first);
    EXPECT_FALSE(RunClaim::take(manager, "default", "chat"));  // the same company, spelled out
    EXPECT_FALSE(RunClaim::take(manager, "  ", "chat"));
    EXPECT_TRUE(RunClaim::held(*manager, "", "chat"));
    {
        auto other_app = RunClaim::take(manager, "", "mail");
        auto other_company = RunClaim::take(manager, "acme", "chat");
        EXPECT_TRUE(other_app);
        EXPECT_TRUE(other_company);
    }
    EXPECT_FALSE(RunClaim::held(*manager, "acme", "chat"));

    // Moving the claim keeps it held; ending the holder frees it.
    std::optional<RunClaim> moved = std::move(first);
    first.reset();
    EXPECT_TRUE(RunClaim::held(*manager, "", "chat"));
    moved.reset();
    EXPECT_FALSE(RunClaim::held(*manager, "", "chat"));
    EXPECT_TRUE(RunClaim::take(manager, "", "chat"));
}

// Two applications in one process (two data folders) claim their own apps:
// a run in one never holds the same app id in the other.
TEST(RunClaim, EachApplicationHoldsItsOwnClaims)
{
    test::TempDir one, two;
    auto first = SecretaryManager::create(one.path());
    auto second = SecretaryManager::create(two.path());
    auto claim = RunClaim::take(first, "", "chat");
    ASSERT_TRUE(claim);
    EXPECT_FALSE(RunClaim::held(*second, "", "chat"));
    auto beside = RunClaim::take(second, "", "chat");
    EXPECT_TRUE(beside);
    beside.reset();
    EXPECT_TRUE(RunClaim::held(*first, "", "chat"));
    // A claim keeps its manager's record even when it outlives the manager's
    // other holders.
    first.reset();
    claim.reset();
    EXPECT_FALSE(RunClaim::held(*second, "", "chat"));
}

}  // namespace
}  // namespace pelunox::secretary::pipeline::run
