/*
 * Paints one frame of the interface into a term::Buffer from the App's state. draw picks the start
 * screen while entries is empty and the session view otherwise, then lays the wizard box and the
 * overlay on top. The session view depends on its order: it sizes the input box from the wrapped
 * input, gives the remaining rows to the transcript, stores the transcript's width, and then asks
 * view for a flat list of typed rows. Drawing also writes state back, since input_area, width and
 * view_height keep the latest layout.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "cli/app/app.hpp"
#include "cli/app/view.hpp"
#include "core/text/utf8.hpp"
#include "core/version.hpp"
#include "md/render/wrap.hpp"
#include "models/model_info.hpp"
#include "unicode/width.hpp"

namespace pelunox::cli::app {

namespace {

using term::Buffer;
using term::clamp16;
using term::sat_sub;
using term::Style;

// draw_home picks one with tip % 3, so the modulus must change with the number of examples.
constexpr const char* kExamples[3] = {"Fix a TODO in the codebase", "What is the tech stack of this project?",
                                      "Fix broken tests"};
// The frames are chosen with spinner % 10 in draw_session; keep that number equal to the array
// size.
constexpr const char* kSpinner[10] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

Style fg(Rgb c) { return Style::fg_of(c); }

// Returns an empty text when stamps are off or the entry has no time, so callers can join it
// without a test. The trailing space belongs to the stamp.
std::string stamp_of(const Entry& e, bool shown)
{
    if (!shown || !e.at)
        return {};
    return "[" + screen::hms(*e.at) + "] ";
}

// Share of the model's context window in use, limited to cap. With a window of 200000, 50000
// tokens give 25; 250000 would give 125 and come back as cap, which is 99 in the input box and 100
// in the sidebar.
double context_percent(uint64_t tokens, const std::string& model, double cap)
{
    uint64_t c = models::lookup_model_info(model).context_window;
    // A window of 0 would divide by zero below, so it reads as 0 percent.
    if (c == 0)
        return 0;
    double t = static_cast<double>(tokens) / 1000.0;
    return std::min(t / (static_cast<double>(c) / 1000.0) * 100.0, cap);
}

}  // namespace

// The input as it may appear on screen: while the flow masks it, one bullet for each character,
// not each byte. A bullet takes three bytes in UTF-8, so byte offsets into input do not fit this
// text; draw_session converts the caret for that reason.
std::string App::shown_input() const
{
    if (!flow_masks_input(flow))
        return input;
    std::string out;
    for (size_t i = 0, n = utf8_char_count(input); i < n; ++i)
        out += "•";
    return out;
}

void App::draw(Buffer& buf)
{
    // Dropped first, so a cursor from the previous frame does not survive; the views below set it
    // again.
    buf.cursor.reset();
    Rect area = buf.area();
    if (entries.empty())
        draw_home(buf, area);
    else
        draw_session(buf, area);
    // Painted after the main view because later writes cover earlier ones, and before the overlay
    // for the same reason.
    if (flow_wants_text(flow) && overlay != Overlay::Picker)
        draw_wizard_box(buf, area);
    if (overlay != Overlay::None)
        draw_overlay(buf, area);
}

void App::draw_home(Buffer& buf, Rect a)
{
    std::string shown = shown_input();
    std::string example = std::string("\"") + kExamples[tip % 3] + "\"";
    // Too small for logo and box: everything is reduced to a prompt on the first row.
    if (a.h < 10 || a.w < 40) {
        uint16_t x = buf.put(a.x, a.y, "❯ ", fg(theme.accent).bolded(), a.w);
        if (!input.empty())
            buf.put(x, a.y, clip_display(shown, sat_sub(a.w, 4)), fg(theme.text), sat_sub(a.right(), x));
        else
            buf.put(x, a.y, "Ask anything... " + example, fg(theme.muted), sat_sub(a.right(), x));
        buf.cursor = std::make_pair(clamp16(a.x + 2u), a.y);
        return;
    }
    // Rows kept free of the logo, more of them while the slash popup is open. At a height of 40
    // the logo may use 28 rows without the popup (29 are left, capped at 28) and 16 with it.
    uint16_t reserve = overlay == Overlay::Slash ? 24 : 11;
    uint16_t avail = sat_sub(a.h, reserve);
    std::vector<std::string> logo;
    if (avail > 3)
        logo = view::fit_logo(view::logo(), std::max<size_t>(sat_sub(a.w, 4), 20), std::min<size_t>(avail, 28));
    size_t lw = 0;
    for (const auto& l : logo)
        lw = std::max(lw, unicode::str_width(l));
    // The widest line sets the left edge for all lines, so the logo is centred as a block and
    // keeps its shape.
    for (size_t i = 0; i < logo.size(); ++i)
        view::draw_logo_line(buf, clamp16(a.x + sat_sub(a.w, lw) / 2u), clamp16(a.y + 1 + i), logo[i],
                             fg(theme.accent));
    // Seven tenths of the width, at least 20 and at most 84 columns, and never wider than the
    // area: 100 columns give 70, 200 give 84.
    uint16_t bw = static_cast<uint16_t>(std::min<uint64_t>({84, a.w, std::max<uint64_t>(20, a.w * 7 / 10)}));
    uint16_t bx = clamp16(a.x + sat_sub(a.w, bw) / 2u);
    uint16_t gap = overlay == Overlay::Slash ? 15 : 2;
    // The box is five rows high, and the limit of a.h - 6 keeps it clear of the key hints on the
    // last row. At a height of 24 it starts no lower than row 18 and ends on row 22, with the
    // hints on row 23.
    uint16_t by = static_cast<uint16_t>(std::min<uint64_t>(a.y + sat_sub(a.h, 6), a.y + 1 + logo.size() + gap));
    input_area = Rect{bx, by, bw, 5};
    Style border = fg(theme.border);
    std::string top;
    for (uint16_t i = 0; i < bw; ++i)
        top += "▀";
    buf.put(bx, by, top, border);
    for (uint16_t r = 1; r <= 3; ++r)
        buf.put(bx, clamp16(by + r), "┃", border);
    uint16_t tx = clamp16(bx + 2u);
    uint16_t inner = sat_sub(bw, 4);
    if (!input.empty()) {
        buf.put(tx, clamp16(by + 1u), clip_display(shown, sat_sub(bw, 5)), fg(theme.text), inner);
    } else {
        // Each piece starts where the previous one ended and gets the columns still left up to tx
        // + inner, so a long example or model name is cut inside the box.
        uint16_t x = buf.put(tx, clamp16(by + 1u), "Ask anything...", fg(theme.label), inner);
        x = buf.put(x, clamp16(by + 1u), "  ", fg(theme.text), sat_sub(tx + inner, x));
        buf.put(x, clamp16(by + 1u), example, fg(theme.muted), sat_sub(tx + inner, x));
    }
    uint16_t cx = static_cast<uint16_t>(
        std::min<uint64_t>(bx + bw - 1, bx + 2 + std::min<uint64_t>(sat_sub(bw, 5), unicode::str_width(shown))));
    buf.cursor = std::make_pair(cx, clamp16(by + 1u));
    uint16_t x = buf.put(tx, clamp16(by + 3u), titlecase(mode), fg(theme.warn).bolded(), inner);
    x = buf.put(x, clamp16(by + 3u), " · ", fg(theme.muted), sat_sub(tx + inner, x));
    x = buf.put(x, clamp16(by + 3u), model, fg(theme.accent), sat_sub(tx + inner, x));
    x = buf.put(x, clamp16(by + 3u), " ", fg(theme.muted), sat_sub(tx + inner, x));
    buf.put(x, clamp16(by + 3u), provider, fg(theme.label), sat_sub(tx + inner, x));
    std::string bottom = "╹";
    for (uint16_t i = 1; i < bw; ++i)
        bottom += "▀";
    buf.put(bx, clamp16(by + 4u), bottom, border);
    // The provider hint below needs a row between box and key hints. When the box has been pushed
    // down to its limit, by + 5 equals last and the hint is left out.
    uint16_t last = clamp16(a.y + sat_sub(a.h, 1));
    // A newcomer without a provider learns how to add one before a first
    // message fails.
    if (by + 5u < last && without_provider())
        buf.put(bx, clamp16(by + 5u), clip_display(std::string(kNoProviderHint), bw), fg(theme.warn), bw);
    x = buf.put(bx, last, "tab agents", fg(theme.label), bw);
    x = buf.put(x, last, "   ", fg(theme.muted), sat_sub(bx + bw, x));
    buf.put(x, last, "ctrl+p commands", fg(theme.label), sat_sub(bx + bw, x));
}

// Flattens the entries into screen rows, each with the kind that decides its colours. An entry is
// followed by one blank row. Notices are wrapped here at width, so draw_session must set width
// before it calls this; the lines of user and assistant entries are taken as they are.
std::vector<std::pair<App::RowKind, std::string>> App::view() const
{
    std::vector<std::pair<RowKind, std::string>> rows;
    for (const auto& e : entries) {
        std::string stamp = stamp_of(e, show_timestamps);
        switch (e.kind) {
        case EntryKind::User:
            // The stamp goes on the first line alone.
            for (size_t i = 0; i < e.lines.size(); ++i)
                rows.emplace_back(RowKind::User, (i == 0 ? stamp : std::string()) + e.lines[i]);
            break;
        case EntryKind::Assistant:
            // An unfinished answer shows a thinking row, the tools of the running turn, the text
            // so far and a caret. Once done, the text is followed by a single row with mode,
            // model, duration and stamp.
            if (!e.done) {
                rows.emplace_back(RowKind::Thinking, "Thinking…");
                for (const auto& t : turn_tools)
                    rows.emplace_back(RowKind::Tool, "⚙ " + t);
            }
            for (const auto& l : e.lines)
                rows.emplace_back(RowKind::Assistant, l);
            if (!e.done) {
                rows.emplace_back(RowKind::Caret, "▌");
            } else {
                // An entry without a mode or model of its own shows the current one.
                std::string dur = e.elapsed_ms ? duration_text(*e.elapsed_ms) : std::string();
                rows.emplace_back(RowKind::Meta, fmt::format("▣ {} · {} · {}{}", titlecase(e.mode.empty() ? mode : e.mode),
                                                             e.model.empty() ? model : e.model, dur, stamp));
            }
            break;
        case EntryKind::System: {
            std::vector<std::string> lines = e.lines;
            // An entry that has text but no lines is treated as one line.
            if (lines.empty() && !e.text.empty())
                lines.push_back(e.text);
            // Notices wrap at the transcript's width, so none is cut off.
            for (size_t i = 0; i < lines.size(); ++i) {
                std::string line = i == 0 ? "· " + stamp + lines[i] : lines[i];
                if (line.empty()) {
                    rows.emplace_back(RowKind::Notice, std::string());
                    continue;
                }
                for (auto& piece : md::render::wrap({md::render::Span{std::move(line), "", ""}}, width))
                    rows.emplace_back(RowKind::Notice, std::move(piece));
            }
            break;
        }
        }
        rows.emplace_back(RowKind::Blank, std::string());
    }
    // Without this the blank row after the last entry would separate it from the input box and
    // count as a row when scrolling.
    while (!rows.empty() && rows.back().first == RowKind::Blank)
        rows.pop_back();
    return rows;
}

void App::draw_session(Buffer& buf, Rect a)
{
    // The sidebar takes 30 columns, and only from a width of 120 on; otherwise side is 0 and main
    // gets the full width.
    uint16_t side = show_sidebar && a.w >= 120 ? 30 : 0;
    auto [main, sidebar] = a.split_left(sat_sub(a.w, side));
    uint16_t wm = main.w;
    size_t size_w = std::max<size_t>(sat_sub(wm, 6), 20) - 2;
    size_t n_rows = input::wrap_input(shown_input(), size_w).size();
    // Up to eight input rows, plus the status row and the two frame lines: one row of input gives
    // 4, twelve give 11. The area's height is the upper limit.
    uint16_t input_h = std::min<uint16_t>(clamp16(std::min<size_t>(n_rows, 8) + 3), a.h);
    auto [transcript, input_rect] = main.split_top(sat_sub(main.h, input_h));
    input_area = input_rect;
    auto [gutter, rest] = transcript.split_left(1);
    auto [body, scroll_col] = rest.split_left(sat_sub(rest.w, 1));
    for (uint16_t y = gutter.y; y < gutter.bottom(); ++y)
        buf.put(gutter.x, y, "┃", fg(theme.muted), 1);
    // Must come before view(), which wraps notices at this width. From 80 columns in main, the
    // gutter, the scroll column and one column of indent leave 77.
    width = std::max<size_t>(sat_sub(body.w, 1), 20);
    uint16_t cw = std::max<uint16_t>(sat_sub(body.w, 1), 1);
    auto rows = view();
    size_t u = body.h, v = rows.size();
    view_height = u;
    // A transcript shorter than the body is moved down so that it ends at the input box. Otherwise
    // scroll counts rows back from the newest: with 100 rows, a body of 20 and scroll 30, drawing
    // starts at row 50. The subtraction is signed because a large scroll takes it below zero,
    // which then becomes row 0.
    size_t start = 0, top = body.y;
    if (v < u)
        top = body.y + (u - v);
    else
        start = static_cast<size_t>(std::max<int64_t>(int64_t(v) - int64_t(u) - int64_t(std::min<uint64_t>(scroll, v)), 0));
    uint16_t tx = clamp16(body.x + 1u);
    for (size_t i = start, r = top; i < rows.size() && r < body.bottom(); ++i, ++r) {
        auto y = static_cast<uint16_t>(r);
        const auto& [kind, text] = rows[i];
        switch (kind) {
        case RowKind::User:
            // The whole row is filled first, so the panel colour reaches past the end of the text.
            buf.fill_bg(Rect{body.x, y, body.w, 1}, theme.panel);
            buf.put(gutter.x, y, "┃", fg(theme.success), 1);
            buf.put(tx, y, text, fg(theme.text).with_bg(theme.panel), cw);
            break;
        case RowKind::Thinking: {
            uint16_t x = buf.put(tx, y, "+ ", fg(theme.warn), cw);
            buf.put(x, y, clip_display(text, cw), fg(theme.warn), sat_sub(tx + cw, x));
            break;
        }
        case RowKind::Assistant: buf.put(tx, y, text, fg(theme.text), cw); break;
        case RowKind::Tool: buf.put(tx, y, clip_display(text, cw), fg(theme.highlight).dimmed(), cw); break;
        case RowKind::Meta:
        case RowKind::Notice: buf.put(tx, y, clip_display(text, cw), fg(theme.muted), cw); break;
        case RowKind::Blank: break;
        case RowKind::Caret: buf.put(tx, y, "▌", fg(theme.accent), cw); break;
        }
    }
    // The thumb is to the body as the body is to all rows, and never less than 1. With 20 of 100
    // rows visible it is 4 high and can travel 16; scroll 30 of a possible 80 moves it up 6, to
    // rows 10 to 13. At scroll 0 it rests at the bottom. As v > u, range is not zero.
    if (v > u && u > 0) {
        size_t thumb = std::max<size_t>(static_cast<size_t>(std::floor(double(u) * u / v + 0.5)), 1);
        size_t travel = u > thumb ? u - thumb : 0;
        size_t range = v - u;
        size_t offset = static_cast<size_t>(std::floor(double(travel) * std::min<uint64_t>(scroll, range) / range + 0.5));
        size_t t0 = travel - std::min(offset, travel);
        for (size_t i = 0; i < u; ++i) {
            bool on = i >= t0 && i < t0 + thumb;
            buf.put(scroll_col.x, clamp16(scroll_col.y + i), on ? "┃" : "│", fg(on ? theme.accent : theme.muted), 1);
        }
    }
    // Status row and input box.
    auto [status_row, box] = input_rect.split_top(1);
    if (box.h >= 2) {
        uint16_t wi = input_rect.w;
        size_t w2 = std::max<size_t>(sat_sub(wi, 2), 20);
        std::string left = fmt::format("{} {} · {} · {}", busy ? kSpinner[spinner % 10] : "▣", titlecase(mode), model,
                                       provider);
        std::string right = clip_display(cwd, w2 / 3);
        // Spaces that push the directory to the right edge. The inner min stops the unsigned
        // subtraction from wrapping when both texts together exceed w2; the gap is then 0.
        size_t gap = std::min<size_t>(w2 - std::min(w2, unicode::str_width(left) + unicode::str_width(right)), 200);
        uint16_t x = buf.put(status_row.x, status_row.y, left, fg(theme.text), wi);
        x = buf.put(x, status_row.y, std::string(gap, ' '), fg(theme.muted), sat_sub(status_row.right(), x));
        buf.put(x, status_row.y, right, fg(theme.label), sat_sub(status_row.right(), x));
        buf.frame(box, fg(theme.border));
        uint64_t total = tokens_in + tokens_out;
        double p = context_percent(total, model, 99);
        std::string usage = fmt::format("{}  {:.1f}K ({:.0f}%) · ${:.3f}", usage_bar(p), double(total) / 1000.0, p, cost);
        // The hints and usage are written over the bottom line of the frame, so they must come
        // after buf.frame. edge leaves the right corner alone.
        uint16_t by = clamp16(box.y + box.h - 1u);
        uint16_t edge = sat_sub(box.right(), 1);
        x = buf.put(clamp16(box.x + 1u), by, "esc interrupt", fg(theme.muted), sat_sub(edge, box.x + 1));
        x = buf.put(x, by, "  ", fg(theme.muted), sat_sub(edge, x));
        x = buf.put(x, by, usage, fg(theme.text), sat_sub(edge, x));
        x = buf.put(x, by, "  ", fg(theme.muted), sat_sub(edge, x));
        buf.put(x, by, fmt::format("ctrl+p commands • pelunox {}", program_version()), fg(theme.label),
                sat_sub(edge, x));
        Rect in = box.inner();
        size_t ww = std::max<size_t>(sat_sub(wi, 6), 1);
        std::string shown = shown_input();
        auto wrapped = input::wrap_input(shown, ww);
        // cursor is a byte offset into input. For masked input it is turned into a number of
        // characters and then into bytes of the bullets: after the first letter of "ab" it is 1 in
        // input but 3 in shown.
        size_t caret = cursor;
        if (flow_masks_input(flow))
            caret = utf8_prefix_bytes(shown, utf8_char_count(std::string_view(input).substr(0, cursor)));
        auto [row, col] = input::cursor_pos(shown, caret, ww);
        size_t first = wrapped.size() <= 8 ? 0 : (row + 1 > 8 ? row + 1 - 8 : 0);
        size_t count = std::min<size_t>({wrapped.size() - first, in.h, 8});
        uint16_t lim = std::max<uint16_t>(sat_sub(in.w, 1), 1);
        for (size_t k = first; k < first + count; ++k) {
            uint16_t yy = clamp16(in.y + (k - first));
            uint16_t xx = buf.put(clamp16(in.x + 1u), yy, k == 0 ? "❯ " : "  ", fg(theme.accent).bolded(), lim);
            buf.put(xx, yy, wrapped[k], fg(theme.text), sat_sub(in.x + 1 + lim, xx));
        }
        // The 3 is one column of margin plus the two of the prompt, which later lines replace with
        // spaces. Both coordinates are held inside the input area.
        uint16_t cx = static_cast<uint16_t>(std::min<uint64_t>(in.x + 3 + col, sat_sub(input_rect.right(), 1)));
        uint16_t cy = static_cast<uint16_t>(std::min<uint64_t>(in.y + (row - std::min(row, first)), in.y + sat_sub(in.h, 1)));
        buf.cursor = std::make_pair(cx, cy);
    }
    if (side > 0) {
        for (uint16_t y = sidebar.y; y < sidebar.bottom(); ++y)
            buf.put(sat_sub(sidebar.x, 1), y, "│", fg(theme.border), 1);
        uint64_t t = tokens_in + tokens_out;
        double pct = context_percent(t, model, 100);
        struct Line {
            uint16_t dy;
            std::string text;
            Style style;
        };
        // The first number is the row below the sidebar's top, and gaps between the numbers are
        // blank rows. Lines that do not fit are skipped: a height of 12 still shows the Model
        // heading at 11 but not the name at 13.
        const Line lines[] = {
            {1, "Context", fg(theme.label).bolded()},
            {3, fmt::format("{} tokens", t), fg(theme.text)},
            {4, fmt::format("{:.0f}% used", pct), fg(theme.text)},
            {5, fmt::format("${:.2f} spent", cost), fg(theme.text)},
            {7, "LSP", fg(theme.label).bolded()},
            {9, "LSPs are disabled", fg(theme.muted)},
            {11, "Model", fg(theme.label).bolded()},
            {13, clip_display(model, 24), fg(theme.text)},
            {14, clip_display(provider, 24), fg(theme.muted)},
        };
        for (const auto& l : lines)
            if (sidebar.y + l.dy < sidebar.bottom())
                buf.put(clamp16(sidebar.x + 1u), clamp16(sidebar.y + l.dy), l.text, l.style, 28);
    }
}

}  // namespace pelunox::cli::app
