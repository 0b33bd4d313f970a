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
