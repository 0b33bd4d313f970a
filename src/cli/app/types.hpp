#pragma once
// The records of the widget interface: transcript entries, the overlay
// kinds and their rows, the actions rows run, and the wizard steps.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cli/screen/text_helpers.hpp"

namespace pelunox::cli::app {

enum class EntryKind : uint8_t { User = 0, Assistant = 1, System = 2 };

struct Entry {
    EntryKind kind = EntryKind::System;
    std::string text;
    std::vector<std::string> lines;
    std::string mode;
    std::string model;
    std::optional<std::chrono::steady_clock::time_point> started;
    std::optional<uint64_t> elapsed_ms;
    std::optional<screen::Stamp> at;
    bool done = true;

    // Renders `text` as plain Markdown lines at `width` columns.
    void build_lines(size_t width);
};

using screen::markdown_lines;

enum class Overlay : uint8_t { None = 0, Slash = 1, Commands = 2, Models = 3, Agents = 4, Picker = 5 };

namespace action {
struct Slash { std::string command; };
struct Model { std::string provider; std::string model; };
struct Agent { std::string name; };
enum class Simple : uint8_t {
    NewSession, Editor, Sessions, Mcps, Status, Debug, Themes, Help, Connect, Quit, ToggleMode, Undo, Redo,
    Compact, Export, Rename, Timeline, Review, Copy, ToggleTimestamps, ToggleSidebar,
};
}  // namespace action
using Action = std::variant<action::Slash, action::Model, action::Agent, action::Simple>;

struct Row {
    enum class Kind : uint8_t { Item, Choice, Header };
    Kind kind = Kind::Item;
    std::string label;
    std::optional<std::string> hint;
    std::optional<std::string> marker;
    Action action = action::Slash{};
    size_t index = 0;  // Choice

    static Row header(std::string text) { return Row{Kind::Header, std::move(text), {}, {}, action::Slash{}, 0}; }
};

// Positions of the selectable rows.
std::vector<size_t> item_indices(const std::vector<Row>& rows);

using Choices = std::vector<std::pair<std::string, std::string>>;  // (key, label)

namespace flow {
struct None {};
struct Connect { Choices choices; };
struct ConnectUrl {};
struct ConnectKey { std::string base_url; };
struct ProviderKey { std::string id, label, base_url; };
struct AddModelProvider { Choices choices; };
struct AddModelId { std::string id, name; };
struct RemoveModelProvider { Choices choices; };
struct RemoveModelPick { std::string id, name; Choices choices; };
struct RemoveModelConfirm { std::string id, name, model; };
struct Rename {};
}  // namespace flow
using Flow = std::variant<flow::None, flow::Connect, flow::ConnectUrl, flow::ConnectKey, flow::ProviderKey,
                          flow::AddModelProvider, flow::AddModelId, flow::RemoveModelProvider,
                          flow::RemoveModelPick, flow::RemoveModelConfirm, flow::Rename>;

// The step waits for a typed value (not a pick).
bool flow_wants_text(const Flow& f);
// The typed value is an API key (shown masked).
bool flow_masks_input(const Flow& f);

}  // namespace pelunox::cli::app
