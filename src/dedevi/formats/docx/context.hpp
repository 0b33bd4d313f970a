#pragma once
// What the body walk of a Word document needs while it reads one part: the
// part's path and relationships, the package for related parts, and the
// document-wide styles, numbering, list counters and assets.

#include <string>

#include "dedevi/formats/docx/numbering.hpp"
#include "dedevi/formats/docx/styles.hpp"
#include "dedevi/package/archive.hpp"
#include "dedevi/package/relationships.hpp"
#include "dedevi/shared/assets.hpp"

namespace pelunox::dedevi::formats::docx::content {

struct Ctx {
    std::string part;
    Package& package;
    Relationships rels;
    const Styles& styles;
    const numbering::InstanceTable& numbering;
    numbering::Counters& counters;
    AssetSink& sink;

    Expected<AssetId> add_asset(std::string_view media_type, std::string_view part_path, std::string_view bytes)
    {
        return sink.add(media_type, part_path, bytes);
    }
};

}  // namespace pelunox::dedevi::formats::docx::content
