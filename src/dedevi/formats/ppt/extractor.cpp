#include "dedevi/formats/ppt/extractor.hpp"

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "dedevi/conversion.hpp"
#include "dedevi/formats/ppt/ppt.hpp"
#include "dedevi/formats/ppt/records.hpp"
#include "dedevi/log.hpp"
#include "dedevi/shared/assets.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::formats::ppt {

namespace {

constexpr uint64_t kRecordsPerTimeCheck = 65536;

using styletext::Tri;

bool tri_on(Tri t) { return t == Tri::On; }

// A TextCharsAtom's or TextBytesAtom's characters written from `out` on,
// at most one a unit; the end of what was written.
char32_t* decode_text(uint16_t type, std::string_view body, char32_t* out)
{
    if (type == kTextBytesAtom) {
        for (char b : body)
            *out++ = char32_t(uint8_t(b));
    } else {
        const size_t units = body.size() / 2;
        for (size_t u = 0; u < units; ++u) {
            const uint16_t c = bytes::raw_u16(body, 2 * u);
            if (c >= 0xD800 && c <= 0xDBFF && u + 1 < units) {
                const uint16_t low = bytes::raw_u16(body, 2 * u + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    *out++ = char32_t(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                    ++u;
                    continue;
                }
            }
            *out++ = (c >= 0xD800 && c <= 0xDFFF) ? char32_t(0xFFFD) : char32_t(c);
        }
    }
    return out;
}

// Whether atom() does anything with a record of this type; most of a
// deck's atoms are drawing records it passes over, which then cost the walk
// no call. The types atom() reads lie within 64 of the first.
constexpr uint64_t read_bit(uint16_t type) { return 1ull << (type - kTextHeaderAtom); }
constexpr uint64_t kReadAtoms = read_bit(kTextHeaderAtom) | read_bit(kTextCharsAtom) | read_bit(kStyleTextPropAtom) |
                                read_bit(kTextBytesAtom) | read_bit(kExHyperlinkAtom);
static_assert(kExHyperlinkAtom - kTextHeaderAtom < 64);

bool atom_is_read(uint16_t type)
{
    const unsigned offset = unsigned(type) - kTextHeaderAtom;
    return offset < 64 && (kReadAtoms >> offset) & 1;
}

}  // namespace

Expected<void> Extractor::record_limits() const
{
    if (records_ > kMaxRecords)
        return failure(ConvertError::resource_limit("max_records",
                                                    fmt::format("record stream exceeds {} records", kMaxRecords)));
    if (records_ % kRecordsPerTimeCheck == 0)
        TRY(conversion::check_time());
    return {};
}

Expected<void> Extractor::walk(std::string_view data, size_t outer_depth)
{
    // The container being read is `within`, read up to `pos`; the ones
    // around it wait in `outer`, never more than the depth limit, on the
    // call's own stack (plain members, left uninitialised).
    struct Open {
        const char* data;
        size_t size;
        uint64_t pos;
    };
    Open outer[kMaxRecordDepth];
    size_t waiting = 0;
    std::string_view within = data;
    uint64_t pos = 0;
    for (;;) {
        auto r = read_record(within, pos);
        if (!r) {
            if (waiting == 0)
                break;
            const Open& o = outer[--waiting];
            within = std::string_view(o.data, o.size);
            pos = o.pos;
            continue;
        }
        pos = r->end;
        // Most records reach neither limit nor a time check: they cost an
        // increment and a compare, not a result to build and test (which
        // took a twelfth of a deck's conversion).
        if (++records_ > kMaxRecords || records_ % kRecordsPerTimeCheck == 0)
            TRY(record_limits());
        if (!r->is_container()) {
            if (atom_is_read(r->type))
                atom(r->type, r->body);
            continue;
        }
        // The containers open here, this one's parent among them.
        const size_t open = waiting + 1;
        switch (r->type) {
        case kNotesContainer:
            if (recovery) {
                auto notes_atom = first_child(r->body, kNotesAtom);
                if (notes_atom && notes_atom->body.size() >= 4 && (bytes::raw_u32(notes_atom->body, 0) & 0x80000000u))
                    continue;
                end_segment(std::nullopt);
                notes_mode = true;
                TRY(walk(r->body, outer_depth + open));
                end_segment(std::nullopt);
                notes_mode = false;
            }
            continue;
        case kMainMasterContainer:
        case kHandoutContainer: continue;
        case kSlideListWithText:
            if (r->instance() != 0)
                continue;
            break;
        case kCryptSession10Container: encrypted = true; continue;
        default: break;
        }
        if (outer_depth + open >= kMaxRecordDepth)
            return failure(ConvertError::resource_limit("max_record_depth",
                                                        fmt::format("record nesting exceeds {}", kMaxRecordDepth)));
        outer[waiting++] = {within.data(), within.size(), pos};
        within = r->body;
        pos = 0;
    }
    return {};
}

void Extractor::atom(uint16_t type, std::string_view body)
{
    // Every type read here is in kReadAtoms.
    switch (type) {
    case kTextHeaderAtom:
        flush_shape();
        open_shape();
        text_type_ = body.empty() ? 1 : uint8_t(body[0]);
        return;
    case kTextCharsAtom:
    case kTextBytesAtom: {
        if (!shape_open_) {
            open_shape();
            text_type_ = 1;
        }
        // Decoded straight onto the shape's text: at most a character a unit.
        // Every unit becomes a character of as many units (a pair one of
        // two, a lone surrogate U+FFFD), so the text grows by all of them.
        std::u32string& decoded = shape_text_;
        const size_t at = decoded.size();
        const size_t units = type == kTextBytesAtom ? body.size() : body.size() / 2;
        decoded.resize_and_overwrite(at + units, [&](char32_t* data, size_t) {
            return size_t(decode_text(type, body, data + at) - data);
        });
        shape_units_ += units;
        return;
    }
    case kStyleTextPropAtom:
        if (shape_open_) {
            styletext::parse_style_text(body, shape_units_, shape_runs_);
            shape_has_runs_ = true;
        }
        return;
    case kExHyperlinkAtom:
        logging::debug(kLogTarget, "ppt hyperlink records present; targets are not resolved");
        return;
    default: return;
    }
}

void Extractor::open_shape()
{
    shape_open_ = true;
    shape_text_.clear();
    shape_units_ = 0;
    shape_has_runs_ = false;
}

namespace {

using Levels = std::vector<styletext::MasterLevel>;

// Cuts a shape's text into paragraphs of runs of one emphasis each, as its
// paragraph and character runs say, the master's levels under them; a
// vertical tab breaks a line, a carriage return ends a paragraph.
class ShapeSplitter {
public:
    ShapeSplitter(const std::u32string& text, const styletext::StyleRuns& runs, const Levels& levels,
                  std::vector<ShapeParagraph>& paragraphs)
        : text_(text),
          runs_(runs),
          levels_(levels),
          paragraphs_(paragraphs)
    {
        p_left_ = runs.paragraphs.empty() ? 0 : int64_t(runs.paragraphs[0].count);
        c_left_ = runs.characters.empty() ? 0 : int64_t(runs.characters[0].count);
    }

    void split()
    {
        paragraphs_.clear();
        for (size_t at = 0; at < text_.size();) {
            // The characters [at, next) are taken in this step, `units`
            // UTF-16 units long: a break alone, or the longest stretch that
            // neither holds a break nor goes past the end of a run (its last
            // character may end one), all of one emphasis.
            const char32_t c = text_[at];
            size_t next = at + 1;
            int64_t units = 1;
            if (c == 0x0B) {
                end_text_run();
                run_begin_ = run_end_ = at + 1;
                para_.inlines.emplace_back(Inline::LineBreak{});
            } else if (c == 0x0D) {
                end_text_run();
                run_begin_ = run_end_ = at + 1;
                record_para();
            } else {
                restyle();
                next = stretch_end(at, units);
                run_end_ = next;
            }
            advance_runs(units);
            at = next;
        }
        end_text_run();
        if (!para_.inlines.empty())
            record_para();
    }

private:
    const styletext::ParaRun* para_run() const
    {
        return pi_ < runs_.paragraphs.size() ? &runs_.paragraphs[pi_] : nullptr;
    }
    const styletext::CharRun* char_run() const
    {
        return ci_ < runs_.characters.size() ? &runs_.characters[ci_] : nullptr;
    }

    // The run under way, written as UTF-8.
    void end_text_run()
    {
        if (run_end_ == run_begin_)
            return;
        std::string cleaned = text::clean_text(std::u32string_view(text_).substr(run_begin_, run_end_ - run_begin_));
        run_begin_ = run_end_;
        if (!cleaned.empty())
            para_.inlines.emplace_back(Inline::Text{std::move(cleaned), run_bold_, run_italic_});
    }

    void record_para()
    {
        const styletext::ParaRun* p = para_run();
        para_.indent = p ? p->indent : 0;
        para_.bullet = p ? p->bullet : styletext::Tri::Unset;
        paragraphs_.push_back(std::move(para_));
        para_ = ShapeParagraph{};
    }

    // A character's emphasis follows from its paragraph and character runs
    // alone: worked out again only where one of them changes; a change ends
    // the run under way.
    void restyle()
    {
        if (pi_ != styled_pi_ || ci_ != styled_ci_) {
            styled_pi_ = pi_;
            styled_ci_ = ci_;
            const styletext::ParaRun* p = para_run();
            const styletext::CharRun* cr = char_run();
            const uint16_t level = p ? p->indent : 0;
            const styletext::MasterLevel* ml = level < levels_.size() ? &levels_[level] : nullptr;
            auto effective = [&](Tri own, Tri styletext::MasterLevel::*field) {
                if (own != Tri::Unset)
                    return own == Tri::On;
                return ml ? tri_on(ml->*field) : false;
            };
            bold_ = effective(cr ? cr->bold : Tri::Unset, &styletext::MasterLevel::bold);
            italic_ = effective(cr ? cr->italic : Tri::Unset, &styletext::MasterLevel::italic);
        }
        if (bold_ != run_bold_ || italic_ != run_italic_) {
            end_text_run();
            run_bold_ = bold_;
            run_italic_ = italic_;
        }
    }

    // The end of the stretch that starts at `at` (not a break), its length
    // in UTF-16 units into `units`.
    size_t stretch_end(size_t at, int64_t& units) const
    {
        int64_t budget = INT64_MAX;
        if (para_run())
            budget = p_left_;
        if (char_run())
            budget = std::min(budget, c_left_);
        units = text_[at] > 0xFFFF ? 2 : 1;
        size_t next = at + 1;
        while (units < budget && next < text_.size()) {
            const char32_t d = text_[next];
            if (d == 0x0B || d == 0x0D)
                break;
            units += d > 0xFFFF ? 2 : 1;
            ++next;
        }
        return next;
    }

    // Counts `units` off the runs under way, moving on from those they end.
    void advance_runs(int64_t units)
    {
        if (para_run()) {
            p_left_ -= units;
            if (p_left_ <= 0 && ++pi_ < runs_.paragraphs.size())
                p_left_ = int64_t(runs_.paragraphs[pi_].count);
        }
        if (char_run()) {
            c_left_ -= units;
            if (c_left_ <= 0 && ++ci_ < runs_.characters.size())
                c_left_ = int64_t(runs_.characters[ci_].count);
        }
    }

    const std::u32string& text_;
    const styletext::StyleRuns& runs_;
    const Levels& levels_;
    std::vector<ShapeParagraph>& paragraphs_;
    // The paragraph and character runs under way, and the units left in each.
    size_t pi_ = 0, ci_ = 0;
    int64_t p_left_ = 0, c_left_ = 0;
    ShapeParagraph para_;
    // The characters [run_begin_, run_end_) of the text make the run under
    // way, of the emphasis run_bold_ and run_italic_.
    size_t run_begin_ = 0, run_end_ = 0;
    bool run_bold_ = false, run_italic_ = false;
    // The emphasis of the runs styled_pi_ and styled_ci_.
    size_t styled_pi_ = SIZE_MAX, styled_ci_ = SIZE_MAX;
    bool bold_ = false, italic_ = false;
};

// A title's paragraphs as headings of the second level, their emphasis
// taken from the master's level.
void place_title(std::vector<ShapeParagraph>& paragraphs, const Levels& levels, std::vector<Block>& blocks,
                 std::vector<ListEntry>& pending)
{
    for (ShapeParagraph& p : paragraphs) {
        list::flush_list(blocks, pending);
        if (inlines_are_empty(p.inlines))
            continue;
        const styletext::MasterLevel* ml = p.indent < levels.size() ? &levels[p.indent] : nullptr;
        StyleDelta::Flags base;
        base.bold = ml && tri_on(ml->bold);
        base.italic = ml && tri_on(ml->italic);
        delta::rebase_emphasis(p.inlines, base);
        std::string anchor = inlines_to_plain_text(p.inlines);
        blocks.emplace_back(Block::Heading{2, std::move(p.inlines), std::move(anchor)});
    }
}

// A body's paragraphs: those with a bullet (their own, or their level's)
// as entries of the shape's list, `list_id`; the others as paragraphs.
void place_body(std::vector<ShapeParagraph>& paragraphs, const Levels& levels, uint64_t list_id,
                std::vector<Block>& blocks, std::vector<ListEntry>& pending)
{
    // A shape's bullets mostly make one list: room for all of them at once
    // (a list's entries are handed over whole when it ends).
    if (pending.capacity() == 0)
        pending.reserve(paragraphs.size());
    for (ShapeParagraph& p : paragraphs) {
        if (inlines_are_empty(p.inlines)) {
            list::flush_list(blocks, pending);
            continue;
        }
        const styletext::MasterLevel* ml = p.indent < levels.size() ? &levels[p.indent] : nullptr;
        const bool bullet = p.bullet != Tri::Unset ? p.bullet == Tri::On : (ml && tri_on(ml->bullet));
        if (bullet) {
            ListEntry& entry = pending.emplace_back();
            entry.blocks.emplace_back(Block::Paragraph{std::move(p.inlines)});
            entry.list_id = list_id;
            entry.kind = MarkerKind::Bullet;
            entry.level = p.indent;
            entry.number = 0;
        } else {
            list::flush_list(blocks, pending);
            blocks.emplace_back(Block::Paragraph{std::move(p.inlines)});
        }
    }
}

}  // namespace

void Extractor::flush_shape()
{
    if (!shape_open_)
        return;
    shape_open_ = false;
    if (shape_text_.empty())
        return;
    const uint64_t key = ++shape_counter_;
    static const Levels kNoLevels;
    const Levels* levels = &kNoLevels;
    if (selected_master < masters.size()) {
        const auto& styles = masters[selected_master].styles;
        if (auto it = styles.find(text_type_); it != styles.end())
            levels = &it->second;
    }
    static const styletext::StyleRuns kNoRuns;
    ShapeSplitter(shape_text_, shape_has_runs_ ? shape_runs_ : kNoRuns, *levels, paragraphs_).split();
    if (text_type_ == 0 || text_type_ == 6)
        place_title(paragraphs_, *levels, blocks_, pending_entries_);
    else
        place_body(paragraphs_, *levels, key, blocks_, pending_entries_);
}

void Extractor::end_segment(std::optional<int32_t> slide_id)
{
    flush_shape();
    list::flush_list(blocks_, pending_entries_);
    if (blocks_.size() == segment_begin_)
        return;
    segments_.push_back(Segment{segment_begin_, blocks_.size(), slide_id, notes_mode});
    segment_begin_ = blocks_.size();
}

void Extractor::expect_blocks(size_t count)
{
    constexpr size_t kMaxExpectedBlocks = 65536;
    blocks_.reserve(std::min(count, kMaxExpectedBlocks));
}

std::vector<Block> Extractor::into_blocks() &&
{
    end_segment(std::nullopt);
    std::vector<const Segment*> slides, notes;
    for (const Segment& s : segments_)
        (s.notes ? notes : slides).push_back(&s);
    // Without notes the slides' blocks are the document's, in the order read.
    if (notes.empty())
        return std::move(blocks_);
    auto take = [&](const Segment& s) {
        return std::vector<Block>(std::make_move_iterator(blocks_.begin() + s.begin),
                                  std::make_move_iterator(blocks_.begin() + s.end));
    };
    std::vector<bool> attached(notes.size(), false);
    std::vector<Block> out;
    out.reserve(blocks_.size());
    for (const Segment* s : slides) {
        for (size_t i = s->begin; i < s->end; ++i)
            out.push_back(std::move(blocks_[i]));
        if (!s->slide_id)
            continue;
        for (size_t i = 0; i < notes.size(); ++i) {
            if (attached[i] || notes[i]->slide_id != s->slide_id)
                continue;
            attached[i] = true;
            out.emplace_back(Block::Quote{take(*notes[i])});
        }
    }
    for (size_t i = 0; i < notes.size(); ++i)
        if (!attached[i] && notes[i]->begin != notes[i]->end)
            out.emplace_back(Block::Quote{take(*notes[i])});
    return out;
}

}  // namespace pelunox::dedevi::formats::ppt
