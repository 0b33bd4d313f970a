#pragma once
// Relationships parts of an OOXML package: reading them into a map by id,
// naming the relationships part of a part, and fetching the part a
// relationship points to.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "dedevi/package/archive.hpp"

namespace pelunox::dedevi {

struct Relationship {
    std::string target;
    std::string rel_type;
    bool external = false;
};

class Relationships {
public:
    const Relationship* get(std::string_view id) const;
    std::optional<std::string_view> internal_target(std::string_view id) const;
    // The internal relationship of that type with the least id.
    std::optional<std::pair<std::string, Relationship>> first_of_type(std::string_view type) const;
    const std::unordered_map<std::string, Relationship>& iter() const { return map_; }
    void insert(std::string id, Relationship rel) { map_.insert_or_assign(std::move(id), std::move(rel)); }
    size_t size() const { return map_.size(); }

private:
    std::unordered_map<std::string, Relationship> map_;
};

namespace relationships {

inline constexpr std::string_view kNamespace = "http://schemas.openxmlformats.org/package/2006/relationships";

Expected<Relationships> read_rels(Package& package, std::string_view name);
std::string rels_part_for(std::string_view part);
// (resolved part name, bytes) of the internal target of `id`, or none.
Expected<std::optional<std::pair<std::string, PartBytes>>> rel_target_bytes(Package& package, const Relationships& rels,
                                                                            std::string_view base, std::string_view id);

}  // namespace relationships

}  // namespace pelunox::dedevi
