#pragma once
// SecretaryRuntime: what the Secretary's chat-side work takes (its sign-ins,
// learning and improvement runs and their chat sessions): the chat runtime
// (cancel flags, the turn registry, the questions), the Secretary's shared
// handle over the same root, through which it reaches everything else, and
// the add-on store's handle, with which a learning run installs an app's
// skill from the store. A chat runtime converts to one where the root is
// known (the endpoints, the tests); the Secretary's own code passes it on
// as it is. Every part holds the same root, so a copy keeps the root alive
// exactly as the chat runtime alone did.

#include <concepts>
#include <memory>

#include "addonstore/handle.hpp"
#include "chat/runtime.hpp"
#include "core/handle.hpp"
#include "secretary/core/handle.hpp"

namespace pelunox::secretary {

struct SecretaryRuntime : chat::ChatRuntime {
    // The handles are built from the runtime's root here, at the caller,
    // the one place that sees the root's members.
    template <OtherThan<SecretaryRuntime> Chat>
    requires std::derived_from<Chat, chat::ChatRuntime> SecretaryRuntime(const Chat& chat)
        : chat::ChatRuntime(chat),
          secretary(chat.app),
          addons(share_handle<addonstore::AddonHandle>(chat.app))
    {}

    // The Secretary's handle (null only when the runtime has no root).
    SharedSecretary secretary;
    std::shared_ptr<const addonstore::AddonHandle> addons;
};

}  // namespace pelunox::secretary
