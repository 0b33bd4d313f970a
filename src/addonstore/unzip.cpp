#include "addonstore/unzip.hpp"

#include "packs/unpack.hpp"

namespace pelunox::addonstore {

Result<void> extract_zip_bytes(std::string_view bytes, const std::filesystem::path& target,
                               const packs::UnpackLimits& limits)
{
    packs::UnpackRules rules;
    rules.limits = limits;
    rules.skip = [](std::string_view name) { return name == "server/state.json" || name.ends_with("/server/state.json"); };
    return packs::unpack_zip(bytes, target, rules);
}

}  // namespace pelunox::addonstore
