#pragma once
#include <gtest/gtest.h>

#include "jalali/date.hpp"
#include "jalali/datetime.hpp"

namespace jalali_test {

using pelunox::jalali::JalaliDate;
using pelunox::jalali::JalaliDateTime;

// A date the test knows to be valid.
inline JalaliDate D(int32_t y, uint32_t m, uint32_t d)
{
    auto r = JalaliDate::make(y, m, d);
    if (!r)
        ADD_FAILURE() << "bad test date: " << r.error().to_string();
    return r.value_or(*JalaliDate::make(1400, 1, 1));
}

inline JalaliDateTime DT(int32_t y, uint32_t m, uint32_t d, uint32_t h, uint32_t mi, uint32_t s)
{
    auto r = JalaliDateTime::make(y, m, d, h, mi, s);
    if (!r)
        ADD_FAILURE() << "bad test date-time: " << r.error().to_string();
    return r.value_or(*JalaliDateTime::make(1400, 1, 1, 0, 0, 0));
}

// The display text of a result: the value or the error.
template <typename T>
std::string shown(const pelunox::jalali::Result<T>& r)
{
    return r ? r->to_string() : "error: " + r.error().to_string();
}

}  // namespace jalali_test
