/*
 * Clears emphasis that a base style already implies, and collects the pictures of a conversion
 * under ids that are positions in the sink's list. rel_image_source turns a relationship id into
 * either a URL or an asset, getting the type from media_type_for and the id from AssetSink::add.
 * The part name is the sink's key, so a picture used many times is stored once. take() belongs
 * after the last add, because it moves out the list that the ids index.
 */
#include "dedevi/shared/assets.hpp"

#include "core/text/ascii.hpp"
#include "dedevi/package/part_name.hpp"
#include "dedevi/shared/saturating.hpp"

namespace pelunox::dedevi {

namespace delta {

void rebase_emphasis(std::vector<Inline>& inlines, StyleDelta::Flags base)
{
    // Example: under a bold base, a run that is bold and italic keeps only italic.
    if (!base.bold && !base.italic && !base.strike && !base.code)
        return;
    for (auto& in : inlines) {
        if (auto* t = std::get_if<Inline::Text>(&in.v)) {
            if (base.bold)
                t->bold = false;
            if (base.italic)
                t->italic = false;
            if (base.strike)
                t->strike = false;
        } else if (auto* l = std::get_if<Inline::Link>(&in.v)) {
            // Link text sits in its own nested runs, so without this call it would keep the base's
            // emphasis.
            rebase_emphasis(l->children, base);
        }
    }
}

}  // namespace delta

Expected<AssetId> AssetSink::add(std::string_view media_type, std::string_view name, std::string_view bytes)
{
    // A known name returns its first id; the new media type and bytes are ignored and nothing is
    // charged to the cap.
    if (auto it = by_name_.find(std::string(name)); it != by_name_.end())
        return it->second;
    if (keep_ == Keep::Bytes) {
        // The saturating sum cannot wrap back under the cap, and the check comes before anything
        // is recorded, so a refused picture leaves no asset or name behind.
        retained_ = sat::add(retained_, static_cast<uint64_t>(bytes.size()));
        if (retained_ > limits::max_asset_total_bytes)
            return failure(ConvertError::resource_limit("max_asset_total_bytes",
                                                        "embedded assets exceed the retained-bytes cap"));
    }
    // The id is the index the asset is about to take, so nothing may be appended to assets_
    // between here and the push_back.
    AssetId id = assets_.size();
    by_name_.emplace(std::string(name), id);
    Asset asset;
    asset.id = id;
    asset.name = std::string(name);
    asset.media_type = std::string(media_type);
    if (keep_ == Keep::Bytes)
        asset.data = std::string(bytes);
    assets_.push_back(std::move(asset));
    return id;
}

namespace assets {

std::string_view media_type_for(std::string_view name)
{
    // Only the text after the last dot counts, in any case: "a.b.PNG" gives "png".
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    std::string ext = ascii_lower(name.substr(dot + 1));
    if (ext == "jpg" || ext == "jpeg")
        return "image/jpeg";
    if (ext == "png")
        return "image/png";
    if (ext == "gif")
        return "image/gif";
    if (ext == "bmp")
        return "image/bmp";
    if (ext == "tif" || ext == "tiff")
        return "image/tiff";
    if (ext == "svg")
        return "image/svg+xml";
    if (ext == "emf")
        return "image/emf";
    if (ext == "wmf")
        return "image/wmf";
    if (ext == "webp")
        return "image/webp";
    return "application/octet-stream";
}

Expected<std::optional<ImageSource>> rel_image_source(Package& package, const Relationships& rels,
                                                      std::string_view source_part, AssetSink& sink,
                                                      std::string_view id)
{
    using Found = std::optional<ImageSource>;
    const Relationship* rel = rels.get(id);
    if (!rel)
        return Found{};
    // External targets become plain URLs and never touch the package or the sink.
    if (rel->external) {
        if (rel->target.empty())
            return Found{};
        return Found(ImageSource::from_url(rel->target));
    }
    if (!sink.keeps_bytes()) {
        // Names only: the part is not read, only its presence checked.
        auto target = path::resolve(source_part, rel->target);
        if (!target || !package.has_part(target->part))
            return Found{};
        // Empty bytes are fine here, since add stores and counts bytes only when the sink keeps
        // them.
        AssetId asset = TRY(sink.add(media_type_for(target->part), target->part, {}));
        return Found(ImageSource::from_asset(asset));
    }
    auto found = TRY(relationships::rel_target_bytes(package, rels, source_part, id));
    if (!found)
        return Found{};
    AssetId asset = TRY(sink.add(media_type_for(found->first), found->first, *found->second));
    return Found(ImageSource::from_asset(asset));
}

}  // namespace assets

}  // namespace pelunox::dedevi
