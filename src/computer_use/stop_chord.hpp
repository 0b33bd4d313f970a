#pragma once
// The stop chord: Ctrl+Shift+Space grabbed on the root window for as long
// as its owner (a turn's consent) lives; each press calls the callback,
// which stops the turn. One grab per owner; a display that refuses the grab
// (another program holds it) leaves the chord unbound.

#include <functional>
#include <memory>

namespace pelunox::computer_use {

void hold_stop_chord(std::weak_ptr<const void> owner, std::function<void()> on_press);

}  // namespace pelunox::computer_use
