/*
 * Each operation builds an Injector on a fresh display connection, fakes pointer, button or key
 * events through XTEST, and leaves the cleanup of held keys and borrowed keycodes to the
 * destructor. Points are clamped to the screen before the pointer moves, and every move, button or
 * key step ends in a sync so that a server error reaches the caller. Typing runs from UTF-8 to
 * code points to keysyms to keycodes, and prepare maps what the keyboard lacks before a chunk's
 * first key is struck. Chords pass through map_key and then share the same key path.
 */
#include "computer_use/input.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "computer_use/keys.hpp"
#include "computer_use/xlib.hpp"
#include "core/text/ascii.hpp"
#include "core/text/quote.hpp"
#include "core/error.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::computer_use::input {

namespace {

using namespace std::chrono_literals;

// The pause between arriving at a point and pressing a button there.
constexpr auto kSettle = 20ms;
// How long keycodes borrowed for typing stay mapped after the last key.
constexpr auto kMappingGrace = 300ms;

bool stopped(const Stop& stop)
{
    return stop.requested();
}

// Rounds halves away from zero and pins the result to the int32_t range, because casting a NaN or
// an out-of-range double to an integer is undefined. 2.5 gives 3, -2.5 gives -3, 1e12 gives
// 2147483647.
int32_t saturate(double v)
{
    if (std::isnan(v))
        return 0;
    v = std::round(v);
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

}  // namespace

// One connection's worth of injected input. Keys pressed through it are
// remembered and released when it goes; spare keycodes mapped for typing
// are unmapped again.
class Injector {
public:
    // XTEST is checked before an Injector exists, since every event it sends goes through that
    // extension. When the check fails, the connection closes on return.
    static Outcome<Injector> open()
    {
        auto x = XConnection::open();
        if (!x)
            return fail(fmt::format("input init failed: {}", x.error().message()));
        int ev = 0, err = 0, major = 0, minor = 0;
        if (!x->lib().XTestQueryExtension(x->display(), &ev, &err, &major, &minor))
            return fail(std::string("input init failed: the display has no XTEST extension"));
        return Injector(std::move(*x));
    }

    // The default move is enough because XConnection's move leaves the source with a null display,
    // which tells the source's destructor to do nothing.
    Injector(Injector&&) = default;
    ~Injector()
    {
        if (!x_.display())
            return;  // moved from
        // held_ can list a keycode twice, when a chord holds Shift and a shifted key presses it
        // again; the set makes that one release.
        for (unsigned code : std::set<unsigned>(held_.begin(), held_.end()))
            x_.lib().XTestFakeKeyEvent(x_.display(), code, False, 0);
        if (!borrowed_.empty()) {
            // Clients read a changed mapping from the server when they next
            // need it: give them time to handle the typed keys before the
            // borrowed keycodes go back to nothing.
            (void)x_.sync();
            std::this_thread::sleep_for(kMappingGrace);
            for (const auto& [keysym, code] : borrowed_) {
                KeySym none = NoSymbol;
                x_.lib().XChangeKeyboardMapping(x_.display(), code, 1, &none, 1);
            }
        }
        (void)x_.sync();
    }

    // Xlib answers from what it learned when the connection opened, so the size is as fresh as
    // this Injector.
    Size size() const
    {
        int screen = x_.lib().XDefaultScreen(x_.display());
        int w = x_.lib().XDisplayWidth(x_.display(), screen);
        int h = x_.lib().XDisplayHeight(x_.display(), screen);
        return Size{static_cast<uint32_t>(std::max(w, 0)), static_cast<uint32_t>(std::max(h, 0))};
    }

    // The last valid coordinate is size - 1: on a 1920x1080 screen (2000, -5) becomes (1919, 0).
    // With an unknown (zero) size only negative values are raised to 0, as std::clamp needs its
    // upper bound not below its lower.
    Point clamp(int32_t x, int32_t y) const
    {
        Size s = size();
        if (s.width == 0 || s.height == 0)
            return Point{std::max(x, 0), std::max(y, 0)};
        return Point{std::clamp<int32_t>(x, 0, static_cast<int32_t>(s.width) - 1),
                     std::clamp<int32_t>(y, 0, static_cast<int32_t>(s.height) - 1)};
    }

    // Screen -1 means the one the pointer is on. The point is sent as given, so callers clamp it
    // first.
    Outcome<void> move(Point p)
    {
        x_.lib().XTestFakeMotionEvent(x_.display(), -1, p.x, p.y, 0);
        return checked();
    }

    Outcome<void> button(unsigned number, bool down)
    {
        x_.lib().XTestFakeButtonEvent(x_.display(), number, down ? True : False, 0);
        return checked();
    }

    Outcome<Point> pointer() const
    {
        Window root_back = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!x_.lib().XQueryPointer(x_.display(), x_.root(), &root_back, &child, &rx, &ry, &wx, &wy, &mask))
            return fail(e("the pointer is on another screen"));
        return Point{rx, ry};
    }

    // Presses (or releases) the key that gives `keysym`: its own keycode
    // (with Shift when the keysym is on the shifted level), else a spare
    // keycode borrowed for it.
    Outcome<void> key(unsigned long keysym, bool down)
    {
        // Press and release each look the keycode up; a borrowed keysym keeps its keycode for the
        // Injector's whole life, so both find the same one.
        auto [code, shifted] = TRY(keycode_for(keysym));
        unsigned shift = x_.lib().XKeysymToKeycode(x_.display(), XK_Shift_L);
        if (down) {
            // Shift goes down before the key and comes up after it, so the client reads the
            // shifted level for the whole stroke.
            if (shifted)
                press(shift, true);
            press(code, true);
        } else {
            press(code, false);
            if (shifted)
                press(shift, false);
        }
        return checked();
    }

    // When the press reports an error no release is sent here, but the keycode is already in held_
    // and the destructor lets it go.
    Outcome<void> strike(unsigned long keysym)
    {
        if (auto r = key(keysym, true); !r)
            return r;
        return key(keysym, false);
    }

    // Maps spare keycodes to the characters of `text` that have no key, in
    // one change, so typing never waits for a mapping between two keys.
    Outcome<void> prepare(std::u32string_view text)
    {
        // Collects keysyms, each once, so a character repeated in the text uses up a single spare
        // keycode.
        std::vector<unsigned long> missing;
        for (char32_t c : text) {
            unsigned long sym = keysym_for_char(c);
            if (!find_keysym(sym) && !borrowed_.count(sym) &&
                std::find(missing.begin(), missing.end(), sym) == missing.end())
                missing.push_back(sym);
        }
        if (missing.empty())
            return {};
        // Keycodes already borrowed for characters this chunk does not use
        // are taken back first when spares run short.
        for (unsigned long sym : missing) {
            auto code = spare();
            if (!code)
                return fail(e("no spare keycode left to type a character"));
            KeySym ks = sym;
            // A single keysym lands on the unshifted level, which is why keycode_for reports
            // borrowed keycodes as needing no Shift.
            x_.lib().XChangeKeyboardMapping(x_.display(), *code, 1, &ks, 1);
            borrowed_[sym] = *code;
            // The cached table no longer matches the server, so the next lookup has to fetch it
            // again.
            map_.reset();
        }
        auto r = checked();
        // Clients read the new mapping when its notification reaches them.
        std::this_thread::sleep_for(30ms);
        return r;
    }

private:
    explicit Injector(XConnection x) : x_(std::move(x)) {}

    // A flat copy of the server's table: `per` keysyms for each keycode from min to max, so a
    // keycode's entry at a level sits at (code - min) * per + level. With min 8 and per 7, keycode
    // 38 at level 1 is entry 211.
    struct Mapping {
        int min = 0, max = 0, per = 0;
        std::vector<KeySym> syms;
    };

    // Fetched on first use and kept until prepare changes the keyboard. The reference is good only
    // until map_ is reset, so take it anew after borrowing.
    const Mapping& mapping()
    {
        if (!map_) {
            Mapping m;
            x_.lib().XDisplayKeycodes(x_.display(), &m.min, &m.max);
            KeySym* syms = x_.lib().XGetKeyboardMapping(x_.display(), static_cast<KeyCode>(m.min),
                                                        m.max - m.min + 1, &m.per);
            if (syms) {
                m.syms.assign(syms, syms + static_cast<size_t>(m.max - m.min + 1) * static_cast<size_t>(m.per));
                x_.lib().XFree(syms);
            }
            map_ = std::move(m);
        }
        return *map_;
    }

    // The keycode whose first or second level gives `keysym`.
    std::optional<std::pair<unsigned, bool>> find_keysym(unsigned long keysym)
    {
        const Mapping& m = mapping();
        // The level is the outer loop, so a key that gives the keysym without Shift wins over one
        // that needs it, whatever their keycodes.
        for (int level = 0; level < std::min(m.per, 2); ++level)
            for (int code = m.min; code <= m.max; ++code)
                if (m.syms[static_cast<size_t>((code - m.min) * m.per + level)] == keysym)
                    return std::make_pair(static_cast<unsigned>(code), level == 1);
        return std::nullopt;
    }

    std::optional<unsigned> spare()
    {
        const Mapping& m = mapping();
        std::set<unsigned> taken;
        for (const auto& [sym, code] : borrowed_)
            taken.insert(code);
        // From the top: the high keycodes are the ones no keyboard uses.
        for (int code = m.max; code >= m.min; --code) {
            // A keycode counts as spare only when all its levels are empty; one used level means a
            // real key could produce something there.
            bool empty = true;
            for (int level = 0; level < m.per; ++level)
                empty = empty && m.syms[static_cast<size_t>((code - m.min) * m.per + level)] == NoSymbol;
            if (empty && !taken.count(static_cast<unsigned>(code)))
                return static_cast<unsigned>(code);
        }
        return std::nullopt;
    }

    // Looks among the borrowed keycodes first, then on the keyboard, and borrows one as a last
    // resort. After prepare has run for a text, its characters are found in the first two steps
    // and typing doesn't pause.
    Outcome<std::pair<unsigned, bool>> keycode_for(unsigned long keysym)
    {
        if (auto it = borrowed_.find(keysym); it != borrowed_.end())
            return std::make_pair(it->second, false);
        if (auto found = find_keysym(keysym))
            return *found;
        // Undoes keysym_for_char: 0x010020AC becomes U+20AC, and a Latin-1 keysym is its own code
        // point.
        char32_t c = keysym >= 0x01000000UL ? static_cast<char32_t>(keysym - 0x01000000UL)
                                            : static_cast<char32_t>(keysym);
        std::u32string one(1, c);
        if (auto r = prepare(one); !r)
            return fail(r.error());
        // prepare files the keycode under keysym_for_char(c). A keysym that doesn't come from a
        // character, such as a function key's, isn't found under its own value and ends in the
        // error below.
        if (auto it = borrowed_.find(keysym); it != borrowed_.end())
            return std::make_pair(it->second, false);
        return fail(e(fmt::format("no keycode for keysym 0x{:x}", keysym)));
    }

    void press(unsigned code, bool down)
    {
        x_.lib().XTestFakeKeyEvent(x_.display(), code, down ? True : False, 0);
        if (down) {
            held_.push_back(code);
        } else if (auto it = std::find(held_.rbegin(), held_.rend(), code); it != held_.rend()) {
            // A reverse iterator's base() points one past its element, so the step forward comes
            // first; this erases the latest record of the keycode.
            held_.erase(std::next(it).base());
        }
    }

    // Requests are queued and errors come back later; the sync waits for the server to handle
    // them, so a refusal is reported by the step that caused it.
    Outcome<void> checked()
    {
        if (auto r = x_.sync(); !r)
            return fail(e(r.error().message()));
        return {};
    }

    XConnection x_;
    // Keycodes pressed and not yet released, in press order and possibly repeated. Mouse buttons
    // are not recorded here.
    std::vector<unsigned> held_;
    // Keysym to the spare keycode mapped for it; entries stay until the destructor clears those
    // keycodes on the server.
    std::map<unsigned long, unsigned> borrowed_;
    std::optional<Mapping> map_;
};

std::string e(std::string_view what)
{
    return fmt::format("input failed: {}", what);
}

Outcome<void> mouse_move(int32_t x, int32_t y)
{
    auto inj = TRY(Injector::open());
    return inj.move(inj.clamp(x, y));
}

// The count is pinned to 1..3, so 0 still clicks once and 9 clicks three times. Clicks are 60 ms
// apart, close enough for clients to join them into a double or triple click under usual settings.
Outcome<void> click(int32_t x, int32_t y, std::string_view button, uint32_t count)
{
    auto inj = TRY(Injector::open());
    if (auto r = inj.move(inj.clamp(x, y)); !r)
        return r;
    // Clients see the pointer arrive before the press, as with a hand.
    std::this_thread::sleep_for(kSettle);
    std::string name = ascii_lower(ascii_trim(button));
    unsigned number = (name == "right" || name == "secondary") ? 3 : name == "middle" ? 2 : 1;
    uint32_t n = std::clamp<uint32_t>(count, 1, 3);
    for (uint32_t i = 0; i < n; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(60ms);
        if (auto r = inj.button(number, true); !r)
            return r;
        if (auto r = inj.button(number, false); !r)
            return r;
    }
    return {};
}

// Both ends are clamped before the path is computed, so the points between them stay on the screen
// too.
Outcome<void> drag(int32_t from_x, int32_t from_y, int32_t to_x, int32_t to_y, const Stop& stop)
{
    auto inj = TRY(Injector::open());
    Point from = inj.clamp(from_x, from_y);
    Point to = inj.clamp(to_x, to_y);
    if (auto r = inj.move(from); !r)
        return r;
    std::this_thread::sleep_for(kSettle);
    if (auto r = inj.button(1, true); !r)
        return r;
    for (int i = 1; i <= 14; ++i) {
        // The button is let go wherever the pointer has got to, so an interrupted drag still drops
        // there.
        if (stopped(stop)) {
            (void)inj.button(1, false);
            return fail(std::string(kInterrupted));
        }
        // Each point is computed from the start and not from the previous point, so rounding
        // doesn't add up and step 14 lands exactly on `to`. From 0 to 100, steps 1, 2 and 14 give
        // 7, 14 and 100.
        Point p{saturate(from.x + (to.x - from.x) * static_cast<double>(i) / 14.0),
                saturate(from.y + (to.y - from.y) * static_cast<double>(i) / 14.0)};
        if (auto r = inj.move(p); !r)
            return r;
        std::this_thread::sleep_for(18ms);
    }
    return inj.button(1, false);
}

Outcome<void> scroll(std::optional<Point> at, int32_t dx, int32_t dy)
{
    auto inj = TRY(Injector::open());
    if (at)
        if (auto r = inj.move(inj.clamp(at->x, at->y)); !r)
            return r;
    // Wheel notches are buttons: 4 up, 5 down, 6 left, 7 right.
    auto turn = [&](int32_t amount, unsigned negative, unsigned positive) -> Outcome<void> {
        // Limiting the amount first also keeps std::abs away from INT32_MIN, which has no positive
        // counterpart. A dy of -3 presses and releases button 4 three times.
        int32_t n = std::clamp(amount, -30, 30);
        unsigned b = n < 0 ? negative : positive;
        for (int32_t i = 0; i < std::abs(n); ++i) {
            if (auto r = inj.button(b, true); !r)
                return r;
            if (auto r = inj.button(b, false); !r)
                return r;
        }
        return {};
    };
    if (dy != 0)
        if (auto r = turn(dy, 4, 5); !r)
            return r;
    if (dx != 0)
        return turn(dx, 6, 7);
    return {};
}

// The whole text is decoded first, so chunks are cut between code points and never inside a
// multi-byte character.
Outcome<void> type_text(std::string_view text, const Stop& stop)
{
    auto inj = TRY(Injector::open());
    std::u32string chars;
    for (size_t at = 0; at < text.size();) {
        Utf8Char c = utf8_decode(text, at);
        chars.push_back(c.code);
        at += c.size;
    }
    // The stop flags are read and spare keycodes mapped once per chunk: 100 characters make chunks
    // of 48, 48 and 4. Text typed before a stop or an error stays typed.
    for (size_t at = 0; at < chars.size(); at += 48) {
        if (stopped(stop))
            return fail(std::string(kInterrupted));
        std::u32string_view chunk = std::u32string_view(chars).substr(at, 48);
        if (auto r = inj.prepare(chunk); !r)
            return r;
        for (char32_t c : chunk)
            if (auto r = inj.strike(keysym_for_char(c)); !r)
                return r;
    }
    return {};
}

// Strikes one chord: "ctrl+shift+t" presses ctrl, then shift, strikes t, then releases shift and
// ctrl. If a step fails midway, the Injector's destructor releases what is still down.
Outcome<void> press_token(Injector& inj, std::string_view token)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // The last part sets start to size + 1, which ends the loop. Empty parts are dropped, so
    // "ctrl+" is just ctrl.
    while (start <= token.size()) {
        size_t plus = token.find('+', start);
        if (plus == std::string_view::npos)
            plus = token.size();
        std::string part(ascii_trim(token.substr(start, plus - start)));
        if (!part.empty())
            parts.push_back(std::move(part));
        start = plus + 1;
    }
    if (parts.empty())
        return fail(std::string("empty key token"));
    // Every name is resolved before the first press, so an unknown key fails the chord without
    // sending any of it.
    std::vector<Key> keys;
    for (const auto& part : parts) {
        auto k = map_key(part);
        if (!k)
            return fail(fmt::format("unknown key {}", quoted_literal(part)));
        keys.push_back(*k);
    }
    for (size_t i = 0; i + 1 < keys.size(); ++i)
        if (auto r = inj.key(keys[i].keysym, true); !r)
            return r;
    if (auto r = inj.strike(keys.back().keysym); !r)
        return r;
    // Counts down from the second-to-last key; the test comes before the decrement, so the
    // unsigned index doesn't wrap, and a single key skips the loop.
    for (size_t i = keys.size() - 1; i-- > 0;)
        if (auto r = inj.key(keys[i].keysym, false); !r)
            return r;
    return {};
}

// White space ends a token even beside a plus, so "ctrl + t" is three tokens and the middle one
// fails as empty. The list of struck tokens is returned only when all succeed.
Outcome<std::vector<std::string>> key_sequence(std::string_view keys, const Stop& stop)
{
    std::vector<std::string> tokens;
    std::string current;
    for (char c : keys) {
        if (is_ascii_space(c) || c == ',') {
            if (!ascii_blank(current))
                tokens.emplace_back(ascii_trim(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!ascii_blank(current))
        tokens.emplace_back(ascii_trim(current));
    if (tokens.empty())
        return fail(std::string("no keys given"));
    // Opened after the split, so blank input fails without touching the display. One Injector
    // serves all the tokens, so a borrowed keycode is reused between them.
    auto inj = TRY(Injector::open());
    std::vector<std::string> struck;
    for (const auto& token : tokens) {
        if (stopped(stop))
            return fail(std::string(kInterrupted));
        if (auto r = press_token(inj, token); !r)
            return fail(r.error());
        struck.push_back(token);
        std::this_thread::sleep_for(25ms);
    }
    return struck;
}

// Goes through the same open as the input calls, so it fails without XTEST although it only reads.
Outcome<Size> screen_size()
{
    auto inj = TRY(Injector::open());
    return inj.size();
}

Outcome<Point> cursor_position()
{
    auto inj = TRY(Injector::open());
    return inj.pointer();
}

}  // namespace pelunox::computer_use::input
