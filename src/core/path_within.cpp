#include "core/path_within.hpp"

namespace pelunox {

std::optional<std::filesystem::path> path_part_under(const std::filesystem::path& outer,
                                                     const std::filesystem::path& inner)
{
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end())
            break;
        if (i == inner.end() || *o != *i)
            return std::nullopt;
    }
    std::filesystem::path part;
    for (; i != inner.end(); ++i)
        if (!i->empty())
            part /= *i;
    return part;
}

}  // namespace pelunox
