/*
 * Turns key names and characters into X keysyms for the injector. map_key tries the table of
 * names, then f2 to f9 by arithmetic, then a single printable ASCII character, while
 * keysym_for_char converts any code point by rule. Both are pure lookups with no shared state.
 */
#include "computer_use/keys.hpp"

#include <X11/keysym.h>

#include <array>

#include "core/text/ascii.hpp"

namespace pelunox::computer_use::input {

namespace {

struct NamedKey {
    std::string_view name;
    uint32_t vk;
    unsigned long keysym;
};

// Names must be lower case, as map_key lowers its input before comparing. The array size must
// equal the number of entries: a larger one would leave entries with an empty name, which a blank
// input would match.
constexpr std::array<NamedKey, 55> kNamedKeys = {{
    {"enter", 0x0D, XK_Return},       {"return", 0x0D, XK_Return},      {"cr", 0x0D, XK_Return},
    {"lf", 0x0D, XK_Return},          {"tab", 0x09, XK_Tab},            {"esc", 0x1B, XK_Escape},
    {"escape", 0x1B, XK_Escape},      {"space", 0x20, XK_space},        {"spacebar", 0x20, XK_space},
    {"backspace", 0x08, XK_BackSpace}, {"bksp", 0x08, XK_BackSpace},    {"delete", 0x2E, XK_Delete},
    {"del", 0x2E, XK_Delete},         {"insert", 0x2D, XK_Insert},      {"home", 0x24, XK_Home},
    {"end", 0x23, XK_End},            {"pageup", 0x21, XK_Prior},       {"page_up", 0x21, XK_Prior},
    {"pgup", 0x21, XK_Prior},         {"pagedown", 0x22, XK_Next},      {"page_down", 0x22, XK_Next},
    {"pgdn", 0x22, XK_Next},          {"up", 0x26, XK_Up},              {"uparrow", 0x26, XK_Up},
    {"down", 0x28, XK_Down},          {"downarrow", 0x28, XK_Down},     {"left", 0x25, XK_Left},
    {"leftarrow", 0x25, XK_Left},     {"right", 0x27, XK_Right},        {"rightarrow", 0x27, XK_Right},
    {"ctrl", 0x11, XK_Control_L},     {"control", 0x11, XK_Control_L},  {"ctrl_l", 0x11, XK_Control_L},
    {"alt", 0x12, XK_Alt_L},          {"option", 0x12, XK_Alt_L},       {"opt", 0x12, XK_Alt_L},
    {"shift", 0x10, XK_Shift_L},      {"meta", 0x5B, XK_Super_L},       {"command", 0x5B, XK_Super_L},
    {"cmd", 0x5B, XK_Super_L},        {"super", 0x5B, XK_Super_L},      {"win", 0x5B, XK_Super_L},
    {"windows", 0x5B, XK_Super_L},    {"capslock", 0x14, XK_Caps_Lock}, {"caps_lock", 0x14, XK_Caps_Lock},
    {"numlock", 0x90, XK_Num_Lock},   {"scrolllock", 0x91, XK_Scroll_Lock}, {"scroll_lock", 0x91, XK_Scroll_Lock},
    {"printscreen", 0x2C, XK_Print},  {"prtsc", 0x2C, XK_Print},        {"pause", 0x13, XK_Pause},
    {"f10", 0x79, XK_F10},            {"f11", 0x7A, XK_F11},            {"f12", 0x7B, XK_F12},
    {"f1", 0x70, XK_F1},
}};

}  // namespace

// U+00E9 stays 0xE9 and U+20AC becomes 0x010020AC. The injector's keycode_for reverses this rule,
// so change the two together.
unsigned long keysym_for_char(char32_t c)
{
    // Latin-1 keysyms are the code points; the rest are 0x01000000 + code.
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF))
        return c;
    if (c == '\n' || c == '\r')
        return XK_Return;
    if (c == '\t')
        return XK_Tab;
    // Code points end at 0x10FFFF, below the marker bit, so the OR can't disturb them.
    return 0x01000000UL | c;
}

std::optional<Key> map_key(std::string_view name)
{
    // Trimming means a lone space arrives here empty and is unknown; it has to be written "space".
    std::string lower = ascii_lower(ascii_trim(name));
    for (const auto& k : kNamedKeys)
        if (k.name == lower)
            return Key{k.vk, 0, k.keysym};
    // f2..f9 follow f1 in both numberings.
    if (lower.size() == 2 && lower[0] == 'f' && lower[1] >= '2' && lower[1] <= '9') {
        // "f5" gives n = 4, so 0x74 and XK_F5. f1 and f10 to f12 come from the table.
        uint32_t n = static_cast<uint32_t>(lower[1] - '1');
        return Key{0x70 + n, 0, XK_F1 + n};
    }
    // Letters are already lowered, so "A" gives the plain a key; a capital needs shift named in
    // the chord.
    if (lower.size() == 1 && lower[0] >= 0x20 && lower[0] <= 0x7E)
        return Key{0, static_cast<char32_t>(lower[0]), static_cast<unsigned long>(lower[0])};
    return std::nullopt;
}

}  // namespace pelunox::computer_use::input
