// The one verification flow per app scope: claims, their release, and a
// forced end followed by a new claim that outlives the old guard.

#include <gtest/gtest.h>

#include "secretary/core/manager.hpp"
#include "secretary/onboarding/verify.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::login {
namespace {

TEST(VerifyClaims, OneFlowPerAppScope)
{
    test::TempDir dir;
    auto manager = SecretaryManager::create(dir.path());
    {
        auto first = begin_verify(manager, "default", "mail");
        ASSERT_TRUE(first);
        EXPECT_FALSE(begin_verify(manager, " default ", "mail"));
        // The same app id in another company is a scope of its own.
        auto other = begin_verify(manager, "acme", "mail");
        ASSERT_TRUE(other);
        EXPECT_EQ(other->key(), "acme/mail");
        EXPECT_FALSE(begin_verify(manager, "default", "../mail"));
    }
    EXPECT_TRUE(manager->verifying().lock()->empty());
    EXPECT_TRUE(begin_verify(manager, "default", "mail"));
}

TEST(VerifyClaims, AForcedEndFreesTheScopeAndTheOldGuardLeavesTheNewClaim)
{
    test::TempDir dir;
    auto manager = SecretaryManager::create(dir.path());
    auto old = begin_verify(manager, "default", "mail");
    ASSERT_TRUE(old);
    force_end_verify(*manager, "default", "mail");
    auto renewed = begin_verify(manager, "default", "mail");
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->token(), old->token());
    old.reset();
    EXPECT_FALSE(begin_verify(manager, "default", "mail"));
    renewed.reset();
    EXPECT_TRUE(begin_verify(manager, "default", "mail"));
}

}  // namespace
}  // namespace pelunox::secretary::login
