/*
 * Turns key presses into edits, scrolling, overlay choices and wizard steps. on_key hands each key
 * to one handler, chosen by the state that overlay, flow and leader describe, and then reduces the
 * result to continue, quit or open the editor. Handlers without a return value ask to quit through
 * the quit member. dirty is raised on entry to a handler and lowered again in some branches where
 * the key has no effect.
 */
#include <algorithm>

#include "cli/app/app.hpp"
#include "cli/screen/capture.hpp"
#include "cli/subcommands.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::cli::app {

namespace {

using term::Key;
using term::KeyCode;

// The largest scroll value; scroll grows when moving up, and 0 is the opposite end.
constexpr uint64_t kTop = UINT64_MAX;

// Saturates instead of wrapping, so scrolling up from kTop stays at kTop.
uint64_t grow(uint64_t v, uint64_t by) { return v > kTop - by ? kTop : v + by; }
uint64_t shrink(uint64_t v, uint64_t by) { return v > by ? v - by : 0; }

}  // namespace

// The order of the tests is the priority. An open overlay comes before an active flow because a
// picker belongs to a flow and still needs list keys; the flow's text steps run with no overlay
// open and so reach wizard_key.
std::pair<KeyOutcome, int> App::on_key(const Key& key)
{
    KeyOutcome asked = KeyOutcome::Continue;
    if (overlay == Overlay::Slash)
        slash_popup_key(key);
    else if (overlay != Overlay::None)
        asked = overlay_key(key);
    else if (!std::holds_alternative<flow::None>(flow))
        asked = wizard_key(key);
    else if (leader)
        on_leader_key(key);
    else
        asked = normal_key(key);
    // Quitting wins over a pending edit if both are set by the same key.
    if (quit || asked == KeyOutcome::Quit)
        return {KeyOutcome::Quit, exit_code};
    if (pending_edit)
        return {KeyOutcome::Editor, exit_code};
    return {KeyOutcome::Continue, exit_code};
}

void App::show_leader_help()
{
    system("ctrl+x leader — press a key:\n"
           "n new · l sessions · g timeline · c compact · m models · a agents · e editor\n"
           "t themes · b sidebar · s status · x export · y copy msg · u undo · r redo\n"
           "h conceal · q exit · 1-9 (unused) · ? this help · esc cancel");
}

// An agent that is not in the list counts as position 0, so the step back wraps to the last name.
void App::previous_agent()
{
    auto names = installed_agents();
    if (names.empty())
        return;
    size_t n = names.size();
    auto it = std::find(names.begin(), names.end(), agent);
    size_t p = it == names.end() ? 0 : static_cast<size_t>(it - names.begin());
    set_agent(names[(n + p - 1) % n]);
}

// The first press opens the list. While it is open, overlay_key sends Tab here again, and each
// press moves on by one and applies that agent at once, without Enter. overlay_sel is used
// directly as an index into installed_agents().
void App::on_tab()
{
    if (overlay != Overlay::Agents) {
        open_agents();
        return;
    }
    auto names = installed_agents();
    if (names.empty())
        return;
    overlay_sel = (overlay_sel + 1) % names.size();
    set_agent(names[overlay_sel]);
}

// Handles keys when no overlay, flow or leader prefix is active. Named keys are settled in the
// first switch, and only characters go on to the second.
KeyOutcome App::normal_key(const Key& key)
{
    const auto& m = key.mods;
    dirty = true;
    switch (key.code) {
    case KeyCode::Backspace: input_backspace(); return KeyOutcome::Continue;
    case KeyCode::Enter: on_enter(); return KeyOutcome::Continue;
    case KeyCode::Left: m.ctrl ? input_word_left() : input_left(); return KeyOutcome::Continue;
    case KeyCode::Right: m.ctrl ? input_word_right() : input_right(); return KeyOutcome::Continue;
    case KeyCode::Up:
    case KeyCode::Down: {
        bool up = key.code == KeyCode::Up;
        // Up and Down scroll by one line; with Alt they walk the history instead.
        if (!m.alt) {
            scroll = up ? grow(scroll, 1) : shrink(scroll, 1);
            return KeyOutcome::Continue;
        }
        if (up) {
            // history_pos runs from 0 to history.size(), and the value past the last entry stands
            // for an empty line. Both ends are tested before stepping, since history_pos is
            // unsigned and is used as an index right after.
            if (history_pos == 0) {
                dirty = false;
                return KeyOutcome::Continue;
            }
            --history_pos;
            input = history[history_pos];
        } else {
            if (history_pos >= history.size()) {
                dirty = false;
                return KeyOutcome::Continue;
            }
            ++history_pos;
            input = history_pos < history.size() ? history[history_pos] : std::string();
        }
        cursor = input.size();
        return KeyOutcome::Continue;
    }
    case KeyCode::Home: cursor = 0; return KeyOutcome::Continue;
    case KeyCode::End: cursor = input.size(); return KeyOutcome::Continue;
    // A view height of 0 still scrolls by one line.
    case KeyCode::PageUp: scroll = grow(scroll, view_height ? view_height : 1); return KeyOutcome::Continue;
    case KeyCode::PageDown: scroll = shrink(scroll, view_height ? view_height : 1); return KeyOutcome::Continue;
    case KeyCode::Tab: m.shift ? previous_agent() : on_tab(); return KeyOutcome::Continue;
    case KeyCode::Delete: input_delete(); return KeyOutcome::Continue;
    case KeyCode::F:
        if (key.fn == 2)
            cycle_recent_model(m.shift);
        else
            dirty = false;
        return KeyOutcome::Continue;
    case KeyCode::Esc:
        // While busy, Esc only interrupts the work; it quits when idle. Ctrl+C below follows the
        // same rule.
        if (busy) {
            interrupt();
            status = "cancelling…";
            return KeyOutcome::Continue;
        }
        return KeyOutcome::Quit;
    case KeyCode::BackTab:
    case KeyCode::Insert:
    case KeyCode::Null: dirty = false; return KeyOutcome::Continue;
    case KeyCode::Char: break;
    }
    char32_t c = key.ch;
    bool ctrl = m.ctrl, alt = m.alt;
    bool both = ctrl && alt;
    // Inserts the character only if neither Ctrl nor Alt is held; otherwise it changes nothing and
    // cancels the redraw request.
    auto insert = [&] {
        if (ctrl || alt) {
            dirty = false;
            return;
        }
        input_insert(c);
        // Looks at the first byte of the whole input, not at the typed character. After Esc has
        // closed the popup, typing more into a line that starts with a slash opens it again.
        if (!input.empty() && input[0] == '/' && overlay == Overlay::None)
            open_overlay(Overlay::Slash);
    };
    // Folds case for shortcuts only, so Ctrl+A and Ctrl+a match the same case while plain capitals
    // are typed as they are.
    char32_t lc = c >= U'A' && c <= U'Z' && (ctrl || alt) ? c - U'A' + U'a' : c;
    if (!ctrl && !alt) {
        insert();
        return KeyOutcome::Continue;
    }
    // Ctrl or Alt is held from here on, so an insert() call in this switch only marks the key as
    // having no effect.
    switch (lc) {
    case U'a': if (ctrl) cursor = 0; else insert(); break;
    // Alt alone moves by a word; Ctrl, with or without Alt, moves by a character. The f case
    // mirrors this to the right.
    case U'b': alt && !ctrl ? input_word_left() : input_left(); break;
    case U'c':
        if (!ctrl) {
            insert();
            break;
        }
        if (busy) {
            interrupt();
            status = "interrupting…";
            break;
        }
        return KeyOutcome::Quit;
    case U'd':
        // Ctrl+Alt scrolls half a view down, Ctrl deletes the character at the cursor and Alt
        // deletes to the end of the word. Ctrl+Alt+U is the matching half view up.
        if (both)
            scroll = shrink(scroll, view_height / 2);
        else if (ctrl)
            input_delete();
        else
            input_delete_word_forward();
        break;
    case U'e':
        if (both)
            scroll = shrink(scroll, 1);
        else if (ctrl)
            cursor = input.size();
        else
            insert();
        break;
    case U'f': alt && !ctrl ? input_word_right() : input_right(); break;
    case U'g':
        // Ctrl+Alt jumps to scroll position 0, Ctrl alone to the far end at kTop.
        if (both)
            scroll = 0;
        else if (ctrl)
            scroll = kTop;
        else
            insert();
        break;
    case U'j': if (ctrl) input_insert(U'\n'); else insert(); break;
    case U'k':
        if (both)
            show_leader_help();
        else if (ctrl)
            delete_to_line_end();
        else
            insert();
        break;
    case U'm': if (alt) toggle_mode(); else dirty = false; break;
    case U'p': if (ctrl) open_commands(); else insert(); break;
    case U'r': if (ctrl) start_rename(); else insert(); break;
    case U't': if (ctrl) toggle_mode(); else insert(); break;
    case U'u':
        if (both)
            scroll = grow(scroll, view_height / 2);
        else if (ctrl)
            delete_to_line_start();
        else
            insert();
        break;
    case U'w': if (ctrl) input_delete_word_left(); else insert(); break;
    case U'x':
        if (ctrl) {
            // Takes effect with the next key, which on_key then passes to on_leader_key.
            leader = true;
            show_leader_help();
        } else {
            insert();
        }
        break;
    case U'y': if (both) scroll = grow(scroll, 1); else if (!ctrl) insert(); else dirty = false; break;
    default: insert(); break;
    }
    return KeyOutcome::Continue;
}

// Consumes exactly one key: leader is cleared first, so every way out, including an unknown key,
// ends the prefix.
void App::on_leader_key(const Key& key)
{
    leader = false;
    dirty = true;
    if (key.code != KeyCode::Char) {
        system("(leader cancelled)");
        return;
    }
    // Tested before the Ctrl check, so the help also opens if Ctrl is still held down from the
    // prefix.
    if (key.ch == U'?') {
        show_leader_help();
        return;
    }
    if (key.mods.ctrl) {
        system("(leader cancelled)");
        return;
    }
    char32_t c = key.ch >= U'A' && key.ch <= U'Z' ? key.ch - U'A' + U'a' : key.ch;
    switch (c) {
    case U'a': open_agents(); return;
    case U'b':
        show_sidebar = !show_sidebar;
        system(std::string("→ sidebar: ") + (show_sidebar ? "shown" : "hidden"));
        return;
    case U'c': compact(); return;
    case U'e': open_editor(); return;
    case U'g': show_timeline(); return;
    case U'h': system("code concealment is not available in this build"); return;
    // cmd_sessions prints to stdout; capturing that text and passing it to system() keeps it from
    // being written across the drawn screen.
    case U'l': system(screen::capture_stdout([] { cmd::cmd_sessions(); })); return;
    case U'm': open_models(); return;
    case U'n': new_session(); return;
    // This handler returns nothing, so on_key reads the flag after the call.
    case U'q': quit = true; return;
    case U'r': redo_turn(); return;
    case U's': show_status(); return;
    case U't': show_themes(); return;
    case U'u': undo_turn(); return;
    case U'x': export_transcript(); return;
    case U'y': copy_transcript(); return;
    default: break;
    }
    if (c >= U'0' && c <= U'9') {
        system("session quick-switch slots are not available in this build");
        return;
    }
    system("unknown leader binding `" + utf8_encode(key.ch) + "` — ctrl+x ? for the list");
}

// Moves overlay_sel among count entries, either wrapping round or stopping at the ends. A stale
// overlay_sel past the end is first pulled back to the last entry.
void App::move_selection(long delta, bool wrap, size_t count)
{
    if (count == 0)
        return;
    long n = static_cast<long>(count);
    long cur = static_cast<long>(std::min(overlay_sel, count - 1));
    long next = cur + delta;
    if (wrap)
        next = ((next % n) + n) % n;
    else
        next = std::clamp(next, 0L, n - 1);
    overlay_sel = static_cast<size_t>(next);
}

// Edits the input line itself, which also serves as the filter text. The popup stays open only as
// long as the input begins with a slash; Backspace and typed characters check this after their
// edit.
void App::slash_popup_key(const Key& key)
{
    dirty = true;
    auto rows = overlay_rows();
    auto items = item_indices(rows);
    const auto& m = key.mods;
    switch (key.code) {
    case KeyCode::Backspace:
        input_backspace();
        overlay_sel = overlay_scroll = 0;
        if (input.empty() || input[0] != '/')
            overlay = Overlay::None;
        return;
    case KeyCode::Enter: {
        // With no matching command, the line is submitted as ordinary input.
        if (items.empty()) {
            overlay = Overlay::None;
            on_enter();
            return;
        }
        // substr(1) throws on an empty string, so this step depends on the leading slash being
        // there.
        std::string typed(unicode_trim(std::string_view(input).substr(1)));
        // A bare slash runs nothing and leaves the popup open, so the preselected row is not
        // started by accident.
        if (typed.empty())
            return;
        const Row& row = rows[items[std::min(overlay_sel, items.size() - 1)]];
        Action a = row.action;
        // Closed and cleared before the action runs; an overlay or input text set by the action
        // would otherwise be wiped out.
        overlay = Overlay::None;
        input.clear();
        cursor = 0;
        run_action(std::move(a));
        return;
    }
    case KeyCode::Up: move_selection(-1, true, items.size()); return;
    case KeyCode::Down: move_selection(1, true, items.size()); return;
    // A page is at least 3 entries and stops at the ends, while single steps wrap.
    case KeyCode::PageUp: move_selection(-static_cast<long>(std::max<size_t>(3, view_height)), false, items.size()); return;
    case KeyCode::PageDown: move_selection(static_cast<long>(std::max<size_t>(3, view_height)), false, items.size()); return;
    case KeyCode::Esc: overlay = Overlay::None; return;
    case KeyCode::Char:
        if (m.ctrl) {
            if (key.ch == U'c') {
                if (busy)
                    interrupt();
                else
                    quit = true;
            } else if (key.ch == U'p') {
                open_commands();
            }
            return;
        }
        input_insert(key.ch);
        overlay_sel = overlay_scroll = 0;
        if (input.empty() || input[0] != '/')
            overlay = Overlay::None;
        return;
    default: dirty = false; return;
    }
}

// Adds or removes the selected provider and model pair. Rows whose action is not a model are
// ignored.
void App::toggle_favorite()
{
    auto rows = overlay_rows();
    auto items = item_indices(rows);
    if (items.empty())
        return;
    const Row& row = rows[items[std::min(overlay_sel, items.size() - 1)]];
    auto* pick = std::get_if<action::Model>(&row.action);
    if (!pick)
        return;
    ModelPair pair{pick->provider, pick->model};
    auto it = std::find(favorites.begin(), favorites.end(), pair);
    if (it != favorites.end()) {
        favorites.erase(it);
        system("favorite removed");
    } else {
        favorites.push_back(pair);
        system("★ favorited");
    }
}

// Drives the overlays other than the slash popup. Typed characters go to overlay_query instead of
// input, and each change of the query puts selection and scroll back to the start because the rows
// may differ.
KeyOutcome App::overlay_key(const Key& key)
{
    dirty = true;
    auto rows = overlay_rows();
    auto items = item_indices(rows);
    // The list may have become shorter since the last key; the Enter case indexes items with this
    // value unchecked.
    if (!items.empty())
        overlay_sel = std::min(overlay_sel, items.size() - 1);
    const auto& m = key.mods;
    switch (key.code) {
    case KeyCode::Backspace:
        if (!overlay_query.empty())
            overlay_query.erase(screen::prev_char(overlay_query, overlay_query.size()));
        overlay_sel = overlay_scroll = 0;
        break;
    case KeyCode::Enter: {
        if (items.empty())
            break;
        Row row = rows[items[overlay_sel]];
        bool picker = overlay == Overlay::Picker;
        // Must come before the selection is handled: flow_select can open the picker again for the
        // next step, and closing afterwards would hide it.
        overlay = Overlay::None;
        if (picker)
            flow_select(row);
        else if (row.kind == Row::Kind::Item)
            run_action(row.action);
        break;
    }
    case KeyCode::Up: move_selection(-1, true, items.size()); break;
    case KeyCode::Down: move_selection(1, true, items.size()); break;
    case KeyCode::PageUp: move_selection(-static_cast<long>(std::max<size_t>(3, view_height)), false, items.size()); break;
    case KeyCode::PageDown: move_selection(static_cast<long>(std::max<size_t>(3, view_height)), false, items.size()); break;
    case KeyCode::Tab:
        if (overlay != Overlay::Agents)
            break;
        if (!m.shift) {
            on_tab();
            break;
        }
        if (auto names = installed_agents(); !names.empty()) {
            size_t n = names.size();
            // Adding n - 1 steps back without going below zero: with 3 names, 0 becomes 2.
            overlay_sel = (std::min(overlay_sel, n - 1) + n - 1) % n;
            set_agent(names[overlay_sel]);
        }
        break;
    case KeyCode::Esc:
        // A picker's flow has to end with it. If it stayed set, on_key would send the following
        // keys to wizard_key, although that step expects a choice from a list.
        if (overlay == Overlay::Picker) {
            flow = flow::None{};
            system("(wizard cancelled)");
        }
        overlay = Overlay::None;
        break;
    case KeyCode::Char:
        if (m.ctrl) {
            if (key.ch == U'c')
                return KeyOutcome::Quit;
            if (key.ch == U'a' && overlay == Overlay::Models) {
                // start_connect opens the picker, so the model list is closed before the call.
                overlay = Overlay::None;
                start_connect();
            } else if (key.ch == U'f' && overlay == Overlay::Models) {
                toggle_favorite();
            }
            break;
        }
        overlay_query += utf8_encode(key.ch);
        overlay_sel = overlay_scroll = 0;
        break;
    default: break;
    }
    return KeyOutcome::Continue;
}

// Uses the normal input line and cursor for the wizard's answer. Ctrl+C quits the app, and other
// Ctrl combinations with characters are ignored.
KeyOutcome App::wizard_key(const Key& key)
{
    dirty = true;
    switch (key.code) {
    case KeyCode::Backspace: input_backspace(); break;
    case KeyCode::Enter: {
        // Takes a copy of the trimmed answer before input is cleared, so the next step starts with
        // an empty line.
        std::string text(unicode_trim(input));
        input.clear();
        cursor = 0;
        submit_flow_text(text);
        break;
    }
    case KeyCode::Left: input_left(); break;
    case KeyCode::Right: input_right(); break;
    case KeyCode::Home: cursor = 0; break;
    case KeyCode::End: cursor = input.size(); break;
    case KeyCode::Esc:
        flow = flow::None{};
        system("(wizard cancelled)");
        break;
    case KeyCode::Char:
        if (key.mods.ctrl) {
            if (key.ch == U'c')
                return KeyOutcome::Quit;
            break;
        }
        input_insert(key.ch);
        break;
    default: break;
    }
    return KeyOutcome::Continue;
}

}  // namespace pelunox::cli::app
