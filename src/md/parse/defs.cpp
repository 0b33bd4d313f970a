#include "md/parse/defs.hpp"

#include <algorithm>

namespace pelunox::md::parse {

void Defs::merge(const Defs& other)
{
    for (const auto& [label, def] : other.links)
        links.insert_or_assign(label, def);
    footnote_labels.insert(other.footnote_labels.begin(), other.footnote_labels.end());
}

Ctx::Ctx(Defs d) : defs(std::move(d))
{
    for (const auto& entry : defs.links)
        longest_label_ = std::max(longest_label_, entry.first.size());
}

void Ctx::add_link(std::string label, LinkDef def)
{
    longest_label_ = std::max(longest_label_, label.size());
    defs.links.insert_or_assign(std::move(label), std::move(def));
}

}  // namespace pelunox::md::parse
