/*
 * Fills and queries the label tables: outside definitions are read through a pointer, the text's
 * own are held in `defs`, and both raise the length that bounds lookups.
 */
#include "md/parse/defs.hpp"

#include <algorithm>

namespace pelunox::md::parse {

void Defs::merge(const Defs& other)
{
    for (const auto& [label, def] : other.links)
        links.insert_or_assign(label, def);
    footnote_labels.insert(other.footnote_labels.begin(), other.footnote_labels.end());
}

// Keeps only the address of `given`, which must outlive this context.
Ctx::Ctx(const Defs& given) : given_(&given)
{
    for (const auto& entry : given.links)
        longest_label_ = std::max(longest_label_, entry.first.size());
}

void Ctx::add_link(std::string label, LinkDef def)
{
    // Measured before `label` is moved from; a link written straight into `defs.links` would skip
    // this.
    longest_label_ = std::max(longest_label_, label.size());
    defs.links.insert_or_assign(std::move(label), std::move(def));
}

const LinkDef* Ctx::link(const std::string& label) const
{
    if (auto it = defs.links.find(label); it != defs.links.end())
        return &it->second;
    if (given_) {
        if (auto it = given_->links.find(label); it != given_->links.end())
            return &it->second;
    }
    return nullptr;
}

}  // namespace pelunox::md::parse
