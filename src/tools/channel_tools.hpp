#pragma once
// Helpers of the channel tool (the Tools methods are in tools.hpp): finding
// the channel an ignore operation means, and the texts of ignore lists.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "connectors/types.hpp"
#include "connectors/store.hpp"
#include "core/json/json.hpp"

namespace pelunox::tools::channels {

// The id of the channel that `requested` names: an exact id; else the one
// channel whose id is <key> or "secretary-<key>" or ends in "-<key>", or
// whose web app is <key> (key: trimmed, "/" stripped from both ends, and
// lower-cased, as the ids are for the comparison);
// else, when nothing matches, the desk channel when the store has it. The
// error text lists the candidates of an ambiguous name, or every channel
// id. Called with the store's lock held.
Result<std::string> resolve_ignore_channel(const connectors::ChannelStore& store, std::string_view requested,
                                           std::string_view desk);

// "(none)", or "peer (title), peer, ..." in list order.
std::string compact_ignore_list(const connectors::Channel& channel);

}  // namespace pelunox::tools::channels
