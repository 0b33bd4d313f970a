#include "cli/live/live_markdown.hpp"

#include <string>

#include "cli/cmd/markers.hpp"
#include "cli/live/text.hpp"
#include "cli/media/diagram.hpp"
#include "cli/style/style.hpp"
#include "core/text/unicode.hpp"
#include "md/parse/block.hpp"
#include "md/render/render.hpp"

namespace pelunox::cli::live {

LiveMarkdown::LiveMarkdown(md::render::Style style, std::size_t width, std::size_t rows,
                           std::chrono::milliseconds repaint_interval)
    : renderer_(style, width, {std::string(media::kDiagramLanguage)}),
      width_(width),
      max_rows_(rows == 0 ? 40 : rows),
      style_(style),
      interval_(repaint_interval)
{
}

void LiveMarkdown::erase(Writer& out)
{
    out.write(erase_seq(painted_));
    painted_ = 0;
    shown_.clear();
}

// Follows the terminal's size. A terminal that changed its width has
// reflowed the drawn tail to the new width, so the tail now covers as many
// rows as its text takes at the new width: it is erased by that count and,
// on a new rendering width, drawn afresh, so nothing shows twice.
void LiveMarkdown::measure(Writer& out)
{
    std::size_t width = style::md_width();
    if (std::size_t rows = style::term_rows(); rows != 0)
        max_rows_ = rows > 2 ? rows - 2 : 1;
    std::size_t cols = style::term_cols();
    if (painted_ != 0 && cols != 0 && painted_cols_ != 0 && cols != painted_cols_) {
        painted_ = screen_rows(shown_, cols);
        painted_cols_ = cols;
    }
    if (width == width_)
        return;
    erase(out);
    width_ = width;
    renderer_.set_width(width);
}

void LiveMarkdown::push(Writer& out, std::string_view text)
{
    measure(out);
    auto chunks = renderer_.push(text);
    auto now = std::chrono::steady_clock::now();
    bool due = now - last_paint_ >= interval_;
    if (chunks.empty() && !due)
        return;
    erase(out);
    for (const auto& chunk : chunks)
        media::write_chunk(out, chunk);
    if (due) {
        paint(out);
        last_paint_ = now;
    }
    out.flush();
}

void LiveMarkdown::flush(Writer& out)
{
    measure(out);
    erase(out);
    for (const auto& chunk : renderer_.finish())
        media::write_chunk(out, chunk);
    out.flush();
}

void LiveMarkdown::suspend(Writer& out) { erase(out); }

void LiveMarkdown::resume(Writer& out)
{
    paint(out);
    out.flush();
}

void LiveMarkdown::paint(Writer& out)
{
    painted_ = 0;
    shown_.clear();
    std::string_view pending = renderer_.pending();
    if (unicode_blank(pending))
        return;
    std::string tail;
    if (media::is_open_diagram_fence(pending)) {
        tail = style::muted() + "\xE2\x97\x88 drawing diagram\xE2\x80\xA6" + style::reset();
    } else {
        tail = cmd::defuse_rendered(md::render::render(md::parse::parse(pending), style_, width_));
        while (!tail.empty() && tail.back() == '\n')
            tail.pop_back();
    }
    if (tail.empty())
        return;
    std::size_t cols = style::term_cols();
    auto [shown, lines] = clamp_tail(tail, max_rows_);
    // Lines wider than the terminal wrap: drop leading lines until the tail
    // fits in max_rows rows (a single line is kept whole).
    std::size_t rows = screen_rows(shown, cols);
    while (rows > max_rows_ && lines > 1) {
        shown.erase(0, shown.find('\n') + 1);
        --lines;
        rows = screen_rows(shown, cols);
    }
    out.write(shown);
    painted_ = rows;
    painted_cols_ = cols;
    shown_ = std::move(shown);
}

}  // namespace pelunox::cli::live
