#pragma once
// The PowerPoint 2007+ reader: the slides of a PresentationML package in
// presentation order, each slide's shapes followed by its speaker notes as
// a quote, with anchors on slides that other slides link to.

#include <optional>
#include <string>
#include <string_view>

#include "dedevi/error.hpp"
#include "dedevi/formats/pptx/shapes.hpp"

namespace pelunox::dedevi::formats::pptx {

Expected<Document> parse(std::string_view bytes);
Expected<MasterInfo> load_master(Package& package, std::string_view path);
// The resolved part of the internal relationship of that type with the
// least id, if any.
std::optional<std::string> rel_target_of_type(const Relationships& rels, std::string_view source, std::string_view type);

}  // namespace pelunox::dedevi::formats::pptx
