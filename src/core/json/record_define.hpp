// No include guard: a unity batch of several source files includes this
// once per file, and each file #undefs the macros after its records.
//
// The two macros that write a record's field list in its .cpp file:
//
//   RECORD(T, required(F(name)), defaulted(F(title), "New"), ...)
//
// defines T::record(); F(m) names member m by its key. Include this header
// last, in a source file only, and #undef both macros after the records.

#include "core/json/record.hpp"

#define RECORD(T, ...)                                                                  \
    const ::pelunox::json::RecordDesc<T>& T::record()                                   \
    {                                                                                   \
        using Self = T;                                                                 \
        static const auto desc = ::pelunox::json::describe<T>(#T, __VA_ARGS__);         \
        return desc;                                                                    \
    }
#define F(m) #m, &Self::m
