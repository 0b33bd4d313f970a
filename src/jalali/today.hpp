#pragma once
// The system clock as the calendar code reads it.

#include <cstdint>

#include "jalali/naive.hpp"

namespace pelunox::jalali::today {

// Whole seconds since 1970-01-01T00:00:00Z; 0 when the clock reads earlier.
int64_t now_unix_seconds();

// The current local date and time (system clock plus the local UTC offset),
// without a zone.
NaiveDateTime local_now();

}  // namespace pelunox::jalali::today
