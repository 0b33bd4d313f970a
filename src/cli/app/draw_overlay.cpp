/*
 * Draws the app's overlays into a Buffer: the slash popup above the input, the centred list boxes
 * and the wizard's one-line prompts. Each kind of box is sized from the space it gets, painted by
 * titled_frame and then filled, lists by way of render_panel_rows. Drawing also changes state: it
 * corrects overlay_sel and overlay_scroll, because the key handlers move the selection without
 * knowing the panel height, and the wizard box sets the buffer's cursor.
 */
#include <algorithm>

#include "cli/app/app.hpp"
#include "unicode/width.hpp"

namespace pelunox::cli::app {

namespace {

using term::Buffer;
using term::clamp16;
using term::sat_sub;
using term::Style;

// Clears the area before framing it, so nothing drawn earlier shows through. Title and bottom text
// share the border rows and are cut to the columns between the corners.
void titled_frame(Buffer& buf, Rect r, const Theme& theme, const std::string& title, const std::string& bottom)
{
    buf.fill(r, Style{});
    buf.frame(r, Style::fg_of(theme.accent));
    if (r.w < 2 || r.h < 2)
        return;
    uint16_t edge = sat_sub(r.right(), 1);
    buf.put(clamp16(r.x + 1u), r.y, title, Style::fg_of(theme.accent).bolded(), sat_sub(edge, r.x + 1));
    uint16_t esc_x = sat_sub(edge, 5);
    // The label is drawn only if a free column remains after the title. With r.x 0 and edge 19,
    // esc_x is 14, so a title of 12 columns still leaves room and one of 13 does not.
    if (esc_x > r.x + 1 + unicode::str_width(title))
        buf.put(esc_x, r.y, " esc ", Style::fg_of(theme.muted), 5);
    if (!bottom.empty())
        buf.put(clamp16(r.x + 1u), clamp16(r.y + r.h - 1u), bottom, Style::fg_of(theme.muted), sat_sub(edge, r.x + 1));
}

std::string picker_title(const Flow& f)
{
    if (std::holds_alternative<flow::Connect>(f))
        return "Connect provider";
    if (std::holds_alternative<flow::AddModelProvider>(f))
        return "Add model — pick a provider";
    if (std::holds_alternative<flow::RemoveModelProvider>(f))
        return "Remove model — pick a provider";
    if (std::holds_alternative<flow::RemoveModelPick>(f))
        return "Remove model — pick a model";
    return "Pick";
}

}  // namespace

// overlay_sel counts entries of item_indices(rows), while overlay_scroll and m are positions in
// rows, headers included. Mixing the two would highlight the wrong row once a header precedes it.
void App::render_panel_rows(Buffer& buf, Rect r, const std::vector<Row>& rows)
{
    if (r.h == 0)
        return;
    auto items = item_indices(rows);
    size_t s = items.size();
    overlay_sel = s == 0 ? 0 : std::min(overlay_sel, s - 1);
    size_t m = s == 0 ? 0 : items[overlay_sel];
    overlay_scroll = std::min(overlay_scroll, m);
    // Scrolls just far enough to make the selection the last visible line: with m 9, scroll 2 and
    // height 5, scroll becomes 5 and rows 5 to 9 show.
    if (m >= overlay_scroll + r.h)
        overlay_scroll = m - r.h + 1;
    for (size_t i = overlay_scroll, line = 0; i < rows.size() && line < r.h; ++i, ++line) {
        const Row& row = rows[i];
        uint16_t y = clamp16(r.y + line);
        if (row.kind == Row::Kind::Header) {
            buf.put(r.x, y, row.label, Style::fg_of(theme.label).bolded(), r.w);
            continue;
        }
        std::string text = row.marker ? *row.marker + " " + row.label : "  " + row.label;
        // m is also 0 when nothing is selectable, so the test on s keeps row 0 from being
        // highlighted then.
        bool selected = s > 0 && i == m;
        Style main = selected ? Style::fg_of(theme.bg).with_bg(theme.accent) : Style::fg_of(theme.text);
        Style hint = selected ? main : Style::fg_of(theme.muted);
        if (selected)
            buf.fill(Rect{r.x, y, r.w, 1}, Style{}.with_bg(theme.accent));
        if (row.hint) {
            // Pads the label so that the hint ends at the right edge. In 30 columns, a text of 10
            // and a hint of 6 use 17 with the space between them, so 13 blanks are added.
            size_t used = unicode::str_width(text) + unicode::str_width(*row.hint) + 1;
            if (used < r.w)
                text += std::string(r.w - used, ' ');
        }
        uint16_t x = buf.put(r.x, y, text, main, r.w);
        if (row.hint)
            buf.put(x, y, " " + *row.hint, hint, sat_sub(r.right(), x));
    }
}

void App::draw_overlay(Buffer& buf, Rect a)
{
    auto rows = overlay_rows();
    if (overlay == Overlay::Slash) {
        Rect ia = input_area;
        // ia.y - 3 below would turn into a huge size_t for a y under 3, so such positions must
        // leave here.
        if (ia.y < 4 || ia.w == 0 || ia.h == 0)
            return;
        size_t k = std::min<size_t>({size_t(ia.y - 3), rows.size(), 24});
        // Two lines go to the border, and the cap keeps the popup's top at row 1 or lower. With
        // ia.y 20 and 10 rows, hp is 12 and the popup covers rows 7 to 18. Without rows hp is 2,
        // and nothing is drawn.
        size_t hp = std::min<size_t>(k + 2, ia.y - 2);
        if (hp < 3)
            return;
        Rect popup{ia.x, clamp16(ia.y - 1 - hp), ia.w, clamp16(hp)};
        titled_frame(buf, popup, theme, "Commands", " ↑/↓ navigate · Enter run · Esc close");
        render_panel_rows(buf, popup.inner(), rows);
        return;
    }
    if (a.h < 4 || a.w < 20)
        return;
    // One line is reserved for the search field, which the agent list does not have.
    size_t e = overlay == Overlay::Agents ? 0 : 1;
    size_t r = std::min<size_t>({size_t(sat_sub(a.h, 6)), rows.size(), 28});
    // For a height of 24 and 40 rows, r is 18 and the box with search line and border is 21 high.
    // The height check above keeps the upper bound at 3 or more, as std::clamp requires.
    size_t bh = std::clamp<size_t>(r + e + 2, 3, std::max<size_t>(sat_sub(a.h, 1), 3));
    size_t lo = 30, hi = 68;
    if (overlay == Overlay::Models)
        lo = 34, hi = 80;
    else if (overlay == Overlay::Agents)
        lo = 24, hi = 48;
    size_t bw = std::clamp<size_t>(a.w, lo, hi);
    Rect box{clamp16(a.x + sat_sub(a.w, bw) / 2u), clamp16(a.y + sat_sub(a.h, bh) / 2u), clamp16(bw), clamp16(bh)};
    std::string title = overlay == Overlay::Commands ? "Commands"
                        : overlay == Overlay::Models ? "Select model"
                        : overlay == Overlay::Agents ? "Select agent"
                                                     : picker_title(flow);
    titled_frame(buf, box, theme, title,
                 overlay == Overlay::Models ? " Connect provider ctrl+a  Favorite ctrl+f" : std::string());
    Rect in = box.inner();
    if (e == 1 && in.h > 0) {
        uint16_t x = buf.put(in.x, in.y, "Search  ", Style::fg_of(theme.label), in.w);
        buf.put(x, in.y, overlay_query, Style::fg_of(theme.text), sat_sub(in.right(), x));
        in = in.split_top(1).second;
    }
    render_panel_rows(buf, in, rows);
}

// Handles the flow steps that take typed text; for any other step it returns before touching the
// buffer or its cursor.
void App::draw_wizard_box(Buffer& buf, Rect a)
{
    std::string title, hint;
    if (std::holds_alternative<flow::ConnectUrl>(flow)) {
        title = "API base URL";
        hint = "https://api.openai.com/v1";
    } else if (auto* k = std::get_if<flow::ConnectKey>(&flow)) {
        title = "API key for " + k->base_url;
        hint = "sk-…";
    } else if (auto* p = std::get_if<flow::ProviderKey>(&flow)) {
        title = "API key for " + p->base_url;
        hint = "sk-…";
    } else if (std::holds_alternative<flow::AddModelId>(flow)) {
        title = "Model id";
        hint = "deepseek-chat";
    } else if (auto* c = std::get_if<flow::RemoveModelConfirm>(&flow)) {
        title = "Remove `" + c->model + "`?";
        hint = "y/n";
    } else if (std::holds_alternative<flow::Rename>(flow)) {
        title = "Session title";
        hint = "my-session";
    } else {
        return;
    }
    uint16_t bw = static_cast<uint16_t>(std::min<size_t>(std::max<size_t>(a.w, 28), 64));
    Rect box{clamp16(a.x + sat_sub(a.w, bw) / 2u), clamp16(a.y + sat_sub(a.h, 5) / 2u), bw, 5};
    titled_frame(buf, box, theme, " " + title, " " + hint + " · enter submit ");
    Rect in = box.inner();
    uint16_t y = clamp16(in.y + in.h / 2u);
    std::string shown = shown_input();
    buf.put(clamp16(in.x + 1u), y, clip_display(shown, sat_sub(in.w, 3)), Style::fg_of(theme.text), sat_sub(in.w, 1));
    // Puts the cursor right after the shown text. With an inner width of 62, text of 10 columns
    // gives in.x + 11, and longer text stops at in.x + 60.
    uint16_t cx = static_cast<uint16_t>(
        std::min<uint64_t>(in.x + sat_sub(in.w, 1), in.x + 1 + std::min<uint64_t>(sat_sub(in.w, 3), unicode::str_width(shown))));
    buf.cursor = std::make_pair(cx, y);
}

}  // namespace pelunox::cli::app
