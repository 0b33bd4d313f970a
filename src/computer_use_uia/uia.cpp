/*
 * Lists, reads and operates the elements of desktop applications through AT-SPI, with mouse and
 * keyboard input where a click or typing is wanted. Each operation works inside a Session, which
 * holds the library lock from the first call to the last. list_windows and window_tree open one
 * directly; the element operations go through find, which scopes the selector to an application,
 * retries the look-up and returns the element together with its Session. Failures come back as
 * texts, and tree, list and read results pass through truncate.
 */
#include "computer_use_uia/uia.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "computer_use_uia/atspi.hpp"
#include "computer_use_uia/selector.hpp"
#include "core/text/quote.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::computer_use_uia::imp {

namespace input = computer_use::input;
using Acc = Ref<AtspiAccessible>;

namespace {

// A walk never visits more elements than this, whatever the depth asked.
constexpr size_t kMaxVisits = 50000;
// The depth limit of render when the caller gives none; a depth that is given replaces it, and
// kMaxVisits still bounds the walk.
constexpr uint32_t kMaxLevels = 64;
// The timeout text in find spells out "8s" by itself, so a change here needs the same change
// there.
constexpr auto kFindLimit = std::chrono::seconds(8);
constexpr auto kFindPoll = std::chrono::milliseconds(200);

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// One line for the tree: line breaks inside a name or text become spaces.
std::string one_line(std::string s)
{
    // Each break is replaced one for one, so "a\r\nb" gets two spaces and the length stays the
    // same.
    for (char& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}

// Everything an operation needs, with the library lock held for its whole
// run (libatspi is not thread-safe).
class Session {
public:
    // The table is bound before the lock is taken, and the lock is taken before desktop(), which
    // requires it. On failure root is destroyed before hold, so a reference would still be
    // released under the lock.
    static Outcome<Session> open()
    {
        auto bound = atspi();
        if (!bound)
            return fail("UIA init failed: " + bound.error().message());
        std::unique_lock hold(lock());
        auto root = computer_use_uia::desktop();
        if (!root)
            return fail(root.error().message());
        return Session(*bound, std::move(hold), std::move(*root));
    }

    const Atspi& a() const { return *a_; }
    AtspiAccessible* desktop() const { return desktop_.get(); }

    // Gives owned references to the direct children. A child that cannot be fetched is left out,
    // so a position in the result need not be the AT-SPI index. A count of zero or less gives an
    // empty list.
    std::vector<Acc> children(AtspiAccessible* e) const
    {
        std::vector<Acc> out;
        GError* err = nullptr;
        gint n = a_->atspi_accessible_get_child_count(e, &err);
        take(err);
        for (gint i = 0; i < n; ++i) {
            // GLib expects an error slot to be null on entry, so each fetch gets a fresh one; take
            // frees what was set and accepts null.
            GError* ce = nullptr;
            Acc child(a_->atspi_accessible_get_child_at_index(e, i, &ce));
            take(ce);
            if (child)
                out.push_back(std::move(child));
        }
        return out;
    }
    int child_count(AtspiAccessible* e) const
    {
        GError* err = nullptr;
        gint n = a_->atspi_accessible_get_child_count(e, &err);
        take(err);
        return n;
    }
    std::string name(AtspiAccessible* e) const
    {
        GError* err = nullptr;
        std::string out = take(a_->atspi_accessible_get_name(e, &err));
        take(err);
        return out;
    }
    std::string id(AtspiAccessible* e) const
    {
        GError* err = nullptr;
        std::string out = take(a_->atspi_accessible_get_accessible_id(e, &err));
        take(err);
        return out;
    }
    std::string role(AtspiAccessible* e) const
    {
        GError* err = nullptr;
        AtspiRole r = a_->atspi_accessible_get_role(e, &err);
        take(err);
        return std::string(control_type(static_cast<int>(r)));
    }
    // An error gives 0, which process_name treats as an unknown process.
    uint32_t pid(AtspiAccessible* e) const
    {
        GError* err = nullptr;
        guint p = a_->atspi_accessible_get_process_id(e, &err);
        if (err) {
            take(err);
            return 0;
        }
        return p;
    }
    // No value means the element has no text interface; a read that yields no string gives "".
    // Callers test for both before they fall back to something else.
    std::optional<std::string> text(AtspiAccessible* e) const
    {
        Ref<AtspiText> t(a_->atspi_accessible_get_text_iface(e));
        if (!t)
            return std::nullopt;
        GError* err = nullptr;
        // The range from 0 to -1 asks for the whole text.
        std::string out = take(a_->atspi_text_get_text(t.get(), 0, -1, &err));
        take(err);
        return out;
    }
    std::optional<double> value(AtspiAccessible* e) const
    {
        Ref<AtspiValue> v(a_->atspi_accessible_get_value_iface(e));
        if (!v)
            return std::nullopt;
        GError* err = nullptr;
        double out = a_->atspi_value_get_current_value(v.get(), &err);
        // The number returned along with an error means nothing, so it is dropped and not shown as
        // a real value.
        if (err) {
            take(err);
            return std::nullopt;
        }
        return out;
    }
    struct States {
        // These defaults are what an element without a state set reports: enabled, and nothing
        // else, so render does not mark it as disabled.
        bool enabled = true, focused = false, focusable = false, selected = false, toggled = false, showing = false;
    };
    States states(AtspiAccessible* e) const
    {
        States s;
        Ref<AtspiStateSet> set(a_->atspi_accessible_get_state_set(e));
        if (!set)
            return s;
        auto has = [&](AtspiStateType t) { return a_->atspi_state_set_contains(set.get(), t) != FALSE; };
        // Either state is enough to count as enabled, and in the same way checked boxes and
        // pressed toggle buttons both count as toggled below.
        s.enabled = has(ATSPI_STATE_ENABLED) || has(ATSPI_STATE_SENSITIVE);
        s.focused = has(ATSPI_STATE_FOCUSED);
        s.focusable = has(ATSPI_STATE_FOCUSABLE);
        s.selected = has(ATSPI_STATE_SELECTED);
        s.toggled = has(ATSPI_STATE_CHECKED) || has(ATSPI_STATE_PRESSED);
        s.showing = has(ATSPI_STATE_SHOWING);
        return s;
    }
    struct Box {
        int x, y, w, h;
    };
    std::optional<Box> bounds(AtspiAccessible* e) const
    {
        Ref<AtspiComponent> c(a_->atspi_accessible_get_component_iface(e));
        if (!c)
            return std::nullopt;
        GError* err = nullptr;
        // Screen coordinates, because centre turns this box into the point that input::click
        // receives.
        AtspiRect* r = a_->atspi_component_get_extents(c.get(), ATSPI_COORD_TYPE_SCREEN, &err);
        // An error and a rectangle are handled independently: whichever is present is freed before
        // the element is reported as having no bounds.
        if (err || !r) {
            take(err);
            if (r)
                a_->g_free(r);
            return std::nullopt;
        }
        // The numbers are copied out first, since the rectangle belongs to this call and is freed
        // on the next line.
        Box b{r->x, r->y, r->width, r->height};
        a_->g_free(r);
        return b;
    }
    Facts facts(AtspiAccessible* e) const { return Facts{role(e), name(e), id(e)}; }

private:
    Session(const Atspi* a, std::unique_lock<std::mutex> hold, Acc root)
        : a_(a), hold_(std::move(hold)), desktop_(std::move(root))
    {
    }
    const Atspi* a_;
    // Members are destroyed in reverse order, so desktop_ drops its reference while hold_ still
    // owns the lock. Declaring hold_ after desktop_ would release that reference unlocked.
    std::unique_lock<std::mutex> hold_;
    Acc desktop_;
};

// Gives "" for pid 0, and also when neither the comm file nor the exe link can be read.
std::string process_name(uint32_t pid)
{
    if (pid == 0)
        return {};
    std::ifstream comm(fmt::format("/proc/{}/comm", pid));
    std::string name;
    std::getline(comm, name);
    // comm keeps 15 bytes; the executable's own name is the whole one.
    std::error_code ec;
    // The link's name is used only when it extends comm: "gnome-text-edit" becomes
    // "gnome-text-editor". For a script the link names the interpreter, which does not start with
    // the script's comm, so comm is kept.
    auto exe = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
    if (!ec && exe.filename().string().starts_with(name))
        return exe.filename().string();
    return name;
}

// The windows an application text names: every top-level window of an
// application whose process or application name is the text (any case,
// ".exe" ignored), else the windows whose title contains it.
std::vector<Acc> app_windows(const Session& s, std::string_view app)
{
    // " Gedit.EXE " becomes "gedit". The check for an empty text comes after the suffix is cut, so
    // ".exe" alone finds nothing; an empty text would otherwise be contained in every title.
    std::string want = lower(trim(app));
    if (want.ends_with(".exe"))
        want.resize(want.size() - 4);
    std::vector<Acc> by_name, by_title;
    if (want.empty())
        return by_name;
    for (auto& application : s.children(s.desktop())) {
        std::string proc = lower(process_name(s.pid(application.get())));
        std::string appname = lower(s.name(application.get()));
        bool named = proc == want || appname == want;
        for (auto& window : s.children(application.get())) {
            if (named)
                by_name.push_back(std::move(window));
            else if (lower(s.name(window.get())).find(want) != std::string::npos)
                by_title.push_back(std::move(window));
        }
    }
    // One window found by name makes all title matches irrelevant. The moves are required, since
    // Acc cannot be copied.
    return by_name.empty() ? std::move(by_title) : std::move(by_name);
}

// The first element, in document order, that matches the steps from
// `step` on, starting with `e` itself when `self` is set.
Acc search(const Session& s, AtspiAccessible* e, const std::vector<Step>& steps, size_t step, bool self,
           size_t& visits)
{
    // The counter is shared by all branches and roots of one look-up, and an element visited again
    // for a later step counts again. Past the limit each call returns empty, so the whole search
    // unwinds as not found.
    if (++visits > kMaxVisits)
        return Acc();
    if (self && matches(steps[step], s.facts(e))) {
        if (step + 1 == steps.size()) {
            // e is borrowed from the caller's reference, which is released as the search unwinds.
            // The extra reference is what the returned Acc owns.
            s.a().object_ref(e);
            return Acc(e);
        }
        // The next step is looked for strictly below e, so one element cannot satisfy two steps.
        // If nothing is found there, the loop below tries the current step again on e's
        // descendants: with "role:Pane >> role:Button" an outer pane without a match does not end
        // the search.
        if (Acc deeper = search(s, e, steps, step + 1, false, visits))
            return deeper;
    }
    for (auto& child : s.children(e))
        if (Acc found = search(s, child.get(), steps, step, true, visits))
            return found;
    return Acc();
}

// One look-up: the element, or why there is none.
Outcome<Acc> locate(const Session& s, const Selector& sel)
{
    // Without a process step the windows of all applications are the roots, in the order the
    // desktop lists them.
    std::vector<Acc> roots;
    if (sel.process) {
        roots = app_windows(s, *sel.process);
        if (roots.empty())
            return fail(fmt::format("no application matches {}", quoted_literal(*sel.process)));
    } else {
        for (auto& application : s.children(s.desktop()))
            for (auto& window : s.children(application.get()))
                roots.push_back(std::move(window));
    }
    // A selector of just "process:NAME" means the application's first window. roots is not empty
    // here: parse_selector leaves steps empty only when a process was given, and that branch has
    // already checked.
    if (sel.steps.empty())
        return std::move(roots.front());
    size_t visits = 0;
    for (auto& root : roots)
        if (Acc found = search(s, root.get(), sel.steps, 0, true, visits))
            return found;
    return fail(std::string("no element matches"));
}

// The element is declared after the session so that it is destroyed first, while the session still
// holds the lock. Whoever holds a Found therefore blocks other users of the library.
struct Found {
    Session session;
    Acc element;
};

// The element for the selector, waiting up to 8 s for it to appear.
Outcome<Found> find(std::string_view app, std::string_view selector)
{
    std::string looked_up = scoped(app, selector);
    auto missing = [&](std::string_view why) {
        return fail(fmt::format("element {} not found ({}){}", quoted_literal(looked_up), why, kFallbackHint));
    };
    auto sel = parse_selector(looked_up);
    // A selector that does not parse fails at once, as waiting could not change the outcome.
    if (!sel)
        return missing("invalid selector: " + sel.error().message());
    auto end = std::chrono::steady_clock::now() + kFindLimit;
    std::string last;
    for (;;) {
        {
            // The session lives only in this inner block, so the lock is free during the sleep and
            // other operations can run between two tries.
            auto s = Session::open();
            // A session that cannot be opened ends the look-up right away; only a missing
            // application or element is retried.
            if (!s)
                return fail(s.error());
            auto found = locate(*s, *sel);
            if (found)
                return Found{std::move(*s), std::move(*found)};
            last = found.error().message();
        }
        // Gives up when another pause would pass the deadline: after 7.7 s it still sleeps and
        // tries again, after 7.9 s it stops. The limit is checked between tries, so a slow search
        // can run beyond it.
        if (std::chrono::steady_clock::now() + kFindPoll > end)
            break;
        std::this_thread::sleep_for(kFindPoll);
    }
    return missing(fmt::format("Timed out after 8s waiting for element {}. Original error: {}", looked_up, last));
}

// "640.0", "412.5": always with a fractional part.
std::string coordinate(double v)
{
    // Centres are integers plus half an integer size, so they end in .0 or .5 and fit the cast to
    // int64_t.
    if (v == static_cast<double>(static_cast<int64_t>(v)))
        return fmt::format("{:.1f}", v);
    return fmt::format("{}", v);
}

std::string format_value(double v)
{
    return fmt::format("{}", v);
}

// Writes e as one line, indented two spaces a level, then its children in order. The line is
// finished before the recursion, so stopping at a limit leaves whole lines behind.
void render(const Session& s, AtspiAccessible* e, uint32_t level, std::optional<uint32_t> depth, std::string& out,
            size_t& visits)
{
    // A UTF-8 character takes at most four bytes, so text beyond kOutputLimit * 4 bytes already
    // exceeds the character limit that truncate applies; walking on would add nothing to the
    // result.
    if (++visits > kMaxVisits || out.size() > kOutputLimit * 4)
        return;
    out.append(static_cast<size_t>(level) * 2, ' ');
    out += "- [" + s.role(e) + "]";
    if (std::string name = one_line(s.name(e)); !name.empty())
        out += " " + name;
    if (std::string id = s.id(e); !id.empty())
        out += " #" + id;
    auto st = s.states(e);
    std::vector<std::string> attrs;
    if (auto text = s.text(e); text && !text->empty())
        attrs.push_back("text: " + one_line(*text));
    // Bounds only where the model may act on them: elements that take the
    // focus and are on screen.
    if (st.focusable && st.showing)
        if (auto b = s.bounds(e))
            attrs.push_back(fmt::format("bounds: [{},{},{},{}]", b->x, b->y, b->w, b->h));
    if (!st.enabled)
        attrs.push_back("disabled");
    if (st.focused)
        attrs.push_back("focused");
    if (st.focusable)
        attrs.push_back("focusable");
    if (st.selected)
        attrs.push_back("selected");
    if (st.toggled)
        attrs.push_back("toggled");
    if (auto v = s.value(e))
        attrs.push_back("value: " + format_value(*v));
    // Depth 0 prints the window alone and depth 1 adds its direct children. An element that is not
    // expanded shows its child count instead, which tells the reader that a deeper call would find
    // more.
    bool expand = level < (depth ? *depth : kMaxLevels);
    if (!expand)
        if (int n = s.child_count(e); n > 0)
            attrs.push_back(fmt::format("{} children", n));
    if (!attrs.empty()) {
        out += " (";
        for (size_t i = 0; i < attrs.size(); ++i)
            out += (i ? ", " : "") + attrs[i];
        out += ")";
    }
    out += "\n";
    if (expand)
        for (auto& child : s.children(e))
            render(s, child.get(), level + 1, depth, out, visits);
}

// Collects one entry per element, parents before children: its text, else its value, else its
// name. An element with none of these adds nothing, but its children are still read.
void read_texts(const Session& s, AtspiAccessible* e, uint32_t level, uint32_t levels, std::vector<std::string>& lines,
                size_t& visits)
{
    if (++visits > kMaxVisits)
        return;
    std::string line;
    if (auto text = s.text(e); text && !trim(*text).empty())
        line = *text;
    else if (auto v = s.value(e))
        line = format_value(*v);
    else
        line = s.name(e);
    // Drops a repeat of the entry just before, as when a button and the label inside it both say
    // "Save". The same text further apart is kept.
    if (!trim(line).empty() && (lines.empty() || lines.back() != line))
        lines.push_back(std::move(line));
    // levels counts e itself: with 3, the element, its children and its grandchildren are read.
    if (level + 1 < levels)
        for (auto& child : s.children(e))
            read_texts(s, child.get(), level + 1, levels, lines, visits);
}

// The element's centre on screen, when it is shown there.
std::optional<std::pair<double, double>> centre(const Session& s, AtspiAccessible* e)
{
    auto b = s.bounds(e);
    // An element can report a box while hidden or with no area; a click there would hit something
    // else, so it counts as having no centre.
    if (!b || b->w <= 0 || b->h <= 0 || !s.states(e).showing)
        return std::nullopt;
    // Dividing by 2.0 keeps the half: x 100 and width 25 give 112.5.
    return std::make_pair(b->x + b->w / 2.0, b->y + b->h / 2.0);
}

// Runs the action at index 0, which is treated as the default one. The caller gets the library's
// error text, or a fixed text when the library gives none.
Outcome<void> default_action(const Session& s, AtspiAccessible* e)
{
    Ref<AtspiAction> act(s.a().atspi_accessible_get_action_iface(e));
    GError* err = nullptr;
    // Without an action interface the count is not asked for, so err is still null and take does
    // nothing.
    if (!act || s.a().atspi_action_get_n_actions(act.get(), &err) < 1) {
        take(err);
        return fail(std::string("the element has no default action"));
    }
    if (!s.a().atspi_action_do_action(act.get(), 0, &err)) {
        std::string why = take(err);
        return fail(why.empty() ? std::string("the element's default action failed") : why);
    }
    return {};
}

// Drops whatever key_sequence returns on success, so callers see either success or an error text.
Outcome<void> press(std::string_view keys, const input::Stop& stop)
{
    auto r = input::key_sequence(keys, stop);
    if (!r)
        return fail(r.error());
    return {};
}

}  // namespace

// Several AT-SPI roles share one name, so "role:Edit" finds entries, password fields and terminals
// alike. These names are both what the tree prints and what role: conditions are compared with, so
// renaming one breaks selectors that use it. A role that is not listed becomes "Custom".
std::string_view control_type(int r)
{
    switch (static_cast<AtspiRole>(r)) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
        return "Button";
    case ATSPI_ROLE_CHECK_BOX:
        return "CheckBox";
    case ATSPI_ROLE_RADIO_BUTTON:
        return "RadioButton";
    case ATSPI_ROLE_COMBO_BOX:
        return "ComboBox";
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_EDITBAR:
    case ATSPI_ROLE_TERMINAL:
        return "Edit";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_ACCELERATOR_LABEL:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_HEADING:
        return "Text";
    case ATSPI_ROLE_LINK:
        return "Hyperlink";
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
    case ATSPI_ROLE_DESKTOP_ICON:
    case ATSPI_ROLE_ANIMATION:
        return "Image";
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
    case ATSPI_ROLE_DESCRIPTION_LIST:
        return "List";
    case ATSPI_ROLE_LIST_ITEM:
        return "ListItem";
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
        return "Menu";
    case ATSPI_ROLE_MENU_BAR:
        return "MenuBar";
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
        return "MenuItem";
    case ATSPI_ROLE_PROGRESS_BAR:
    case ATSPI_ROLE_LEVEL_BAR:
        return "ProgressBar";
    case ATSPI_ROLE_SCROLL_BAR:
        return "ScrollBar";
    case ATSPI_ROLE_SLIDER:
    case ATSPI_ROLE_DIAL:
        return "Slider";
    case ATSPI_ROLE_SPIN_BUTTON:
        return "Spinner";
    case ATSPI_ROLE_STATUS_BAR:
        return "StatusBar";
    case ATSPI_ROLE_PAGE_TAB:
        return "TabItem";
    case ATSPI_ROLE_PAGE_TAB_LIST:
        return "Tab";
    case ATSPI_ROLE_TOOL_BAR:
        return "ToolBar";
    case ATSPI_ROLE_TOOL_TIP:
        return "ToolTip";
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
        return "Tree";
    case ATSPI_ROLE_TREE_ITEM:
        return "TreeItem";
    case ATSPI_ROLE_TABLE:
        return "Table";
    case ATSPI_ROLE_TABLE_CELL:
        return "DataItem";
    case ATSPI_ROLE_TABLE_ROW:
        return "DataItem";
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
        return "HeaderItem";
    case ATSPI_ROLE_HEADER:
        return "Header";
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
    case ATSPI_ROLE_DOCUMENT_PRESENTATION:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
        return "Document";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
    case ATSPI_ROLE_FONT_CHOOSER:
    case ATSPI_ROLE_DESKTOP_FRAME:
        return "Window";
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT:
    case ATSPI_ROLE_ROOT_PANE:
    case ATSPI_ROLE_LAYERED_PANE:
    case ATSPI_ROLE_SPLIT_PANE:
    case ATSPI_ROLE_INTERNAL_FRAME:
    case ATSPI_ROLE_GLASS_PANE:
    case ATSPI_ROLE_OPTION_PANE:
    case ATSPI_ROLE_DIRECTORY_PANE:
        return "Pane";
    case ATSPI_ROLE_SEPARATOR:
        return "Separator";
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_ARTICLE:
        return "Group";
    case ATSPI_ROLE_CALENDAR:
    case ATSPI_ROLE_DATE_EDITOR:
        return "Calendar";
    case ATSPI_ROLE_TITLE_BAR:
        return "TitleBar";
    case ATSPI_ROLE_APPLICATION:
        return "Window";
    default:
        return "Custom";
    }
}

// "gedit" and "role:Button" give "process:gedit >> role:Button". A selector that brings its own
// process: step wins, and app is then ignored.
std::string scoped(std::string_view app, std::string_view selector)
{
    std::string_view sel = trim(selector);
    if (sel.starts_with("process:"))
        return std::string(sel);
    return fmt::format("process:{} >> {}", trim(app), sel);
}

// The limit counts characters, not bytes, and the mark is added after the cut, so a shortened
// result is longer than kOutputLimit by the mark.
std::string truncate(std::string_view text)
{
    if (utf8_char_count(text) <= kOutputLimit)
        return std::string(text);
    return std::string(text.substr(0, utf8_prefix_bytes(text, kOutputLimit))) + std::string(kTruncatedMark);
}

Outcome<std::string> list_windows()
{
    auto s = Session::open();
    if (!s)
        return fail(s.error());
    std::string out = "name | pid | role";
    // out starts with the header line, so its length cannot tell whether a window was added.
    bool any = false;
    for (auto& application : s->children(s->desktop())) {
        uint32_t pid = s->pid(application.get());
        for (auto& window : s->children(application.get())) {
            std::string name = one_line(s->name(window.get()));
            // Windows without a name are skipped, so a desktop that has no others is reported as
            // having no windows.
            if (name.empty())
                continue;
            out += fmt::format("\n{} | {} | {}", name, pid, s->role(window.get()));
            any = true;
        }
    }
    if (!any)
        return fail(fmt::format("no application windows found{}", kFallbackHint));
    return truncate(out);
}

// Shows the first matching window only, and looks once: unlike the element operations, it does not
// wait for the application to appear.
Outcome<std::string> window_tree(std::string_view app, std::optional<uint32_t> depth)
{
    auto s = Session::open();
    if (!s)
        return fail(s.error());
    auto windows = app_windows(*s, app);
    if (windows.empty())
        return fail(fmt::format("no application or window matches {}{}", quoted_literal(trim(app)), kFallbackHint));
    std::string out;
    size_t visits = 0;
    render(*s, windows.front().get(), 0, depth, out, visits);
    return truncate(out);
}

Outcome<std::string> read_element(std::string_view app, std::string_view selector, std::optional<uint32_t> depth)
{
    // Without a depth three levels are read; 0 is raised to 1, the element alone, and 50 is
    // lowered to 10.
    uint32_t levels = std::clamp<uint32_t>(depth.value_or(3), 1, 10);
    auto f = find(app, selector);
    if (!f)
        return fail(f.error());
    std::vector<std::string> lines;
    size_t visits = 0;
    read_texts(f->session, f->element.get(), 0, levels, lines, visits);
    std::string out;
    // An element with nothing readable gives an empty text, not an error.
    for (size_t i = 0; i < lines.size(); ++i)
        out += (i ? "\n" : "") + lines[i];
    return truncate(out);
}

Outcome<std::string> click_element(std::string_view app, std::string_view selector, std::string_view action)
{
    // Case and outer spaces are ignored. An action other than invoke, right_click or double_click,
    // the empty one included, is handled as a plain click.
    std::string how = lower(trim(action));
    auto f = find(app, selector);
    if (!f)
        return fail(f.error());
    const Session& s = f->session;
    AtspiAccessible* e = f->element.get();
    if (how == "invoke") {
        if (auto r = default_action(s, e); !r)
            return fail(r.error());
        return std::string("invoke done");
    }
    auto at = centre(s, e);
    // Reads at without a check, so each use must come after at was tested. lround takes halves
    // away from zero: a centre of 112.5 is clicked at 113, while the plain click's message still
    // says 112.5.
    auto mouse = [&](std::string_view button, uint32_t count) -> Outcome<void> {
        auto x = static_cast<int32_t>(std::lround(at->first)), y = static_cast<int32_t>(std::lround(at->second));
        return input::click(x, y, button, count);
    };
    if (how == "right_click" || how == "double_click") {
        if (!at)
            return fail(std::string("the element has no on-screen bounds to click"));
        auto r = how == "right_click" ? mouse("right", 1) : mouse("left", 2);
        if (!r)
            return fail(r.error());
        return how + " done";
    }
    // A plain click prefers the mouse and runs the default action only when there is no centre. A
    // mouse click that fails is reported and not replaced by the action.
    if (at) {
        if (auto r = mouse("left", 1); !r)
            return fail(r.error());
        return fmt::format("clicked via mouse at Some(({}, {})): the centre of the element's bounds",
                           coordinate(at->first), coordinate(at->second));
    }
    if (auto r = default_action(s, e); !r)
        return fail(r.error());
    return std::string("clicked via invoke at None: the element is not on screen, its default action ran");
}

// Keys go to whatever has the focus, not to an element, so the focus is taken before the first
// key. Clearing, typing and submitting follow in that order, and a failure in between leaves the
// earlier keys' effect in place.
Outcome<std::string> type_into_element(std::string_view app, std::string_view selector, std::string_view text,
                                       bool clear, bool submit, const input::Stop& stop)
{
    // Characters are counted, not bytes, so "né" is 2. The keys for clearing and submitting are
    // not included.
    size_t n = utf8_char_count(text);
    auto f = find(app, selector);
    if (!f)
        return fail(f.error());
    const Session& s = f->session;
    Ref<AtspiComponent> c(s.a().atspi_accessible_get_component_iface(f->element.get()));
    if (!c)
        return fail(std::string("the element cannot take the keyboard focus"));
    GError* err = nullptr;
    if (!s.a().atspi_component_grab_focus(c.get(), &err)) {
        std::string why = take(err);
        return fail(why.empty() ? std::string("the element refused the keyboard focus") : why);
    }
    if (clear) {
        // Selects all and deletes it through the keyboard, so it relies on the element following
        // these usual keys.
        if (auto r = press("ctrl+a", stop); !r)
            return fail(r.error());
        if (auto r = press("delete", stop); !r)
            return fail(r.error());
    }
    if (auto r = input::type_text(text, stop); !r)
        return fail(r.error());
    if (submit)
        if (auto r = press("enter", stop); !r)
            return fail(r.error());
    return fmt::format("Typed {} characters into element", n);
}

Outcome<std::string> set_value(std::string_view app, std::string_view selector, std::string_view value)
{
    auto f = find(app, selector);
    if (!f)
        return fail(f.error());
    const Session& s = f->session;
    AtspiAccessible* e = f->element.get();
    GError* err = nullptr;
    // A number goes to a range control; anything else is the element's text.
    std::string_view v = trim(value);
    double number = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
    // The whole text must be the number: "42" goes to a range control, but for "42px" the parse
    // stops before "px" and the text path is taken. A number for an element without a value
    // interface also becomes text.
    if (Ref<AtspiValue> range(s.a().atspi_accessible_get_value_iface(e));
        range && !v.empty() && ec == std::errc() && end == v.data() + v.size()) {
        if (!s.a().atspi_value_set_current_value(range.get(), number, &err)) {
            std::string why = take(err);
            return fail(why.empty() ? std::string("the element refused the value") : why);
        }
        return std::string("Value set");
    }
    Ref<AtspiEditableText> editable(s.a().atspi_accessible_get_editable_text_iface(e));
    if (!editable)
        return fail(std::string("the element has no value to set"));
    // The C function needs a terminated string, which a string_view does not promise. The copy is
    // made from value, not from the trimmed v, so outer spaces are kept in the element's text.
    std::string copy(value);
    if (!s.a().atspi_editable_text_set_text_contents(editable.get(), copy.c_str(), &err)) {
        std::string why = take(err);
        return fail(why.empty() ? std::string("the element refused the value") : why);
    }
    return std::string("Value set");
}

}  // namespace pelunox::computer_use_uia::imp
