// The converter's command's own ceil, trunc and floor (src/dedevi_child/
// rounding.c, linked into this test as into the command) give the C
// library's results bit for bit: the sign of a zero, the values past 2^52,
// the infinities and NaNs.

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

extern "C" {
// Declared by hand with C linkage, so the addresses taken below are those of the functions linked
// into this executable.
double ceil(double);
double trunc(double);
double floor(double);
}

namespace {

using Function = double (*)(double);

// Compares representations because == calls 0.0 and -0.0 equal: ceil(-0.5) must give -0.0, whose
// top bit is set, where 0.0 has no bit set.
std::uint64_t bits(double x)
{
    std::uint64_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

TEST(CommandRounding, EqualsTheCLibrarys)
{
    // RTLD_LOCAL keeps the library's names out of global lookup, and dlsym on this handle searches
    // the library itself, past the executable's functions of the same names.
    void* libm = ::dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(libm, nullptr) << ::dlerror();
    struct Pair {
        const char* name;
        Function ours;
    };
    const Pair functions[] = {{"ceil", &ceil}, {"trunc", &trunc}, {"floor", &floor}};
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double two52 = 4503599627370496.0;
    // 0.49999999999999994 is the largest double below one half, where adding 0.5 rounds up to 1.
    // From 2^52 on doubles have no fraction, and 9.3e18 no longer fits a signed 64-bit integer.
    const double values[] = {0.0,
                             -0.0,
                             0.5,
                             -0.5,
                             0.49999999999999994,
                             -0.49999999999999994,
                             1.0,
                             -1.0,
                             1.5,
                             -1.5,
                             2.5,
                             -2.5,
                             1e-310,
                             -1e-310,
                             123456.789,
                             -123456.789,
                             two52 - 0.5,
                             -(two52 - 0.5),
                             two52,
                             -two52,
                             two52 + 1,
                             9.3e18,
                             -9.3e18,
                             1e300,
                             -1e300,
                             inf,
                             -inf,
                             std::nextafter(1.0, 0.0),
                             std::nextafter(-1.0, 0.0)};
    for (const Pair& f : functions) {
        auto* theirs = reinterpret_cast<Function>(::dlsym(libm, f.name));
        ASSERT_NE(theirs, nullptr) << f.name;
        // Equal addresses would compare a function with itself and prove nothing.
        ASSERT_NE(theirs, f.ours) << f.name;
        for (double x : values)
            EXPECT_EQ(bits(f.ours(x)), bits(theirs(x)))
                << f.name << "(" << x << "): " << f.ours(x) << " against " << theirs(x);
        // NaN is checked by kind, so its sign and payload may differ.
        EXPECT_TRUE(std::isnan(f.ours(std::numeric_limits<double>::quiet_NaN()))) << f.name;
    }
    ::dlclose(libm);
}

}  // namespace
