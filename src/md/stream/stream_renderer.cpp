#include "md/stream/stream_renderer.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "md/html/tag.hpp"
#include "md/parse/block.hpp"
#include "md/parse/scratch.hpp"
#include "md/render/ranges.hpp"
#include "md/render/render.hpp"

namespace pelunox::md::stream {

using ast::Block;

namespace {

constexpr size_t kMinWidth = 4;
constexpr size_t npos = std::string_view::npos;
constexpr size_t kLargePending = 1024;
// From this much pending text on, a drain parses its pieces first (in
// order, as the definitions require) and renders them afterwards on several
// threads: a piece's text depends on its own blocks alone.
constexpr size_t kParallelFrom = 256 * 1024;

// Text chunks end with a blank line.
void render_text(const ast::Blocks& run, size_t source_size, const render::Style& style, size_t width,
                 std::string& into)
{
    // Made in a working buffer and copied out at its size: the chunks are
    // kept by the caller.
    const parse::Scratch<std::string> buffer;
    std::string& text = *buffer;
    render::render_to(run, style, width, text, source_size);
    if (text.empty() || text.back() != '\n')
        text += '\n';
    text += '\n';
    into = text;
}

std::string_view without_cr(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

bool visible_ascii_first(std::string_view text)
{
    return !text.empty() && static_cast<unsigned char>(text[0]) > 0x20 && static_cast<unsigned char>(text[0]) < 0x7F;
}

// Whether the line is blank; at once when it starts with visible ASCII.
bool line_blank(std::string_view line) { return parse::blank(line); }

// The image a block shows alone, looking through single-block alignment.
const ast::Inline* lone_image(const Block& block)
{
    const Block* b = &block;
    while (b->kind == Block::Kind::Aligned && b->blocks.size() == 1)
        b = &b->blocks[0];
    if (b->kind != Block::Kind::Paragraph || b->inlines.size() != 1)
        return nullptr;
    const ast::Inline& only = b->inlines[0];
    if (only.kind == ast::Inline::Kind::Image)
        return &only;
    if (only.kind == ast::Inline::Kind::Link && only.children.size() == 1 &&
        only.children[0].kind == ast::Inline::Kind::Image)
        return &only.children[0];
    return nullptr;
}

}  // namespace

PendingText::PendingText(PendingText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0))
{}

PendingText& PendingText::operator=(const PendingText& other)
{
    if (this != &other) {
        clear();
        append(other.view());
    }
    return *this;
}

PendingText& PendingText::operator=(PendingText&& other) noexcept
{
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

PendingText::~PendingText() { std::free(data_); }

void PendingText::erase_front(size_t n)
{
    std::memmove(data_, data_ + n, size_ - n);
    size_ -= n;
}

void PendingText::grow(size_t at_least)
{
    // Doubling keeps a stream of small pieces linear in its length.
    const size_t capacity = std::max({at_least, 2 * capacity_, size_t(64)});
    void* grown = std::realloc(data_, capacity);
    if (!grown)
        throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
}

StreamRenderer::StreamRenderer(render::Style style, size_t width, std::vector<std::string> diagram_langs)
    : style_(style), width_(std::max(width, kMinWidth)), diagram_langs_(std::move(diagram_langs))
{
    for (std::string& lang : diagram_langs_)
        lang = ascii_lower(lang);
}

std::vector<Chunk> StreamRenderer::push_more(std::string_view text)
{
    // As push's own check, for a piece of any length.
    if (head_ < buf_.size() && visible_ascii(buf_[head_]) && text.find('\n') == npos) {
        buf_.append(text);
        if (mode_ == Mode::Unknown)
            line0_end_search_ = buf_.size() - head_;
        return {};
    }
    buf_.append(text);
    return drain(false);
}

std::vector<Chunk> StreamRenderer::finish()
{
    std::vector<Chunk> out = drain(true);
    buf_.clear();
    head_ = 0;
    reset_scan();
    return out;
}

std::string_view StreamRenderer::rest() const { return buf_.view().substr(head_); }

void StreamRenderer::cut_front(size_t n)
{
    head_ += n;
    reset_scan();
}

void StreamRenderer::seed(const parse::Defs& defs) { defs_.merge(defs); }

std::string_view StreamRenderer::pending() const
{
    const std::string_view buf = rest();
    const size_t first = buf.find_first_not_of('\n');
    return first == std::string::npos ? std::string_view() : buf.substr(first);
}

void StreamRenderer::discard_pending()
{
    buf_.clear();
    head_ = 0;
    reset_scan();
}

void StreamRenderer::set_width(size_t width) { width_ = std::max(width, kMinWidth); }

void StreamRenderer::reset_scan()
{
    mode_ = Mode::Unknown;
    element_.clear();
    next_line_ = 0;
    line0_end_search_ = 0;
}

void StreamRenderer::drop_leading_blank_lines(bool final)
{
    const std::string_view buf = rest();
    // The usual case, a visible first character, needs no look at the line;
    // nor does an empty line.
    auto visible_first = [&](size_t at) {
        return static_cast<unsigned char>(buf[at]) < 0x80 && !is_ascii_space(buf[at]);
    };
    size_t cut = 0;
    while (cut < buf.size()) {
        if (visible_first(cut))
            break;
        if (buf[cut] == '\n') {
            ++cut;
            continue;
        }
        const size_t nl = buf.find('\n', cut);
        const std::string_view line = buf.substr(cut, nl == npos ? npos : nl - cut);
        if (!parse::blank(line))
            break;
        if (nl == npos) {
            // A line of which only its indentation has arrived stays until
            // it ends, so its continuation keeps the indentation.
            if (final)
                cut = buf.size();
            break;
        }
        cut = nl + 1;
    }
    if (cut > 0)
        cut_front(cut);
}

std::optional<size_t> StreamRenderer::piece_end(bool final)
{
    if (final)
        return piece_end_final();
    const std::string_view buf = rest();
    if (mode_ == Mode::Unknown) {
        const size_t nl = buf.find('\n', line0_end_search_);
        if (nl == npos) {
            line0_end_search_ = buf.size();
            return std::nullopt;
        }
        const std::string_view line0 = buf.substr(0, nl);
        // Only a line whose first visible character is "<" opens an element.
        const bool may_open = !visible_ascii_first(line0) || line0[0] == '<';
        if (auto name = may_open ? html::opens_element(line0) : std::nullopt) {
            mode_ = Mode::Html;
            element_ = std::move(*name);
        } else if (auto fence = parse::fence_marker(line0)) {
            mode_ = Mode::Fence;
            fence_ = *fence;
        } else {
            mode_ = Mode::Plain;
        }
        next_line_ = nl + 1;
    }
    // Only whole lines decide: a line still arriving may change its meaning.
    while (true) {
        const size_t nl = buf.find('\n', next_line_);
        if (nl == npos)
            return std::nullopt;
        const std::string_view line = buf.substr(next_line_, nl - next_line_);
        switch (mode_) {
        case Mode::Html:
            if (html::closes_element(line, element_))
                return nl + 1;
            break;
        case Mode::Fence:
            if (parse::fence_closes(line, fence_))
                return nl + 1;
            break;
        case Mode::Plain:
            if (line_blank(line) || parse::fence_marker(line))
                return next_line_;
            break;
        case Mode::Unknown: break;
        }
        next_line_ = nl + 1;
    }
}

std::optional<size_t> StreamRenderer::piece_end_final()
{
    const std::string_view buf = rest();
    const size_t nl0 = buf.find('\n');
    if (nl0 == npos)
        return buf.size();
    const std::string_view line0 = buf.substr(0, nl0);
    // Calls `test` on every later line; returns the offset it picks, if any.
    auto scan = [&](auto&& test) -> std::optional<size_t> {
        size_t start = nl0 + 1;
        while (start < buf.size()) {
            const size_t nl = buf.find('\n', start);
            const size_t end = nl == npos ? buf.size() : nl;
            if (auto hit = test(buf.substr(start, end - start), start, nl == npos ? buf.size() : nl + 1))
                return hit;
            if (nl == npos)
                break;
            start = nl + 1;
        }
        return std::nullopt;
    };
    if (auto name = html::opens_element(line0)) {
        auto hit = scan([&](std::string_view line, size_t, size_t after) -> std::optional<size_t> {
            return html::closes_element(line, *name) ? std::optional<size_t>(after) : std::nullopt;
        });
        if (hit)
            return hit;
    }
    if (auto fence = parse::fence_marker(line0)) {
        auto hit = scan([&](std::string_view line, size_t, size_t after) -> std::optional<size_t> {
            return parse::fence_closes(line, *fence) ? std::optional<size_t>(after) : std::nullopt;
        });
        return hit ? hit : buf.size();
    }
    auto hit = scan([&](std::string_view line, size_t start, size_t) -> std::optional<size_t> {
        return parse::blank(line) || parse::fence_marker(line) ? std::optional<size_t>(start) : std::nullopt;
    });
    return hit ? hit : buf.size();
}

std::vector<Chunk> StreamRenderer::drain(bool final)
{
    std::vector<Chunk> out;
    std::vector<RenderJob> jobs;
    const bool batch = buf_.size() - head_ >= kParallelFrom;
    // A text of many lines settles into many chunks: their list is made at
    // once with room for as many as most texts of that length give (room a
    // large list leaves unused is never touched, so it takes no memory).
    if (const size_t pending = buf_.size() - head_; pending >= kLargePending) {
        out.reserve(pending / 64);
        ast::node_pool::ask_huge_pages(out.data(), out.capacity() * sizeof(Chunk));
    }
    // Settled pieces are cut off by moving the front mark; the text before
    // it is dropped once, at the end, so a large push costs time linear in
    // its size however many pieces it holds.
    while (true) {
        drop_leading_blank_lines(final);
        if (rest().empty())
            break;
        const auto end = piece_end(final);
        if (!end)
            break;
        // The settled text stays in the buffer until the end of the drain.
        const std::string_view piece = rest().substr(0, *end);
        cut_front(*end);
        if (parse::blank(piece))
            continue;
        piece_chunks(piece, diagram_piece(piece), out, batch ? &jobs : nullptr);
    }
    if (!jobs.empty())
        render_jobs(jobs, out);
    if (head_ > 0) {
        buf_.erase_front(head_);
        head_ = 0;
    }
    return out;
}

bool StreamRenderer::diagram_piece(std::string_view piece) const
{
    // A fence's marker lies on the first line, which is not blank: the
    // piece tells it as that line would.
    const auto fence = parse::fence_marker(piece);
    if (!fence)
        return false;
    const std::string_view first = without_cr(piece.substr(0, piece.find('\n')));
    const std::string lang = ascii_lower(parse::trimmed(parse::trimmed(first).substr(fence->run)));
    return std::find(diagram_langs_.begin(), diagram_langs_.end(), lang) != diagram_langs_.end();
}

void StreamRenderer::piece_chunks(std::string_view piece, bool diagram, std::vector<Chunk>& out,
                                  std::vector<RenderJob>* jobs)
{
    if (diagram) {
        const std::string_view first = without_cr(piece.substr(0, piece.find('\n')));
        const auto fence = parse::fence_marker(first);
        const std::vector<std::string_view> lines = parse::split_lines(piece);
        std::string body;
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::string_view line = without_cr(lines[i]);
            if (parse::fence_closes(line, *fence))
                break;
            body += line;
            body += '\n';
        }
        while (!body.empty() && body.back() == '\n')
            body.pop_back();
        out.push_back({Chunk::Kind::Diagram, std::move(body), {}, {}});
        return;
    }
    // A piece is read with the definitions of the pieces before it and its
    // own, which hold for the pieces after it.
    parse::Defs found;
    ast::Blocks blocks = parse::parse_with(piece, defs_, found);
    if (!found.empty())
        defs_.merge(found);

    auto text_chunk = [&](ast::Blocks& run) {
        if (run.empty())
            return;
        if (jobs) {
            jobs->push_back({std::move(run), false, out.size(), piece.size()});
            out.emplace_back();
            return;
        }
        render_text(run, piece.size(), style_, width_, out.emplace_back().text);
    };
    // Most pieces show no image alone: they are one text chunk as parsed.
    if (std::none_of(blocks.begin(), blocks.end(), [](const Block& b) { return lone_image(b) != nullptr; }))
        return text_chunk(blocks);
    ast::Blocks run;
    auto flush_run = [&] {
        text_chunk(run);
        run.clear();
    };
    for (Block& block : blocks) {
        if (const ast::Inline* image = lone_image(block)) {
            flush_run();
            Chunk chunk{Chunk::Kind::Image, {}, image->url(), std::string(image->text)};
            ast::Blocks alone;
            alone.push_back(std::move(block));
            if (jobs)
                jobs->push_back({std::move(alone), true, out.size(), piece.size()});
            else
                chunk.text = render::render(alone, style_, width_);
            out.push_back(std::move(chunk));
            continue;
        }
        run.push_back(std::move(block));
    }
    flush_run();
}

void StreamRenderer::render_jobs(std::vector<RenderJob>& jobs, std::vector<Chunk>& out) const
{
    auto render_one = [&](const RenderJob& job) {
        if (job.image)
            out[job.at].text = render::render(job.blocks, style_, width_);
        else
            render_text(job.blocks, job.weight, style_, width_, out[job.at].text);
    };
    const size_t parts = std::min(render::render_threads(), jobs.size());
    // Ranges of about equal source text, one per thread.
    std::vector<size_t> weights;
    weights.reserve(jobs.size());
    for (const RenderJob& job : jobs)
        weights.push_back(job.weight);
    const std::vector<size_t> cut = render::weighted_ranges(weights, parts);
    render::run_ranges(cut.size() - 1, [&](size_t r) {
        for (size_t i = cut[r]; i < cut[r + 1]; ++i)
            render_one(jobs[i]);
    });
}

}  // namespace pelunox::md::stream
