/*
 * Pins down how executor values print, compare, sort, copy and release their memory. The
 * one-letter helpers build values for the tables and checks. The later tests watch the shared
 * payload behind copies: a change to one copy must not show in another, and a MemoryBudget must
 * return to zero once the last holder is gone. Expected texts are exact, so a change to the
 * printable form shows up here and in the sorting tests, which compare printed lists.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "executor/value.hpp"

using namespace pelunox::executor;

namespace {
Value L(Value::ListItems items) { return Value::list(std::move(items)); }
Value I(int64_t i) { return Value::integer(i); }
Value F(double f) { return Value::floating(f); }
Value S(const char* s) { return Value::str(s); }
}  // namespace

TEST(Value, PrintableForms)
{
    struct Case {
        Value v;
        std::string_view shown;
    };
    // Floats keep a fraction below 1e15 and print as whole numbers from there on, and small ones
    // print without an exponent. Texts inside a list have no quotes, which is why a list holding
    // one empty text prints as "[]", just like an empty list.
    const Case cases[] = {
        {Value(), "None"},
        {Value::boolean(true), "True"},
        {I(-42), "-42"},
        {F(7.0), "7.0"},
        {F(7.25), "7.25"},
        {F(-0.0), "-0.0"},
        {F(0.1), "0.1"},
        {F(2.5e-7), "0.00000025"},
        {F(999999999999999.0), "999999999999999.0"},
        {F(1e15), "1000000000000000"},
        {F(1e16), "10000000000000000"},
        {F(1e20), "100000000000000000000"},
        {F(std::nan("")), "NaN"},
        {F(HUGE_VAL), "inf"},
        {F(-HUGE_VAL), "-inf"},
        {S("héllo"), "héllo"},
        {L({}), "[]"},
        {L({S("")}), "[]"},
        {L({S("a"), S("b")}), "[a, b]"},
        {Value::dict({}), "{}"},
        {Value::dict({{S("x"), L({I(1), S("y")})}}), "{x: [1, y]}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.v.to_display(), c.shown);
}

TEST(Value, TruthinessAndEqualities)
{
    EXPECT_FALSE(F(-0.0).truthy());
    EXPECT_TRUE(F(std::nan("")).truthy());
    EXPECT_FALSE(S("").truthy());
    // A list counts by its length, not its content: one None inside is enough to make it true.
    EXPECT_TRUE(L({Value()}).truthy());

    Meter m;
    // The integer 1 and the float 1.0 are loosely equal on their own but not as list elements, and
    // true does not equal 1 here, unlike in Python.
    EXPECT_TRUE(loose_equal(F(1.0), I(1), m));
    EXPECT_FALSE(loose_equal(L({F(1.0)}), L({I(1)}), m));
    EXPECT_FALSE(loose_equal(Value::boolean(true), I(1), m));
    EXPECT_FALSE(I(1) == F(1.0));
    EXPECT_TRUE(F(0.0) == F(-0.0));
    EXPECT_FALSE(F(std::nan("")) == F(std::nan("")));
    Value d1 = Value::dict({{S("a"), I(1)}, {S("b"), I(2)}});
    Value d2 = Value::dict({{S("b"), I(2)}, {S("a"), I(1)}});
    // The same pairs in another order make a different dict.
    EXPECT_FALSE(d1 == d2);
    EXPECT_TRUE(d1 == Value(d1));
}

TEST(Value, Orderings)
{
    EXPECT_EQ(compare_order(I(1), F(1.5)), -1);
    EXPECT_EQ(compare_order(S("b"), S("ab")), 1);
    EXPECT_EQ(compare_order(S("a"), S("ab")), -1);
    // Mixed types, two lists and NaN give compare_order no answer, while sort_order below still
    // has to place them, since std::stable_sort needs a consistent order for its whole input.
    EXPECT_FALSE(compare_order(S("a"), I(1)));
    EXPECT_FALSE(compare_order(L({}), L({})));
    EXPECT_FALSE(compare_order(F(std::nan("")), I(1)));

    // Sorting: numbers by value and first, texts by code point, lists element
    // by element, everything else by printable form.
    Meter m;
    auto sorted = [&](Value::ListItems items) {
        std::stable_sort(items.begin(), items.end(),
                         [&](const Value& a, const Value& b) { return sort_order(a, b, m) < 0; });
        return L(std::move(items)).to_display();
    };
    EXPECT_EQ(sorted({I(10), I(9), I(100)}), "[9, 10, 100]");
    EXPECT_EQ(sorted({Value::boolean(true), Value(), I(3)}), "[3, None, True]");
    // The list comes after the texts although "[" has a lower code point than "a", so the kind is
    // decided before the printable form is looked at.
    EXPECT_EQ(sorted({S("b"), I(2), L({I(1)}), F(1.5), S("a")}), "[1.5, 2, a, b, [1]]");
    // 9 comes before 10 as a number, though "10" would be first as text, and [9] precedes [9, y]
    // because it is a prefix of it.
    EXPECT_EQ(sorted({L({I(10), S("x")}), L({I(9), S("y")}), L({I(9)})}), "[[9], [9, y], [10, x]]");
    EXPECT_EQ(sorted({F(std::nan("")), I(2), I(1)}), "[1, 2, NaN]");
}

TEST(Value, CopiesDoNotShareChanges)
{
    Value a = L({I(1)});
    Value b = a;
    b.push_back(I(2));
    EXPECT_EQ(a.to_display(), "[1]");
    EXPECT_EQ(b.to_display(), "[1, 2]");
    Value s = S("ab");
    Value t = s;
    t.append_text("é");
    EXPECT_EQ(s.to_display(), "ab");
    // Characters are counted, not bytes: "ab" and a two-byte "é" make 3.
    EXPECT_EQ(t.str_chars(), 3u);
    EXPECT_EQ(L({L({I(1)}), L({})}).depth(), 2u);
}

// Freeing a value nested far deeper than any stack could recurse is flat.
TEST(Value, FreeingDeepNestingDoesNotRecurse)
{
    Value v = L({});
    for (int i = 0; i < 300'000; ++i)
        v = L({std::move(v)});
    // The empty list at the core counts as one level, and 300,000 wrappings add the rest.
    EXPECT_EQ(v.depth(), 300'001u);
    // Drops the last holder of the outermost list, so the whole chain is freed on this line; a
    // recursive release would overflow the stack here.
    v = Value();
    SUCCEED();
}

TEST(Value, MemoryBudgetFollowsLivePayloads)
{
    // The budget is given up through release() after the inner block, so the scope and the values
    // charged to it are gone by then.
    auto* budget = new MemoryBudget(1 << 20);
    {
        MemoryScope scope(budget);
        Value big = Value::str(std::string(100000, 'x'));
        EXPECT_GE(budget->live(), 100000u);
        Value copy = big;  // shares the payload
        // The bound leaves under 1,000 bytes for overhead; a second copy of the text would bring
        // the total above 200,000.
        EXPECT_LT(budget->live(), 101000u);
        // The limit is 1,048,576 bytes, and with 100,000 of them in use a request for the full
        // amount cannot fit.
        EXPECT_FALSE(budget->fits(1 << 20));
        big = Value();
        copy = Value();
        EXPECT_EQ(budget->live(), 0u);
    }
    budget->release();
}

// Lists whose neighbours share one payload (a word repeated through a
// variable, a sorted list of repeats, a list held by several rows) hold one
// count for each: the holders left are sole again once the lists go, and
// nothing stays charged.
TEST(Value, NeighboursSharingAPayloadAreCountedOnceEach)
{
    auto* budget = new MemoryBudget(1 << 20);
    {
        MemoryScope scope(budget);
        Value a = S("alpha");
        Value b = S("beta");
        Value row = L({I(1)});
        Value twin = S("alpha");  // equal to `a`, a payload of its own
        // The shapes cover one long run, alternating payloads, a run broken by an equal text with
        // its own payload, repeated lists, and runs of both kinds in one list.
        const std::vector<std::vector<const Value*>> shapes = {
            {&a, &a, &a, &a, &a}, {&a, &b, &a, &b},         {&a, &a, &twin, &a, &b, &b},
            {&row, &row, &row},   {&b, &row, &row, &a, &a},
        };
        for (size_t i = 0; i < shapes.size(); ++i) {
            SCOPED_TRACE(i);
            Value::ListItems items;
            for (const Value* v : shapes[i])
                items.push_back(*v);
            Value list = L(std::move(items));
            // Sorted, when all are texts: equal texts end side by side.
            Value::ListItems ordered;
            Meter meter;
            if (sorted_texts(list.list_items(), false, meter, ordered)) {
                EXPECT_EQ(ordered.size(), shapes[i].size());
                EXPECT_EQ(ordered.front().str_value(), "alpha");
                // Shape 0 is the one sorted list without "beta", so it also ends in "alpha".
                EXPECT_EQ(ordered.back().str_value(), i == 0 ? "alpha" : "beta");
            }
            Value sorted = Value::flat_list(std::move(ordered));
            // Both lists must go before the checks below, as each of them still holds counts on
            // the payloads.
            list = Value();
            sorted = Value();
            // Success shows that no forgotten count is left on the payload. The text written is
            // the one already there, so the next shape starts from the same values.
            EXPECT_TRUE(twin.set_sole_text("alpha", 5));
            EXPECT_NE(row.sole_list_items(), nullptr);
            EXPECT_TRUE(a.set_sole_text("alpha", 5));
            EXPECT_TRUE(b.set_sole_text("beta", 4));
        }
        a = b = row = twin = Value();
        EXPECT_EQ(budget->live(), 0u);
    }
    budget->release();
}
