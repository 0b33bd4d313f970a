#pragma once
// The EPUB reader: the book's title as a heading, then every chapter of the
// spine in order, converted by the HTML builder with the chapter's style
// sheets; links between chapters become anchors of the one document.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "dedevi/error.hpp"
#include "dedevi/model/document.hpp"
#include "dedevi/package/archive.hpp"
#include "dedevi/shared/assets.hpp"
#include "dedevi/shared/html.hpp"

namespace pelunox::dedevi::formats::epub {

// The style-sheet text one chapter may gather (its style elements and the
// sheets it links, each occurrence counted).
inline constexpr uint64_t max_css_bytes = 16777216;

Expected<Document> parse(std::string_view bytes);

// Links, images and element ids of one chapter, as the HTML builder asks.
class ChapterCtx : public HtmlCtx {
public:
    ChapterCtx(std::string chapter, Package& package, AssetSink& sink, const std::unordered_set<std::string>& chapters)
        : chapter_(std::move(chapter)), package_(package), sink_(sink), chapters_(chapters)
    {
    }
    std::optional<LinkTarget> link_target(std::string_view href) override;
    Expected<std::optional<ImageSource>> image_source(std::string_view reference) override;
    std::string anchor_id(std::string_view id) override;

private:
    std::string chapter_;
    Package& package_;
    AssetSink& sink_;
    const std::unordered_set<std::string>& chapters_;
};

}  // namespace pelunox::dedevi::formats::epub
