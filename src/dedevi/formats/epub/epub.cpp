/*
 * Follows container.xml to the package document, maps manifest ids to hrefs, and appends the
 * chapters in itemref order to one Document. For each chapter, CssCollector gathers one Stylesheet
 * and ChapterCtx answers the HTML builder's questions about links, images and ids. Anchors and
 * links meet by spelling: a chapter is its part name, an element is part name, "#" and id, so
 * link_target and anchor_id must build the same strings. The asset sink and the cache of linked
 * sheets are shared by all chapters, and the set of chapter names must be complete before the
 * first chapter is converted, because links can point forward.
 */
#include "dedevi/formats/epub/epub.hpp"
#include "core/text/utf8.hpp"

#include <fmt/format.h>
#include <unordered_map>

#include "core/text/quote.hpp"
#include "core/text/unicode.hpp"
#include "dedevi/conversion.hpp"
#include "dedevi/log.hpp"
#include "dedevi/package/part_name.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::formats::epub {

namespace {

constexpr std::string_view kLogTarget = "dedevi::formats::epub";
constexpr std::string_view kContainer = "META-INF/container.xml";

// The first element below `root` (pre-order) with that local name.
const Element* first_named(const Element& root, std::string_view local)
{
    for (const Element* e : root.descendants_any(local))
        return e;
    return nullptr;
}

// Treats `rel` as a blank-separated list and compares token by token, ignoring ASCII case. For
// "alternate stylesheet" the first pass drops "alternate", the second trims the blank and matches.
bool is_stylesheet_rel(std::string_view rel)
{
    while (!rel.empty()) {
        rel = unicode_trim_start(rel);
        size_t end = 0;
        while (end < rel.size() && !unicode_blank(rel.substr(end, 1)))
            ++end;
        if (text::iequals_ascii(rel.substr(0, end), "stylesheet"))
            return true;
        rel.remove_prefix(end);
    }
    return false;
}

// A linked style sheet, read and parsed once for every chapter that links
// it; `bytes` still counts against each of them.
struct LinkedSheet {
    // Stays empty when `bytes` is over the limit; the charge then fails before the sheet is used.
    Stylesheet sheet;
    uint64_t bytes = 0;
};

using LinkedSheets = std::unordered_map<std::string, std::optional<LinkedSheet>>;

// Gathers the style elements and linked sheets of one chapter, in order.
class CssCollector {
public:
    // Keeps references and a view, so the package, the cache and the chapter name must outlive the
    // collector.
    CssCollector(Package& package, LinkedSheets& cache, std::string_view chapter)
        : package_(package),
          cache_(cache),
          chapter_(chapter)
    {
    }

    // Walks depth first and adds rules in document order, since in CSS the later of two equal
    // rules wins. It covers whatever tree it is given, so style elements inside the body count as
    // well.
    Expected<void> walk(const Element& element, Stylesheet& sheet)
    {
        for (const Element* child : element.child_elems()) {
            const std::string_view name = child->name;
            if (name == "style") {
                const std::string css = child->text();
                // Charged before parsing, so text over the limit is never parsed.
                TRY(charge(css.size()));
                sheet.add(css);
            } else if (name == "link") {
                auto rel = child->attr_any("rel");
                auto href = child->attr_any("href");
                if (!rel || !href || !is_stylesheet_rel(*rel))
                    continue;
                auto target = path::resolve(chapter_, *href);
                if (!target)
                    continue;
                // Keyed by part name, so different relative hrefs from different chapters share
                // one entry.
                auto cached = cache_.find(target->part);
                if (cached == cache_.end()) {
                    auto bytes = TRY(package_.optional_part(target->part));
                    std::optional<LinkedSheet> linked;
                    if (bytes) {
                        const std::string css = utf8_lossy(**bytes);
                        linked.emplace();
                        linked->bytes = css.size();
                        // One sheet over the limit fails every chapter that links it.
                        if (linked->bytes <= max_css_bytes)
                            linked->sheet.add(css);
                    }
                    // An absent part is stored too, as an empty optional, so later links to it do
                    // not ask the package again.
                    cached = cache_.emplace(target->part, std::move(linked)).first;
                }
                if (cached->second) {
                    // Charged on every link, cached or not: a 6 MiB sheet linked three times in
                    // one chapter reaches 18 MiB and fails at the third link.
                    TRY(charge(cached->second->bytes));
                    sheet.add(cached->second->sheet);
                }
            } else {
                TRY(walk(*child, sheet));
            }
        }
        return {};
    }

private:
    // The total belongs to one collector, so each chapter needs a new one. Exactly max_css_bytes
    // still passes.
    Expected<void> charge(uint64_t bytes)
    {
        total_ += bytes;
        if (total_ > max_css_bytes)
            return failure(ConvertError::resource_limit("max_css_bytes", "style sheets of one chapter exceed 16 MiB"));
        return {};
    }

    Package& package_;
    LinkedSheets& cache_;
    std::string_view chapter_;
    uint64_t total_ = 0;
};

uint64_t text_bytes(const std::vector<Block>& blocks)
{
    uint64_t n = 0;
    for (const auto& b : blocks)
        n += html::block_text(b).size();
    return n;
}

}  // namespace

// The order of the tests matters: fragments and absolute URIs are settled before the rest is
// resolved as a path. A path becomes an internal link only if it names a spine chapter; anything
// else stays a relative link as written.
std::optional<LinkTarget> ChapterCtx::link_target(std::string_view href)
{
    if (href.empty())
        return std::nullopt;
    // A bare "#" leaves an empty id, which anchor_id turns into the chapter's own anchor.
    if (href.starts_with('#'))
        return LinkTarget::internal(anchor_id(href.substr(1)));
    if (uri::is_absolute_uri(href))
        return LinkTarget::url(std::string(href));
    if (auto target = path::resolve(chapter_, href); target && chapters_.contains(target->part)) {
        if (!target->fragment || target->fragment->empty())
            return LinkTarget::internal(target->part);
        return LinkTarget::internal(target->part + "#" + *target->fragment);
    }
    return LinkTarget::relative(std::string(href));
}

// An empty, unresolvable or missing reference gives an empty optional, not an error; failures come
// only from reading the part or from the sink. Absolute URIs are kept as URLs and nothing is
// fetched.
Expected<std::optional<ImageSource>> ChapterCtx::image_source(std::string_view reference)
{
    using Found = std::optional<ImageSource>;
    if (reference.empty())
        return Found{};
    if (uri::is_absolute_uri(reference))
        return Found(ImageSource::from_url(std::string(reference)));
    auto target = path::resolve(chapter_, reference);
    if (!target)
        return Found{};
    if (!sink_.keeps_bytes()) {
        // Names only: the picture is not read, its presence is checked.
        if (!package_.has_part(target->part))
            return Found{};
        return Found(ImageSource::from_asset(TRY(sink_.add(assets::media_type_for(target->part), target->part, {}))));
    }
    auto bytes = TRY(package_.optional_part(target->part));
    if (!bytes)
        return Found{};
    return Found(ImageSource::from_asset(TRY(sink_.add(assets::media_type_for(target->part), target->part, **bytes))));
}

// An empty id names the chapter itself, matching the anchor parse puts before the chapter's
// blocks.
std::string ChapterCtx::anchor_id(std::string_view id)
{
    if (id.empty())
        return chapter_;
    return chapter_ + "#" + std::string(id);
}

Expected<Document> parse(std::string_view bytes)
{
    Package package = TRY(Package::open(bytes));
    const Element container = TRY(package.required_xml_part(kContainer));
    const Element* rootfile = first_named(container, "rootfile");
    auto full_path = rootfile ? rootfile->attr_any("full-path") : std::nullopt;
    if (!full_path)
        return failure(ConvertError::malformed_part(kContainer, "no rootfile entry"));
    const std::string package_path(*full_path);
    const Element opf = TRY(package.required_xml_part(package_path));

    Document out;
    // A missing or blank title adds no heading.
    if (const Element* title = first_named(opf, "title")) {
        std::string text(unicode_trim(title->text()));
        if (!text.empty())
            out.blocks.push_back(Block{Block::Heading{1, {Inline::plain(std::move(text))}, std::nullopt}});
    }

    // When two items share an id, the later one replaces the earlier.
    std::unordered_map<std::string, std::string> manifest;
    for (const Element* item : opf.descendants_any("item")) {
        auto id = item->attr_any("id");
        auto href = item->attr_any("href");
        if (id && href)
            manifest.insert_or_assign(std::string(*id), std::string(*href));
    }
    // An itemref without an idref, or with one the manifest lacks, is dropped here without a
    // warning and does not count as a spine entry below.
    std::vector<std::string> spine;
    for (const Element* ref : opf.descendants_any("itemref"))
        if (auto idref = ref->attr_any("idref"))
            if (auto it = manifest.find(std::string(*idref)); it != manifest.end())
                spine.push_back(it->second);

    // Filled ahead of the reading loop so that chapter 1 can link to chapter 5. Fragments are left
    // out, as only the part name is kept.
    std::unordered_set<std::string> chapters;
    for (const auto& href : spine)
        if (auto target = path::resolve(package_path, href))
            chapters.insert(target->part);

    AssetSink sink;
    LinkedSheets css_cache;
    size_t chapters_read = 0;
    // Books list one file many times, often as "file.xhtml#section" for each
    // section it holds: the file is read once, where the spine first names
    // it, and its later entries add nothing.
    std::unordered_set<std::string> read;
    for (const auto& href : spine) {
        auto target = path::resolve(package_path, href);
        if (!target) {
            logging::warn(kLogTarget, fmt::format("skipping chapter with unresolvable href {}: {}", quoted_literal(href),
                                                  target.error().display()));
            continue;
        }
        const std::string& chapter = target->part;
        // Marked before reading, so an unusable chapter listed several times is tried and warned
        // about once.
        if (!read.insert(chapter).second)
            continue;
        auto document = TRY(package.optional_xml_part(chapter));
        if (!document) {
            logging::warn(kLogTarget, "skipping unusable chapter " + chapter);
            continue;
        }
        // Only a body directly under a top-level html element is accepted; deeper elements of that
        // name are ignored.
        const Element* html_root = nullptr;
        for (const Element* e : document->child_elems())
            if (e->name == "html") {
                html_root = e;
                break;
            }
        const Element* body = nullptr;
        if (html_root)
            for (const Element* e : html_root->child_elems())
                if (e->name == "body") {
                    body = e;
                    break;
                }
        if (!body) {
            logging::warn(kLogTarget, "skipping chapter " + chapter + ": no body element");
            continue;
        }
        Stylesheet sheet;
        CssCollector css(package, css_cache, chapter);
        // Starts at the document, not the body, so that sheets in the head are found.
        TRY(css.walk(*document, sheet));
        // The target of links to the chapter as a whole; added only once a body is known to exist.
        out.blocks.push_back(Block{Block::Paragraph{{Inline{Inline::Anchor{chapter}}}}});
        ChapterCtx ctx(chapter, package, sink, chapters);
        std::vector<Block> blocks = TRY(html::to_blocks(*body, sheet, ctx));
        // Counts the chapter's text towards the limit of the whole conversion, before its blocks
        // join the document.
        TRY(conversion::charge_bytes(text_bytes(blocks)));
        for (auto& b : blocks)
            out.blocks.push_back(std::move(b));
        ++chapters_read;
    }
    // A book whose spine is empty still converts, to its title at most; it fails only when
    // chapters were listed and none could be read.
    if (!spine.empty() && chapters_read == 0)
        return failure(ConvertError::malformed("no chapter in the book could be read"));
    // Taken after the last chapter, since each ChapterCtx adds its images to this sink.
    out.assets = sink.take();
    return out;
}

}  // namespace pelunox::dedevi::formats::epub
