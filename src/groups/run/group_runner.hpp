#pragma once
// The group runner of agent turns: the channel tool's group_post hands it a
// room id, an author, the text and the origin of the conversation
// ({"peer", "peer_title", "channel"}); the text is posted as a "channel"
// message with the origin as its meta, so the members answer it and the
// room's channel interaction can answer the peer.

#include <memory>

#include "chat/delegates.hpp"

namespace pelunox::groups::run {

std::shared_ptr<chat::DelegateRunner> group_runner(const chat::ChatRuntime& state, const chat::DelegateContext& caller);

}  // namespace pelunox::groups::run
