/*
 * Reads a relationships part into a map keyed by id and follows an entry to the bytes of its
 * target. A caller gets the part's name from rels_part_for, loads it with read_rels, then passes
 * the map to rel_target_bytes along with the name of the part that owns the relationships, against
 * which targets are resolved. Absent parts and unusable entries give empty results, while failures
 * reported by the package are passed up.
 */
#include "dedevi/package/relationships.hpp"

#include <fmt/format.h>

#include "core/text/quote.hpp"
#include "dedevi/log.hpp"
#include "dedevi/package/part_name.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi {

namespace {
constexpr std::string_view kRelsTarget = "dedevi::package::relationships";
}

// The pointer leads into the map: inserting the same id again overwrites the entry it points to.
const Relationship* Relationships::get(std::string_view id) const
{
    auto it = map_.find(std::string(id));
    return it == map_.end() ? nullptr : &it->second;
}

// The view borrows the stored target, still unresolved and relative to the owning part.
std::optional<std::string_view> Relationships::internal_target(std::string_view id) const
{
    const Relationship* rel = get(id);
    if (!rel || rel->external)
        return std::nullopt;
    return std::string_view(rel->target);
}

std::optional<std::pair<std::string, Relationship>> Relationships::first_of_type(std::string_view type) const
{
    const std::string* best = nullptr;
    const Relationship* found = nullptr;
    for (const auto& [id, rel] : map_) {
        if (rel.external || rel.rel_type != type)
            continue;
        // Hash map order is unspecified, so the least id makes the choice repeatable. Ids compare
        // as text: "rId10" comes before "rId2".
        if (!best || id < *best) {
            best = &id;
            found = &rel;
        }
    }
    if (!found)
        return std::nullopt;
    return std::make_pair(*best, *found);
}

namespace relationships {

Expected<Relationships> read_rels(Package& package, std::string_view name)
{
    Relationships rels;
    auto root = TRY(package.optional_xml_part(name));
    // A part without relationships is normal and gives an empty map, not an error.
    if (!root)
        return rels;
    for (const Element* e : root->descendants(kNamespace, "Relationship")) {
        auto id = e->attr_any("Id");
        auto target = e->attr_any("Target");
        if (!id || !target)
            continue;
        Relationship rel;
        rel.target = std::string(*target);
        auto mode = e->attr_any("TargetMode");
        // Without a TargetMode the target counts as internal.
        rel.external = mode && text::iequals_ascii(*mode, "External");
        // Strict types are stored in Transitional form, "officeDocument/relationships/image"
        // becoming "officeDocument/2006/relationships/image", so lookups by type need only the
        // latter.
        if (auto type = e->attr_any("Type"))
            rel.rel_type = xml::normalize_ooxml_uri(*type);
        // When an id repeats, the last entry wins.
        rels.insert(std::string(*id), std::move(rel));
    }
    return rels;
}

// "word/document.xml" gives "word/_rels/document.xml.rels", and the empty name of the package root
// gives "_rels/.rels".
std::string rels_part_for(std::string_view part)
{
    size_t slash = part.rfind('/');
    if (slash == std::string_view::npos)
        return fmt::format("_rels/{}.rels", part);
    return fmt::format("{}/_rels/{}.rels", part.substr(0, slash), part.substr(slash + 1));
}

Expected<std::optional<std::pair<std::string, PartBytes>>> rel_target_bytes(Package& package, const Relationships& rels,
                                                                            std::string_view base, std::string_view id)
{
    using Found = std::optional<std::pair<std::string, PartBytes>>;
    const Relationship* rel = rels.get(id);
    if (!rel || rel->external)
        return Found{};
    auto target = path::resolve(base, rel->target);
    // A bad target costs only this relationship: it is logged and reported as none, so the caller
    // can carry on.
    if (!target) {
        logging::warn(kRelsTarget, fmt::format("skipping unresolvable relationship target {}: {}",
                                               quoted_literal(rel->target), target.error().display()));
        return Found{};
    }
    auto bytes = TRY(package.optional_part(target->part));
    if (!bytes) {
        logging::warn(kRelsTarget, fmt::format("relationship target {} is missing", target->part));
        return Found{};
    }
    return Found(std::make_pair(target->part, std::move(*bytes)));
}

}  // namespace relationships

}  // namespace pelunox::dedevi
