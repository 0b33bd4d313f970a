/*
 * Sends failures up through short chains of functions and checks what reaches the top, using
 * Result, Error and the TRY macros. The helpers in the unnamed namespaces each add one kind of
 * step: a plain TRY, a TRY_CTX that adds context, a void result, or an error type other than
 * Error. The tests then compare the message, context, kind and HTTP status with what went in at
 * the bottom. A compile-time check at the end bounds the size of Error, so exceeding it stops the
 * build.
 */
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
    // On failure this leaves doubled at once, so the multiplication below sees only a positive
    // int.
    int x = TRY_CTX(parse_positive(v), "while doubling");
    return x * 2;
}

Result<int> doubled_twice(int v)
{
    int x = TRY(doubled(v));
    // TRY yields a plain int, which the return wraps again: 3 becomes 6 above and 12 here.
    return TRY(doubled(x));
}

Result<void> check_positive(int v)
{
    // The value is dropped; only the error crosses from Result<int> to Result<void>.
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
    // TRY also has to work inside a larger expression, and twice in one function.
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
    // -1 fails in the first doubling, so the context appears once; message() leaves it out.
    EXPECT_EQ(r.error().to_string(), "while doubling: not positive");
    // The error is changed in place, and the newest context goes in front.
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
    // A Result that held a failure must take a value again.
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

namespace {
Result<int> refused(ErrorKind kind) { return fail(kind, "refused"); }
Result<int> refused_with_context(ErrorKind kind)
{
    int v = TRY_CTX(refused(kind), "while saving");
    return v;
}
Result<void> refused_twice(ErrorKind kind)
{
    // No context is added at this level, so the text keeps the single prefix from below.
    TRY(refused_with_context(kind));
    return ok();
}
}  // namespace

// A failure's kind travels with it through TRY and TRY_CTX, through copies
// and moves, and picks the HTTP status it is answered with.
TEST(Error, KindTravelsThroughTryAndPicksTheStatus)
{
    // Failed and NotSaved share 500, so the status alone cannot tell kinds apart and the kind is
    // compared too.
    const std::pair<ErrorKind, unsigned> kinds[] = {
        {ErrorKind::Failed, 500},   {ErrorKind::Invalid, 400},  {ErrorKind::NotFound, 404},
        {ErrorKind::Conflict, 409}, {ErrorKind::Upstream, 502}, {ErrorKind::NotSaved, 500},
    };
    for (auto [kind, status] : kinds) {
        auto r = refused_twice(kind);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), kind) << status;
        EXPECT_EQ(r.error().to_string(), "while saving: refused");
        EXPECT_EQ(http_status(r.error().kind()), status);

        Error copy = r.error();
        // The context stays in copy itself, which the text after the move below relies on.
        EXPECT_EQ(copy.with_context("outer").kind(), kind);
        Result<int> assigned = 1;
        assigned = fail(std::move(copy));
        EXPECT_EQ(assigned.error().kind(), kind);
        EXPECT_EQ(assigned.error().to_string(), "outer: while saving: refused");
    }
    EXPECT_EQ(Error("plain").kind(), ErrorKind::Failed);
    EXPECT_EQ(Error().kind(), ErrorKind::Failed);
    Result<int> plain = fail("plain");
    EXPECT_EQ(plain.error().kind(), ErrorKind::Failed);
}

// An Error is on hot paths: the kind costs no more than the padding of one
// word beside the message and the context.
static_assert(sizeof(Error) <= sizeof(std::string) + sizeof(std::vector<std::string>) + sizeof(void*));
