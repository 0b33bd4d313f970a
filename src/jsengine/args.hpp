#pragma once
// The arguments of a native function call, converted by the rules every
// host function shares: a string parameter takes only a string; a number
// parameter takes any number, drops the fraction, reads NaN as 0 and refuses
// a negative value or one above 2^64; a boolean parameter takes only a
// boolean; a missing argument is refused. A refusal is the conversion error
// naming the value's type and the wanted one ("Error converting from js
// 'string' into type 'u64'"), thrown by the call before any work.

#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "jsengine/context.hpp"

namespace pelunox::jsengine {

class Args {
public:
    Args(Context& context, size_t count, const JSValueRef* values) : context_(context), count_(count), values_(values) {}

    Context& context() const { return context_; }
    size_t size() const { return count_; }
    JSValueRef at(size_t i) const;  // undefined past the end

    Result<std::string> text(size_t i) const;      // UTF-8
    Result<std::string> bytes(size_t i) const;     // byte-per-character
    Result<std::uint64_t> number(size_t i) const;  // unsigned 64-bit
    Result<std::uint16_t> port(size_t i) const;    // 0..65535
    Result<bool> flag(size_t i) const;

private:
    Context& context_;
    size_t count_;
    const JSValueRef* values_;
};

}  // namespace pelunox::jsengine
