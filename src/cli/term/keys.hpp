#pragma once
// Terminal input as events: keys with their modifiers, pasted text and
// resizes. KeyDecoder turns the bytes a terminal sends in raw mode into
// events: UTF-8 characters, C0 control bytes (Ctrl+letter), CSI and SS3
// sequences with xterm modifier parameters, Alt as an ESC prefix and
// bracketed paste. A lone ESC stays pending until the caller decides that
// no more bytes follow (flush).

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace pelunox::cli::term {

enum class KeyCode : uint8_t {
    Char, Backspace, Enter, Left, Right, Up, Down, Home, End, PageUp, PageDown,
    Tab, BackTab, Delete, Insert, F, Null, Esc,
};

struct Mods {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool operator==(const Mods&) const = default;
};

struct Key {
    KeyCode code = KeyCode::Null;
    char32_t ch = 0;   // KeyCode::Char
    uint8_t fn = 0;    // KeyCode::F: 1 to 12
    Mods mods;
    bool operator==(const Key&) const = default;

    static Key character(char32_t c, Mods m = {}) { return Key{KeyCode::Char, c, 0, m}; }
    static Key of(KeyCode code, Mods m = {}) { return Key{code, 0, 0, m}; }
};

struct Event {
    enum class Kind : uint8_t { Key, Paste, Resize };
    Kind kind = Kind::Key;
    Key key;
    std::string text;          // Paste
    uint16_t cols = 0, rows = 0;  // Resize
};

class KeyDecoder {
public:
    void feed(std::string_view bytes);
    // The next complete event; nothing when the rest is incomplete.
    std::optional<Event> next();
    // Bytes wait that may begin a longer sequence (a lone ESC, a cut CSI).
    bool pending() const { return !buf_.empty(); }
    // No more bytes follow soon: a waiting ESC is the Esc key, and what
    // follows it is read on its own.
    void flush();

private:
    std::string buf_;
    std::deque<Event> ready_;
    bool in_paste_ = false;
    std::string paste_;
    bool flushing_ = false;

    bool decode_one();
};

}  // namespace pelunox::cli::term
