// One run per app: a second claim of the same app is refused until the
// first ends; other apps and other companies are free.
#include <gtest/gtest.h>

#include "secretary/pipeline/run/claim.hpp"

namespace pelunox::secretary::pipeline::run {
namespace {

TEST(RunClaim, OneRunPerAppUntilItEnds)
{
    auto first = RunClaim::take("", "chat");
    ASSERT_TRUE(first);
    EXPECT_FALSE(RunClaim::take("default", "chat"));  // the same company, spelled out
    EXPECT_FALSE(RunClaim::take("  ", "chat"));
    EXPECT_TRUE(RunClaim::held("", "chat"));
    {
        auto other_app = RunClaim::take("", "mail");
        auto other_company = RunClaim::take("acme", "chat");
        EXPECT_TRUE(other_app);
        EXPECT_TRUE(other_company);
    }
    EXPECT_FALSE(RunClaim::held("acme", "chat"));

    // Moving the claim keeps it held; ending the holder frees it.
    std::optional<RunClaim> moved = std::move(first);
    first.reset();
    EXPECT_TRUE(RunClaim::held("", "chat"));
    moved.reset();
    EXPECT_FALSE(RunClaim::held("", "chat"));
    EXPECT_TRUE(RunClaim::take("", "chat"));
}

}  // namespace
}  // namespace pelunox::secretary::pipeline::run
