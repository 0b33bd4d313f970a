#pragma once
// The terminal style of rendered Markdown (a switch for escape sequences and
// eight theme colours), the styled text runs lines are built from, and the
// SGR sequences that style them.

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "md/color/rgba8.hpp"

namespace pelunox::md::render {

using color::Rgba8;

// An SGR sequence held without allocating: `text` views `buf`, or `spill`
// for the rare sequence longer than the buffer. A copy views its own.
struct SgrText {
    SgrText() = default;
    SgrText(const SgrText& other) : spill(other.spill)
    {
        if (other.text.data() == other.buf) {
            std::copy(other.text.begin(), other.text.end(), buf);
            text = std::string_view(buf, other.text.size());
        } else if (!other.text.empty()) {
            text = spill;
        }
    }
    SgrText& operator=(const SgrText&) = delete;

    std::string_view text;
    char buf[64];
    std::string spill;
};

struct Style {
    bool enabled = false;  // false: no escape sequence of any kind is written
    Rgba8 heading;
    Rgba8 accent;
    Rgba8 code;
    Rgba8 muted;
    Rgba8 link;
    Rgba8 success;
    Rgba8 warn;
    Rgba8 danger;

    // One SGR sequence of the attribute codes ("1" bold, "2" dim, "3" italic,
    // "4" underline, "7" reverse, "9" crossed out) and a 24-bit foreground;
    // empty when disabled or when there is nothing to set.
    std::string sgr(std::initializer_list<std::string_view> codes, std::optional<Rgba8> colour = std::nullopt) const;
    // The same without allocating.
    SgrText sgr_text(std::initializer_list<std::string_view> codes, std::optional<Rgba8> colour = std::nullopt) const;

    // "\x1b[0m" when enabled, else empty.
    std::string_view reset() const { return enabled ? kReset : std::string_view(); }

    static constexpr std::string_view kReset = "\x1b[0m";

    bool operator==(const Style&) const = default;
};

// A run of text with its SGR sequence (empty: unstyled) and, for link text,
// the address its hyperlink markers carry (empty: none).
// The three are views: of the tree being rendered, or of text a SpanList
// keeps (see spans.hpp).
struct Span {
    std::string_view text;
    std::string_view style;
    std::string_view link;
};

// One sequence holding the attributes of both (outer first).
std::string combine(std::string_view outer, std::string_view inner);
SgrText combined(std::string_view outer, std::string_view inner);

// The hyperlink markers around linked text: opening with the address,
// closing without.
std::string hyperlink_open(std::string_view url);
inline constexpr std::string_view kHyperlinkClose = "\x1b]8;;\x1b\\";

// Longer addresses get no hyperlink marker: the marker is repeated on every
// line the link text wraps onto, and terminals cut such addresses anyway.
inline constexpr size_t kMaxHyperlinkBytes = 2048;

// Whether a link target may be written into a hyperlink marker: an http,
// https or mailto URL of printable ASCII only, of at most kMaxHyperlinkBytes.
bool hyperlink_allowed(std::string_view url);

}  // namespace pelunox::md::render
