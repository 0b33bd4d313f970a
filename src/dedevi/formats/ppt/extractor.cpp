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

void Extractor::flush_shape()
{
    if (!shape_open_)
        return;
    shape_open_ = false;
    if (shape_text_.empty())
        return;
    const uint64_t key = ++shape_counter_;
    static const std::vector<styletext::MasterLevel> kNoLevels;
    const std::vector<styletext::MasterLevel>* levels = &kNoLevels;
    if (selected_master < masters.size()) {
        const auto& styles = masters[selected_master].styles;
        if (auto it = styles.find(text_type_); it != styles.end())
            levels = &it->second;
    }
    static const styletext::StyleRuns kNoRuns;
    const styletext::StyleRuns& runs = shape_has_runs_ ? shape_runs_ : kNoRuns;
    size_t pi = 0, ci = 0;
    int64_t p_left = runs.paragraphs.empty() ? 0 : int64_t(runs.paragraphs[0].count);
    int64_t c_left = runs.characters.empty() ? 0 : int64_t(runs.characters[0].count);
    auto para_run = [&]() -> const styletext::ParaRun* {
        return pi < runs.paragraphs.size() ? &runs.paragraphs[pi] : nullptr;
    };
    auto char_run = [&]() -> const styletext::CharRun* {
        return ci < runs.characters.size() ? &runs.characters[ci] : nullptr;
    };

    std::vector<ShapeParagraph>& paragraphs = paragraphs_;
    paragraphs.clear();
    ShapeParagraph para;
    // The characters [run_begin, run_end) of the text make the run under
    // way, written as UTF-8 once it ends.
    const std::u32string& text = shape_text_;
    size_t run_begin = 0, run_end = 0;
    bool run_bold = false, run_italic = false;
    auto end_text_run = [&] {
        if (run_end == run_begin)
            return;
        std::string cleaned = text::clean_text(std::u32string_view(text).substr(run_begin, run_end - run_begin));
        run_begin = run_end;
        if (!cleaned.empty())
            para.inlines.emplace_back(Inline::Text{std::move(cleaned), run_bold, run_italic});
    };
    auto record_para = [&] {
        const styletext::ParaRun* p = para_run();
        para.indent = p ? p->indent : 0;
        para.bullet = p ? p->bullet : Tri::Unset;
        paragraphs.push_back(std::move(para));
        para = ShapeParagraph{};
    };
    // A character's emphasis follows from its paragraph and character runs
    // alone: worked out again only where one of them changes.
    size_t styled_pi = SIZE_MAX, styled_ci = SIZE_MAX;
    bool bold = false, italic = false;
    for (size_t at = 0; at < text.size();) {
        const char32_t c = text[at];
        // The characters [at, next) are taken in this step, `units` UTF-16
        // units long: a break alone, or the longest stretch that neither
        // holds a break nor goes past the end of a run (its last character
        // may end one), all of one emphasis.
        size_t next = at + 1;
        int64_t units = 1;
        if (c == 0x0B) {
            end_text_run();
            run_begin = run_end = at + 1;
            para.inlines.emplace_back(Inline::LineBreak{});
        } else if (c == 0x0D) {
            end_text_run();
            run_begin = run_end = at + 1;
            record_para();
        } else {
            if (pi != styled_pi || ci != styled_ci) {
                styled_pi = pi;
                styled_ci = ci;
                const styletext::ParaRun* p = para_run();
                const styletext::CharRun* cr = char_run();
                const uint16_t level = p ? p->indent : 0;
                const styletext::MasterLevel* ml = level < levels->size() ? &(*levels)[level] : nullptr;
                auto effective = [&](Tri own, Tri styletext::MasterLevel::*field) {
                    if (own != Tri::Unset)
                        return own == Tri::On;
                    return ml ? tri_on(ml->*field) : false;
                };
                bold = effective(cr ? cr->bold : Tri::Unset, &styletext::MasterLevel::bold);
                italic = effective(cr ? cr->italic : Tri::Unset, &styletext::MasterLevel::italic);
            }
            if (bold != run_bold || italic != run_italic) {
                end_text_run();
                run_bold = bold;
                run_italic = italic;
            }
            int64_t budget = INT64_MAX;
            if (para_run())
                budget = p_left;
            if (char_run())
                budget = std::min(budget, c_left);
            units = c > 0xFFFF ? 2 : 1;
            while (units < budget && next < text.size()) {
                const char32_t d = text[next];
                if (d == 0x0B || d == 0x0D)
                    break;
                units += d > 0xFFFF ? 2 : 1;
                ++next;
            }
            run_end = next;
        }
        if (para_run()) {
            p_left -= units;
            if (p_left <= 0 && ++pi < runs.paragraphs.size())
                p_left = int64_t(runs.paragraphs[pi].count);
        }
        if (char_run()) {
            c_left -= units;
            if (c_left <= 0 && ++ci < runs.characters.size())
                c_left = int64_t(runs.characters[ci].count);
        }
        at = next;
    }
    end_text_run();
    if (!para.inlines.empty())
        record_para();

    const bool title = text_type_ == 0 || text_type_ == 6;
    // A shape's bullets mostly make one list: room for all of them at once
    // (a list's entries are handed over whole when it ends).
    if (!title && pending_entries_.capacity() == 0)
        pending_entries_.reserve(paragraphs.size());
    for (ShapeParagraph& p : paragraphs) {
        const styletext::MasterLevel* ml = p.indent < levels->size() ? &(*levels)[p.indent] : nullptr;
        if (title) {
            list::flush_list(blocks_, pending_entries_);
            if (inlines_are_empty(p.inlines))
                continue;
            StyleDelta::Flags base;
            base.bold = ml && tri_on(ml->bold);
            base.italic = ml && tri_on(ml->italic);
            delta::rebase_emphasis(p.inlines, base);
            std::string anchor = inlines_to_plain_text(p.inlines);
            blocks_.emplace_back(Block::Heading{2, std::move(p.inlines), std::move(anchor)});
            continue;
        }
        if (inlines_are_empty(p.inlines)) {
            list::flush_list(blocks_, pending_entries_);
            continue;
        }
        const bool bullet = p.bullet != Tri::Unset ? p.bullet == Tri::On : (ml && tri_on(ml->bullet));
        if (bullet) {
            ListEntry& entry = pending_entries_.emplace_back();
            entry.blocks.emplace_back(Block::Paragraph{std::move(p.inlines)});
            entry.list_id = key;
            entry.kind = MarkerKind::Bullet;
            entry.level = p.indent;
            entry.number = 0;
        } else {
            list::flush_list(blocks_, pending_entries_);
            blocks_.emplace_back(Block::Paragraph{std::move(p.inlines)});
        }
    }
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
