/*
 * Turns the bytes of an OLE2 presentation into a Document. The chain of user edits is read into a
 * map from persist ids to stream offsets, and through it the document container, the masters and
 * the slides' containers are found. SlideWalker then feeds an Extractor, first from the slide list
 * and then from the notes list; the masters must be loaded before that, since a slide picks one by
 * its index. When the directory or the document container cannot be used, the Extractor walks the
 * whole stream instead. Pictures come from a stream of their own and are read apart from the text.
 */
#include "dedevi/formats/ppt/ppt.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "dedevi/formats/ppt/extractor.hpp"
#include "dedevi/formats/ppt/records.hpp"
#include "dedevi/log.hpp"
#include "dedevi/package/archive.hpp"
#include "dedevi/package/ole.hpp"
#include "dedevi/shared/assets.hpp"
#include "dedevi/shared/drawingml.hpp"

namespace pelunox::dedevi::formats::ppt {

namespace {

constexpr uint32_t kEncryptedToken = 0xF3D1C4DF;
// Ends a chain that loops through several edits, since the test inside read_directory catches only
// an edit that names itself. Reaching the limit is no failure: the ids gathered so far are used.
constexpr int kMaxUserEdits = 100;
// Counts the records that are skipped as well as the pictures that are kept.
constexpr uint64_t kMaxPictureRecords = 100000;
constexpr uint64_t kPictureCap = 134217728;

// Persist ids to stream offsets: sorted once the user-edit chain is read,
// the newest edit's offset kept for an id that several give.
class PersistMap {
public:
    // Edits are added newest first.
    void add(uint32_t id, uint32_t offset) { entries_.push_back({id, offset}); }
    // Must run after the last add and before find, whose binary search needs sorted ids.
    void finish()
    {
        // The sort has to be stable: equal ids keep the order they were added in, so the newest
        // comes first and is the one that unique keeps. Adding (5, 900), (3, 400), (5, 200) leaves
        // (3, 400), (5, 900), and find(5) gives 900.
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return a.id < b.id; });
        entries_.erase(std::unique(entries_.begin(), entries_.end(),
                                   [](const Entry& a, const Entry& b) { return a.id == b.id; }),
                       entries_.end());
    }
    std::optional<uint32_t> find(uint32_t id) const
    {
        auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                                   [](const Entry& e, uint32_t wanted) { return e.id < wanted; });
        // lower_bound stops at the first id that is not smaller, which may be a larger one when
        // the wanted id is absent.
        if (it == entries_.end() || it->id != id)
            return std::nullopt;
        return it->offset;
    }
    bool empty() const { return entries_.empty(); }
    // In the order of the ids, not of the offsets; load_masters sorts them itself.
    std::vector<uint32_t> offsets() const
    {
        std::vector<uint32_t> out;
        out.reserve(entries_.size());
        for (const Entry& e : entries_)
            out.push_back(e.offset);
        return out;
    }

private:
    struct Entry {
        uint32_t id;
        uint32_t offset;
    };
    std::vector<Entry> entries_;
};

struct Directory {
    PersistMap persist;
    // The persist id of the document container, not an offset: it still has to go through the map.
    uint32_t doc_ref = 0;
};

// The persist map from the user-edit chain; none when it is unusable.
std::optional<Directory> read_directory(std::string_view stream, std::string_view current_user)
{
    auto offset = bytes::u32(current_user, 16);
    if (current_user.size() < 20 || !offset)
        return std::nullopt;
    Directory dir;
    bool have_doc_ref = false;
    uint64_t at = *offset;
    // An offset of 0 marks the end of the chain. When the very first one is 0, no document
    // reference is found and the result is none.
    for (int edits = 0; edits < kMaxUserEdits && at != 0; ++edits) {
        // A broken edit anywhere in the chain gives up the whole directory, even if newer edits
        // were read well.
        auto edit = read_record(stream, at);
        if (!edit || edit->type != kUserEditAtom)
            return std::nullopt;
        if (edit->body.size() < 16)
            return std::nullopt;
        // The edits run from newest to oldest, so the first one long enough to hold a reference
        // wins over the older ones.
        if (!have_doc_ref && edit->body.size() >= 20) {
            dir.doc_ref = bytes::raw_u32(edit->body, 16);
            have_doc_ref = true;
        }
        const uint32_t dir_offset = bytes::raw_u32(edit->body, 12);
        // A directory that cannot be read costs only the ids of this edit; the chain goes on to
        // the older ones.
        auto pd = read_record(stream, dir_offset);
        if (pd && pd->type == kPersistDirectoryAtom && pd->body.size() >= 4) {
            const std::string_view body = pd->body;
            uint64_t pos = 0;
            while (bytes::fits(body, pos, 4)) {
                const uint32_t word = bytes::raw_u32(body, pos);
                // The word packs the first id into the low 20 bits and the count into the high 12.
                // 0x00300005 means first 5 and count 3, so the next three offsets belong to ids 5,
                // 6 and 7.
                const uint32_t first = word & 0xFFFFF, count = word >> 20;
                pos += 4;
                if (!bytes::fits(body, pos, 4 * uint64_t(count)))
                    return std::nullopt;
                for (uint32_t k = 0; k < count; ++k)
                    dir.persist.add(first + k, bytes::raw_u32(body, pos + 4 * uint64_t(k)));
                pos += 4 * uint64_t(count);
            }
        }
        const uint32_t last = bytes::raw_u32(edit->body, 8);
        if (last == at)
            break;
        at = last;
    }
    if (!have_doc_ref)
        return std::nullopt;
    dir.persist.finish();
    return dir;
}

// Checks the record's type and that it is a container, so an id whose offset leads to some other
// record gives none. The body is a view into the stream.
std::optional<Record> persisted(std::string_view stream, const PersistMap& map, uint32_t id, uint16_t type)
{
    const auto offset = map.find(id);
    if (!offset)
        return std::nullopt;
    auto r = read_record(stream, *offset);
    if (!r || r->type != type || !r->is_container())
        return std::nullopt;
    return r;
}

// Prefers the document's master list, which gives the masters their ids. Without a usable list it
// tries each persisted offset and keeps the main masters in stream order.
void load_masters(Extractor& ex, std::string_view stream, const PersistMap& map,
                  const std::optional<Record>& master_list)
{
    if (master_list && master_list->body.size() >= 8 && !map.empty()) {
        uint64_t pos = 0;
        while (auto r = read_record(master_list->body, pos)) {
            pos = r->end;
            if (r->type != kSlidePersistAtom || r->body.size() < 16)
                continue;
            // The entry holds the persist id at byte 0 and the id that slides name their master by
            // at byte 12.
            if (auto m = persisted(stream, map, bytes::raw_u32(r->body, 0), kMainMasterContainer))
                ex.masters.push_back(Master{int32_t(bytes::raw_u32(r->body, 12)), styletext::master_styles(m->body)});
        }
    }
    if (!ex.masters.empty())
        return;
    std::vector<uint32_t> offsets = map.offsets();
    std::sort(offsets.begin(), offsets.end());
    for (uint32_t off : offsets) {
        auto r = read_record(stream, off);
        // These masters all get id 0, so a slide that names another id matches none of them and
        // select_master stays at index 0, the first main master in the stream.
        if (r && r->type == kMainMasterContainer && r->is_container())
            ex.masters.push_back(Master{0, styletext::master_styles(r->body)});
    }
}

// A page whose SlidePersistAtom has been read but whose text has not all been walked: the list's
// records after the atom come first, then its container.
struct PendingPage {
    uint32_t persist_ref = 0;
    int32_t slide_id = 0;
    // Its container, once looked up (a slide's when its master is chosen).
    std::optional<Record> container;
    // Tells a container that was sought and not found from one not sought yet, so that
    // finish_slide does not repeat a failed lookup.
    bool looked_up = false;
};

// Keeps references to the extractor and the map and a view of the stream, so these must outlive
// it.
class SlideWalker {
public:
    SlideWalker(Extractor& ex, std::string_view stream, const PersistMap& map) : ex_(ex), stream_(stream), map_(map) {}

    // A page is closed only when the next SlidePersistAtom or the end of the list is reached. For
    // the records P1 a b P2 c, reaching P2 walks a and b, then P1's container, and ends P1's
    // segment; the end of the list does the same with c and P2.
    Expected<void> walk_slide_list(const Record& list, bool notes)
    {
        std::optional<PendingPage> page;
        uint64_t pos = 0;
        // The children between two SlidePersistAtoms, [run_begin, pos), are
        // walked at once as the sequence of records they are.
        uint64_t run_begin = 0;
        auto walk_run = [&]() -> Expected<void> {
            if (run_begin == pos)
                return {};
            const std::string_view run = list.body.substr(size_t(run_begin), size_t(pos - run_begin));
            run_begin = pos;
            return ex_.walk(run);
        };
        // A record that does not fit ends the loop without an error, and the last page is still
        // finished with what came before it.
        while (auto r = read_record(list.body, pos)) {
            if (r->type != kSlidePersistAtom) {
                pos = r->end;
                continue;
            }
            TRY(walk_run());
            // Both move past the atom, so the next run starts with the first record after it.
            pos = run_begin = r->end;
            auto id = TRY(finish_slide(page, notes));
            ex_.end_segment(id);
            // Set after the previous segment has ended, so what lies before the list's first atom
            // is still closed under the old mode.
            ex_.notes_mode = notes;
            page.reset();
            if (r->body.size() >= 4) {
                page = PendingPage{bytes::raw_u32(r->body, 0),
                                   r->body.size() >= 16 ? int32_t(bytes::raw_u32(r->body, 12)) : 0};
                // The new slide's master is chosen only here, once the previous slide's text and
                // container have been walked under theirs.
                if (!notes)
                    select_master(*page);
            } else if (!notes) {
                ex_.selected_master = 0;
            }
        }
        TRY(walk_run());
        auto id = TRY(finish_slide(page, notes));
        ex_.end_segment(id);
        return {};
    }

private:
    void select_master(PendingPage& page)
    {
        // The fallback for the early returns below and for a master id that no loaded master has.
        ex_.selected_master = 0;
        page.container = persisted(stream_, map_, page.persist_ref, kSlideContainer);
        page.looked_up = true;
        const std::optional<Record>& slide = page.container;
        if (!slide)
            return;
        auto atom = first_child(slide->body, kSlideAtom);
        if (!atom || atom->body.size() < 16)
            return;
        const int32_t master_id = int32_t(bytes::raw_u32(atom->body, 12));
        for (size_t i = 0; i < ex_.masters.size(); ++i)
            if (ex_.masters[i].id == master_id) {
                ex_.selected_master = i;
                return;
            }
    }

    // Walks the page's container and returns the id its segment is filed under. With no page
    // pending, as at a list's first atom, nothing is walked and there is no id.
    Expected<std::optional<int32_t>> finish_slide(const std::optional<PendingPage>& page, bool notes)
    {
        if (!page)
            return std::optional<int32_t>{};
        const std::optional<Record> container =
            page->looked_up ? page->container
                            : persisted(stream_, map_, page->persist_ref, notes ? kNotesContainer : kSlideContainer);
        if (!container) {
            // A slide without a container keeps its id, since text from the list may already be in
            // its segment. Notes have no id to keep: theirs is read from the container.
            if (!notes && page->slide_id != 0)
                return std::optional<int32_t>(page->slide_id);
            return std::optional<int32_t>{};
        }
        std::optional<int32_t> id;
        if (!notes) {
            if (page->slide_id != 0)
                id = page->slide_id;
        } else {
            // Notes take their id from their own atom, not from the list entry; 0 counts as none.
            auto atom = first_child(container->body, kNotesAtom);
            if (atom && atom->body.size() >= 4 && bytes::raw_u32(atom->body, 0) != 0)
                id = int32_t(bytes::raw_u32(atom->body, 0));
        }
        TRY(ex_.walk(container->body));
        return id;
    }

    Extractor& ex_;
    std::string_view stream_;
    const PersistMap& map_;
};

Expected<std::vector<Asset>> read_pictures(const ole::CompoundFile& file)
{
    AssetSink sink;
    LargeBuffer storage;
    auto stream = binary::ole_stream_view(file, "Pictures", storage);
    if (!stream)
        return sink.take();
    uint64_t pos = 0;
    // The number goes up for skipped records too, so the names can have gaps: if the second of
    // three records is unsupported, the pictures are numbered 1 and 3.
    for (uint64_t n = 1; n <= kMaxPictureRecords; ++n) {
        auto r = read_record(*stream, pos);
        if (!r)
            break;
        pos = r->end;
        std::optional<Blip> blip;
        if (r->type == kOfficeArtFBSE) {
            if (r->body.size() >= 34) {
                // The picture's own record lies behind 36 bytes and as many more as byte 33 says;
                // with 10 there it starts at 46. The size check above is what lets byte 33 be
                // read.
                const uint64_t at = 36 + uint64_t(bytes::raw_u8(r->body, 33));
                if (auto inner = read_record(r->body, at))
                    blip = officeart::decode_blip(inner->ver_instance, inner->type, inner->body, kPictureCap);
            }
        } else {
            blip = officeart::decode_blip(r->ver_instance, r->type, r->body, kPictureCap);
        }
        if (!blip) {
            logging::debug(kLogTarget, fmt::format("skipping unsupported Pictures record 0x{:04X}", r->type));
            continue;
        }
        TRY(sink.add(blip->media_type, fmt::format("pictures/{}.{}", n, blip->extension), blip->data));
    }
    return sink.take();
}

// The structured read; none when the directory or document is unusable.
Expected<std::optional<Extractor>> read_structured(std::string_view stream, std::string_view current_user)
{
    // A result of none sends parse to the raw walk, while an error passed on by TRY ends the
    // conversion.
    auto dir = read_directory(stream, current_user);
    if (!dir)
        return std::optional<Extractor>{};
    auto doc = persisted(stream, dir->persist, dir->doc_ref, kDocumentContainer);
    if (!doc)
        return std::optional<Extractor>{};
    // The three lists share one record type and differ by instance: 0 for slides, 1 for masters, 2
    // for notes.
    auto slides = first_child(doc->body, kSlideListWithText, 0);
    if (!slides)
        return std::optional<Extractor>{};
    auto notes = first_child(doc->body, kSlideListWithText, 2);
    auto masters = first_child(doc->body, kSlideListWithText, 1);
    Extractor ex;
    // A slide mostly gives a title and a body, and its notes one more.
    size_t pages = 0;
    for (const std::optional<Record>* list : {&slides, &notes}) {
        if (!*list)
            continue;
        uint64_t pos = 0;
        while (auto r = read_record((*list)->body, pos)) {
            pages += r->type == kSlidePersistAtom;
            pos = r->end;
        }
    }
    // Ten slides with ten notes pages count as 20 and ask for 40 blocks.
    ex.expect_blocks(2 * pages);
    load_masters(ex, stream, dir->persist, masters);
    SlideWalker walker(ex, stream, dir->persist);
    TRY(walker.walk_slide_list(*slides, false));
    if (notes)
        TRY(walker.walk_slide_list(*notes, true));
    return std::optional<Extractor>(std::move(ex));
}

}  // namespace

Expected<Document> parse(std::string_view bytes_in)
{
    auto file = ole::CompoundFile::open(bytes_in);
    if (!file)
        return failure(ConvertError::malformed("not an OLE2 compound file: " + file.error().message()));
    // Declared out here because the view may point into it, and the records read later are views
    // into the stream in turn.
    LargeBuffer stream_storage;
    const std::string_view stream = TRY(binary::ole_stream_view(*file, "PowerPoint Document", stream_storage));
    std::string current_user;
    // A missing stream is no error: the empty string fails read_directory's size check and the
    // text is recovered from the raw stream.
    if (auto cu = binary::read_ole_stream(*file, "Current User"))
        current_user = std::move(*cu);
    if (current_user.size() >= 16 && bytes::raw_u32(current_user, 12) == kEncryptedToken)
        return failure(ConvertError::encrypted());

    std::optional<Extractor> ex = TRY(read_structured(stream, current_user));
    if (!ex) {
        logging::warn(kLogTarget, "ppt persist directory unusable; recovering text in raw stream order");
        ex.emplace();
        ex->recovery = true;
        TRY(ex->walk(stream));
        // The slide walk ends its own segments, but the raw walk does not, so the recovered text
        // is closed here as one segment without a slide.
        ex->end_segment(std::nullopt);
    }
    // The extractor can raise this flag during a walk, so it is tested after both routes.
    if (ex->encrypted)
        return failure(ConvertError::encrypted());
    // Copied before into_blocks, which consumes the extractor.
    const bool recovered = ex->recovery;
    Document doc;
    doc.assets = TRY(read_pictures(*file));
    doc.blocks = std::move(*ex).into_blocks();
    // Neither the slides' directory nor the stream's records led to any
    // text: a damaged or cut-short file, not an empty presentation.
    if (recovered && doc.blocks.empty())
        return failure(ConvertError::malformed_part(
            "PowerPoint Document", fmt::format("no slide could be read: the directory of its slides is unusable and no "
                                               "text lies in the stream's {} bytes",
                                               stream.size())));
    return doc;
}

}  // namespace pelunox::dedevi::formats::ppt
