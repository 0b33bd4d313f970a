#pragma once
// The style sheet of a legacy Word file: raw styles read from the STSH and
// resolved along their base chains into the paragraph delta, emphasis and
// heading level each style implies. Styles resolve in ascending istd order,
// so a chain that cycles gives one stated result.

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "dedevi/formats/doc/sprm.hpp"

namespace pelunox::dedevi::formats::doc::stsh {

struct ResolvedStyle {
    sprm::PapDelta pap;
    sprm::Emphasis emphasis;
    std::optional<uint8_t> heading;  // 1-9
};

class Stylesheet {
public:
    // The STSH bytes (empty: no styles).
    static Stylesheet read(std::string_view stsh);
    // The empty style for an istd without entry.
    const ResolvedStyle& get(uint16_t istd) const;
    size_t size() const { return styles_.size(); }

private:
    std::map<uint16_t, ResolvedStyle> styles_;
    ResolvedStyle empty_;
};

}  // namespace pelunox::dedevi::formats::doc::stsh
