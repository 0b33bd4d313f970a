// Every value and every failure a Result holds is destroyed once, whichever
// way it came in or went out: constructed, copied, moved, assigned over the
// other side, or passed up by TRY from a function that returns early. The
// counting types below count their lives; their text and the failures'
// messages are long enough to live on the heap, so a lost Error shows in the
// bytes the heap holds, and any lost one is also a leak that LeakSanitizer
// reports in the sanitizer build.

#include <malloc.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define PELUNOX_HEAP_OF_THE_SANITIZER 1
#endif
#endif

using namespace pelunox;

namespace {

// The bytes the heap holds for the program: the sanitizer's own count in its
// build, whose allocator glibc's figures do not see.
size_t heap_in_use()
{
#ifdef PELUNOX_HEAP_OF_THE_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

struct Lives {
    int made = 0;
    int gone = 0;
};

// A value whose moves may throw (as the library sees it) or may not: the
// expected underneath takes a different assignment path for each.
template <bool NothrowMove>
struct Counted {
    static inline Lives lives;
    std::string text;

    explicit Counted(std::string t) : text(std::move(t)) { ++lives.made; }
    Counted(const Counted& o) : text(o.text) { ++lives.made; }
    Counted(Counted&& o) noexcept(NothrowMove) : text(std::move(o.text)) { ++lives.made; }
    Counted& operator=(const Counted&) = default;
    Counted& operator=(Counted&&) noexcept(NothrowMove) = default;
    ~Counted() { ++lives.gone; }
};

// A failure of a module's own error type, counted the same way.
struct CountedFailure {
    static inline Lives lives;
    std::string why;

    explicit CountedFailure(std::string w) : why(std::move(w)) { ++lives.made; }
    CountedFailure(const CountedFailure& o) : why(o.why) { ++lives.made; }
    CountedFailure(CountedFailure&& o) noexcept : why(std::move(o.why)) { ++lives.made; }
    CountedFailure& operator=(const CountedFailure&) = default;
    CountedFailure& operator=(CountedFailure&&) noexcept = default;
    ~CountedFailure() { ++lives.gone; }
};

const std::string kValueText = "a value long enough to be kept on the heap";
const std::string kOtherText = "another value long enough to be kept on the heap";
const std::string kFailureText = "a failure long enough to be kept on the heap";

template <typename T>
Result<T> value_of(const std::string& text)
{
    return T(text);
}
template <typename T>
Result<T> failed_read()
{
    return fail(ErrorKind::Invalid, kFailureText);
}

// The case's Result is expected to end holding `text`, or the failure when
// `text` is empty.
template <typename T>
void expect_holds(const Result<T>& r, const std::string& text)
{
    if (text.empty()) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), kFailureText);
        EXPECT_EQ(r.error().kind(), ErrorKind::Invalid);
    } else {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->text, text);
    }
}

// A record made of fields read one by one: the fields read before a failing
// one must be freed when it returns.
template <typename T>
struct Pair {
    T first;
    T second;
};
template <typename T>
Result<Pair<T>> read_pair(bool first_fails, bool second_fails)
{
    auto first = TRY(first_fails ? failed_read<T>() : value_of<T>(kValueText));
    auto second = TRY_CTX(second_fails ? failed_read<T>() : value_of<T>(kOtherText), "while reading the pair");
    return Pair<T>{std::move(first), std::move(second)};
}

// The shapes that stay sound with TRY among other values: a call's
// arguments and a constructor's, each made before the failing one.
template <typename T>
size_t measure(const T& a, const T& b)
{
    return a.text.size() + b.text.size();
}
template <typename T>
Result<size_t> measured(bool fails)
{
    return measure(T(kValueText), TRY(fails ? failed_read<T>() : value_of<T>(kOtherText)));
}
template <typename T>
struct Measure {
    Measure(T a, T b) : size(a.text.size() + b.text.size()) {}
    size_t size;
};
template <typename T>
Result<size_t> constructed(bool fails)
{
    return Measure<T>(T(kValueText), TRY(fails ? failed_read<T>() : value_of<T>(kOtherText))).size;
}

template <typename T>
class ResultLifetime : public ::testing::Test {};
using CountedTypes = ::testing::Types<Counted<true>, Counted<false>>;
TYPED_TEST_SUITE(ResultLifetime, CountedTypes);

TYPED_TEST(ResultLifetime, ConstructionsAndAssignmentsDestroyWhatTheyHeld)
{
    using T = TypeParam;
    using R = Result<T>;
    const std::string v = kValueText, w = kOtherText, none;
    // (case, its steps); each checks what its Results end holding. The
    // values are counted, the failures (Errors) by the heap's bytes.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"from a value",
         [&] {
             R r = T(v);
             expect_holds(r, v);
         }},
        {"from a value's copy",
         [&] {
             const T t(v);
             R r = t;
             expect_holds(r, v);
         }},
        {"from a failure",
         [&] {
             R r = fail(ErrorKind::Invalid, kFailureText);
             expect_holds(r, none);
         }},
        {"from a plain expected",
         [&] {
             tl::expected<T, Error> plain = T(v);
             R copied = plain;
             R moved = std::move(plain);
             expect_holds(copied, v);
             expect_holds(moved, v);
         }},
        {"copied and moved, a value",
         [&] {
             R r = value_of<T>(v);
             R copy = r;
             R moved = std::move(r);
             expect_holds(copy, v);
             expect_holds(moved, v);
         }},
        {"copied and moved, a failure",
         [&] {
             R r = failed_read<T>();
             R copy = r;
             R moved = std::move(r);
             expect_holds(copy, none);
             expect_holds(moved, none);
         }},
        {"a value over a failure",
         [&] {
             R r = failed_read<T>();
             r = T(v);
             expect_holds(r, v);
         }},
        {"a failure over a value",
         [&] {
             R r = value_of<T>(v);
             r = fail(ErrorKind::Invalid, kFailureText);
             expect_holds(r, none);
         }},
        {"a value over a value",
         [&] {
             R r = value_of<T>(v);
             r = T(w);
             expect_holds(r, w);
         }},
        {"a failure over a failure",
         [&] {
             R r = failed_read<T>();
             r = tl::unexpected<Error>(Error(kFailureText, ErrorKind::Invalid));
             expect_holds(r, none);
         }},
        {"Results copied over each other, each side",
         [&] {
             for (bool from_value : {true, false})
                 for (bool to_value : {true, false}) {
                     const R from = from_value ? value_of<T>(w) : failed_read<T>();
                     R to = to_value ? value_of<T>(v) : failed_read<T>();
                     to = from;
                     expect_holds(to, from_value ? w : none);
                     expect_holds(from, from_value ? w : none);
                 }
         }},
        {"Results moved over each other, each side",
         [&] {
             for (bool from_value : {true, false})
                 for (bool to_value : {true, false}) {
                     R from = from_value ? value_of<T>(w) : failed_read<T>();
                     R to = to_value ? value_of<T>(v) : failed_read<T>();
                     to = std::move(from);
                     expect_holds(to, from_value ? w : none);
                 }
         }},
        {"a plain expected assigned over each side",
         [&] {
             for (bool to_value : {true, false}) {
                 R to = to_value ? value_of<T>(v) : failed_read<T>();
                 tl::expected<T, Error> plain = tl::make_unexpected(Error(kFailureText, ErrorKind::Invalid));
                 to = plain;
                 expect_holds(to, none);
                 to = tl::expected<T, Error>(T(w));
                 expect_holds(to, w);
             }
         }},
        {"TRY returning early or passing every field",
         [&] {
             for (auto [first_fails, second_fails] : {std::pair{false, false}, {true, false}, {false, true}}) {
                 auto r = read_pair<T>(first_fails, second_fails);
                 ASSERT_EQ(bool(r), !first_fails && !second_fails);
                 if (r) {
                     EXPECT_EQ(r->first.text, v);
                     EXPECT_EQ(r->second.text, w);
                 } else {
                     EXPECT_EQ(r.error().message(), kFailureText);
                     EXPECT_EQ(r.error().kind(), ErrorKind::Invalid);
                 }
             }
         }},
        {"TRY among a call's and a constructor's arguments",
         [&] {
             EXPECT_EQ(measured<T>(false), v.size() + w.size());
             EXPECT_FALSE(measured<T>(true));
             EXPECT_EQ(constructed<T>(false), v.size() + w.size());
             EXPECT_FALSE(constructed<T>(true));
         }},
    };
    for (const auto& [name, run] : cases) {
        SCOPED_TRACE(name);
        T::lives = {};
        const size_t held = heap_in_use();
        run();
        EXPECT_EQ(T::lives.made, T::lives.gone);
        EXPECT_EQ(heap_in_use(), held) << "bytes the case left on the heap";
    }
}

tl::expected<Counted<true>, CountedFailure> typed_value(bool fails)
{
    if (fails)
        return tl::make_unexpected(CountedFailure(kFailureText));
    return Counted<true>(kValueText);
}
tl::expected<Pair<Counted<true>>, CountedFailure> typed_pair(bool first_fails, bool second_fails)
{
    auto first = TRY(typed_value(first_fails));
    auto second = TRY(typed_value(second_fails));
    return Pair<Counted<true>>{std::move(first), std::move(second)};
}

// A module's own failure type goes up through TRY as whole as a value: each
// failure made is destroyed once, on the way up and in the caller.
TEST(ResultLifetime, TypedFailuresThroughTryAreDestroyedOnce)
{
    for (auto [first_fails, second_fails] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        Counted<true>::lives = {};
        CountedFailure::lives = {};
        {
            auto r = typed_pair(first_fails, second_fails);
            ASSERT_EQ(bool(r), !first_fails && !second_fails);
            if (!r)
                EXPECT_EQ(r.error().why, kFailureText);
            else
                EXPECT_EQ(r->second.text, kValueText);
        }
        EXPECT_EQ(Counted<true>::lives.made, Counted<true>::lives.gone) << first_fails << second_fails;
        EXPECT_EQ(CountedFailure::lives.made, CountedFailure::lives.gone) << first_fails << second_fails;
        EXPECT_EQ(CountedFailure::lives.made > 0, first_fails || second_fails);
    }
}

}  // namespace
