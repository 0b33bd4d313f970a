#pragma once
// The style table of a Word document: which of bold, italic and strike a
// style switches along its basedOn chain, which heading level a paragraph
// style implies, and the on/off reading of property elements. Chains are
// walked once per style id and remembered, so deep chains under many runs
// stay linear; a basedOn cycle is an error the first time it is met. The
// styles part is read straight into the table, with no tree of it built.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/package/xml.hpp"

namespace pelunox::dedevi {
class Package;
}

namespace pelunox::dedevi::formats::docx {

enum class OnOff { Absent, On, Off };

struct RunToggles {
    bool bold = false, italic = false, strike = false;
    RunToggles operator^(const RunToggles& o) const { return {bold != o.bold, italic != o.italic, strike != o.strike}; }
    bool operator==(const RunToggles&) const = default;
};

struct HeadingDecision {
    enum class Kind { Heading, NotHeading, Undecided };
    Kind kind = Kind::Undecided;
    uint8_t level = 0;
    bool operator==(const HeadingDecision&) const = default;
};

namespace styles {
// The first child of that local name in W: absent, on, or off for "0",
// "off", "none", "false" (compared exactly).
OnOff on_off(const Element& container, std::string_view local);
// "strike" on wins; else "dstrike" decides; else "strike" off; else absent.
OnOff strike_of(const Element& rpr);
// The Malformed error of a basedOn cycle met at `id`.
ConvertError cycle_error(std::string_view id);
}  // namespace styles

// What the reader keeps of one style: the value ("val") of the first of
// each element it looks at, as written, and the emphasis its first run
// properties switch.
struct Style {
    std::optional<std::string> base;     // basedOn
    std::optional<std::string> name;     // name
    std::optional<std::string> outline;  // pPr's outlineLvl
    std::optional<std::string> num_id;   // pPr's numPr's numId
    RunToggles toggles;                  // rPr's b, i, strike and dstrike
};

class Styles {
public:
    // The table of the styles part, empty when the part is absent or
    // corrupt; resource limits fail.
    static Expected<Styles> read(Package& package, std::string_view part);

    const RunToggles& defaults() const { return defaults_; }
    Expected<RunToggles> run_toggles(std::string_view id) const;
    Expected<HeadingDecision> heading_level(std::string_view id) const;
    // The style itself, basedOn not followed.
    const Style* lookup(std::string_view id) const;

    // The first answer `probe` gives along the chain from `id`, remembered
    // under `memo_key` + id for later walks; none when the chain ends first.
    using Probe = std::function<std::optional<uint64_t>(std::string_view id, const Style& style)>;
    Expected<std::optional<uint64_t>> first_along_chain(std::string_view id, std::string_view memo_key,
                                                        const Probe& probe) const;

private:
    class Reader;

    std::unordered_map<std::string, Style> map_;
    RunToggles defaults_;
    mutable std::unordered_map<std::string, RunToggles> toggles_memo_;
    mutable std::unordered_map<std::string, std::optional<uint64_t>> search_memo_;
};

}  // namespace pelunox::dedevi::formats::docx
