#pragma once
// Which front end a manager or a turn serves.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelunox::models {

class Surface {
public:
    enum Value : uint8_t { desktop, web, cli, manager };

    constexpr Surface(Value v = desktop) : value_(v) {}
    constexpr operator Value() const { return value_; }

    // Trimmed and ASCII-lower-cased: "web", "cli" and "manager" give their
    // value; anything else (the empty text included) gives desktop.
    static Surface parse(std::string_view text);

private:
    Value value_;
};

// Where the in-app browser view is shown.
class BrowserDisplay {
public:
    enum Value : uint8_t { docked, hidden, window };

    constexpr BrowserDisplay(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }

    // Trimmed and ASCII-lower-cased: "docked", "sidebar", "sidebar-docked"
    // give docked; "hidden", "headless" give hidden; "window", "undocked"
    // give window. Anything else: nothing.
    static std::optional<BrowserDisplay> parse(std::string_view text);

    // "docked", "hidden" or "window".
    std::string_view text() const;

private:
    Value value_;
};

}  // namespace pelunox::models
