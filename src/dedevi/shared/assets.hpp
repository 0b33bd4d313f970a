#pragma once
// Emphasis carried down a style hierarchy, and the embedded pictures of a
// conversion. Markdown never refers to asset bytes, so by default the sink
// records only names and media types; keeping bytes is a mode of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/model/document.hpp"
#include "dedevi/package/relationships.hpp"

namespace pelunox::dedevi {

struct StyleDelta {
    std::optional<bool> bold, italic, strike, code;

    struct Flags {
        bool bold = false, italic = false, strike = false, code = false;
    };
    Flags resolve() const
    {
        return {bold.value_or(false), italic.value_or(false), strike.value_or(false), code.value_or(false)};
    }
};

namespace delta {
// Drops emphasis the base (a heading's own style) already implies.
void rebase_emphasis(std::vector<Inline>& inlines, StyleDelta::Flags base);
}  // namespace delta

class AssetSink {
public:
    enum class Keep { NamesOnly, Bytes };
    explicit AssetSink(Keep keep = Keep::NamesOnly) : keep_(keep) {}

    Expected<AssetId> add(std::string_view media_type, std::string_view name, std::string_view bytes);
    // Whether the bytes of a part need reading at all.
    bool keeps_bytes() const { return keep_ == Keep::Bytes; }
    std::vector<Asset> take() { return std::move(assets_); }
    const std::vector<Asset>& assets() const { return assets_; }
    uint64_t retained() const { return retained_; }

private:
    Keep keep_;
    std::vector<Asset> assets_;
    std::unordered_map<std::string, AssetId> by_name_;
    uint64_t retained_ = 0;
};

namespace assets {
std::string_view media_type_for(std::string_view name);
Expected<std::optional<ImageSource>> rel_image_source(Package& package, const Relationships& rels,
                                                      std::string_view source_part, AssetSink& sink,
                                                      std::string_view id);
}  // namespace assets

}  // namespace pelunox::dedevi
