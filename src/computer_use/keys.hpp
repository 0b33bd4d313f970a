#pragma once
// Key names as the computer tool writes them ("enter", "ctrl", "pgdn",
// "f5", "a", "/"): the named keys with their virtual-key codes and the X
// keysyms that stand for them here, and single printable ASCII characters.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelunox::computer_use::input {

struct Key {
    // The Windows virtual-key code of a named key; 0 for a character.
    uint32_t vk = 0;
    // The character (U+0020..U+007E) of a character key; 0 for a named key.
    char32_t ch = 0;
    // The X keysym that presses it.
    unsigned long keysym = 0;

    bool operator==(const Key&) const = default;
};

// The key of a name (trimmed, ASCII lower-cased); nothing when unknown.
std::optional<Key> map_key(std::string_view name);

// The X keysym that types a Unicode character.
unsigned long keysym_for_char(char32_t c);

}  // namespace pelunox::computer_use::input
