#include "core/error.hpp"

namespace pelunox {

std::string Error::to_string() const
{
    std::string out;
    for (auto it = context_.rbegin(); it != context_.rend(); ++it) {
        out += *it;
        out += ": ";
    }
    out += message_;
    return out;
}

}  // namespace pelunox
