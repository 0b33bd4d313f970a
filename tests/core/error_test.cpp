#include <gtest/gtest.h>

#include "core/error.hpp"

using namespace pelunox;

namespace {
Result<int> parse_positive(int v)
{
    if (v <= 0)
        return fail("not positive");
    return v;
}

Result<int> doubled(int v)
{
    int x = TRY_CTX(parse_positive(v), "while doubling");
    return x * 2;
}

Result<int> doubled_twice(int v)
{
    int x = TRY(doubled(v));
    return TRY(doubled(x));
}

Result<void> check_positive(int v)
{
    TRY(parse_positive(v));
    return ok();
}

// A module's own error type travels through the same TRY unchanged.
enum class DiskFailure { Missing, Denied };
tl::expected<int, DiskFailure> open_disk(int v)
{
    if (v < 0)
        return tl::make_unexpected(v == -1 ? DiskFailure::Missing : DiskFailure::Denied);
    return v;
}
tl::expected<int, DiskFailure> open_twice(int v)
{
    int first = TRY(open_disk(v));
    return first + TRY(open_disk(v));
}
}  // namespace

TEST(Error, TryPassesValuesAndErrorsWithContext)
{
    ASSERT_TRUE(doubled_twice(3));
    EXPECT_EQ(*doubled_twice(3), 12);

    auto r = doubled_twice(-1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "not positive");
    EXPECT_EQ(r.error().to_string(), "while doubling: not positive");
    r.error().with_context("loading");
    EXPECT_EQ(r.error().to_string(), "loading: while doubling: not positive");
}

TEST(Error, TryWorksForVoidAndForTypedErrors)
{
    EXPECT_TRUE(check_positive(1));
    auto bad = check_positive(0);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "not positive");

    EXPECT_EQ(open_twice(2), 4);
    const std::pair<int, DiskFailure> failures[] = {{-1, DiskFailure::Missing}, {-2, DiskFailure::Denied}};
    for (auto [v, kind] : failures) {
        auto r = open_twice(v);
        ASSERT_FALSE(r) << v;
        EXPECT_EQ(r.error(), kind) << v;
    }
}

TEST(Error, ResultTakesValuesFailuresAndPlainExpecteds)
{
    Result<int> r = 1;
    r = fail("gone");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "gone");
    r = 5;
    EXPECT_EQ(*r, 5);

    tl::expected<int, Error> plain = tl::make_unexpected(Error("plain"));
    r = plain;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "plain");
    Result<int> copy = plain;
    EXPECT_EQ(copy.error().message(), "plain");

    Result<std::string> text = "abc";
    EXPECT_EQ(*text, "abc");
    Result<void> done = ok();
    EXPECT_TRUE(done);
}
