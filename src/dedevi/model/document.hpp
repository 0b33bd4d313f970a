#pragma once
// The document model: what every reader builds and the Markdown renderer
// reads. Plain owned trees of values without back references.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pelunox::dedevi {

struct Block;
struct Inline;

using AssetId = size_t;

struct Asset {
    AssetId id = 0;
    std::string name;
    std::string media_type;
    std::string data;  // empty when only the name and type are recorded
};

// Where a link points: an absolute URI, a relative reference, or an anchor
// name inside the same document.
struct LinkTarget {
    enum class Kind { Url, Relative, Internal };
    Kind kind = Kind::Url;
    std::string text;

    static LinkTarget url(std::string t) { return {Kind::Url, std::move(t)}; }
    static LinkTarget relative(std::string t) { return {Kind::Relative, std::move(t)}; }
    static LinkTarget internal(std::string t) { return {Kind::Internal, std::move(t)}; }
    bool operator==(const LinkTarget&) const = default;
};

struct ImageSource {
    enum class Kind { Url, Asset };
    Kind kind = Kind::Url;
    std::string url;
    AssetId asset = 0;

    static ImageSource from_url(std::string u) { return {Kind::Url, std::move(u), 0}; }
    static ImageSource from_asset(AssetId id) { return {Kind::Asset, {}, id}; }
    bool operator==(const ImageSource&) const = default;
};

struct Inline {
    struct Text {
        std::string text;
        bool bold = false, italic = false, strike = false, code = false;
    };
    struct Link {
        LinkTarget target;
        std::vector<Inline> children;
    };
    struct Image {
        std::string alt;
        std::optional<ImageSource> source;
    };
    struct Anchor {
        std::string name;
    };
    struct NoteRef {
        std::string id;
    };
    struct LineBreak {};

    std::variant<Text, Link, Image, Anchor, NoteRef, LineBreak> v;

    static Inline plain(std::string text) { return {Text{std::move(text)}}; }
};

enum class MarkerKind { Bullet, Decimal, LowerAlpha, UpperAlpha, LowerRoman, UpperRoman };

struct ListItem {
    std::vector<Block> blocks;
    std::optional<std::string> label;
    std::optional<bool> task;
};

struct List {
    std::vector<ListItem> items;
    uint64_t start = 1;
    MarkerKind kind = MarkerKind::Bullet;
};

struct Cell {
    std::vector<Block> blocks;
    uint32_t colspan = 1;
    uint32_t rowspan = 1;

    static Cell from_inlines(std::vector<Inline> inlines);
    static Cell spanning(Cell cell, uint32_t colspan, uint32_t rowspan);
    bool is_empty() const;
    // Placeholder cells fill gaps of a grid: no blocks, both spans 0.
    static Cell placeholder();
};

struct Covered {
    size_t row = 0;
    size_t col = 0;
};

using CellSlot = std::variant<Cell, Covered>;

struct Table {
    std::vector<std::vector<CellSlot>> rows;
    size_t header_rows = 0;
    bool layout = false;
};

struct Block {
    struct Heading {
        uint8_t level = 1;
        std::vector<Inline> inlines;
        std::optional<std::string> id;
    };
    struct Paragraph {
        std::vector<Inline> inlines;
    };
    struct Quote {
        std::vector<Block> blocks;
    };
    struct Code {
        std::string text;
        std::optional<std::string> language;
    };
    struct Rule {};
    // Text already in Markdown, emitted as it stands: a large table of plain
    // texts rendered while it was read, so that it never holds a Cell per
    // position.
    struct Markdown {
        std::string text;
    };

    std::variant<Heading, Paragraph, List, Table, Quote, Code, Rule, Markdown> v;
};

enum class NoteKind { Footnote, Endnote };

struct Note {
    std::string id;
    std::vector<Block> blocks;
    NoteKind kind = NoteKind::Footnote;
};

struct Document {
    std::vector<Block> blocks;
    std::vector<Note> notes;
    std::vector<Asset> assets;
};

// Marker helpers.
std::string marker_ordinal(MarkerKind kind, uint64_t number);
std::string marker_label(MarkerKind kind, uint64_t number);
namespace list {
std::string alpha(uint64_t number);
std::string roman(uint64_t number);
}  // namespace list

// Inline helpers.
bool inline_is_empty(const Inline& inline_);
bool inlines_are_empty(const std::vector<Inline>& inlines);
void collect_plain_text(const std::vector<Inline>& inlines, std::string& out);
std::string inlines_to_plain_text(const std::vector<Inline>& inlines);

}  // namespace pelunox::dedevi
