#pragma once
// The stop chord: Ctrl+Shift+Space grabbed on the root window while any
// owner (a turn's consent) lives. One grab serves every owner of the
// process (the display gives a key chord to one client only), and a press
// calls the callback of each owner still alive, which stops its turn. The
// grab is let go when the last owner goes. A display that refuses the grab
// (another program holds it) leaves the chord unbound; a later owner tries
// again.

#include <functional>
#include <memory>

namespace pelunox::computer_use {

void hold_stop_chord(std::weak_ptr<const void> owner, std::function<void()> on_press);

}  // namespace pelunox::computer_use
