#include "jsengine/args.hpp"

#include <cmath>

namespace pelunox::jsengine {

JSValueRef Args::at(size_t i) const { return i < count_ ? values_[i] : context_.undefined(); }

Result<std::string> Args::text(size_t i) const
{
    if (auto s = context_.as_text(at(i)))
        return std::move(*s);
    return tl::unexpected(conversion_error(context_.type_name(at(i)), "String"));
}

Result<std::string> Args::bytes(size_t i) const
{
    if (auto s = context_.as_bytes(at(i)))
        return std::move(*s);
    return tl::unexpected(conversion_error(context_.type_name(at(i)), "String"));
}

Result<std::uint64_t> Args::number(size_t i) const
{
    auto d = context_.as_number(at(i));
    if (!d)
        return tl::unexpected(conversion_error(context_.type_name(at(i)), "u64"));
    if (std::isnan(*d))
        return 0;
    // 2^64 itself does not fit; anything below it does once truncated.
    if (*d < 0 || *d >= 18446744073709551616.0)
        return tl::unexpected(conversion_error(context_.type_name(at(i)), "u64"));
    return static_cast<std::uint64_t>(std::trunc(*d));
}

Result<std::uint16_t> Args::port(size_t i) const
{
    auto d = context_.as_number(at(i));
    if (!d)
        return tl::unexpected(conversion_error(context_.type_name(at(i)), "u16"));
    if (std::isnan(*d))
        return 0;
    if (*d < 0 || *d >= 65536.0)
        return tl::unexpected(conversion_error(context_.type_name(at(i)), "u16"));
    return static_cast<std::uint16_t>(std::trunc(*d));
}

Result<bool> Args::flag(size_t i) const
{
    if (auto b = context_.as_flag(at(i)))
        return *b;
    return tl::unexpected(conversion_error(context_.type_name(at(i)), "bool"));
}

}  // namespace pelunox::jsengine
