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
    // The table of `part`, read the first time a lookup needs it: a
    // document without paragraphs (a template's empty body) never reads
    // its styles. Empty when the part is absent or corrupt; resource
    // limits fail that first lookup. The package must outlive the table.
    Styles(Package& package, std::string part) : package_(&package), part_(std::move(part)) {}

    Expected<RunToggles> defaults() const;
    Expected<RunToggles> run_toggles(std::string_view id) const;
    Expected<HeadingDecision> heading_level(std::string_view id) const;
    // The style itself, basedOn not followed.
    Expected<const Style*> lookup(std::string_view id) const;

    // The first answer `probe` gives along the chain from `id`, remembered
    // under `memo_key` + id for later walks; none when the chain ends first.
    using Probe = std::function<std::optional<uint64_t>(std::string_view id, const Style& style)>;
    Expected<std::optional<uint64_t>> first_along_chain(std::string_view id, std::string_view memo_key,
                                                        const Probe& probe) const;

private:
    class Reader;
    struct Table {
        std::unordered_map<std::string, Style> map;
        RunToggles defaults;
    };

    // The table, the part read into it first when it has not been.
    Expected<const Table*> table() const;
    static const Style* find(const Table& table, std::string_view id);

    Package* package_;
    std::string part_;
    mutable std::optional<Table> table_;
    mutable std::unordered_map<std::string, RunToggles> toggles_memo_;
    mutable std::unordered_map<std::string, std::optional<uint64_t>> search_memo_;
};

}  // namespace pelunox::dedevi::formats::docx
