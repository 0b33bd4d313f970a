#pragma once
// TRY_VOID(expr): evaluates a Result<void>; on failure returns its error from
// the enclosing function. (Core's TRY yields a value and needs Result<T>.)

#include "core/error.hpp"

#define TRY_VOID(...)                                                                   \
    do {                                                                                \
        auto&& try_void_result_ = (__VA_ARGS__);                                        \
        if (!try_void_result_)                                                          \
            return ::tl::unexpected<::pelunox::Error>(std::move(try_void_result_.error())); \
    } while (0)
