/* ceil, trunc and floor for the converter's command, which links libm's other
 * functions from its static archive (CMakeLists.txt): glibc 2.36's
 * archive picks these by the processor through data only the static C
 * library holds, so without them here the shared libm is loaded for them
 * alone, which took about 50 us of every run. All are exact: a double of
 * magnitude 2^52 or more (or an infinity, or a NaN) is already integral,
 * any other fits a 64-bit integer, and the sign is kept for a result of
 * zero (ceil(-0.5) is -0.0, floor(0.0) 0.0). */
#include <math.h>

double trunc(double x)
{
    if (!(__builtin_fabs(x) < 4503599627370496.0))
        return x;
    return __builtin_copysign((double)(long long)x, x);
}

double ceil(double x)
{
    if (!(__builtin_fabs(x) < 4503599627370496.0))
        return x;
    double whole = (double)(long long)x;
    if (whole < x)
        whole += 1.0;
    return __builtin_copysign(whole, x);
}

double floor(double x)
{
    if (!(__builtin_fabs(x) < 4503599627370496.0))
        return x;
    double whole = (double)(long long)x;
    if (whole > x)
        whole -= 1.0;
    return __builtin_copysign(whole, x);
}
